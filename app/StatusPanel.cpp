/*
 * Keeps the whole text apart from what is shown, and shows it cut with "…" on the right to fit the
 * panel's contents, with the whole text as tooltip only when it was cut. Resizes and font changes
 * cut it again, and a growing panel asks the layout for its whole text's width through both size
 * hints.
 */
#include "StatusPanel.h"

#include <QEvent>
#include <QFontMetrics>

#include <algorithm>

TStatusPanel::TStatusPanel(int width, int minimumWidth, bool growsWithText, QWidget* parent)
    : QLabel(parent), FWidth(width), FMinimumWidth(minimumWidth), FGrowsWithText(growsWithText)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
}

void TStatusPanel::SetFullText(const QString& text)
{
    if (text == FFullText)
        return;
    FFullText = text;
    // The size hints depend on the text's width, so the layout must ask for them again.
    if (FGrowsWithText)
        updateGeometry();
    ShowText();
}

int TStatusPanel::TextWidth() const
{
    // The frame and margins around the text, as the panel has them now.
    return fontMetrics().horizontalAdvance(FFullText) + width() - contentsRect().width() +
           2 * margin();
}

QSize TStatusPanel::sizeHint() const
{
    // With FWidth 100 and a text needing 140, the hint is 140.
    const int width = FGrowsWithText ? std::max(FWidth, TextWidth()) : FWidth;
    return {width, QLabel::sizeHint().height()};
}

QSize TStatusPanel::minimumSizeHint() const
{
    // A growing panel keeps its whole text; the other panels give way.
    const int width = FGrowsWithText ? std::max(FMinimumWidth, TextWidth()) : FMinimumWidth;
    return {width, QLabel::minimumSizeHint().height()};
}

void TStatusPanel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    ShowText();
}

void TStatusPanel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        ShowText();
}

void TStatusPanel::ShowText()
{
    const QString shown = fontMetrics().elidedText(
        FFullText, Qt::ElideRight, std::max(0, contentsRect().width() - 2 * margin()));
    setText(shown);
    setToolTip(shown == FFullText ? QString() : FFullText);
}
