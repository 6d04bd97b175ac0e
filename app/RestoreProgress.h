#pragma once
// Restoring a backup into a project while a window-modal progress box shows
// how far the engine has got and offers to cancel; the window keeps painting.

#include "ProjectCheck.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QWidget;

// Empty when the project was made; else why not (TProjectFault::Cancelled
// when the user cancelled).
std::optional<TProjectError> RestoreWithProgress(QWidget* parent, const QString& backup,
                                                 const QString& target, const QByteArray& password);
