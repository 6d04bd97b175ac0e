#pragma once
// The logging category of the project store, "tnz.store": opening, creating,
// restoring and saving projects, with the reasons of failures. Debug lines
// are off unless asked for (QT_LOGGING_RULES="tnz.store.debug=true").

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStore)
