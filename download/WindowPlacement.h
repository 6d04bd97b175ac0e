#pragma once

class QWidget;

// Places a window in the middle of the desktop rather than over its owner.
void CenterOnDesktop(QWidget* window);
