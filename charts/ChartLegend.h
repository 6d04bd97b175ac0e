#pragma once
// The legend of a result chart, drawn by the chart itself under the plot:
// Qt Charts' own legend cuts its texts to «в допу…» when the chart is narrow.
// This one measures its entries, flows them into as many rows as the width
// needs and wraps a text that is wider than the chart on its own.

#include <QColor>
#include <QFont>
#include <QGraphicsItem>
#include <QList>
#include <QString>

class QGraphicsSimpleTextItem;

class TChartLegend : public QGraphicsItem
{
public:
    enum TSwatch
    {
        Area,       // a filled square: the tolerance band
        DashedLine, // a dashed stroke: the line G = G0
        Circle,     // the point markers
        Square,
        Ring // a hollow circle: rows whose e is unknown
    };
    struct TEntry
    {
        QString Text;
        TSwatch Swatch = Circle;
        QColor Color;
    };

    explicit TChartLegend(QGraphicsItem* parent);
    void SetEntries(const QList<TEntry>& entries);
    void SetEntryText(int index, const QString& text);
    void SetFont(const QFont& font);
    // Lays the entries out in rows no wider than `width`, each row centred;
    // returns the height taken (0 without entries).
    double Layout(double width);
    double Height() const { return FSize.height(); }
    // The text items, in the order of the entries (for checks of the layout).
    QList<QGraphicsSimpleTextItem*> TextItems() const { return FTexts; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override;

private:
    QList<TEntry> FEntries;
    QList<QGraphicsSimpleTextItem*> FTexts;
    QList<QRectF> FSwatches; // where each entry's swatch is drawn
    QFont FFont;
    QSizeF FSize;
    double FWidth = 0;
};
