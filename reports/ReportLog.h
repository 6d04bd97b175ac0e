#pragma once
// Messages of the report output: what was written or printed, and why it
// failed. Turned on with QT_LOGGING_RULES="tnz.reports.debug=true".

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcReports)

class QString;

// Ends a report output that did not complete: logs it and gives false, with
// `text` (why, for the window that shows it; empty when the user cancelled)
// in `error`.
bool OutputFailed(const QString& path, const QString& text, QString* error);
