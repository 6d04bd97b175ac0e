#pragma once
// The application's standard error box: the title as caption, the error's
// text, an error icon and an OK button.

#include <QString>

#include <exception>
#include <functional>

class QWidget;

void ShowStandardError(QWidget* parent, const QString& text);

// Runs `work`; an error escaping it is shown in the standard error box instead
// of reaching the event loop (Qt does not let exceptions pass through it).
// The box is shown after the current event has been handled, so a control in
// the middle of its own signal is never re-entered.
void RunReportingErrors(QWidget* parent, const std::function<void()>& work);
