/*
 * Shows errors in the standard box, and runs work so that a std::exception it throws becomes a box
 * shown a turn later over the parent's window.
 */
#include "ErrorBox.h"

#include "MessageBoxes.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

void ShowStandardError(QWidget* parent, const QString& text)
{
    ShowErrorBox(parent, text, QStringLiteral("StandardErrorBox"));
}

void RunReportingErrors(QWidget* parent, const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        // The QPointer becomes null if the parent is deleted before the timer fires, and then no
        // box is shown.
        QPointer<QWidget> owner(parent);
        QTimer::singleShot(0, parent, [owner, text] {
            if (owner)
                ShowStandardError(owner->window(), text);
        });
    }
}
