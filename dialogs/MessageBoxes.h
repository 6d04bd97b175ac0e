#pragma once
// The program's message boxes: every one carries the application title as its
// caption.

#include <QString>

#include <cstdint>

class QWidget;

inline constexpr const char* ApplicationTitle = "ТНЗ-ОСЦИ-2.4";

// An error box: the title as caption, the text, an error icon and OK.
void ShowErrorBox(QWidget* parent, const QString& text, const QString& objectName = {});

// "Не удалось открыть порт COM<n>", and on a second line what is wrong with the
// port and what to do about it (when the reason is known), and on the last line
// the device file the number stands for.
QString PortOpenFailureMessage(int32_t portNumber, int openError);
