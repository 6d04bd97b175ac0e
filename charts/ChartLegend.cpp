/*
 * Lays out and paints a custom chart legend. SetEntries creates one text item per entry, kept
 * index-aligned with the entries. SetEntryText and SetFont change that state, and every setter
 * ends in Layout at the last width. Layout wraps each text, flows the entries into centred rows,
 * and records one swatch rectangle per entry along with the total size. paint then draws only the
 * swatches from those rectangles, while the child text items draw themselves.
 */
#include "ChartLegend.h"

#include <QFontMetricsF>
#include <QGraphicsSimpleTextItem>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace {

// The words of `text` in lines no wider than `width`; a word wider than that
// stays whole on its own line.
QString Wrapped(const QString& text, double width, const QFontMetricsF& metrics)
{
    // A text that fits is returned unchanged, without splitting it into words.
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    QStringList lines;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        // The first word of a line is always taken, even when it alone is wider than `width`, so
        // the loop never produces an empty line.
        if (line.isEmpty() || metrics.horizontalAdvance(longer) <= width) {
            line = longer;
        } else {
            lines.append(line);
            line = word;
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

TChartLegend::TChartLegend(QGraphicsItem* parent) : QGraphicsItem(parent)
{
    // Sits above the chart's series; the point layer, a sibling at Z 1000, still draws over it.
    setZValue(900);
}

void TChartLegend::SetEntries(const QList<TEntry>& entries)
{
    // The text items are rebuilt so that FTexts[i] exists for every entry; Layout and SetEntryText
    // index them by entry.
    qDeleteAll(FTexts);
    FTexts.clear();
    FEntries = entries;
    for (int i = 0; i < FEntries.size(); ++i) {
        auto* text = new QGraphicsSimpleTextItem(this);
        text->setFont(FFont);
        text->setBrush(Qt::black);
        FTexts.append(text);
    }
    Layout(FWidth);
}

void TChartLegend::SetEntryText(int index, const QString& text)
{
    // An out-of-range index or unchanged text is ignored, so no relayout happens.
    if (index < 0 || index >= FEntries.size() || FEntries[index].Text == text)
        return;
    FEntries[index].Text = text;
    Layout(FWidth);
}

void TChartLegend::SetFont(const QFont& font)
{
    FFont = font;
    for (QGraphicsSimpleTextItem* text : std::as_const(FTexts))
        text->setFont(font);
    Layout(FWidth);
}

double TChartLegend::Layout(double width)
{
    // Must come before FSize changes, because boundingRect is derived from FSize.
    prepareGeometryChange();
    FWidth = width;
    FSwatches.clear();
    // A zero, negative or NaN width hides every text and reports height 0; FSwatches stays empty,
    // so paint draws nothing.
    if (FEntries.isEmpty() || !(width > 0)) {
        FSize = {};
        for (QGraphicsSimpleTextItem* text : std::as_const(FTexts))
            text->setVisible(false);
        return 0;
    }
    const QFontMetricsF metrics(FFont);
    const double swatch = std::round(metrics.height() * 0.8);
    const double gap = std::round(metrics.averageCharWidth() * 0.6);     // swatch to text
    const double spacing = std::round(metrics.averageCharWidth() * 2.5); // entry to entry
    const double rowGap = 2;

    // Each entry's text and size, its text wrapped when it alone is wider
    // than the legend.
    struct TPlaced
    {
        QSizeF Size;
        QSizeF TextSize;
    };
    QList<TPlaced> placed;
    for (int i = 0; i < FEntries.size(); ++i) {
        // The wrap width leaves room for the swatch and gap, and never drops below 1 pixel.
        const QString text =
            Wrapped(FEntries[i].Text, std::max(1.0, width - swatch - gap), metrics);
        FTexts[i]->setText(text);
        FTexts[i]->setVisible(true);
        const QSizeF textSize = FTexts[i]->boundingRect().size();
        placed.append({QSizeF(swatch + gap + textSize.width(), std::max(swatch, textSize.height())),
                       textSize});
    }
    // Rows: as many entries as fit side by side.
    QList<QList<int>> rows;
    double rowWidth = 0;
    for (int i = 0; i < placed.size(); ++i) {
        const double w = placed[i].Size.width();
        // Greedy rows. Example: width 300, spacing 20, entries 120, 100 and 90 wide. The first row
        // takes 120, then 120+20+100 = 240; adding 20+90 would give 350, so the 90 starts a second
        // row.
        if (rows.isEmpty() || rowWidth + spacing + w > width) {
            rows.append(QList<int>{i});
            rowWidth = w;
        } else {
            rows.last().append(i);
            rowWidth += spacing + w;
        }
    }
    double y = 0;
    double widest = 0;
    for (const QList<int>& row : rows) {
        // Starting at -spacing makes n entries add n-1 gaps.
        double total = -spacing;
        double height = 0;
        for (int i : row) {
            total += spacing + placed[i].Size.width();
            height = std::max(height, placed[i].Size.height());
        }
        widest = std::max(widest, total);
        // Centred and floored to a whole pixel; a row wider than `width` (one long word) starts at
        // 0 instead of a negative x.
        double x = std::max(0.0, std::floor((width - total) / 2));
        for (int i : row) {
            const QSizeF& text = placed[i].TextSize;
            const double top = y + std::floor((height - placed[i].Size.height()) / 2);
            // The swatch stands by the first line of a wrapped text.
            const double line = metrics.height();
            // For a text taller than the swatch, the swatch is centred on its first line. For a
            // text shorter than the swatch, the two terms cancel, so the swatch stays at the row
            // top and the text is moved down by half the difference instead (see setPos below).
            FSwatches.append(QRectF(x,
                                    top + std::floor((std::min(line, text.height()) - swatch) / 2 +
                                                     std::max(0.0, (swatch - text.height()) / 2)),
                                    swatch, swatch));
            FTexts[i]->setPos(x + swatch + gap, top + std::max(0.0, (swatch - text.height()) / 2));
            x += placed[i].Size.width() + spacing;
        }
        y += height + rowGap;
    }
    // Drops the gap after the last row and rounds up to whole pixels.
    FSize = QSizeF(width, std::ceil(y - rowGap));
    update();
    return FSize.height();
}

QRectF TChartLegend::boundingRect() const
{
    // Two pixels of slack for the antialiased 1.5-pixel strokes that can reach past the swatch
    // rectangles.
    return QRectF(QPointF(), FSize).adjusted(-2, -2, 2, 2);
}

void TChartLegend::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Both limits are checked because FSwatches is empty after a zero-width layout while entries
    // remain.
    for (int i = 0; i < FEntries.size() && i < FSwatches.size(); ++i) {
        const TEntry& entry = FEntries[i];
        const QRectF r = FSwatches[i];
        switch (entry.Swatch) {
        case Area:
            painter->setPen(Qt::NoPen);
            painter->setBrush(entry.Color);
            painter->drawRect(r);
            break;
        case DashedLine: {
            QPen pen(entry.Color, 1.5, Qt::DashLine);
            painter->setPen(pen);
            painter->drawLine(QPointF(r.left(), r.center().y()),
                              QPointF(r.right(), r.center().y()));
            break;
        }
        case Circle:
        case Square: {
            // Markers are inset by 15 % on each side, so they look smaller than the band's full
            // square.
            const QRectF m = r.adjusted(r.width() * 0.15, r.height() * 0.15, -r.width() * 0.15,
                                        -r.height() * 0.15);
            painter->setPen(Qt::NoPen);
            painter->setBrush(entry.Color);
            if (entry.Swatch == Circle)
                painter->drawEllipse(m);
            else
                painter->drawRect(m);
            break;
        }
        case Ring: {
            const QRectF m = r.adjusted(r.width() * 0.15, r.height() * 0.15, -r.width() * 0.15,
                                        -r.height() * 0.15);
            painter->setPen(QPen(entry.Color, 1.5));
            painter->setBrush(Qt::white);
            painter->drawEllipse(m);
            break;
        }
        }
    }
    painter->restore();
}
