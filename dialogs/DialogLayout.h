#pragma once
// Helpers for the small fixed-size dialogs. Their arrangement is given in
// pixels for an 8-point "MS Sans Serif" (13 pixels a line); with the
// application's own font the same arrangement is stretched so no text is cut.

#include <QString>

class QFont;
class QFontMetrics;
class QFrame;
class QWidget;

class TDesignScale
{
public:
    // Scale of the font against the 13-pixel line of the designed font, never
    // below 1: smaller fonts keep the designed size.
    explicit TDesignScale(const QFontMetrics& metrics);
    explicit TDesignScale(double factor) : FFactor(factor) {}

    // A designed length in pixels for the current font.
    int operator()(int designedPixels) const;
    double Factor() const { return FFactor; }

private:
    double FFactor = 1.0;
};

// The sunken frame drawn behind the controls.
QFrame* MakeBevel(QWidget* parent, const char* name);

// A smaller size of the given font, for notes under a control.
QFont SmallerFont(const QFont& font);

// Places a window in the middle of the desktop rather than over its owner.
void PlaceOnDesktopCentre(QWidget* window);
