#pragma once
// The logging category of the project store, "tnz.store": opening, creating,
// restoring and saving projects, with the reasons of failures. Warnings
// always show; the steps when asked for (QT_LOGGING_RULES="tnz.store=true").

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStore)
