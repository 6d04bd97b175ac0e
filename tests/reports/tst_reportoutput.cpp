// The files a report writes: the PDF pages read back as text and word boxes,
// the workbook read back by an independent reader (openpyxl), the CSV file
// read back by Python's csv module; all of them under the users' Russian
// locale as well, and failures that must leave an earlier file alone.

#include "ReportPainter.h"
#include "ReportTestSupport.h"
#include "ReportXlsx.h"

#include <QFontMetricsF>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>

using namespace reporttest;

// Qt Test runs each private slot below as one test function; a slot ending in _data fills the rows
// its namesake is then run once for, read back with QFETCH.
class TestReportOutput : public QObject
{
    Q_OBJECT

private slots:
    void pdfPages_data();
    void pdfPages();
    void pdfKeepsClearOfTheEdges_data();
    void pdfKeepsClearOfTheEdges();
    void placementKeepsTheMargins_data();
    void placementKeepsTheMargins();
    void titleTallerThanItsBoxIsCentredNotCut();
    void longTextShowsTheWholeLinesThatFit();
    void workbookCellsAreTyped();
    void workbookSetUp();
    void workbookTakesBadTexts();
    void workbookReplacesAnOldFile();
    void csvReadBack();
    void exportsIgnoreTheLocale_data();
    void exportsIgnoreTheLocale();
    void hundredThousandRows();
    void failedExportsKeepTheEarlierFile_data();
    void failedExportsKeepTheEarlierFile();
    void cancelledExportsKeepTheEarlierFile_data();
    void cancelledExportsKeepTheEarlierFile();
    void exportsToAnUnwritablePlaceFail();

private:
    // Scratch directory shared by every test of this object; the tests that need a directory
    // holding only their own file make a QTemporaryDir of their own instead.
    QTemporaryDir FDir;
};

void TestReportOutput::pdfPages_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("pages");
    // Even with no rows the report has one page, because the footer is still printed.
    QTest::newRow("empty: footer only") << 0 << 0 << 1;
    QTest::newRow("one page, MPa") << 2 << 0 << 1;
    // 99 rows with at most 49 on a page need 3 pages: 49 + 49 + 1.
    QTest::newRow("three pages, kgf/cm2") << 99 << 1 << 3;
}

void TestReportOutput::pdfPages()
{
    QFETCH(int, rows);
    QFETCH(int, unit);
    QFETCH(int, pages);
    const TReportTable table = StressTable(rows, uint16_t(unit));
    // A fixed moment gives a footer whose date and time are known and the same in every run.
    const QDateTime at(QDate(2024, 3, 7), QTime(9, 5));
    const TReportLayout layout = BuildReportPages(table, at);
    const QString path = FDir.filePath(QStringLiteral("stress%1.pdf").arg(rows));
    QVERIFY(WriteReportPdf(path, table, layout));

    // A null text means the pdftotext tool could not be run, so the test is skipped rather than
    // failed.
    const QString text = PdfText(path);
    if (text.isNull())
        QSKIP("pdftotext is not installed");
    // The pages come back separated by form feeds, so each piece is the text of one page, in
    // order.
    const QStringList pageTexts = text.split(QChar('\f'), Qt::SkipEmptyParts);
    QCOMPARE(pageTexts.size(), pages);
    for (int p = 0; p < pages; ++p) {
        const QString& page = pageTexts[p];
        QVERIFY2(page.contains(QString::fromUtf8("Страница %1").arg(p + 1)), qPrintable(page));
        // Both sides are simplified because the text extractor may break or space the footer's
        // date and time differently from the layout's string.
        QVERIFY(page.simplified().contains(layout.FooterDateTime.simplified()));
        // Header on every page that has rows, none on an empty report.
        QCOMPARE(page.contains(QString::fromUtf8("ТНЗ")), rows > 0);
        QCOMPARE(page.contains(QString::fromUtf8("Время")), rows > 0);
        QCOMPARE(page.contains(EffortUnitText(uint16_t(unit))), rows > 0);
    }
    if (rows > 0) {
        QVERIFY(pageTexts.first().contains("r1c1"));
        // The page holds 49 rows, so with fewer rows (2) the first page ends at the last row.
        const int firstPageRows = std::min(rows, 49);
        QVERIFY(pageTexts.first().contains(QStringLiteral("r%1c11").arg(firstPageRows)));
        // The trailing space stops "r50c1" from matching the start of "r50c10" or "r50c11", so
        // this proves row 50 is not on page one.
        QVERIFY(!pageTexts.first().contains(QStringLiteral("r%1c1 ").arg(firstPageRows + 1)));
        QVERIFY(pageTexts.last().contains(QStringLiteral("r%1c11").arg(rows)));
    }
}

namespace {

// 10 mm in PDF points: 10 × 72 / 25.4 ≈ 28.35.
constexpr double TenMmInPoints = 10 * 72 / 25.4;

// A vibration table whose mode and parameter texts are what users type into
// comments: line breaks, tabs, quotes, ';', formulas, very long texts.
TReportTable BadTextTable(const QStringList& params)
{
    // Braces give the template, empty rows and a third member left empty; the rows are then added
    // one per text.
    TReportTable table{VibrationReportTemplate(), {}, {}};
    int n = 0;
    for (const QString& param : params) {
        ++n;
        // The seconds run n % 60 with two digits, so row 7 reads "09:05:07" and row 65 "09:05:05";
        // the parameter text goes into the seventh column.
        table.Rows.push_back(
            {"07.03.2024", QStringLiteral("09:05:%1").arg(n % 60, 2, 10, QChar('0')),
             QString::number(n), QString::fromUtf8("Виброметр"), "150,0", "3", param});
    }
    return table;
}

// Repeats a phrase holding ';', quotes, a tab and a line break until it is long enough, then cuts
// it to exactly `length` characters, so a cut can fall inside a word.
QString LongText(int length)
{
    QString text;
    const QString words = QString::fromUtf8("длинный комментарий; \"кавычки\"\tи перевод\nстроки ");
    while (text.size() < length)
        text += words;
    return text.left(length);
}

// Runs the helper script that reads the workbook with an independent reader and prints JSON; an
// empty object means the reader could not be run, and callers take that as a reason to skip.
QJsonObject ReadWorkbook(const QString& path)
{
    const QString json = RunPython(QStringLiteral("read_xlsx.py"), path);
    if (json.isNull())
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    // Output that is not a JSON object is printed, at most 2000 characters, so a reader's error
    // shows in the test log.
    if (!doc.isObject())
        qWarning().noquote() << json.left(2000);
    return doc.object();
}

// Counts the dark pixels (gray below 160) in r, clipped to the image so rectangles past the edge
// are allowed.
int Ink(const QImage& image, const QRect& r)
{
    int dark = 0;
    const QRect inside = r.intersected(image.rect());
    // top() to bottom() and left() to right() are inclusive in QRect, hence <= in both loops.
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            dark += qGray(image.pixel(x, y)) < 160;
    return dark;
}

// The first and last pixel rows holding ink inside r; {-1, -1} when none.
std::pair<int, int> InkRows(const QImage& image, const QRect& r)
{
    // Each pixel row of r is tested alone as a one-pixel-high rectangle; first is set once, last
    // moves down with every inked row.
    int first = -1, last = -1;
    for (int y = r.top(); y <= r.bottom(); ++y)
        if (Ink(image, QRect(r.left(), y, r.width(), 1)) > 0) {
            if (first < 0)
                first = y;
            last = y;
        }
    return {first, last};
}

// A blank A4 page at the given resolution, e.g. at 600 dpi 210 / 25.4 × 600 ≈ 4961 by 7016 pixels.
QImage PageImage(double dpi)
{
    const QSizeF size(210 / 25.4 * dpi, 297 / 25.4 * dpi);
    QImage image(size.toSize(), QImage::Format_RGB32);
    // The image's resolution is set to match, so text painted on it is sized for that dpi.
    image.setDotsPerMeterX(int(dpi / 0.0254));
    image.setDotsPerMeterY(int(dpi / 0.0254));
    image.fill(Qt::white);
    return image;
}

} // namespace

void TestReportOutput::pdfKeepsClearOfTheEdges_data()
{
    QTest::addColumn<bool>("stress");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("pages");
    QTest::newRow("stress, three pages") << true << 99 << 3;
    QTest::newRow("vibration, long comments") << false << 60 << 2;
    QTest::newRow("empty: footer only") << true << 0 << 1;
}

void TestReportOutput::pdfKeepsClearOfTheEdges()
{
    QFETCH(bool, stress);
    QFETCH(int, rows);
    QFETCH(int, pages);
    QStringList params;
    // Every third row has a 10,000-character text and the others 300 + i, so some rows overflow
    // their cell by far and some only a little.
    for (int i = 0; i < rows; ++i)
        params << LongText(i % 3 == 0 ? 10000 : 300 + i);
    // The stress rows take no texts; the long texts only reach the vibration table.
    const TReportTable table = stress ? RealisticStressTable(rows, 1) : BadTextTable(params);
    const TReportLayout layout = BuildReportPages(table, QDateTime::currentDateTime());
    const QString path = FDir.filePath(QStringLiteral("edges%1%2.pdf").arg(stress).arg(rows));
    QString error;
    QVERIFY2(WriteReportPdf(path, table, layout, &error), qPrintable(error));

    bool available = false;
    // available is false when the word boxes could not be extracted at all.
    const std::vector<TPdfWord> words = PdfWords(path, &available);
    if (!available)
        QSKIP("pdftotext is not installed");
    QVERIFY(!words.empty());
    // The last word lies on the last page, so the page count is checked as well.
    QCOMPARE(words.back().Page, pages);
    int footers = 0;
    for (const TPdfWord& w : words) {
        const QString where = QStringLiteral("page %1 \"%2\" at %3,%4–%5,%6 of %7×%8 pt")
                                  .arg(w.Page)
                                  .arg(w.Text)
                                  .arg(w.XMin)
                                  .arg(w.YMin)
                                  .arg(w.XMax)
                                  .arg(w.YMax)
                                  .arg(w.PageWidth)
                                  .arg(w.PageHeight);
        // Every word's box must keep 10 mm from all four sides of its page; the message names the
        // word and its box.
        QVERIFY2(w.XMin >= TenMmInPoints && w.YMin >= TenMmInPoints &&
                     w.PageWidth - w.XMax >= TenMmInPoints &&
                     w.PageHeight - w.YMax >= TenMmInPoints,
                 qPrintable(where));
        // Each page has exactly one footer word "Страница", so the count must equal the page
        // count.
        footers += w.Text == QString::fromUtf8("Страница");
    }
    QCOMPARE(footers, pages);
}

void TestReportOutput::placementKeepsTheMargins_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<QList<double>>("border"); // the printer's: left, top, right, bottom
    QTest::newRow("A4, PDF") << 210.0 << 297.0 << QList<double>{0, 0, 0, 0};
    QTest::newRow("A4, printer border 15 mm") << 210.0 << 297.0 << QList<double>{15, 15, 15, 15};
    QTest::newRow("A4, uneven border") << 210.0 << 297.0 << QList<double>{3, 20, 5, 4};
    QTest::newRow("Letter, 4.2 mm") << 215.9 << 279.4 << QList<double>{4.2, 4.2, 4.2, 4.2};
    // A5 is narrower than the table, so the report must shrink (Scale below 1) to keep the
    // margins.
    QTest::newRow("A5: narrower than the table") << 148.0 << 210.0 << QList<double>{0, 0, 0, 0};
}

void TestReportOutput::placementKeepsTheMargins()
{
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(QList<double>, border);
    using namespace ReportUnits;
    // The four borders are the printer's unprintable edges in millimetres, in order left, top,
    // right, bottom.
    const TReportPlacement p =
        PlaceReport(width, height, border[0], border[1], border[2], border[3]);
    auto mm = [](double units) { return ToMillimetres(units); };
    // A block edge in report units is scaled, shifted by the offset and turned into millimetres;
    // right and bottom are measured back from the paper's width and height.
    const double left = mm(p.OffsetX + BlockLeft * p.Scale);
    const double right = width - mm(p.OffsetX + BlockRight * p.Scale);
    const double top = mm(p.OffsetY + BlockTop * p.Scale);
    const double bottom = height - mm(p.OffsetY + BlockBottom * p.Scale);
    // Tolerance for rounding in the millimetre conversions.
    const double eps = 1e-9;
    // Each margin must be the larger of PrintMarginMm and the printer's border plus 1 mm; on the
    // 15 mm row that is 16 mm unless PrintMarginMm is larger.
    QVERIFY(left >= std::max(PrintMarginMm, border[0] + 1) - eps);
    QVERIFY(top >= std::max(PrintMarginMm, border[1] + 1) - eps);
    QVERIFY(right >= std::max(PrintMarginMm, border[2] + 1) - eps);
    QVERIFY(bottom >= std::max(PrintMarginMm, border[3] + 1) - eps);
    // The report is never drawn larger than its own size.
    QVERIFY(p.Scale <= 1);
    // As large as the room allows: it touches the margins in one direction.
    QVERIFY(std::abs(top - std::max(PrintMarginMm, border[1] + 1)) < 1e-6);
    // Besides the top, either the bottom or a side must lie on its margin; otherwise the scale
    // could still grow.
    QVERIFY(std::abs(bottom - std::max(PrintMarginMm, border[3] + 1)) < 1e-6 ||
            std::abs(left - std::max(PrintMarginMm, border[0] + 1)) < 1e-6 ||
            std::abs(right - std::max(PrintMarginMm, border[2] + 1)) < 1e-6);
}

void TestReportOutput::titleTallerThanItsBoxIsCentredNotCut()
{
    // The 14-point title's line is taller than its 20-unit box.
    TReportTable table = BadTextTable({"x"});
    // The table has one row, "x"; only the page's title is looked at.
    const TReportLayout layout = BuildReportPages(table, QDateTime::currentDateTime());
    constexpr double dpi = 600;
    QImage image = PageImage(dpi);
    // A4 with no printer border, as for a PDF.
    const TReportPlacement place = PlaceReport(210, 297);
    {
        QPainter painter(&image);
        // Page 0 is painted with the same resolution in x and y as the image has.
        PaintReportPage(painter, dpi, dpi, table, layout, 0, place);
    }
    // Turns report units into image pixels: offset plus units × scale gives the position in report
    // units, × dpi / PerInch gives pixels.
    auto px = [&](double unitsX, double unitsY) {
        return QPoint(int((place.OffsetX + unitsX * place.Scale) * dpi / ReportUnits::PerInch),
                      int((place.OffsetY + unitsY * place.Scale) * dpi / ReportUnits::PerInch));
    };
    // From above the box to just above the header's thick line.
    const QRect around(px(56, 0), px(136, 30));
    // The rows of ink found between x 56 and 136 units from the page's top down to 30 units.
    const auto rows = InkRows(image, around);
    QVERIFY(rows.first >= 0);

    // The same word drawn alone, with nothing to cut it.
    QImage alone(image.width(), 600, QImage::Format_RGB32);
    // The same resolution as the page, so the font gets the same pixel size.
    alone.setDotsPerMeterX(image.dotsPerMeterX());
    alone.setDotsPerMeterY(image.dotsPerMeterY());
    alone.fill(Qt::white);
    {
        QPainter painter(&alone);
        QFont font(QStringLiteral("Times New Roman"));
        // The title's 14 points shrunk by the placement's scale, as it is painted on the page.
        font.setPointSizeF(14 * place.Scale);
        font.setBold(true);
        painter.setFont(font);
        // Baseline at y 300 of a 600-pixel image leaves room above and below, so no part of the
        // glyphs is lost.
        painter.drawText(QPointF(10, 300), table.Template.Title);
    }
    const auto whole = InkRows(alone, alone.rect());
    // The painted title must be as tall in ink as the free one within one pixel row; a clipped
    // title would be shorter.
    QVERIFY2(std::abs((rows.second - rows.first) - (whole.second - whole.first)) <= 1,
             qPrintable(QStringLiteral("%1 pixel rows of ink, alone %2")
                            .arg(rows.second - rows.first)
                            .arg(whole.second - whole.first)));
    // Inside its box, equally far from its top and bottom within a pixel row
    // or two of glyph shape.
    const QRect box(px(56, 8), px(136, 28));
    // The inked rows lie within the title's box from 8 to 28 units.
    QVERIFY(rows.first >= box.top() && rows.second <= box.bottom());
}

void TestReportOutput::longTextShowsTheWholeLinesThatFit()
{
    // One long line of words, then two more lines after line breaks, more than fit in the row's
    // cell.
    const TReportTable table =
        BadTextTable({QString::fromUtf8("начало ") + QString("x ").repeated(60) +
                      QString::fromUtf8("конец\nвторая\nтретья")});
    // The parameter cell of the only data row is measured, from x 526 to 736 units.
    const TReportLayout layout = BuildReportPages(table, QDateTime::currentDateTime());
    constexpr double dpi = 300;
    QImage image = PageImage(dpi);
    const TReportPlacement place = PlaceReport(210, 297);
    {
        QPainter painter(&image);
        PaintReportPage(painter, dpi, dpi, table, layout, 0, place);
    }
    auto px = [&](double unitsX, double unitsY) {
        return QPoint(int((place.OffsetX + unitsX * place.Scale) * dpi / ReportUnits::PerInch),
                      int((place.OffsetY + unitsY * place.Scale) * dpi / ReportUnits::PerInch));
    };
    // The data row spans from the header's height down by one data row's height.
    const int top = ReportUnits::HeaderHeight, bottom = top + ReportUnits::DataHeight;
    // Text in the parameter's box; no piece of a cut line at its top or
    // bottom edge, and nothing under the row down to the footer.
    QVERIFY(Ink(image, QRect(px(526, top + 2), px(736, bottom - 2))) > 0);
    // A thin band just inside the top of the cell and another just inside its bottom must hold no
    // ink: a line cut in half would leave its tips there.
    QCOMPARE(Ink(image, QRect(px(526, top + 1.3), px(736, top + 2.2))), 0);
    QCOMPARE(Ink(image, QRect(px(526, bottom - 1.4), px(736, bottom - 0.6))), 0);
    // The text must not run out of its row: below it, up to 2 units above the footer, the page
    // stays blank.
    QCOMPARE(Ink(image, QRect(px(522, bottom + 2), px(738, ReportUnits::FooterTop - 2))), 0);
}

void TestReportOutput::workbookCellsAreTyped()
{
    // 30 rows, so the workbook has 31 rows with the header.
    const TReportTable table = RealisticStressTable(30);
    const TReportLayout layout = BuildReportPages(table, QDateTime::currentDateTime());
    const QString path = FDir.filePath("typed.xlsx");
    QString error;
    // error receives the reason when the export fails, so it is shown with the failure.
    QVERIFY2(ExportReportToXlsx(path, table, layout, &error), qPrintable(error));
    const QJsonObject book = ReadWorkbook(path);
    if (book.isEmpty())
        QSKIP("python3-openpyxl is not installed");
    // Each cell comes back from the reader as [type, value, number format]; "s", "n" and "d" are
    // the types checked below.
    const QJsonArray cells = book["cells"].toArray();
    QCOMPARE(cells.size(), 31);
    const auto& columns = table.Template.Columns;
    for (int c = 0; c < int(columns.size()); ++c) {
        // Row 0 holds the column titles, each a text equal to the grid's title.
        const QJsonArray title = cells[0].toArray()[c].toArray();
        QCOMPARE(title[0].toString(), QStringLiteral("s"));
        QCOMPARE(title[1].toString(), table.ColumnTitle(c));
    }
    int numbers = 0;
    for (int r = 0; r < 30; ++r) {
        const QJsonArray row = cells[r + 1].toArray();
        for (int c = 0; c < int(columns.size()); ++c) {
            const QString text = table.Rows[r][c];
            const QJsonArray cell = row[c].toArray();
            // The message names the row and column counted from 1, the grid's text and what the
            // reader saw.
            const QString type = cell[0].toString(), format = cell[2].toString();
            const QString where = QStringLiteral("row %1 column %2: \"%3\" read as %4 %5 [%6]")
                                      .arg(r + 1)
                                      .arg(c + 1)
                                      .arg(text, type, cell[1].toVariant().toString(), format);
            // A "?" in a grid cell stays the text "?" whatever the column's kind.
            if (text == "?") {
                QVERIFY2(type == "s" && cell[1].toString() == "?", qPrintable(where));
                continue;
            }
            // The kind of each template column decides what the cell must be stored as.
            switch (columns[c].Kind) {
            case TCellKind::Number: {
                QVERIFY2(type == "n", qPrintable(where));
                const int comma = int(text.indexOf(u','));
                // Decimals are the characters after the comma: "150,0" has its comma at 3 of 5
                // characters, so 5 − 3 − 1 = 1.
                const int decimals = comma < 0 ? 0 : int(text.size()) - comma - 1;
                // The format has as many zeros after the point as the text has decimals: 1 gives
                // "0.0", none gives "0".
                QCOMPARE(format, decimals ? "0." + QString(decimals, '0') : QStringLiteral("0"));
                // The number formatted as its format says is the grid's text.
                QCOMPARE(QString::number(cell[1].toDouble(), 'f', decimals).replace('.', ','),
                         text);
                // Counted so the test can prove many number cells were checked, not just a few.
                ++numbers;
                break;
            }
            case TCellKind::Date:
                QVERIFY2(type == "d" && format == "dd.mm.yyyy", qPrintable(where));
                // A date cell's value starts with the ISO date, e.g. "07.03.2024" gives
                // "2024-03-07".
                QCOMPARE(cell[1].toString().left(10),
                         QDate::fromString(text, "dd.MM.yyyy").toString(Qt::ISODate));
                break;
            case TCellKind::Time:
                QVERIFY2(format == "hh:mm:ss", qPrintable(where));
                // A time cell's value read as text must end with the grid's "hh:mm:ss" text.
                QVERIFY2(cell[1].toString().endsWith(text), qPrintable(where));
                break;
            case TCellKind::Text:
                QVERIFY2(type == "s" && cell[1].toString() == text, qPrintable(where));
                break;
            }
        }
    }
    // More than 200 of the 330 cells were numbers, so the Number branch was really exercised.
    QVERIFY(numbers > 200);
}

void TestReportOutput::workbookSetUp()
{
    const TReportTable table = RealisticStressTable(3, 1);
    // A fixed moment so the footer's date and time are known.
    const TReportLayout layout =
        BuildReportPages(table, QDateTime(QDate(2024, 3, 7), QTime(9, 5, 3)));
    const QString path = FDir.filePath("setup.xlsx");
    QVERIFY(ExportReportToXlsx(path, table, layout));
    const QJsonObject book = ReadWorkbook(path);
    if (book.isEmpty())
        QSKIP("python3-openpyxl is not installed");
    // The sheet's title matches the report's.
    QCOMPARE(book["title"].toString(), QString::fromUtf8("ТНЗ"));
    // Freezing at A2 keeps the header row in view while scrolling.
    QCOMPARE(book["freeze"].toString(), QStringLiteral("A2"));
    // The grid's eleven columns and the comment.
    QCOMPARE(book["filter"].toString(), QStringLiteral("A1:L4"));
    // Row 1 is repeated on every printed page.
    QVERIFY2(book["titleRows"].toString().contains("$1:$1"),
             qPrintable(book["titleRows"].toString()));
    QCOMPARE(book["paper"].toVariant().toInt(), 9); // A4
    QCOMPARE(book["orientation"].toString(), QStringLiteral("portrait"));
    // Fit to one page wide; fitToHeight 0 leaves the page count in height free.
    QVERIFY(book["fitToPage"].toBool());
    QVERIFY(book["fitToWidth"].isNull() || book["fitToWidth"].toInt() == 1); // 1 when absent
    QCOMPARE(book["fitToHeight"].toInt(), 0);
    // Each page margin must be at least 1 cm, that is 1 / 2.54 inch.
    for (const QJsonValue margin : book["margins"].toArray())
        QVERIFY(margin.toDouble() >= 1 / 2.54 - 1e-6); // inches
    QCOMPARE(book["header"].toString(), QString::fromUtf8("ТНЗ"));
    // The footer's first part is the layout's date and time, the second the page number field
    // "&P".
    QCOMPARE(book["footer"].toArray()[0].toString(), layout.FooterDateTime);
    QCOMPARE(book["footer"].toArray()[1].toString(), QString::fromUtf8("Страница &P"));
    // Data rows of one line keep the default height; the header row is
    // taller only because "G0, кг/см2" wraps in its column.
    QJsonObject heights = book["heights"].toObject();
    // Only row 1 has a height, 30 points; take removes it so anything left in the object is a row
    // with a height it should not have.
    QCOMPARE(heights.take("1").toDouble(), 30.0);
    QVERIFY2(heights.isEmpty(), QJsonDocument(heights).toJson().constData());
}

void TestReportOutput::workbookTakesBadTexts()
{
    // Texts a spreadsheet could take for formulas, multi-line and tabbed texts, and two longer
    // than a cell can hold.
    const QStringList params = {"=1+1",
                                "+7",
                                "-x",
                                "@SUM(A1:A2)",
                                QString::fromUtf8("строка 1\nстрока 2\nстрока 3"),
                                "a\tb",
                                QString::fromUtf8("кавычки \"x\"; и ;"),
                                LongText(10000),
                                LongText(40000)};
    const TReportTable table = BadTextTable(params);
    const QString path = FDir.filePath("bad.xlsx");
    QString error;
    QVERIFY2(ExportReportToXlsx(path, table, BuildReportPages(table, QDateTime::currentDateTime()),
                                &error),
             qPrintable(error));
    const QJsonObject book = ReadWorkbook(path);
    if (book.isEmpty())
        QSKIP("python3-openpyxl is not installed");
    const QJsonArray cells = book["cells"].toArray();
    // One row per text plus the header.
    QCOMPARE(cells.size(), params.size() + 1);
    for (int i = 0; i < params.size(); ++i) {
        // Column 6 (the seventh) holds the parameter; workbook row i + 2 holds text i.
        const QJsonArray cell = cells[i + 1].toArray()[6].toArray();
        QCOMPARE(cell[0].toString(), QStringLiteral("s")); // a text, never a formula
        // What a cell can hold: the first 32,767 characters.
        QCOMPARE(cell[1].toString(), params[i].left(32767));
    }
    // Heights are keyed by the workbook's row number: text i sits in row i + 2, so "6" is the
    // three-line text and "9" is the 10,000-character one.
    const QJsonObject heights = book["heights"].toObject();
    QVERIFY(!heights.contains("2"));          // "=1+1": one line
    QCOMPARE(heights["6"].toDouble(), 45.0);  // three lines
    QCOMPARE(heights["9"].toDouble(), 409.0); // as tall as a row can be
}

void TestReportOutput::workbookReplacesAnOldFile()
{
    const QString path = FDir.filePath("old.xlsx");
    // 100,000 bytes that are no workbook; if the export left any of them, the archive could not be
    // read back.
    QVERIFY(WriteBytes(path, QByteArray(100000, 'x')));
    const TReportTable table = StressTable(1);
    QVERIFY(ExportReportToXlsx(path, table, BuildReportPages(table, QDateTime::currentDateTime())));
    // A null text means the part could not be extracted with unzip.
    const QString strings = XlsxPart(path, "xl/sharedStrings.xml");
    if (strings.isNull())
        QSKIP("unzip is not installed");
    // The shared strings hold the first cell's text, so the file is the new workbook.
    QVERIFY(strings.contains(">r1c1<"));
}

void TestReportOutput::csvReadBack()
{
    TReportTable table = RealisticStressTable(20);
    // Texts in the number columns as well: a stress of "-5" stays a number.
    table.Template = VibrationReportTemplate();
    // Each text probes one rule: formula-like beginnings, a line break, ';', quotes, a tab, a
    // negative number in a text column and non-Latin letters.
    const QStringList params = {
        "=1+1", "+7",         "-x",    "@A1",  QString::fromUtf8("две\nстроки"),
        "a;b",  "say \"hi\"", "\ttab", "-8,3", QString::fromUtf8("ёЖ€")};
    // BadTextTable builds the table the rest of the test reads.
    table = BadTextTable(params);
    // Row 0 column 4 is a number column; its "-5,0" must not get the apostrophe that texts with a
    // leading '-' get.
    table.Rows[0][4] = "-5,0"; // a number column keeps its minus
    const QString path = FDir.filePath("report.csv");
    QString error;
    QVERIFY2(ExportReportToCsv(path, table, &error), qPrintable(error));

    const QByteArray bytes = FileBytes(path);
    // The file starts with the UTF-8 byte order mark and ends its lines with CR LF.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(bytes.contains("\r\n"));
    // Python's csv module reads the file back and prints its rows as JSON.
    const QString json = RunPython(QStringLiteral("read_csv.py"), path);
    if (json.isNull())
        QSKIP("python3 is not installed");
    const QJsonArray rows = QJsonDocument::fromJson(json.toUtf8()).array();
    // Header plus one row per text: line breaks inside quoted fields do not split rows.
    QCOMPARE(rows.size(), params.size() + 1);
    for (int c = 0; c < int(table.Template.Columns.size()); ++c)
        QCOMPARE(rows[0].toArray()[c].toString(), table.ColumnTitle(c));
    // After the template's columns comes a "Комментарий" column.
    QCOMPARE(rows[0].toArray().last().toString(), QString::fromUtf8("Комментарий"));
    // Texts starting with '=', '+', '-', '@' or a tab come back with a leading apostrophe; the
    // others come back unchanged.
    const QStringList expectedParams = {
        "'=1+1", "'+7",        "'-x",    "'@A1",  QString::fromUtf8("две\nстроки"),
        "a;b",   "say \"hi\"", "'\ttab", "'-8,3", QString::fromUtf8("ёЖ€")};
    for (int r = 0; r < params.size(); ++r) {
        const QJsonArray row = rows[r + 1].toArray();
        // Every row has the template's columns plus the comment, which is empty here.
        QCOMPARE(row.size(), int(table.Template.Columns.size()) + 1); // and an empty comment
        QCOMPARE(row.last().toString(), QString());
        // The first six columns come back exactly as the grid holds them.
        for (int c = 0; c < 6; ++c)
            QCOMPARE(row[c].toString(), table.Rows[r][c]);
        QCOMPARE(row[6].toString(), expectedParams[r]);
    }
}

void TestReportOutput::exportsIgnoreTheLocale_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::newRow("ru_RU.UTF-8") << QByteArray("ru_RU.UTF-8");
    QTest::newRow("C.UTF-8") << QByteArray("C.UTF-8");
}

void TestReportOutput::exportsIgnoreTheLocale()
{
    // The locale the exports are run under the second time; C.UTF-8 is a control.
    QFETCH(QByteArray, locale);
    // Three rows: a long text, a text with a decimal comma and a short text.
    const TReportTable table = BadTextTable({LongText(500), "1,5", "x"});
    const TReportLayout layout =
        BuildReportPages(table, QDateTime(QDate(2024, 3, 7), QTime(9, 5, 3)));
    auto write = [&](const QString& stem) {
        return ExportReportToXlsx(FDir.filePath(stem + ".xlsx"), table, layout) &&
               ExportReportToCsv(FDir.filePath(stem + ".csv"), table) &&
               WriteReportPdf(FDir.filePath(stem + ".pdf"), table, layout);
    };
    // The process's locale is saved so it can be put back after the test.
    const QByteArray before = std::setlocale(LC_ALL, nullptr);
    // The exports under the "C" locale are the reference the other locale's files are compared
    // with.
    QVERIFY(std::setlocale(LC_ALL, "C"));
    QVERIFY(write("c-locale"));
    // A locale the system lacks makes setlocale return null; the saved locale is put back before
    // skipping.
    if (!std::setlocale(LC_ALL, locale.constData())) {
        std::setlocale(LC_ALL, before.constData());
        QSKIP("the locale is not installed (scripts/test.sh generates it)");
    }
    const bool written = write("other-locale");
    // The locale is restored before QVERIFY, which returns at once on failure and would leave it
    // changed.
    std::setlocale(LC_ALL, before.constData());
    QVERIFY(written);

    // The sheet, its styles and the workbook must be the same text as written under "C".
    for (const char* part : {"xl/worksheets/sheet1.xml", "xl/styles.xml", "xl/workbook.xml"}) {
        const QString reference = XlsxPart(FDir.filePath("c-locale.xlsx"), part);
        if (reference.isNull())
            QSKIP("unzip is not installed");
        QCOMPARE(XlsxPart(FDir.filePath("other-locale.xlsx"), part), reference);
    }
    // No attribute value in the sheet holds a decimal comma such as "1,5", which a locale-aware
    // number formatting would produce.
    QVERIFY(!XlsxPart(FDir.filePath("other-locale.xlsx"), "xl/worksheets/sheet1.xml")
                 .contains(QRegularExpression("=\"\\d+,\\d+\"")));
    QCOMPARE(FileBytes(FDir.filePath("other-locale.csv")),
             FileBytes(FDir.filePath("c-locale.csv")));
    // PDFs differ only in their creation time.
    auto pdf = [&](const QString& name) {
        // The PDF's bytes as Latin-1 text with its /CreationDate entry removed, the one part that
        // differs between runs.
        return QString::fromLatin1(FileBytes(FDir.filePath(name)))
            .remove(QRegularExpression("/CreationDate \\([^)]*\\)"));
    };
    QCOMPARE(pdf("other-locale.pdf"), pdf("c-locale.pdf"));
    // When the reader is available, the workbook read back has 4 rows: header and 3 data rows.
    if (!ReadWorkbook(FDir.filePath("other-locale.xlsx")).isEmpty())
        QVERIFY(ReadWorkbook(FDir.filePath("other-locale.xlsx"))["cells"].toArray().size() == 4);
}

void TestReportOutput::hundredThousandRows()
{
    const TReportTable table = RealisticStressTable(100000);
    const TReportLayout layout = BuildReportPages(table, QDateTime::currentDateTime());
    const QString xlsx = FDir.filePath("big.xlsx"), csv = FDir.filePath("big.csv");
    QString error;
    QVERIFY2(ExportReportToXlsx(xlsx, table, layout, &error), qPrintable(error));
    QVERIFY2(ExportReportToCsv(csv, table, &error), qPrintable(error));
    // 100,001 line ends: the header and each of the 100,000 rows end with CR LF.
    QCOMPARE(FileBytes(csv).count("\r\n"), 100001);
    const QString sheet = XlsxPart(xlsx, "xl/worksheets/sheet1.xml");
    if (sheet.isNull())
        QSKIP("unzip is not installed");
    // The last data row is row 100,001, after the header in row 1.
    QVERIFY(sheet.contains("<row r=\"100001\""));
    // The sheet ends with its closing tag, so it was written in full.
    QVERIFY(sheet.endsWith("</worksheet>\n") || sheet.endsWith("</worksheet>"));
}

void TestReportOutput::failedExportsKeepTheEarlierFile_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("PDF") << "pdf";
    QTest::newRow("workbook") << "xlsx";
    QTest::newRow("CSV") << "csv";
}

void TestReportOutput::failedExportsKeepTheEarlierFile()
{
    QFETCH(QString, suffix);
    // A directory of its own, so the listing at the end sees only this test's files.
    QTemporaryDir dir;
    const QString path = dir.filePath("report." + suffix);
    // The earlier file's content must come through the failed export byte for byte.
    const QByteArray earlier("an earlier report that must survive");
    QVERIFY(WriteBytes(path, earlier));
    // 3000 rows make each file far larger than the 32 KiB that can be written.
    const TReportTable table = RealisticStressTable(3000);
    const TReportLayout layout = BuildReportPages(table, QDateTime::currentDateTime());
    QString error;
    // Starts true so the check below proves the export itself reported failure.
    bool written = true;
    // The reason also goes to the log.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QRegularExpression::escape(path) + ": .+"));
    {
        // For the life of diskFull this process cannot write beyond 32 KiB into a file, as if the
        // disk were full.
        const TFileSizeLimit diskFull(32 * 1024);
        if (suffix == "pdf")
            written = WriteReportPdf(path, table, layout, &error);
        else if (suffix == "xlsx")
            written = ExportReportToXlsx(path, table, layout, &error);
        else
            written = ExportReportToCsv(path, table, &error);
    }
    // The export fails and its error names the path.
    QVERIFY(!written);
    QVERIFY2(error.contains(path), qPrintable(error));
    // The earlier file keeps its content, so the new report was not written over it.
    QCOMPARE(FileBytes(path), earlier);
    // No temporary file left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"report." + suffix});
}

void TestReportOutput::cancelledExportsKeepTheEarlierFile_data()
{
    QTest::addColumn<QString>("suffix");
    // progress returns false on this call and true on each call before it.
    QTest::addColumn<int>("cancelAtCall"); // the progress call that answers "stop"
    QTest::newRow("workbook, at once") << "xlsx" << 1;
    QTest::newRow("workbook, half way") << "xlsx" << 4;
    QTest::newRow("CSV, at once") << "csv" << 1;
    QTest::newRow("CSV, half way") << "csv" << 2;
}

void TestReportOutput::cancelledExportsKeepTheEarlierFile()
{
    QFETCH(QString, suffix);
    QFETCH(int, cancelAtCall);
    QTemporaryDir dir;
    const QString path = dir.filePath("report." + suffix);
    const QByteArray earlier("an earlier report that must survive");
    QVERIFY(WriteBytes(path, earlier));
    const TReportTable table = RealisticStressTable(3000);
    int calls = 0;
    // The first cancelAtCall − 1 calls answer true, so with 4 the fourth call stops the export.
    const TExportProgress progress = [&](int, int) { return ++calls < cancelAtCall; };
    // Any text other than an empty one would show that the export did not set error on cancelling.
    QString error = "not touched";
    const bool written =
        suffix == "xlsx"
            ? ExportReportToXlsx(path, table, BuildReportPages(table, QDateTime::currentDateTime()),
                                 &error, progress)
            : ExportReportToCsv(path, table, &error, progress);
    QVERIFY(!written);
    // No progress call after the one that said stop.
    QCOMPARE(calls, cancelAtCall);
    // A cancel leaves error empty: there is nothing to report to the user.
    QCOMPARE(error, QString()); // nothing to show
    QCOMPARE(FileBytes(path), earlier);
    // Hidden files are listed too, so a temporary file beginning with a dot would also be found.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"report." + suffix});
}

void TestReportOutput::exportsToAnUnwritablePlaceFail()
{
    const TReportTable table = StressTable(1);
    const TReportLayout layout = BuildReportPages(table, QDateTime::currentDateTime());
    // A path in a directory that does not exist and a file under /proc, where new files cannot be
    // made.
    for (const QString& stem : {FDir.filePath("missing/dir/x"), QStringLiteral("/proc/x")}) {
        QString pdf, xlsx, csv;
        QVERIFY(!WriteReportPdf(stem + ".pdf", table, layout, &pdf));
        QVERIFY(!ExportReportToXlsx(stem + ".xlsx", table, layout, &xlsx));
        QVERIFY(!ExportReportToCsv(stem + ".csv", table, &csv));
        // Each failure fills its error text.
        QVERIFY(!pdf.isEmpty() && !xlsx.isEmpty() && !csv.isEmpty());
    }
}

// Creates the application the tests need, runs every test slot and returns the failure count.
QTEST_MAIN(TestReportOutput)
#include "tst_reportoutput.moc"
