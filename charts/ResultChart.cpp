#include "ResultChart.h"

#include "ChartDecimation.h"
#include "NumberFormat.h"

#include <QAreaSeries>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsItem>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPen>
#include <QScatterSeries>
#include <QTimer>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ResultColors {
QColor Band()
{
    return QColor(198, 239, 206);
}
QColor Inside()
{
    return QColor(31, 119, 180);
}
QColor Outside()
{
    return QColor(214, 39, 40);
}
QColor Selected()
{
    return QColor(255, 190, 0);
}
QColor GridMark()
{
    return QColor(255, 205, 205);
}
QColor GridMarkSelected()
{
    return QColor(165, 25, 25);
}
} // namespace ResultColors

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Markers are 7 pixels across: one per 3 × 3 pixels looks like all of them.
constexpr int CellPixels = 3;
// Past this, a range is no longer a range Qt Charts can map to pixels with
// any precision left; data beyond it is drawn at the edge.
constexpr double Huge = 1e300;

bool IsTime(TResultChartView::TKind kind)
{
    return kind == TResultChartView::OSCIFrequency || kind == TResultChartView::OSCIParam;
}

void FiniteRange(const std::vector<double>& v, double& lo, double& hi)
{
    for (double x : v) {
        if (!std::isfinite(x))
            continue;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
}

// A readable range around [lo, hi]: 5 % margins; a single value gets a
// window around it; nothing at all gives 0..1.
void Padded(double& lo, double& hi, double minimumHalfSpan = 1)
{
    if (!(lo <= hi)) {
        lo = 0;
        hi = 1;
        return;
    }
    const double span = hi - lo;
    if (span == 0) {
        const double d = std::max(minimumHalfSpan, std::fabs(lo) * 0.05);
        lo -= d;
        hi += d;
    } else {
        lo -= span * 0.05;
        hi += span * 0.05;
    }
    lo = std::max(lo, -Huge);
    hi = std::min(hi, Huge);
}

// A marker as an image, blitted once per point.
QImage MarkerImage(const QColor& color, int side, bool square, const QColor& ring = {})
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (ring.isValid())
        painter.setPen(QPen(ring, 1.5));
    else
        painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const QRectF r(0.75, 0.75, side - 1.5, side - 1.5);
    if (square)
        painter.drawRect(r);
    else
        painter.drawEllipse(r);
    return image;
}

QScatterSeries* MakeScatter(const QString& name, const QColor& color, qreal size,
                            bool square = false)
{
    auto* s = new QScatterSeries;
    s->setName(name);
    s->setMarkerShape(square ? QScatterSeries::MarkerShapeRectangle
                             : QScatterSeries::MarkerShapeCircle);
    s->setMarkerSize(size);
    s->setColor(color);
    s->setBorderColor(color);
    return s;
}

QValueAxis* MakeValueAxis()
{
    auto* axis = new QValueAxis;
    axis->setLabelFormat(QStringLiteral("%.6g"));
    axis->setTickCount(5);
    return axis;
}

} // namespace

// The points of the chart, painted by one item over the plot area: Qt Charts'
// scatter series makes a graphics item per point, which takes seconds for
// the tens of thousands a large table leaves after thinning.
class TPointLayer : public QGraphicsItem
{
public:
    struct TGroup
    {
        QImage Marker;
        std::vector<QPointF> Points; // chart coordinates of the centres
    };
    enum
    {
        Inside,
        Outside,
        Second,
        Selected,
        GroupCount
    };
    TGroup Groups[GroupCount];

    explicit TPointLayer(QGraphicsItem* parent) : QGraphicsItem(parent) { setZValue(1000); }
    void SetClip(const QRectF& clip)
    {
        if (clip == FClip)
            return;
        prepareGeometryChange();
        FClip = clip;
    }
    QRectF boundingRect() const override { return FClip.adjusted(-8, -8, 8, 8); }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override
    {
        painter->save();
        painter->setClipRect(FClip.adjusted(-4, -4, 4, 4));
        for (const TGroup& g : Groups) {
            const QPointF half(g.Marker.width() / 2.0, g.Marker.height() / 2.0);
            for (const QPointF& p : g.Points)
                painter->drawImage(p - half, g.Marker);
        }
        painter->restore();
    }

private:
    QRectF FClip;
};

TResultChartView::TResultChartView(TKind kind, QWidget* parent)
    : QChartView(new QChart, parent), FKind(kind)
{
    setObjectName(QStringLiteral("ResultChart%1").arg(int(kind)));
    setRenderHint(QPainter::Antialiasing);
    setRubberBand(QChartView::NoRubberBand);
    setFrameShape(QFrame::NoFrame); // the viewport is the whole view: exports match it
    setMinimumSize(200, 150);
    QChart* c = chart();
    c->setMargins(QMargins(4, 4, 4, 4));
    c->setBackgroundRoundness(0);
    // Axis labels the way the rest of the program writes numbers.
    c->setLocalizeNumbers(true);
    c->setLocale(DisplayLocale());
    c->legend()->setAlignment(Qt::AlignBottom);
    QFont legendFont = c->legend()->font();
    legendFont.setPointSizeF(legendFont.pointSizeF() * 0.85);
    c->legend()->setFont(legendFont);

    if (IsTime(kind)) {
        auto* axis = new QDateTimeAxis;
        axis->setTickCount(5);
        axis->setFormat(QStringLiteral("dd.MM.yyyy"));
        axis->setTitleText(QStringLiteral("Время измерения"));
        FAxisX = axis;
    } else {
        FAxisX = MakeValueAxis();
    }
    FAxisY = MakeValueAxis();
    c->addAxis(FAxisX, Qt::AlignBottom);
    c->addAxis(FAxisY, Qt::AlignLeft);

    const auto attach = [this, c](QAbstractSeries* s, QAbstractAxis* y) {
        c->addSeries(s);
        s->attachAxis(FAxisX);
        s->attachAxis(y);
    };
    if (kind == TNZError || kind == TNZEffort) {
        FBandUpper = new QLineSeries(this);
        FBandLower = new QLineSeries(this);
        FBand = new QAreaSeries(FBandUpper, FBandLower);
        FBand->setColor(ResultColors::Band());
        FBand->setBorderColor(ResultColors::Band());
        attach(FBand, FAxisY);
        if (kind == TNZEffort) {
            FIdentity = new QLineSeries;
            FIdentity->setName(QStringLiteral("G = G0"));
            QPen pen(QColor(60, 120, 60));
            pen.setStyle(Qt::DashLine);
            pen.setWidthF(1.5);
            FIdentity->setPen(pen);
            attach(FIdentity, FAxisY);
        }
        FInside = MakeScatter(QStringLiteral("в допуске"), ResultColors::Inside(), 7);
        FOutside = MakeScatter(QStringLiteral("вне допуска"), ResultColors::Outside(), 8);
        attach(FInside, FAxisY);
        attach(FOutside, FAxisY);
    } else if (kind == OSCIFrequency) {
        FInside = MakeScatter(QStringLiteral("f, Гц"), ResultColors::Inside(), 7);
        attach(FInside, FAxisY);
        c->legend()->setVisible(false);
    } else {
        FInside = MakeScatter(QStringLiteral("Sамп, мм"), ResultColors::Inside(), 7);
        attach(FInside, FAxisY);
        FAxisY2 = MakeValueAxis();
        c->addAxis(FAxisY2, Qt::AlignRight);
        FSecond = MakeScatter(QStringLiteral("Vскз, мм/с"), QColor(44, 160, 44), 7, true);
        attach(FSecond, FAxisY2);
    }
    // The series above only name the points in the legend; the layer draws them.
    FLayer = new TPointLayer(c);
    FLayer->Groups[TPointLayer::Inside].Marker = MarkerImage(ResultColors::Inside(), 7, false);
    FLayer->Groups[TPointLayer::Outside].Marker = MarkerImage(ResultColors::Outside(), 8, false);
    FLayer->Groups[TPointLayer::Second].Marker = MarkerImage(QColor(44, 160, 44), 7, true);
    FLayer->Groups[TPointLayer::Selected].Marker =
        MarkerImage(ResultColors::Selected(), 14, false, Qt::black);

    FRedrawTimer = new QTimer(this);
    FRedrawTimer->setSingleShot(true);
    FRedrawTimer->setInterval(0);
    connect(FRedrawTimer, &QTimer::timeout, this, &TResultChartView::Redraw);
    for (QAbstractAxis* axis :
         {FAxisX, static_cast<QAbstractAxis*>(FAxisY), static_cast<QAbstractAxis*>(FAxisY2)}) {
        if (!axis)
            continue;
        if (auto* v = qobject_cast<QValueAxis*>(axis))
            connect(v, &QValueAxis::rangeChanged, this, &TResultChartView::ScheduleRedraw);
        else if (auto* t = qobject_cast<QDateTimeAxis*>(axis))
            connect(t, &QDateTimeAxis::rangeChanged, this, &TResultChartView::ScheduleRedraw);
    }
    connect(c, &QChart::plotAreaChanged, this, &TResultChartView::ScheduleRedraw);
    UpdateAxisTitles();
    FitToData();
}

// ---------------------------------------------------------------- data

void TResultChartView::SetData(std::vector<double> x, std::vector<double> y,
                               std::vector<uint8_t> marked, std::vector<double> y2)
{
    FX = std::move(x);
    FY = std::move(y);
    FY.resize(FX.size(), NaN);
    FMarked = std::move(marked);
    FY2 = std::move(y2);
    if (FSelectedRow >= RowCount())
        FSelectedRow = -1;
    if (FUserMoved)
        Redraw();
    else
        FitToData();
}

void TResultChartView::SetTolerance(double percent)
{
    if (percent == FTolerance)
        return;
    FTolerance = percent;
    UpdateAxisTitles();
    ScheduleRedraw();
}

void TResultChartView::SetUnitName(const QString& unit)
{
    if (unit == FUnit)
        return;
    FUnit = unit;
    UpdateAxisTitles();
}

void TResultChartView::SetSelectedRow(int row)
{
    FSelectedRow = row >= 0 && row < RowCount() ? row : -1;
    std::vector<QPointF>& point = FLayer->Groups[TPointLayer::Selected].Points;
    point.clear();
    if (FSelectedRow >= 0) {
        const size_t i = size_t(FSelectedRow);
        if (std::isfinite(FX[i]) && std::isfinite(FY[i]))
            point.push_back(ToChart(FX[i], FY[i], FAxisY));
        else if (FAxisY2 && i < FY2.size() && std::isfinite(FX[i]) && std::isfinite(FY2[i]))
            point.push_back(ToChart(FX[i], FY2[i], FAxisY2));
    }
    FLayer->update();
}

void TResultChartView::UpdateAxisTitles()
{
    const QString unit = FUnit.isEmpty() ? QStringLiteral("МПа") : FUnit;
    switch (FKind) {
    case TNZError:
        FAxisX->setTitleText(QStringLiteral("Строка таблицы"));
        FAxisY->setTitleText(QStringLiteral("e, %"));
        break;
    case TNZEffort:
        FAxisX->setTitleText(QStringLiteral("G0, ") + unit);
        FAxisY->setTitleText(QStringLiteral("G, ") + unit);
        break;
    case OSCIFrequency:
        FAxisY->setTitleText(QStringLiteral("f, Гц"));
        break;
    case OSCIParam:
        FAxisY->setTitleText(QStringLiteral("Sамп, мм"));
        FAxisY2->setTitleText(QStringLiteral("Vскз, мм/с"));
        break;
    }
    if (FBand)
        FBand->setName(QStringLiteral("±%1 %").arg(FTolerance));
}

void TResultChartView::FitToData()
{
    FUserMoved = false;
    constexpr double Inf = std::numeric_limits<double>::infinity();
    double x0 = Inf, x1 = -Inf, y0 = Inf, y1 = -Inf;
    FiniteRange(FX, x0, x1);
    // Only points that can be drawn count: both coordinates finite.
    for (size_t i = 0; i < FX.size(); ++i) {
        if (std::isfinite(FX[i]) && std::isfinite(FY[i])) {
            y0 = std::min(y0, FY[i]);
            y1 = std::max(y1, FY[i]);
        }
    }
    if (FKind == TNZError && std::isfinite(FTolerance)) {
        // The band stays in sight with the points.
        y0 = std::min(y0, -FTolerance * 1.2);
        y1 = std::max(y1, FTolerance * 1.2);
    }
    if (FKind == TNZError && !(x0 <= x1)) {
        x0 = 1;
        x1 = 1;
    }
    const bool time = IsTime(FKind);
    if (time && !(x0 <= x1)) {
        const double now = double(QDateTime::currentMSecsSinceEpoch());
        x0 = x1 = now;
    }
    Padded(x0, x1, time ? 3600000.0 : 1.0);
    Padded(y0, y1);
    SetAxisRange(FAxisX, x0, x1);
    SetAxisRange(FAxisY, y0, y1);
    if (FAxisY2) {
        double v0 = Inf, v1 = -Inf;
        for (size_t i = 0; i < FX.size() && i < FY2.size(); ++i)
            if (std::isfinite(FX[i]) && std::isfinite(FY2[i])) {
                v0 = std::min(v0, FY2[i]);
                v1 = std::max(v1, FY2[i]);
            }
        Padded(v0, v1);
        SetAxisRange(FAxisY2, v0, v1);
    }
    if (auto* t = qobject_cast<QDateTimeAxis*>(FAxisX))
        t->setFormat(x1 - x0 < 2 * 86400000.0 ? QStringLiteral("dd.MM hh:mm")
                                              : QStringLiteral("dd.MM.yyyy"));
    Redraw();
}

void TResultChartView::SetAxisRange(QAbstractAxis* axis, double min, double max)
{
    if (auto* v = qobject_cast<QValueAxis*>(axis)) {
        v->setRange(min, max);
        // Round tick labels where the range allows it; a range near the
        // limits of double is kept as it is.
        if (max - min < 1e200 && std::fabs(min) < 1e200 && std::fabs(max) < 1e200) {
            v->applyNiceNumbers();
            if (!(v->min() < v->max()) || !std::isfinite(v->min()) || !std::isfinite(v->max()))
                v->setRange(min, max);
        }
    } else if (auto* t = qobject_cast<QDateTimeAxis*>(axis)) {
        t->setRange(QDateTime::fromMSecsSinceEpoch(qint64(min)),
                    QDateTime::fromMSecsSinceEpoch(qint64(max)));
    }
}

double TResultChartView::AxisMin(QAbstractAxis* axis) const
{
    if (auto* v = qobject_cast<QValueAxis*>(axis))
        return v->min();
    if (auto* t = qobject_cast<QDateTimeAxis*>(axis))
        return double(t->min().toMSecsSinceEpoch());
    return 0;
}

double TResultChartView::AxisMax(QAbstractAxis* axis) const
{
    if (auto* v = qobject_cast<QValueAxis*>(axis))
        return v->max();
    if (auto* t = qobject_cast<QDateTimeAxis*>(axis))
        return double(t->max().toMSecsSinceEpoch());
    return 1;
}

// ---------------------------------------------------------------- drawing

void TResultChartView::ScheduleRedraw()
{
    FRedrawTimer->start();
}

void TResultChartView::UpdateBand()
{
    if (!FBand)
        return;
    const double x0 = AxisMin(FAxisX);
    const double x1 = AxisMax(FAxisX);
    const double t = FTolerance / 100;
    QList<QPointF> upper, lower;
    if (FKind == TNZError) {
        upper = {QPointF(x0, FTolerance), QPointF(x1, FTolerance)};
        lower = {QPointF(x0, -FTolerance), QPointF(x1, -FTolerance)};
    } else {
        upper = {QPointF(x0, x0 * (1 + t)), QPointF(x1, x1 * (1 + t))};
        lower = {QPointF(x0, x0 * (1 - t)), QPointF(x1, x1 * (1 - t))};
        FIdentity->replace({QPointF(x0, x0), QPointF(x1, x1)});
    }
    FBandUpper->replace(upper);
    FBandLower->replace(lower);
}

void TResultChartView::Redraw()
{
    FRedrawTimer->stop();
    UpdateBand();
    const QRectF plot = chart()->plotArea();
    TPlotWindow window;
    window.XMin = AxisMin(FAxisX);
    window.XMax = AxisMax(FAxisX);
    window.YMin = FAxisY->min();
    window.YMax = FAxisY->max();
    window.Width = std::max(1, int(plot.width()));
    window.Height = std::max(1, int(plot.height()));

    const std::vector<int> kept = DecimateForDrawing(FX, FY, FMarked, window, CellPixels);
    FLayer->SetClip(plot);
    for (auto& group : FLayer->Groups)
        group.Points.clear();
    for (int i : kept) {
        const bool out = FOutside && size_t(i) < FMarked.size() && FMarked[size_t(i)];
        FLayer->Groups[out ? TPointLayer::Outside : TPointLayer::Inside].Points.push_back(
            ToChart(FX[size_t(i)], FY[size_t(i)], FAxisY));
    }
    FDrawn = int(kept.size());
    if (FSecond) {
        window.YMin = FAxisY2->min();
        window.YMax = FAxisY2->max();
        std::vector<double> y2 = FY2;
        y2.resize(FX.size(), NaN);
        const std::vector<int> second = DecimateForDrawing(FX, y2, {}, window, CellPixels);
        for (int i : second)
            FLayer->Groups[TPointLayer::Second].Points.push_back(
                ToChart(FX[size_t(i)], y2[size_t(i)], FAxisY2));
        FDrawn += int(second.size());
    }
    SetSelectedRow(FSelectedRow);
}

QPointF TResultChartView::ToChart(double x, double y, QAbstractAxis* yAxis) const
{
    const QRectF plot = chart()->plotArea();
    const double x0 = AxisMin(FAxisX), x1 = AxisMax(FAxisX);
    const double y0 = AxisMin(yAxis), y1 = AxisMax(yAxis);
    const double px = plot.left() + (x - x0) / (x1 - x0) * plot.width();
    const double py = plot.bottom() - (y - y0) / (y1 - y0) * plot.height();
    // Far outside the plot the point is clipped anyway; keep painter
    // coordinates in a sane range.
    return {std::clamp(px, -1e6, 1e6), std::clamp(py, -1e6, 1e6)};
}

QPointF TResultChartView::ToViewport(double x, double y, QAbstractAxis* yAxis) const
{
    return mapFromScene(chart()->mapToScene(ToChart(x, y, yAxis)));
}

QPointF TResultChartView::ValueToPosition(double x, double y) const
{
    return ToViewport(x, y, FAxisY);
}

QPointF TResultChartView::ValueOfRow(int row, bool second) const
{
    if (row < 0 || row >= RowCount())
        return {NaN, NaN};
    const std::vector<double>& ys = second ? FY2 : FY;
    return {FX[size_t(row)], size_t(row) < ys.size() ? ys[size_t(row)] : NaN};
}

TPlotWindow TResultChartView::Window() const
{
    const QRectF plot = chart()->plotArea();
    TPlotWindow w;
    w.XMin = AxisMin(FAxisX);
    w.XMax = AxisMax(FAxisX);
    w.YMin = FAxisY->min();
    w.YMax = FAxisY->max();
    w.Width = int(plot.width());
    w.Height = int(plot.height());
    return w;
}

QString TResultChartView::AxisTitleX() const
{
    return FAxisX->titleText();
}

QString TResultChartView::AxisTitleY() const
{
    return FAxisY->titleText();
}

QPointF TResultChartView::PositionOfRow(int row) const
{
    if (row < 0 || row >= RowCount())
        return {NaN, NaN};
    const double x = FX[size_t(row)];
    double y = FY[size_t(row)];
    QAbstractAxis* axis = FAxisY;
    if (!std::isfinite(y) && FAxisY2 && size_t(row) < FY2.size()) {
        y = FY2[size_t(row)];
        axis = FAxisY2;
    }
    if (!std::isfinite(x) || !std::isfinite(y))
        return {NaN, NaN};
    return ToViewport(x, y, axis);
}

int TResultChartView::RowAt(const QPoint& position) const
{
    // A scan over every row: a click is rare, and 100,000 rows take well
    // under a millisecond.
    const QRectF plot = chart()->plotArea();
    const QPointF at = chart()->mapFromScene(mapToScene(position));
    if (!plot.adjusted(-PickRadius, -PickRadius, PickRadius, PickRadius).contains(at))
        return -1;
    const double x0 = AxisMin(FAxisX), x1 = AxisMax(FAxisX);
    const double sx = plot.width() / (x1 - x0);
    const auto scan = [&](const std::vector<double>& ys, QAbstractAxis* axis, int& best,
                          double& bestDistance) {
        const double y0 = AxisMin(axis), y1 = AxisMax(axis);
        const double sy = plot.height() / (y1 - y0);
        const size_t n = std::min(FX.size(), ys.size());
        for (size_t i = 0; i < n; ++i) {
            const double dx = plot.left() + (FX[i] - x0) * sx - at.x();
            const double dy = plot.bottom() - (ys[i] - y0) * sy - at.y();
            const double d = dx * dx + dy * dy; // NaN never compares less
            if (d < bestDistance) {
                bestDistance = d;
                best = int(i);
            }
        }
    };
    int best = -1;
    double bestDistance = double(PickRadius) * PickRadius;
    scan(FY, FAxisY, best, bestDistance);
    if (FAxisY2)
        scan(FY2, FAxisY2, best, bestDistance);
    return best;
}

// ---------------------------------------------------------------- mouse

void TResultChartView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QChartView::mousePressEvent(event);
        return;
    }
    FPressed = true;
    FPanning = false;
    FPressPos = FLastPos = event->position().toPoint();
    event->accept();
}

void TResultChartView::mouseMoveEvent(QMouseEvent* event)
{
    if (!FPressed) {
        QChartView::mouseMoveEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (!FPanning && (pos - FPressPos).manhattanLength() < 4)
        return;
    FPanning = true;
    FUserMoved = true;
    const QPoint delta = pos - FLastPos;
    FLastPos = pos;
    chart()->scroll(-delta.x(), delta.y());
    event->accept();
}

void TResultChartView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !FPressed) {
        QChartView::mouseReleaseEvent(event);
        return;
    }
    FPressed = false;
    if (!FPanning) {
        const int row = RowAt(event->position().toPoint());
        if (row >= 0)
            emit RowClicked(row);
    }
    FPanning = false;
    event->accept();
}

void TResultChartView::wheelEvent(QWheelEvent* event)
{
    const int steps = event->angleDelta().y();
    if (steps == 0) {
        event->ignore();
        return;
    }
    const double factor = steps > 0 ? 1 / 1.25 : 1.25;
    const QRectF plot = chart()->plotArea();
    const QPointF c = chart()->mapFromScene(mapToScene(event->position().toPoint()));
    const QPointF anchor(std::clamp(c.x(), plot.left(), plot.right()),
                         std::clamp(c.y(), plot.top(), plot.bottom()));
    const QRectF rect(anchor.x() - (anchor.x() - plot.left()) * factor,
                      anchor.y() - (anchor.y() - plot.top()) * factor, plot.width() * factor,
                      plot.height() * factor);
    chart()->zoomIn(rect);
    FUserMoved = true;
    event->accept();
}

void TResultChartView::resizeEvent(QResizeEvent* event)
{
    QChartView::resizeEvent(event);
    ScheduleRedraw();
}

// ---------------------------------------------------------------- export

bool TResultChartView::ExportPng(const QString& path)
{
    Redraw();
    const QPixmap picture = grab();
    return !picture.isNull() && picture.save(path, "PNG");
}

bool TResultChartView::ExportPdf(const QString& path)
{
    Redraw();
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageOrientation(QPageLayout::Landscape);
    writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    writer.setTitle(QStringLiteral("График"));
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    painter.setRenderHint(QPainter::Antialiasing);
    render(&painter, QRectF(), viewport()->rect(), Qt::KeepAspectRatio);
    return painter.end();
}
