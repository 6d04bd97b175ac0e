/*
 * Sizing and placing helpers for the fixed-layout dialogs. TDesignScale turns designed pixel
 * lengths into lengths for the current font, SmallerFont derives a note font, and
 * PlaceOnDesktopCentre centres a window on its screen.
 */
#include "DialogLayout.h"

#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {
// Line height of 8-point "MS Sans Serif" at 96 dots per inch.
constexpr double DesignedLineHeight = 13.0;
} // namespace

TDesignScale::TDesignScale(const QFontMetrics& metrics)
    : FFactor(std::max(1.0, metrics.height() / DesignedLineHeight))
{
}

int TDesignScale::operator()(int designedPixels) const
{
    // Example: a 17-pixel line gives a factor of 17/13 ≈ 1.3077, so 100 designed pixels become
    // lround(130.77) = 131.
    return int(std::lround(designedPixels * FFactor));
}

QFrame* MakeBevel(QWidget* parent, const char* name)
{
    auto* bevel = new QFrame(parent);
    bevel->setObjectName(QString::fromLatin1(name));
    bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    // Sent below its sibling widgets so the controls placed over it stay visible.
    bevel->lower();
    return bevel;
}

QFont SmallerFont(const QFont& font)
{
    QFont smaller = font;
    // Point sizes shrink to 85% with a floor of 6 (9 pt becomes 7.65, 6 pt stays 6). Pixel sizes
    // shrink the same way with a floor of 8 (12 px becomes 10). A font with neither set comes back
    // unchanged.
    if (font.pointSizeF() > 0)
        smaller.setPointSizeF(std::max(6.0, font.pointSizeF() * 0.85));
    else if (font.pixelSize() > 0)
        smaller.setPixelSize(std::max(8, int(std::lround(font.pixelSize() * 0.85))));
    return smaller;
}

void PlaceOnDesktopCentre(QWidget* window)
{
    QScreen* screen = window->screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    // The frame geometry includes the title bar, so the whole window is centred on the area that
    // excludes panels and task bars.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}
