// The chart's axes, dates and legend as a user reads them: ranges that stay
// inside the values' possible range with round ticks, date labels with the
// year that fit the axis, every text of the chart whole and inside it at the
// sizes the window gives it (this test also runs with QT_SCALE_FACTOR=2),
// rows of unknown e in their own colour, and the exports at print size.

#include "ChartAxes.h"
#include "ChartLegend.h"
#include "ResultChart.h"

#include <QApplication>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>
#include <QWheelEvent>

#include <cmath>
#include <limits>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A chart just shown is laid out by the event loop.
bool WaitForLayout(TResultChartView* chart)
{
    const bool settled = QTest::qWaitFor([chart] {
        return chart->isVisible() && chart->chart()->size().toSize() == chart->viewport()->size() &&
               !chart->chart()->plotArea().isEmpty();
    });
    QCoreApplication::processEvents();
    return settled;
}

struct TText
{
    QString Text;
    QRectF Rect; // scene coordinates
};

// Every text the chart shows: axis labels and titles, legend entries.
QList<TText> VisibleTexts(const QGraphicsScene& scene)
{
    QList<TText> texts;
    for (QGraphicsItem* item : scene.items()) {
        if (!item->isVisible())
            continue;
        QString text;
        if (auto* rich = dynamic_cast<QGraphicsTextItem*>(item))
            text = rich->toPlainText();
        else if (auto* simple = dynamic_cast<QGraphicsSimpleTextItem*>(item))
            text = simple->text();
        else
            continue;
        if (!text.trimmed().isEmpty())
            texts.append({text, item->sceneBoundingRect()});
    }
    return texts;
}

// What is wrong with the chart's texts: one outside the chart, cut short,
// or two overlapping; empty when all is well.
QString TextFault(const QGraphicsScene& scene, const QRectF& chart)
{
    const QList<TText> texts = VisibleTexts(scene);
    for (const TText& t : texts) {
        if (t.Text.contains(QLatin1String("...")) || t.Text.contains(QChar(0x2026)))
            return QStringLiteral("«%1» is cut").arg(t.Text);
        if (!chart.adjusted(-0.5, -0.5, 0.5, 0.5).contains(t.Rect))
            return QStringLiteral("«%1» lies outside the chart").arg(t.Text);
    }
    for (int i = 0; i < texts.size(); ++i)
        for (int j = i + 1; j < texts.size(); ++j) {
            // Text items' rectangles carry a margin of a few pixels.
            const QRectF a = texts[i].Rect.adjusted(3, 3, -3, -3);
            const QRectF b = texts[j].Rect.adjusted(3, 3, -3, -3);
            if (a.intersects(b))
                return QStringLiteral("«%1» overlaps «%2»").arg(texts[i].Text, texts[j].Text);
        }
    return {};
}

// The data of a chart of each kind: rows in, out of tolerance and of
// unknown e; vibration results over a span of time.
void Fill(TResultChartView& chart, double timeSpanDays)
{
    using K = TResultChartView;
    std::vector<double> x, y, y2;
    std::vector<uint8_t> marks;
    const double start = double(QDateTime(QDate(2026, 10, 19), QTime(9, 0)).toMSecsSinceEpoch());
    for (int i = 0; i < 40; ++i) {
        const double e = 25 * std::sin(i * 0.7);
        switch (chart.Kind()) {
        case K::TNZError:
            x.push_back(i + 1);
            y.push_back(i % 9 == 4 ? NaN : e);
            break;
        case K::TNZEffort:
            x.push_back(i % 9 == 4 ? 0 : 800 + 10 * i);
            y.push_back((800 + 10 * i) * (1 + e / 100));
            break;
        case K::OSCIFrequency:
        case K::OSCIParam:
            x.push_back(start + timeSpanDays * 86400000.0 * i / 39);
            y.push_back(i % 2 ? 0.15 + i * 0.01 : NaN);
            y2.push_back(i % 2 ? NaN : 12.3 + i);
            break;
        }
        marks.push_back(i % 9 == 4          ? K::Unknown
                        : std::fabs(e) > 10 ? K::OutOfTolerance
                                            : K::InTolerance);
    }
    chart.SetTolerance(10);
    chart.SetUnitName(QStringLiteral("кг/см2"));
    chart.SetData(x, y, marks, y2);
}

// Pixels near `at` (within 5) of a colour near `color`.
int PixelsNear(const QImage& image, QPointF at, const QColor& color)
{
    const double ratio = image.devicePixelRatio();
    int count = 0;
    for (int dy = -5; dy <= 5; ++dy)
        for (int dx = -5; dx <= 5; ++dx) {
            const QPoint p(int(std::lround((at.x() + dx) * ratio)),
                           int(std::lround((at.y() + dy) * ratio)));
            if (!image.rect().contains(p))
                continue;
            const QColor c = image.pixelColor(p);
            if (std::abs(c.red() - color.red()) < 20 && std::abs(c.green() - color.green()) < 20 &&
                std::abs(c.blue() - color.blue()) < 20)
                ++count;
        }
    return count;
}

} // namespace

class TestResultChart : public QObject
{
    Q_OBJECT

private slots:
    void axisRanges_data();
    void axisRanges();
    void timeLabels_data();
    void timeLabels();
    void legendWrapsToItsWidth_data();
    void legendWrapsToItsWidth();
    void textsWholeAndInside_data();
    void textsWholeAndInside();
    void unknownRowsStandApart();
    void exportsAtPrintSize();
};

void TestResultChart::axisRanges_data()
{
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<double>("minimumStep");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("step");
    // Five intervals at most in every row.
    QTest::newRow("rows 1..6") << 1.0 << 6.0 << 1.0 << 0.0 << 8.0 << 2.0;
    QTest::newRow("stress from 0") << 0.0 << 1000.0 << 1.0 << 0.0 << 1250.0 << 250.0;
    QTest::newRow("stress near 0") << 3.0 << 980.0 << 1.0 << 0.0 << 1250.0 << 250.0;
    QTest::newRow("frequency") << 2.5 << 48.0 << 0.0 << 0.0 << 60.0 << 20.0;
    QTest::newRow("with a negative") << -500.0 << 1200.0 << 1.0 << -1000.0 << 1500.0 << 500.0;
    QTest::newRow("all negative") << -80.0 << -5.0 << 0.0 << -100.0 << 0.0 << 20.0;
    QTest::newRow("e with its band") << -12.0 << 31.0 << 0.0 << -20.0 << 40.0 << 20.0;
    QTest::newRow("one point") << 1100.0 << 1100.0 << 1.0 << 1000.0 << 1200.0 << 50.0;
    QTest::newRow("one row") << 1.0 << 1.0 << 1.0 << 0.0 << 2.0 << 1.0;
    QTest::newRow("equal zeros") << 0.0 << 0.0 << 0.0 << 0.0 << 1.0 << 0.2;
    QTest::newRow("equal small") << 0.15 << 0.15 << 0.0 << 0.0 << 1.25 << 0.25;
    QTest::newRow("no values") << 1.0 << 0.0 << 0.0 << 0.0 << 1.0 << 0.2;
    QTest::newRow("huge span") << -3.4e38 << 3.4e38 << 0.0 << -4e38 << 4e38 << 2e38;
    QTest::newRow("huge positive") << 0.0 << 2147483646.0 << 1.0 << 0.0 << 2.5e9 << 5e8;
    QTest::newRow("equal, far from 0") << 1e15 << 1e15 << 0.0 << 9.5e14 << 1.05e15 << 2.5e13;
    // Round ticks a step apart would be the same number: none.
    QTest::newRow("fine span far from 0") << 1e9 << 1e9 + 1e-6 << 0.0 << 0.0 << 0.0 << 0.0;
}

void TestResultChart::axisRanges()
{
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(double, minimumStep);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, step);
    const TAxisRange r = NiceRange(lo, hi, 5, 1, minimumStep);
    QVERIFY2(r.Min < r.Max, qPrintable(QStringLiteral("%1..%2").arg(r.Min).arg(r.Max)));
    if (lo <= hi) {
        QVERIFY(r.Min <= lo && r.Max >= hi);
        // No value below 0 shows unless one is there.
        QVERIFY(lo < 0 || r.Min >= 0);
    }
    if (step == 0) {
        // No round ticks in reach: the ends as padded.
        QCOMPARE(r.Step, 0.0);
        return;
    }
    QCOMPARE(r.Min, min);
    QCOMPARE(r.Max, max);
    QCOMPARE(r.Step, step);
    // The ends are ticks: whole steps from 0.
    const double k = r.Min / r.Step;
    QCOMPARE(k, std::round(k));
    QVERIFY((r.Max - r.Min) / r.Step <= 5 + 1e-9);
}

void TestResultChart::timeLabels_data()
{
    QTest::addColumn<double>("spanHours");
    QTest::addColumn<double>("pixels");
    QTest::addColumn<int>("time"); // the labels show the time of day: 1, or not: 0, or either: -1
    for (const double pixels : {130.0, 230.0, 480.0, 1000.0}) {
        const QByteArray w = QByteArray::number(pixels);
        QTest::newRow("20 minutes, " + w) << 1.0 / 3 << pixels << 1;
        QTest::newRow("5 hours, " + w) << 5.0 << pixels << 1;
        // Ticks at midnight need no time; ticks between them do.
        QTest::newRow("2 days, " + w) << 48.0 << pixels << -1;
        QTest::newRow("3 weeks, " + w) << 21 * 24.0 << pixels << 0;
        QTest::newRow("4 years, " + w) << 4 * 365 * 24.0 << pixels << 0;
    }
}

void TestResultChart::timeLabels()
{
    QFETCH(double, spanHours);
    QFETCH(double, pixels);
    QFETCH(int, time);
    const QFont font(QStringLiteral("DejaVu Sans"), 9);
    const QFontMetricsF metrics(font);
    const auto width = [&metrics](const QString& text) { return metrics.horizontalAdvance(text); };
    const double lo = double(QDateTime(QDate(2026, 10, 19), QTime(13, 47)).toMSecsSinceEpoch());
    const double hi = lo + spanHours * 3600000.0;
    for (const bool align : {true, false}) {
        const TTimeTicks ticks = TimeTicks(lo, hi, pixels, width, align);
        const QString context = QStringLiteral("align %1: %2 ticks of «%3»")
                                    .arg(align)
                                    .arg(ticks.TickCount)
                                    .arg(ticks.Format);
        QVERIFY2(ticks.Format.contains(QLatin1String("yyyy")), qPrintable(context));
        QVERIFY2(ticks.TickCount >= 2, qPrintable(context));
        QVERIFY2(ticks.Min <= lo && ticks.Max >= hi, qPrintable(context));
        // The time of day only where a span of days is too coarse, except
        // for an axis too narrow to say less.
        if (pixels >= 230 && time >= 0)
            QCOMPARE(ticks.Format.contains(QLatin1String("hh:mm")), time == 1);
        // Qt Charts cuts a label wider than the axis' length by ticks less
        // 5 pixels each side.
        const double room = pixels / ticks.TickCount - 10;
        for (int i = 0; i < ticks.TickCount; ++i) {
            const double at = ticks.Min + (ticks.Max - ticks.Min) * i / (ticks.TickCount - 1);
            const QString label =
                QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(qint64(at)), ticks.Format);
            QVERIFY2(label.contains(QRegularExpression(QStringLiteral("\\b20\\d\\d\\b"))),
                     qPrintable(label));
            for (const QString& line : label.split(QStringLiteral("<br>")))
                QVERIFY2(width(line) <= room, qPrintable(context + QStringLiteral(": ") + label));
            if (align && ticks.Format.contains(QLatin1String("hh:mm"))) {
                const QTime t = QDateTime::fromMSecsSinceEpoch(qint64(at)).time();
                QVERIFY2(t.second() == 0 && t.msec() == 0, qPrintable(label));
            } else if (align) {
                QCOMPARE(QDateTime::fromMSecsSinceEpoch(qint64(at)).time(), QTime(0, 0));
            }
        }
    }
}

void TestResultChart::legendWrapsToItsWidth_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("rows");     // rows of entries at least; 0: one row
    QTest::addColumn<bool>("wrapped"); // a text is broken into lines
    QTest::newRow("wide: one row") << 900.0 << 0 << false;
    QTest::newRow("pane: entries flow") << 260.0 << 2 << false;
    QTest::newRow("narrow: one entry a row") << 125.0 << 5 << false;
    // Narrower than the longest text (not than its longest word, which the
    // chart's least width leaves room for): it wraps at its spaces.
    QTest::newRow("narrower than a text") << 100.0 << 5 << true;
}

void TestResultChart::legendWrapsToItsWidth()
{
    QFETCH(double, width);
    QFETCH(int, rows);
    QFETCH(bool, wrapped);
    QGraphicsScene scene;
    auto* legend = new TChartLegend(nullptr);
    scene.addItem(legend);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(8);
    legend->SetFont(font);
    const QStringList texts = {QStringLiteral("допуск ±10 %"), QStringLiteral("G = G0"),
                               QStringLiteral("в допуске"), QStringLiteral("вне допуска"),
                               QStringLiteral("e неизвестно («?»)")};
    QList<TChartLegend::TEntry> entries;
    for (const QString& text : texts)
        entries.append({text, TChartLegend::Circle, Qt::blue});
    legend->SetEntries(entries);
    const double height = legend->Layout(width);
    QCOMPARE(legend->Height(), height);

    const QFontMetricsF metrics(font);
    const QList<QGraphicsSimpleTextItem*> items = legend->TextItems();
    QCOMPARE(items.size(), texts.size());
    QSet<int> tops;
    bool broken = false;
    for (int i = 0; i < items.size(); ++i) {
        broken = broken || items[i]->text().contains(QLatin1Char('\n'));
        // Whole: the words are all there, wrapped only at spaces.
        QCOMPARE(items[i]->text().replace(QLatin1Char('\n'), QLatin1Char(' ')), texts[i]);
        const QRectF r = items[i]->mapRectToScene(items[i]->boundingRect());
        QVERIFY2(
            r.left() >= 0 && r.right() <= width + 0.5,
            qPrintable(
                QStringLiteral("«%1» spans %2..%3").arg(texts[i]).arg(r.left()).arg(r.right())));
        QVERIFY(r.top() >= 0 && r.bottom() <= height + 0.5);
        for (const QString& line : items[i]->text().split(QLatin1Char('\n')))
            QVERIFY(metrics.horizontalAdvance(line) <= width);
        for (int j = 0; j < i; ++j)
            QVERIFY(!r.intersects(items[j]->mapRectToScene(items[j]->boundingRect())));
        tops.insert(int(r.top()));
    }
    QCOMPARE(broken, wrapped);
    if (rows == 0)
        QCOMPARE(tops.size(), 1);
    else
        QVERIFY(tops.size() >= rows);
    QVERIFY(height >= tops.size() * metrics.height());
}

void TestResultChart::textsWholeAndInside_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("days"); // span of the vibration times
    // The whole 800 × 600 window, the pane it leaves the chart beside the
    // grid, and the least the chart can be.
    const QList<QPair<QByteArray, QSize>> sizes = {
        {"800x600", QSize(800, 600)}, {"pane", QSize(300, 430)}, {"smallest", QSize()}};
    const QList<QPair<QByteArray, int>> kinds = {{"e", TResultChartView::TNZError},
                                                 {"G", TResultChartView::TNZEffort},
                                                 {"f", TResultChartView::OSCIFrequency},
                                                 {"S and V", TResultChartView::OSCIParam}};
    for (const auto& [sizeName, size] : sizes)
        for (const auto& [kindName, kind] : kinds) {
            QTest::newRow(kindName + ", " + sizeName) << kind << size << 30.0;
            if (kind == TResultChartView::OSCIFrequency)
                QTest::newRow(kindName + " in a morning, " + sizeName) << kind << size << 0.2;
        }
}

void TestResultChart::textsWholeAndInside()
{
    QFETCH(int, kind);
    QFETCH(QSize, size);
    QFETCH(double, days);
    TResultChartView chart{TResultChartView::TKind(kind)};
    chart.resize(size.isValid() ? size : chart.minimumSize());
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    Fill(chart, days);
    QVERIFY(WaitForLayout(&chart));
    // A fit that changes the labels lays the chart out again; let it settle.
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
    const QRectF whole = chart.chart()->sceneBoundingRect();
    const QString fault = TextFault(*chart.scene(), whole);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    // Every legend entry is there in full, however it is wrapped.
    const QList<QGraphicsSimpleTextItem*> legend = chart.Legend()->TextItems();
    QStringList entries;
    for (QGraphicsSimpleTextItem* item : legend) {
        QVERIFY(item->isVisible());
        entries.append(item->text().replace(QLatin1Char('\n'), QLatin1Char(' ')));
    }
    if (kind == TResultChartView::TNZError || kind == TResultChartView::TNZEffort) {
        QVERIFY(entries.contains(QStringLiteral("в допуске")));
        QVERIFY(entries.contains(QStringLiteral("вне допуска")));
        QVERIFY(entries.contains(QStringLiteral("допуск ±10 %")));
        QVERIFY(entries.contains(QStringLiteral("e неизвестно («?»)")));
    }
    // The legend does not cover the plot.
    QVERIFY(!chart.Legend()
                 ->sceneBoundingRect()
                 .adjusted(2, 2, -2, -2)
                 .intersects(chart.chart()->mapRectToScene(chart.chart()->plotArea())));

    // Dates carry the year; no axis runs below 0 when no value does.
    const QList<TText> texts = VisibleTexts(*chart.scene());
    if (kind == TResultChartView::OSCIFrequency || kind == TResultChartView::OSCIParam) {
        int dates = 0;
        for (const TText& t : texts)
            if (t.Text.contains(QRegularExpression(QStringLiteral("\\d\\d\\.\\d\\d"))))
                ++dates;
        QVERIFY2(dates >= 2, qPrintable(QString::number(dates)));
        for (const TText& t : texts)
            if (t.Text.contains(QRegularExpression(QStringLiteral("\\d\\d\\.\\d\\d"))))
                QVERIFY2(t.Text.contains(QRegularExpression(QStringLiteral("\\b2026\\b"))),
                         qPrintable(t.Text));
    }
    const TPlotWindow w = chart.Window();
    if (kind != TResultChartView::TNZError) {
        QVERIFY(w.YMin >= 0);
        if (kind == TResultChartView::TNZEffort)
            QVERIFY(w.XMin >= 0);
    } else {
        QCOMPARE(w.XMin, 0.0);
        QVERIFY(w.YMin < 0);
    }
}

void TestResultChart::unknownRowsStandApart()
{
    using K = TResultChartView;
    for (const K::TKind kind : {K::TNZError, K::TNZEffort}) {
        TResultChartView chart(kind);
        chart.resize(500, 400);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        // Row 0 in tolerance, 1 out, 2 of unknown e: without e on the e
        // chart, with G0 of 0 (so e cannot be had) on the G chart.
        if (kind == K::TNZError)
            chart.SetData({1, 2, 3}, {3, 15, NaN}, {K::InTolerance, K::OutOfTolerance, K::Unknown});
        else
            chart.SetData({1000, 1100, 0}, {1030, 1300, 900},
                          {K::InTolerance, K::OutOfTolerance, K::Unknown});
        QVERIFY(WaitForLayout(&chart));
        const QImage image = chart.grab().toImage();
        const QPointF unknown = chart.PositionOfRow(2);
        QVERIFY(chart.viewport()->rect().contains(unknown.toPoint()));
        QVERIFY(PixelsNear(image, unknown, ResultColors::Unknown()) > 0);
        QCOMPARE(PixelsNear(image, unknown, ResultColors::Inside()), 0);
        QCOMPARE(PixelsNear(image, unknown, ResultColors::Outside()), 0);
        QVERIFY(PixelsNear(image, chart.PositionOfRow(0), ResultColors::Inside()) > 0);
        QVERIFY(PixelsNear(image, chart.PositionOfRow(1), ResultColors::Outside()) > 0);
        // A click on it picks its row as on any other point.
        QCOMPARE(chart.RowAt(unknown.toPoint()), 2);
    }
}

void TestResultChart::exportsAtPrintSize()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TResultChartView chart(TResultChartView::TNZEffort);
    chart.resize(300, 430);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    Fill(chart, 30);
    QVERIFY(WaitForLayout(&chart));

    // The copy a page gets is laid out for the page, not scaled from the
    // pane: its texts are whole and inside at the page's size.
    const QSizeF page(297 / 25.4 * 96, 210 / 25.4 * 96);
    const std::unique_ptr<TResultChartView> copy = chart.PrintCopy(page);
    QCOMPARE(copy->chart()->size(), page);
    QVERIFY(copy->chart()->plotArea().width() > page.width() * 0.8);
    const QString fault = TextFault(*copy->scene(), QRectF(QPointF(), page));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // Fitted anew for the page (more ticks fit there), over the same points.
    QVERIFY(copy->Window().XMin <= 800 && copy->Window().XMax >= 1190);
    // A window the user has moved to is what the page shows.
    const QPointF centre = chart.viewport()->rect().center();
    QWheelEvent wheel(centre, chart.viewport()->mapToGlobal(centre), {}, QPoint(0, 120 * 3),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart.viewport(), &wheel);
    const TPlotWindow zoomed = chart.Window();
    QVERIFY(zoomed.XMax < copy->Window().XMax);
    const std::unique_ptr<TResultChartView> zoomedCopy = chart.PrintCopy(page);
    QCOMPARE(zoomedCopy->Window().XMin, zoomed.XMin);
    QCOMPARE(zoomedCopy->Window().XMax, zoomed.XMax);
    QCOMPARE(zoomedCopy->Window().YMax, zoomed.YMax);
    chart.FitToData();

    const QString png = dir.filePath(QStringLiteral("chart.png"));
    QVERIFY(chart.ExportPng(png));
    const QImage image(png);
    QCOMPARE(image.size(), QSize(3508, 2480));
    QCOMPARE(image.dotsPerMeterX(), 11811);
    // Points of both kinds and the band are drawn, as shapes at that size.
    int outside = 0, band = 0;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
            const QColor c = image.pixelColor(x, y);
            outside += c == ResultColors::Outside();
            band += c == ResultColors::Band();
        }
    QVERIFY(outside > 100);
    QVERIFY(band > 10000);

    const QString pdf = dir.filePath(QStringLiteral("chart.pdf"));
    QVERIFY(chart.ExportPdf(pdf));
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    QVERIFY(info.waitForFinished(30000));
    const QString text = QString::fromUtf8(info.readAllStandardOutput());
    QVERIFY2(text.contains(QRegularExpression(
                 QStringLiteral("Page size:\\s+84[12][.0-9]* x 595[.0-9]* pts"))),
             qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\b"))), qPrintable(text));
    // The texts are text in the PDF, not a picture of them.
    QProcess words;
    words.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(words.waitForFinished(30000));
    const QString all = QString::fromUtf8(words.readAllStandardOutput());
    for (const QString& expected : {QStringLiteral("вне допуска"), QStringLiteral("G0, кг/см2")})
        QVERIFY2(all.contains(expected), qPrintable(all));
}

QTEST_MAIN(TestResultChart)
#include "tst_resultchart.moc"
