#pragma once
// The main window's controls reached as a user reaches them: by their names,
// and commands run as a click runs them.

#include <QAction>
#include <QCoreApplication>
#include <QObject>
#include <QString>

// The control of that object name in the window; the test ends at once when
// there is none, since every later step would be meaningless.
template <typename T = QWidget> T* Control(const QObject& form, const QString& name)
{
    T* control = form.findChild<T*>(name);
    if (!control)
        qFatal("the main window has no %s", qPrintable(name));
    return control;
}

inline QAction* Action(const QObject& form, const QString& name)
{
    return Control<QAction>(form, name);
}

// Events already posted are handled first, as they would be before the
// user's click. False when the action is disabled.
inline bool Trigger(QAction* action)
{
    QCoreApplication::processEvents();
    if (!action->isEnabled())
        return false;
    action->trigger();
    return true;
}

inline bool Trigger(const QObject& form, const QString& actionName)
{
    return Trigger(Action(form, actionName));
}
