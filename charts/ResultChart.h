#pragma once
// One chart of a result table: a point per dataset row, thinned for drawing,
// with the tolerance band of the stress charts, a highlighted point for the
// current row, panning (drag), zooming (wheel) and export to PNG and PDF.

#include "ChartDecimation.h"

#include <QChartView>
#include <QImage>

#include <cstdint>
#include <memory>
#include <vector>

class QAbstractAxis;
class TChartLegend;
class QAreaSeries;
class QLineSeries;
class QScatterSeries;
class QTimer;
class TPointLayer;
class QValueAxis;

class TResultChartView : public QChartView
{
    Q_OBJECT
public:
    enum TKind
    {
        TNZError,      // e, % over the row's place in the grid; the band ±tolerance
        TNZEffort,     // G over G0; the line G = G0 and the band G0 · (1 ± tolerance)
        OSCIFrequency, // f over the measurement time
        OSCIParam      // amplitude (left axis) and velocity (right axis) over time
    };
    static constexpr int PickRadius = 8; // pixels around a point that pick it
    // What a row's mark in SetData says about its e.
    enum TMark : uint8_t
    {
        InTolerance = 0,
        OutOfTolerance = 1,
        Unknown = 2 // e missing («?»): neither in nor out
    };
    // The print size of the exports: A4 landscape at 300 dots per inch.
    static constexpr int PrintDpi = 300;

    explicit TResultChartView(TKind kind, QWidget* parent = nullptr);
    TKind Kind() const { return FKind; }

    // A point per row (the index is the dataset row); NaN: not drawn. `marked`
    // (may be empty: all in tolerance) holds a TMark per row; a row of e
    // chart whose e is unknown is drawn on the bottom edge. `y2` is the
    // second series of OSCIParam. Time axes take milliseconds since the epoch
    // in local time. The view fits itself to the data unless the user has
    // panned or zoomed since the last fit.
    void SetData(std::vector<double> x, std::vector<double> y, std::vector<uint8_t> marked = {},
                 std::vector<double> y2 = {});
    void SetTolerance(double percent);
    void SetUnitName(const QString& unit); // the stress unit of TNZEffort's axes
    void SetSelectedRow(int row);          // -1: none
    int SelectedRow() const { return FSelectedRow; }
    void FitToData();

    // The row whose drawn point is nearest to a position in the viewport,
    // within PickRadius; -1 when none.
    int RowAt(const QPoint& position) const;
    // Where a row's point is in the viewport (for the tests and the pick).
    QPointF PositionOfRow(int row) const;
    // Where a value is in the viewport (left axis).
    QPointF ValueToPosition(double x, double y) const;
    // The row's values as drawn (NaN: not drawn); the second series' for y2.
    QPointF ValueOfRow(int row, bool second = false) const;
    // The visible ranges and the plot area's size.
    TPlotWindow Window() const;
    QString AxisTitleX() const;
    QString AxisTitleY() const;
    int DrawnPointCount() const { return FDrawn; }
    int RowCount() const { return int(FX.size()); }

    TChartLegend* Legend() const { return FLegend; }

    // The chart as a page would show it: a copy of this chart (same data,
    // same window when the user has moved it) laid out for `target`, a
    // rectangle of a device of `dpi` dots per inch, and painted there with
    // vector text, lines and markers.
    void PaintForPrint(QPainter& painter, const QRectF& target, double dpi) const;
    // The copy PaintForPrint paints, laid out at `logicalSize` (pixels of a
    // 96-dpi page).
    std::unique_ptr<TResultChartView> PrintCopy(const QSizeF& logicalSize) const;
    // An A4 landscape picture at PrintDpi (null when there is no memory for
    // it). Painted here, on the window's thread, as the chart's copy lives
    // there; encoding and writing it can go elsewhere (ChartFile.h).
    QImage PrintImage() const;
    // An A4 landscape PDF page of the chart, in memory (empty on failure).
    QByteArray PdfDocument() const;
    // That picture written as PNG, or that page as PDF, at once, whole or
    // not at all (ChartFile.h; a failure's reason to `error`).
    bool ExportPng(const QString& path, QString* error = nullptr);
    bool ExportPdf(const QString& path, QString* error = nullptr);

signals:
    void RowClicked(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ScheduleRedraw();
    void Redraw();
    void UpdateTicks();
    void LayoutLegend();
    // The labels' room on the axes, pixels.
    double ValueLabelWidth(QAbstractAxis* axis, double min, double max, double step) const;
    double LabelHeight(QAbstractAxis* axis) const;
    void UpdateAxisTitles();
    void UpdateBand();
    double AxisMin(QAbstractAxis* axis) const;
    double AxisMax(QAbstractAxis* axis) const;
    // From values to plot item coordinates. The axes' ranges are read once
    // into a mapping: a date axis converts its range to local time on every
    // read, too slow for each of thousands of points.
    struct TChartMapping
    {
        QRectF Plot;
        double X0, X1, Y0, Y1;
        QPointF operator()(double x, double y) const;
    };
    TChartMapping Mapping(QAbstractAxis* yAxis) const;
    QPointF ToChart(double x, double y, QAbstractAxis* yAxis) const;
    QPointF ToViewport(double x, double y, QAbstractAxis* yAxis) const;
    // Where an e chart draws a row of unknown e: on the bottom edge.
    double UnknownEdgeY() const;
    bool OnEdge(size_t row) const;

    TKind FKind;
    std::vector<double> FX, FY, FY2;
    std::vector<uint8_t> FMarked;
    double FTolerance = 10;
    QString FUnit;
    int FSelectedRow = -1;
    int FDrawn = 0;

    QAbstractAxis* FAxisX = nullptr;
    QValueAxis* FAxisY = nullptr;
    QValueAxis* FAxisY2 = nullptr;
    QLineSeries* FBandUpper = nullptr;
    QLineSeries* FBandLower = nullptr;
    QAreaSeries* FBand = nullptr;
    QLineSeries* FIdentity = nullptr;
    QScatterSeries* FInside = nullptr;
    QScatterSeries* FOutside = nullptr;
    QScatterSeries* FSecond = nullptr;
    TPointLayer* FLayer = nullptr;
    TChartLegend* FLegend = nullptr;
    QSizeF FFitPlot;   // the plot area's size at the last fit
    int FAutoFits = 0; // fits made since the last resize or new data, for that size
    QTimer* FRedrawTimer = nullptr;

    QPoint FPressPos;
    QPoint FLastPos;
    bool FPressed = false;
    bool FPanning = false;
    bool FUserMoved = false; // panned or zoomed: new data keeps the window
};

// Colours the stress charts and the grid share, so a marked row and its point
// look alike.
namespace ResultColors {
QColor Band();
QColor Inside();
QColor Outside();
QColor Unknown();
QColor Selected();
QColor GridMark();
QColor GridMarkSelected();
} // namespace ResultColors
