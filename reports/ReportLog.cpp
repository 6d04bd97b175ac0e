/*
 * Logs a failed write, with empty text meaning cancellation, copies the text to error if given,
 * and returns false.
 */
#include "ReportLog.h"

#include <QString>

Q_LOGGING_CATEGORY(lcReports, "tnz.reports", QtInfoMsg)

bool OutputFailed(const QString& path, const QString& text, QString* error)
{
    if (text.isEmpty())
        qCInfo(lcReports) << "cancelled writing" << path;
    else
        qCWarning(lcReports).noquote() << text;
    if (error)
        *error = text;
    return false;
}
