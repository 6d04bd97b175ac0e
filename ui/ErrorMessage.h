#pragma once
// The one way the program shows an error: a message box with the application
// title as caption, the critical icon, the error's text and OK.

#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

inline constexpr const char* ApplicationTitle = "ТНЗ-ОСЦИ-2.4";

// Modal; returns when the user has closed the box. The object name lets the
// window's tests and outside checks tell one kind of error box from another.
void ShowError(QWidget* parent, const QString& text,
               const QString& objectName = QStringLiteral("StandardErrorBox"));

// Runs `work`; an error escaping it is shown with ShowError instead of
// reaching the event loop (Qt does not let exceptions pass through it). The
// box is shown after the current event has been handled, so a control in the
// middle of its own signal is never re-entered.
void RunReportingErrors(QWidget* parent, const std::function<void()>& work);

// "Не удалось открыть порт COM<n>", then what is wrong with the device the
// number stands for and what to do about it (the group it needs, the program
// that holds it, a service that grabs it). openError is the errno of the open.
QString PortOpenFailureMessage(int32_t portNumber, int openError);
