#pragma once
// Runs a main-window action as a click would.

#include <QAction>
#include <QCoreApplication>

// The enabling rules are brought up to date first, as they are at idle time.
// False when the action is disabled.
template <typename TForm> bool Trigger(TForm& form, QAction* action)
{
    QCoreApplication::processEvents();
    form.ActionListUpdate();
    if (!action->isEnabled())
        return false;
    action->trigger();
    return true;
}
