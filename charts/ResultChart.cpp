/*
 * Builds a Qt Charts view of result rows. The view holds vectors of x, y, optional second y and
 * per-row marks, plus tolerance, unit and selection state. FitToData picks axis ranges and ticks
 * from the data and the plot size, and Redraw thins the points and hands them to a custom point
 * layer, refitting a few times while the plot size still moves. Pan and wheel zoom set FUserMoved,
 * after which only the ticks are re-chosen. Clicks map back to rows through RowAt. Exports build
 * an unshown copy laid out at page size and render its scene to an image or PDF.
 */
#include "ResultChart.h"

#include "ChartAxes.h"
#include "ChartDecimation.h"
#include "ChartFile.h"
#include "ChartLegend.h"
#include "NumberFormat.h"

#include <QAreaSeries>
#include <QBuffer>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFontMetricsF>
#include <QGraphicsItem>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPageSize>
#include <QPaintEngine>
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
// The same colours are used by the series, the point layer's groups and the legend entries, so a
// kind of point looks alike in each.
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
QColor Unknown()
{
    return QColor(105, 105, 105);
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

// Marks a missing value; FY and the second-axis copy are padded with it up to FX's size.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Markers are 7 pixels across: one per 3 × 3 pixels looks like all of them.
constexpr int CellPixels = 3;
// A label's room beyond its text: Qt Charts gives each label the axis'
// length divided by the number of ticks less a padding each side, and cuts
// a longer one with "...".
constexpr double LabelPadding = 2 * 5 + 8;

// These two kinds plot against measurement time in milliseconds; all others use a numeric x axis.
bool IsTime(TResultChartView::TKind kind)
{
    return kind == TResultChartView::OSCIFrequency || kind == TResultChartView::OSCIParam;
}

// Widens lo and hi in place, skipping NaN and infinities. Callers seed them with +inf and -inf, so
// with no finite values lo stays above hi, which NiceRange reads as no values.
void FiniteRange(const std::vector<double>& v, double& lo, double& hi)
{
    for (double x : v) {
        if (!std::isfinite(x))
            continue;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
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
    // At most six significant digits, e.g. 1234567 is labelled 1.23457e+06.
    axis->setLabelFormat(QStringLiteral("%.6g"));
    axis->setTickCount(5);
    return axis;
}

// Ticks a round step apart, or five when the range has no round step.
void ApplyStep(QValueAxis* axis, double step)
{
    const double span = axis->max() - axis->min();
    // Qt Charts steps from tick to tick: a step lost in the magnitude of the
    // values would never arrive.
    const double magnitude = std::max(std::fabs(axis->min()), std::fabs(axis->max()));
    // A dynamic step is used only when it is positive and finite, gives at most 20 intervals, and
    // is above 1e-12 of the largest end. Example: the range 1e15 to 1e15+10 with step 1 fails the
    // last test (1 is not above 1000), so the axis gets five fixed ticks.
    if (step > 0 && std::isfinite(step) && span / step <= 20 && step > magnitude * 1e-12) {
        // The anchor is a multiple of the step at or below min. Example: min 3.7 and step 2 give
        // anchor 2, so ticks fall on 4, 6, … inside the range.
        axis->setTickAnchor(std::floor(axis->min() / step) * step);
        axis->setTickInterval(step);
        axis->setTickType(QValueAxis::TicksDynamic);
    } else {
        axis->setTickType(QValueAxis::TicksFixed);
        axis->setTickCount(5);
    }
}

// A new range with its ticks. The ticks of the old range are dropped first:
// Qt Charts lays the axis out at once, and an old small step over a new huge
// range would be a huge number of ticks.
void SetRange(QValueAxis* axis, const TAxisRange& range)
{
    axis->setTickType(QValueAxis::TicksFixed);
    axis->setRange(range.Min, range.Max);
    ApplyStep(axis, range.Step);
}

// Rows, G0 and G are whole numbers: no tick between two of them.
double MinimumStep(TResultChartView::TKind kind, bool vertical)
{
    // For TNZError the x axis counts rows, so its minimum step is 1, while e in % on the vertical
    // axis may take fractional steps. TNZEffort has whole values on both axes.
    switch (kind) {
    case TResultChartView::TNZError:
        return vertical ? 0 : 1;
    case TResultChartView::TNZEffort:
        return 1;
    default:
        return 0;
    }
}

} // namespace

// The points of the chart, painted by one item over the plot area: Qt Charts'
// scatter series makes a graphics item per point, which takes seconds for
// the tens of thousands a large table leaves after thinning. A marker is an
// image drawn once per point, made at the resolution of the device painted
// on (a screen of pixel ratio 2, a page at 300 dpi), so it stays sharp.
class TPointLayer : public QGraphicsItem
{
public:
    // One look of marker and the centres that use it. The marker image is cached and rebuilt only
    // when the device scale changes.
    struct TGroup
    {
        QColor Color;
        int Side = 7;
        bool Square = false;
        QColor Ring; // invalid: none
        bool Hollow = false;
        std::vector<QPointF> Points; // chart coordinates of the centres

        // The marker for `scale` device pixels per chart pixel.
        const QImage& Marker(double scale) const
        {
            // Example: Side 7 at scale 2 gives a 14-pixel image with device pixel ratio 2, which
            // draws over 7 logical pixels.
            if (FMarker.isNull() || FScale != scale) {
                const int side = std::max(1, int(std::ceil(Side * scale)));
                FMarker = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
                FMarker.fill(Qt::transparent);
                QPainter painter(&FMarker);
                // Scales by side/Side rather than by `scale`, because side was rounded up. For
                // example, 7 × 1.25 = 8.75 becomes 9, so the drawing scale is 9/7 and fills the
                // image exactly.
                painter.scale(side / double(Side), side / double(Side));
                Draw(painter, QPointF(Side / 2.0, Side / 2.0));
                painter.end();
                FMarker.setDevicePixelRatio(side / double(Side));
                FScale = scale;
            }
            return FMarker;
        }

    private:
        void Draw(QPainter& painter, QPointF centre) const
        {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Ring.isValid() ? QPen(Ring, 1.5) : QPen(Qt::NoPen));
            painter.setBrush(Hollow ? QColor(Qt::white) : Color);
            // The radius is 0.75 short of half the side, which keeps a 1.5-pixel ring stroke
            // inside the image.
            const double r = Side / 2.0 - 0.75;
            const QRectF box(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
            if (Square)
                painter.drawRect(box);
            else
                painter.drawEllipse(box);
        }
        mutable QImage FMarker;
        mutable double FScale = 0;
    };
    // Groups are painted in this order, so the Selected marker comes last and lies over the
    // others.
    enum
    {
        Inside,
        Outside,
        Unknown,
        Second,
        Selected,
        GroupCount
    };
    TGroup Groups[GroupCount];

    // Above the legend (900) and the series, so the points are not hidden by them.
    explicit TPointLayer(QGraphicsItem* parent) : QGraphicsItem(parent) { setZValue(1000); }
    void SetClip(const QRectF& clip)
    {
        if (clip == FClip)
            return;
        prepareGeometryChange();
        FClip = clip;
    }
    // The 8 pixels of slack cover half of the largest marker (14 pixels, selected), so markers at
    // the plot edge are repainted fully.
    QRectF boundingRect() const override { return FClip.adjusted(-8, -8, 8, 8); }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override
    {
        painter->save();
        // The clip extends 4 pixels past the plot so that a marker centred on the edge still shows
        // part of itself.
        painter->setClipRect(FClip.adjusted(-4, -4, 4, 4));
        const QTransform t = painter->worldTransform();
        const double ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        // Whole pixels on the screen; finer steps only for pages.
        double scale = std::max(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22())) * ratio;
        // Scales up to 1.01 count as 1; larger ones round up to a quarter, which limits how often
        // marker images are rebuilt. Example: a 300-dpi page gives 300/96 = 3.125, and
        // ceil(12.5)/4 = 3.25.
        scale = scale < 1.01 ? 1.0 : std::ceil(scale * 4) / 4;
        for (const TGroup& g : Groups) {
            const QImage& marker = g.Marker(scale);
            const QPointF half(g.Side / 2.0, g.Side / 2.0);
            // Placed by its top-left corner at the centre minus half the logical side; the image's
            // device pixel ratio keeps it Side logical pixels wide.
            for (const QPointF& p : g.Points)
                painter->drawImage(p - half, marker);
        }
        painter->restore();
    }

private:
    QRectF FClip;
};

// The order matters: axes are created before any series is attached to them; the layer and legend
// are made children of the chart; and the range signals are connected before the first FitToData.
TResultChartView::TResultChartView(TKind kind, QWidget* parent)
    : QChartView(new QChart, parent), FKind(kind)
{
    setObjectName(QStringLiteral("ResultChart%1").arg(int(kind)));
    setRenderHint(QPainter::Antialiasing);
    setRubberBand(QChartView::NoRubberBand);
    setFrameShape(QFrame::NoFrame); // the viewport is the whole view: exports match it
    // Room for the plot under a legend of three rows, with labels on both axes.
    setMinimumSize(220, 260);
    QChart* c = chart();
    c->setMargins(QMargins(4, 4, 4, 4));
    c->setBackgroundRoundness(0);
    // Axis labels the way the rest of the program writes numbers.
    c->setLocalizeNumbers(true);
    c->setLocale(DisplayLocale());
    // The chart's own legend (see TChartLegend) replaces Qt's.
    c->legend()->setVisible(false);
    // Qt fonts carry either a point size or a pixel size (pointSizeF is -1 for the latter), so the
    // 85 % reduction is applied to whichever one is set, with no fewer than 6 pixels.
    QFont legendFont = c->legend()->font();
    if (legendFont.pointSizeF() > 0)
        legendFont.setPointSizeF(legendFont.pointSizeF() * 0.85);
    else
        legendFont.setPixelSize(std::max(6, int(std::lround(legendFont.pixelSize() * 0.85))));

    if (IsTime(kind)) {
        auto* axis = new QDateTimeAxis;
        // A placeholder that FitToData replaces with a computed format and tick count.
        axis->setTickCount(3);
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
    // The tolerance band is an area between two line series, whose points UpdateBand rewrites on
    // every redraw to match the x range.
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
    } else {
        FInside = MakeScatter(QStringLiteral("Sамп, мм"), ResultColors::Inside(), 7);
        attach(FInside, FAxisY);
        FAxisY2 = MakeValueAxis();
        // The ticks of the two axes fall at different heights: one set of
        // grid lines (the left axis') keeps the plot readable.
        FAxisY2->setGridLineVisible(false);
        c->addAxis(FAxisY2, Qt::AlignRight);
        FSecond = MakeScatter(QStringLiteral("Vскз, мм/с"), QColor(44, 160, 44), 7, true);
        attach(FSecond, FAxisY2);
    }
    // The layer draws the points; the series above only give the axes.
    FLayer = new TPointLayer(c);
    using L = TPointLayer;
    // The group appearances here correspond to the TChartLegend entries set below for the same
    // kinds.
    L::TGroup* g = FLayer->Groups;
    g[L::Inside].Color = ResultColors::Inside();
    g[L::Outside].Color = ResultColors::Outside();
    g[L::Outside].Side = 8;
    // Hollow and grey: not a value in or out of tolerance, also on paper
    // printed in black and white.
    g[L::Unknown].Color = ResultColors::Unknown();
    g[L::Unknown].Ring = ResultColors::Unknown();
    g[L::Unknown].Hollow = true;
    g[L::Unknown].Side = 8;
    g[L::Second].Color = QColor(44, 160, 44);
    g[L::Second].Square = true;
    g[L::Selected].Color = ResultColors::Selected();
    g[L::Selected].Side = 14;
    g[L::Selected].Ring = Qt::black;

    FLegend = new TChartLegend(c);
    FLegend->SetFont(legendFont);
    using E = TChartLegend;
    switch (kind) {
    case TNZError:
    case TNZEffort: {
        // The band's entry is always index 0 with an empty text; UpdateAxisTitles fills it in with
        // the tolerance, and it touches entry 0 only when FBand exists, which means exactly these
        // two kinds.
        QList<E::TEntry> entries = {{QString(), E::Area, ResultColors::Band()}};
        if (kind == TNZEffort)
            entries.append({QStringLiteral("G = G0"), E::DashedLine, QColor(60, 120, 60)});
        entries.append({QStringLiteral("в допуске"), E::Circle, ResultColors::Inside()});
        entries.append({QStringLiteral("вне допуска"), E::Circle, ResultColors::Outside()});
        entries.append({QStringLiteral("e неизвестно («?»)"), E::Ring, ResultColors::Unknown()});
        FLegend->SetEntries(entries);
        break;
    }
    case OSCIFrequency:
        break; // one kind of point: the axis says what it is
    case OSCIParam:
        FLegend->SetEntries({{QStringLiteral("Sамп, мм"), E::Circle, ResultColors::Inside()},
                             {QStringLiteral("Vскз, мм/с"), E::Square, QColor(44, 160, 44)}});
        break;
    }
    // Changing the legend's height changes the bottom margin, which in turn resizes the plot area
    // and so triggers plotAreaChanged.
    connect(c, &QChart::geometryChanged, this, &TResultChartView::LayoutLegend);

    // A zero-interval single-shot timer merges the many range and plot changes of one event pass
    // into a single Redraw.
    FRedrawTimer = new QTimer(this);
    FRedrawTimer->setSingleShot(true);
    FRedrawTimer->setInterval(0);
    connect(FRedrawTimer, &QTimer::timeout, this, &TResultChartView::Redraw);
    // FAxisY2 is null except for OSCIParam and is skipped.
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
    // Runs before the first layout, using the fallback plot size; Redraw refits once the real size
    // is known.
    UpdateAxisTitles();
    FitToData();
}

// ---------------------------------------------------------------- data

void TResultChartView::SetData(std::vector<double> x, std::vector<double> y,
                               std::vector<uint8_t> marked, std::vector<double> y2)
{
    FX = std::move(x);
    FY = std::move(y);
    // Padded with NaN, so every row has a y and a row without one is simply not drawn.
    FY.resize(FX.size(), NaN);
    FMarked = std::move(marked);
    FY2 = std::move(y2);
    // The refit counter restarts, because new data may need new label widths.
    FAutoFits = 0;
    if (FSelectedRow >= RowCount())
        FSelectedRow = -1;
    // After a pan or zoom the user's window is kept and only the points are redrawn; otherwise the
    // axes are fitted to the new data.
    if (FUserMoved)
        Redraw();
    else
        FitToData();
}

void TResultChartView::SetTolerance(double percent)
{
    // An equal value is a no-op; a NaN never compares equal, so it always passes through.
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
    // Any out-of-range row clears the selection (-1).
    FSelectedRow = row >= 0 && row < RowCount() ? row : -1;
    std::vector<QPointF>& point = FLayer->Groups[TPointLayer::Selected].Points;
    point.clear();
    if (FSelectedRow >= 0) {
        const size_t i = size_t(FSelectedRow);
        // There are three placements: a finite point on the left axis; an unknown-e row on the
        // bottom edge line; or, failing both, the row's value on the right axis when it exists and
        // is finite.
        if (std::isfinite(FX[i]) && std::isfinite(FY[i]))
            point.push_back(ToChart(FX[i], FY[i], FAxisY));
        else if (OnEdge(i))
            point.push_back(QPointF(ToChart(FX[i], 0, FAxisY).x(), UnknownEdgeY()));
        else if (FAxisY2 && i < FY2.size() && std::isfinite(FX[i]) && std::isfinite(FY2[i]))
            point.push_back(ToChart(FX[i], FY2[i], FAxisY2));
    }
    // Only the layer needs repainting; axes and series are unchanged.
    FLayer->update();
}

void TResultChartView::UpdateAxisTitles()
{
    // An empty unit falls back to МПа.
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
    if (FBand) {
        FBand->setName(QStringLiteral("±%1 %").arg(FTolerance));
        // The tolerance is written with the display locale and up to six significant digits, e.g.
        // 2.5 shows as «допуск ±2.5 %» with that locale's decimal separator.
        FLegend->SetEntryText(
            0, QStringLiteral("допуск ±%1 %").arg(DisplayLocale().toString(FTolerance, 'g', 6)));
        // The new text may change the legend's row count and height, and so the bottom margin.
        LayoutLegend();
    }
}

void TResultChartView::LayoutLegend()
{
    QChart* c = chart();
    const QMargins old = c->margins();
    constexpr int Edge = 4;
    // The legend takes the chart's width less 4 pixels each side and sits at the bottom. The
    // bottom margin reserves its height rounded up plus 4 more, e.g. a 38.2-pixel legend gives 4 +
    // 39 + 4 = 47.
    const double width = c->size().width() - 2 * Edge;
    const double height = FLegend->Layout(width);
    FLegend->setPos(Edge, c->size().height() - Edge - height);
    const QMargins margins(Edge, Edge, Edge, height > 0 ? Edge + int(std::ceil(height)) + 4 : Edge);
    // Margins are set only when they differ from the current ones.
    if (margins != old)
        c->setMargins(margins);
}

void TResultChartView::FitToData()
{
    // A fit returns the view to automatic ranges; later resizes and data changes refit again.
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
    // With tolerance 5 the y axis spans at least -6 to 6, so the band and some space beyond it
    // stay visible even when all points are near 0.
    if (FKind == TNZError && std::isfinite(FTolerance)) {
        // The band stays in sight with the points.
        y0 = std::min(y0, -FTolerance * 1.2);
        y1 = std::max(y1, FTolerance * 1.2);
    }
    // With no rows the row axis holds the single value 1, which NiceRange widens by its minimum
    // half span of 1.
    if (FKind == TNZError && !(x0 <= x1)) {
        x0 = 1;
        x1 = 1;
    }
    // Before the first layout the plot's size is a guess; the fit is done
    // again once it is known (see Redraw).
    const QRectF plot = chart()->plotArea();
    // The size is remembered so Redraw can tell whether the plot has since changed and a refit is
    // due.
    FFitPlot = plot.size();
    // A plot of 20 pixels or less is taken as not laid out yet, and sizes of 300 × 200 are
    // assumed.
    const double width = plot.width() > 20 ? plot.width() : 300;
    const double height = plot.height() > 20 ? plot.height() : 200;
    const int rows = IntervalsThatFit(height, LabelHeight(FAxisY));
    if (auto* t = qobject_cast<QDateTimeAxis*>(FAxisX)) {
        // Without any finite date the axis is centred on the current time.
        if (!(x0 <= x1))
            x0 = x1 = double(QDateTime::currentMSecsSinceEpoch());
        // A date of a broken record, thousands of years away, is kept where
        // the axis can still label it; its point is drawn at the edge.
        constexpr double Farthest = 8.6e15;
        x0 = std::clamp(x0, -Farthest, Farthest);
        x1 = std::clamp(x1, -Farthest, Farthest);
        // There is a 5 % margin each side, or one hour for a single moment.
        const double margin = x1 > x0 ? (x1 - x0) * 0.05 : 3600000.0;
        const QFontMetricsF metrics(t->labelsFont());
        const TTimeTicks ticks = TimeTicks(
            x0 - margin, x1 + margin, width,
            [&metrics](const QString& text) { return metrics.horizontalAdvance(text); }, true);
        t->setRange(QDateTime::fromMSecsSinceEpoch(qint64(ticks.Min)),
                    QDateTime::fromMSecsSinceEpoch(qint64(ticks.Max)));
        t->setFormat(ticks.Format);
        t->setTickCount(ticks.TickCount);
    } else {
        auto* v = static_cast<QValueAxis*>(FAxisX);
        // The labels' width depends on the range: measure a rough one first.
        const TAxisRange guess = NiceRange(x0, x1, 4, 1, MinimumStep(FKind, false));
        const int columns = IntervalsThatFit(
            width, ValueLabelWidth(v, guess.Min, guess.Max, guess.Step > 0 ? guess.Step : 1));
        const TAxisRange r = NiceRange(x0, x1, columns, 1, MinimumStep(FKind, false));
        SetRange(v, r);
    }
    const TAxisRange ry = NiceRange(y0, y1, rows, 1, MinimumStep(FKind, true));
    SetRange(FAxisY, ry);
    if (FAxisY2) {
        double v0 = Inf, v1 = -Inf;
        for (size_t i = 0; i < FX.size() && i < FY2.size(); ++i)
            if (std::isfinite(FX[i]) && std::isfinite(FY2[i])) {
                v0 = std::min(v0, FY2[i]);
                v1 = std::max(v1, FY2[i]);
            }
        // The right axis uses the same row count as the left one, but no minimum step.
        const TAxisRange r2 = NiceRange(v0, v1, rows);
        SetRange(FAxisY2, r2);
    }
    // Redraw compares the plot with FFitPlot and may refit once the layout has settled.
    Redraw();
}

double TResultChartView::LabelHeight(QAbstractAxis* axis) const
{
    // 2.2 lines per label leaves a gap between stacked labels.
    return QFontMetricsF(axis->labelsFont()).height() * 2.2;
}

double TResultChartView::ValueLabelWidth(QAbstractAxis* axis, double min, double max,
                                         double step) const
{
    const QFontMetricsF metrics(axis->labelsFont());
    double widest = 0;
    // Both ends and their inner neighbours are measured, since these tend to have the most digits.
    // Example: 0 to 1000 with step 250 measures "0", "1000", "250" and "750", so the width of
    // "1000" plus padding is used.
    for (double v : {min, max, min + step, max - step}) {
        QString text = QString::asprintf("%.6g", v);
        // asprintf always writes '.', so it is replaced to match the localized axis labels.
        text.replace(QLatin1Char('.'), DisplayLocale().decimalPoint());
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    return widest + LabelPadding;
}

void TResultChartView::UpdateTicks()
{
    const QRectF plot = chart()->plotArea();
    // A collapsed plot gives no usable count; the current ticks are kept.
    if (plot.width() < 2 || plot.height() < 2)
        return;
    for (QValueAxis* axis : {FAxisY, FAxisY2}) {
        if (!axis)
            continue;
        const int rows = IntervalsThatFit(plot.height(), LabelHeight(axis));
        // After a pan or zoom the range is the user's and stays as it is; only the step is
        // re-chosen for the plot's height.
        ApplyStep(axis, NiceStep(axis->max() - axis->min(), rows,
                                 axis == FAxisY ? MinimumStep(FKind, true) : 0));
    }
    if (auto* t = qobject_cast<QDateTimeAxis*>(FAxisX)) {
        const QFontMetricsF metrics(t->labelsFont());
        const TTimeTicks ticks = TimeTicks(
            AxisMin(t), AxisMax(t), plot.width(),
            [&metrics](const QString& text) { return metrics.horizontalAdvance(text); }, false);
        t->setFormat(ticks.Format);
        t->setTickCount(ticks.TickCount);
    } else {
        auto* v = static_cast<QValueAxis*>(FAxisX);
        const double minimum = MinimumStep(FKind, false);
        // As in FitToData, the labels are measured at a rough 4-interval step before the final
        // count is chosen.
        const double rough = NiceStep(v->max() - v->min(), 4, minimum);
        const int columns =
            IntervalsThatFit(plot.width(), ValueLabelWidth(v, v->min(), v->max(), rough));
        ApplyStep(v, NiceStep(v->max() - v->min(), columns, minimum));
    }
}

double TResultChartView::AxisMin(QAbstractAxis* axis) const
{
    if (auto* v = qobject_cast<QValueAxis*>(axis))
        return v->min();
    if (auto* t = qobject_cast<QDateTimeAxis*>(axis))
        return double(t->min().toMSecsSinceEpoch());
    // An axis of any other type counts as 0 to 1.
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
    // Restarting a running timer pushes it back, so repeated calls within one pass still lead to
    // one Redraw.
    FRedrawTimer->start();
}

void TResultChartView::UpdateBand()
{
    if (!FBand)
        return;
    const double x0 = AxisMin(FAxisX);
    const double x1 = AxisMax(FAxisX);
    // For TNZEffort the band is G0 × (1 ± tolerance). Example: tolerance 5 and x from 0 to 200
    // give an upper edge from 0 to 210 and a lower edge from 0 to 190. The identity line runs
    // corner to corner of the same x range.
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
    // Stopped so that a call made directly does not run again from a pending timeout.
    FRedrawTimer->stop();
    const QRectF plot = chart()->plotArea();
    if (!FUserMoved) {
        // The fit depends on the plot's size (how many labels fit). A new
        // fit may change the labels and so the plot again: a few rounds at
        // most settle it.
        const QSizeF d = plot.size() - FFitPlot;
        if ((std::fabs(d.width()) > 0.5 || std::fabs(d.height()) > 0.5) && FAutoFits < 3 &&
            !plot.isEmpty()) {
            ++FAutoFits;
            FitToData();
            return;
        }
    } else {
        UpdateTicks();
    }
    if (auto* t = qobject_cast<QDateTimeAxis*>(FAxisX)) {
        // Qt Charts cuts a title longer than the plot is wide; the dates
        // under the plot say what the axis is.
        const QString full = QStringLiteral("Время измерения");
        // The full title is kept only when it has 8 pixels of room left within the plot width.
        const bool fits = QFontMetricsF(t->titleFont()).horizontalAdvance(full) + 8 <= plot.width();
        t->setTitleText(fits ? full : QStringLiteral("Время"));
    }
    UpdateBand();
    TPlotWindow window;
    window.XMin = AxisMin(FAxisX);
    window.XMax = AxisMax(FAxisX);
    window.YMin = FAxisY->min();
    window.YMax = FAxisY->max();
    window.Width = std::max(1, int(plot.width()));
    window.Height = std::max(1, int(plot.height()));

    // Thinned per mark, so in-, out-of-tolerance and unknown points sharing a cell all stay
    // visible.
    const std::vector<int> kept = DecimateForDrawing(FX, FY, FMarked, window, CellPixels);
    const TChartMapping toChart = Mapping(FAxisY);
    FLayer->SetClip(plot);
    for (auto& group : FLayer->Groups)
        group.Points.clear();
    for (int i : kept) {
        // Kinds without FOutside put every point in the Inside group, whatever its mark.
        const uint8_t mark = FOutside && size_t(i) < FMarked.size() ? FMarked[size_t(i)] : 0;
        const int group = mark == OutOfTolerance ? TPointLayer::Outside
                          : mark == Unknown      ? TPointLayer::Unknown
                                                 : TPointLayer::Inside;
        FLayer->Groups[group].Points.push_back(toChart(FX[size_t(i)], FY[size_t(i)]));
    }
    // FDrawn counts markers actually placed, including edge markers and second-axis points.
    FDrawn = int(kept.size());
    if (FKind == TNZError) {
        // Rows without e have no height: they stand on the bottom edge, one
        // marker per few pixels of the row axis.
        const double edge = UnknownEdgeY();
        const double x0 = window.XMin, x1 = window.XMax;
        // There is one byte per 3-pixel column plus spares; a column past the end is clamped to
        // the last one.
        std::vector<uint8_t> taken(size_t(window.Width / CellPixels + 3), 0);
        for (size_t i = 0; i < FX.size(); ++i) {
            if (!OnEdge(i) || !(FX[i] >= x0 && FX[i] <= x1))
                continue;
            // Example: rows 1 to 101 on a 300-pixel plot; row 51 gives px 150 and cell 50, so only
            // the first unknown row in those 3 pixels is drawn.
            const double px = (FX[i] - x0) / (x1 - x0) * plot.width();
            const size_t cell = std::min(taken.size() - 1, size_t(px / CellPixels));
            if (taken[cell])
                continue;
            taken[cell] = 1;
            FLayer->Groups[TPointLayer::Unknown].Points.push_back(QPointF(plot.left() + px, edge));
            ++FDrawn;
        }
    }
    if (FSecond) {
        window.YMin = FAxisY2->min();
        window.YMax = FAxisY2->max();
        // The copy is padded with NaN so its indices match FX; with no categories, all points thin
        // as one group.
        std::vector<double> y2 = FY2;
        y2.resize(FX.size(), NaN);
        const std::vector<int> second = DecimateForDrawing(FX, y2, {}, window, CellPixels);
        const TChartMapping toSecond = Mapping(FAxisY2);
        for (int i : second)
            FLayer->Groups[TPointLayer::Second].Points.push_back(
                toSecond(FX[size_t(i)], y2[size_t(i)]));
        FDrawn += int(second.size());
    }
    // The mapping may have changed, so the selected marker is placed again.
    SetSelectedRow(FSelectedRow);
}

TResultChartView::TChartMapping TResultChartView::Mapping(QAbstractAxis* yAxis) const
{
    return {chart()->plotArea(), AxisMin(FAxisX), AxisMax(FAxisX), AxisMin(yAxis), AxisMax(yAxis)};
}

QPointF TResultChartView::TChartMapping::operator()(double x, double y) const
{
    // A linear map from axis values to chart coordinates; y is flipped because chart y grows
    // downward.
    const double px = Plot.left() + (x - X0) / (X1 - X0) * Plot.width();
    const double py = Plot.bottom() - (y - Y0) / (Y1 - Y0) * Plot.height();
    // Far outside the plot the point is clipped anyway; keep painter
    // coordinates in a sane range.
    return {std::clamp(px, -1e6, 1e6), std::clamp(py, -1e6, 1e6)};
}

QPointF TResultChartView::ToChart(double x, double y, QAbstractAxis* yAxis) const
{
    return Mapping(yAxis)(x, y);
}

double TResultChartView::UnknownEdgeY() const
{
    // 5 pixels above the plot's bottom edge, so the 8-pixel ring stays mostly inside the clip.
    return chart()->plotArea().bottom() - 5;
}

bool TResultChartView::OnEdge(size_t row) const
{
    // Only TNZError rows marked Unknown with a finite x and no finite e stand on the edge.
    return FKind == TNZError && row < FMarked.size() && FMarked[row] == Unknown &&
           std::isfinite(FX[row]) && !std::isfinite(FY[row]);
}

QPointF TResultChartView::ToViewport(double x, double y, QAbstractAxis* yAxis) const
{
    // Chart coordinates go to scene, then to the viewport.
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
    // A row beyond the shorter vector gets y NaN.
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
    // When the left-axis value is missing the row's right-axis value is used, as in
    // SetSelectedRow.
    if (!std::isfinite(y) && FAxisY2 && size_t(row) < FY2.size()) {
        y = FY2[size_t(row)];
        axis = FAxisY2;
    }
    // An edge row is reported at the edge line regardless of its y.
    if (OnEdge(size_t(row)))
        return mapFromScene(
            chart()->mapToScene(QPointF(ToChart(x, 0, FAxisY).x(), UnknownEdgeY())));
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
    // A press more than PickRadius outside the plot finds no row.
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
    // Starting at the squared radius admits only points strictly nearer than PickRadius; later
    // scans replace a match only with a nearer one, so on a tie the earlier row and the left axis
    // win.
    double bestDistance = double(PickRadius) * PickRadius;
    scan(FY, FAxisY, best, bestDistance);
    if (FAxisY2)
        scan(FY2, FAxisY2, best, bestDistance);
    if (FKind == TNZError) {
        // All edge rows share one height, so dy is computed once.
        const double dy = UnknownEdgeY() - at.y();
        for (size_t i = 0; i < FX.size(); ++i) {
            if (!OnEdge(i))
                continue;
            const double dx = plot.left() + (FX[i] - x0) * sx - at.x();
            const double d = dx * dx + dy * dy;
            if (d < bestDistance) {
                bestDistance = d;
                best = int(i);
            }
        }
    }
    return best;
}

// ---------------------------------------------------------------- mouse

void TResultChartView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QChartView::mousePressEvent(event);
        return;
    }
    // Whether this is a click or a drag is decided only after the pointer moves.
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
    // Moves of under 4 pixels (Manhattan) keep it a click; once panning starts every move scrolls.
    if (!FPanning && (pos - FPressPos).manhattanLength() < 4)
        return;
    FPanning = true;
    FUserMoved = true;
    const QPoint delta = pos - FLastPos;
    FLastPos = pos;
    // The content follows the mouse: x is negated because scroll moves the view, and y is not
    // because chart y points down. The axes' rangeChanged then schedules a redraw.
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
    // A release without a pan is a click on the nearest row within PickRadius, if any.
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
    // Each wheel event zooms by 1.25, whatever its angle.
    const double factor = steps > 0 ? 1 / 1.25 : 1.25;
    const QRectF plot = chart()->plotArea();
    const QPointF c = chart()->mapFromScene(mapToScene(event->position().toPoint()));
    const QPointF anchor(std::clamp(c.x(), plot.left(), plot.right()),
                         std::clamp(c.y(), plot.top(), plot.bottom()));
    // The rectangle is scaled about the anchor, so the point under the cursor keeps its place.
    // Example: plot left 0, width 400, anchor 100 and factor 0.8 give left 20 and width 320; the
    // anchor sits at 25 % of the width both before and after.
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
    // A new size may fit a different number of labels, so automatic refits are allowed again.
    FAutoFits = 0;
    ScheduleRedraw();
}

// ---------------------------------------------------------------- export

std::unique_ptr<TResultChartView> TResultChartView::PrintCopy(const QSizeF& logicalSize) const
{
    // The copy has no parent and is never shown; it gets the data and settings, but not the
    // selection.
    auto copy = std::make_unique<TResultChartView>(FKind);
    copy->FX = FX;
    copy->FY = FY;
    copy->FY2 = FY2;
    copy->FMarked = FMarked;
    copy->FTolerance = FTolerance;
    copy->FUnit = FUnit;
    copy->UpdateAxisTitles();
    // Laid out without being shown: the chart takes the page's size and its
    // layout is settled at once.
    QChart* c = copy->chart();
    // Chart and scene both take the logical page size, so rendering the scene rect covers exactly
    // the chart.
    c->resize(logicalSize);
    copy->scene()->setSceneRect(QRectF(QPointF(), logicalSize));
    copy->LayoutLegend();
    const auto settle = [c] {
        if (QGraphicsLayout* layout = c->layout())
            layout->activate();
    };
    settle();
    if (FUserMoved) {
        // What the user looks at: the same window.
        copy->FUserMoved = true;
        // Step 0 first sets five fixed ticks; the Redraw below, with FUserMoved set, runs
        // UpdateTicks, which picks steps for the page's size.
        SetRange(copy->FAxisY, {FAxisY->min(), FAxisY->max(), 0});
        if (FAxisY2)
            SetRange(copy->FAxisY2, {FAxisY2->min(), FAxisY2->max(), 0});
        if (auto* t = qobject_cast<QDateTimeAxis*>(FAxisX))
            static_cast<QDateTimeAxis*>(copy->FAxisX)->setRange(t->min(), t->max());
        else
            SetRange(static_cast<QValueAxis*>(copy->FAxisX), {AxisMin(FAxisX), AxisMax(FAxisX), 0});
        settle();
        copy->Redraw();
    } else {
        // The same settling as Redraw's refits, but run at once: up to three fits, stopping when
        // the plot keeps the size fitted for.
        for (int round = 0; round < 3; ++round) {
            copy->FitToData();
            settle();
            if (copy->chart()->plotArea().size() == copy->FFitPlot)
                break;
        }
    }
    settle();
    copy->Redraw();
    return copy;
}

void TResultChartView::PaintForPrint(QPainter& painter, const QRectF& target, double dpi) const
{
    // Laid out in pixels of a 96-dpi page: the fonts keep their size in
    // points against the page, as on the screen against the window.
    const double scale = dpi / 96.0;
    const std::unique_ptr<TResultChartView> copy = PrintCopy(target.size() / scale);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The scene rect is stretched onto the target, scaling the logical layout up to device pixels.
    copy->scene()->render(&painter, target, copy->scene()->sceneRect(), Qt::IgnoreAspectRatio);
    painter.restore();
}

QImage TResultChartView::PrintImage() const
{
    // A4 landscape, 297 × 210 mm.
    const QSize size(int(std::lround(297 / 25.4 * PrintDpi)),
                     int(std::lround(210 / 25.4 * PrintDpi)));
    QImage image(size, QImage::Format_RGB32);
    // A null image means the allocation failed; ExportPng reports it as lack of memory.
    if (image.isNull())
        return image;
    image.fill(Qt::white);
    // The resolution is stored in the image so that viewers know its physical size.
    const int dotsPerMeter = int(std::lround(PrintDpi / 0.0254));
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    {
        QPainter painter(&image);
        PaintForPrint(painter, QRectF(QPointF(), QSizeF(size)), PrintDpi);
    }
    return image;
}

bool TResultChartView::ExportPng(const QString& path, QString* error)
{
    const QImage image = PrintImage();
    if (image.isNull()) {
        if (error)
            *error = QStringLiteral("не хватает памяти для рисунка");
        return false;
    }
    // Writes on the calling thread without a cancel; only Written counts as success.
    return WritePngFile(image, path, error) == TChartFileResult::Written;
}

bool TResultChartView::ExportPdf(const QString& path, QString* error)
{
    const QByteArray document = PdfDocument();
    // PdfDocument returns empty on any failure.
    if (document.isEmpty()) {
        if (error)
            *error = QStringLiteral("не удалось построить документ PDF");
        return false;
    }
    return WriteWholeFile(document, path, error) == TChartFileResult::Written;
}

QByteArray TResultChartView::PdfDocument() const
{
    // Made in memory and written whole afterwards, as the picture is: the
    // writer would otherwise put each part into the file as it goes, and a
    // failure would leave half a document in place of an earlier file.
    QByteArray document;
    QBuffer buffer(&document);
    if (!buffer.open(QIODevice::WriteOnly))
        return {};
    QPdfWriter writer(&buffer);
    writer.setResolution(PrintDpi);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageOrientation(QPageLayout::Landscape);
    writer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
    writer.setTitle(QStringLiteral("График"));
    QPainter painter;
    if (!painter.begin(&writer))
        return {};
    // The area inside the 10 mm margins, in pixels at PrintDpi.
    const QRect area = writer.pageLayout().paintRectPixels(PrintDpi);
    PaintForPrint(painter, QRectF(QPointF(), QSizeF(area.size())), PrintDpi);
    // end() finishes the document in the buffer; false means it is incomplete.
    if (!painter.end())
        return {};
    return document;
}
