/*
 * Shrinks fonts for notes and centres windows: a font is scaled by 0.85 in the unit it was set in,
 * and a window's frame is centred on its screen's free area.
 */
#include "DialogLayout.h"

#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

QFont SmallerFont(const QFont& font)
{
    QFont smaller = font;
    // 10 pt becomes 8.5 pt, while 6 pt stays 6 because of the floor.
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
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}
