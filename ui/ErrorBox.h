#pragma once
// Forwarding wrapper kept while callers move to ShowError (ErrorMessage.h);
// to be removed once none is left.

#include "ErrorMessage.h"

inline void ShowStandardError(QWidget* parent, const QString& text)
{
    ShowError(parent, text);
}
