#pragma once
// Small helpers the program's windows share for where they stand and how
// their notes look.

class QFont;
class QWidget;

// A smaller size of the given font, for notes under a control.
QFont SmallerFont(const QFont& font);

// Places a window in the middle of the desktop rather than over its owner.
void PlaceOnDesktopCentre(QWidget* window);
