#pragma once
// Forwarding wrapper kept while callers move to ShowError (ErrorMessage.h);
// to be removed once none is left.

#include "ErrorMessage.h"

// An empty object name leaves the box unnamed, as before.
inline void ShowErrorBox(QWidget* parent, const QString& text, const QString& objectName = {})
{
    ShowError(parent, text, objectName);
}
