#pragma once
// The reading's own log: its steps at debug and info level, what went wrong
// as warnings (the only messages shown by default).
// All of it with QT_LOGGING_RULES="tnz.download.debug=true".

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDownload)
