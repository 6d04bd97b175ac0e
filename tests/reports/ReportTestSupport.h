#pragma once
// Shared helpers of the report tests: small tables and reading back the
// files a report writes (PDF text through pdftotext, workbook XML through
// unzip).

#include "ReportLayout.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>

namespace reporttest {

// A stress table of `rows` rows whose cells name their row and column.
inline TReportTable StressTable(int rows, uint16_t unit = 0)
{
    TReportTable table{StressReportTemplate(), EffortUnitText(unit), {}};
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        for (int c = 0; c < int(table.Template.Columns.size()); ++c)
            cells << QStringLiteral("r%1c%2").arg(r + 1).arg(c + 1);
        table.Rows.push_back(cells);
    }
    return table;
}

// Output of a tool, or a null string when the tool is not installed.
inline QString RunTool(const QString& program, const QStringList& arguments)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return {};
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return QStringLiteral("%1 did not finish").arg(program);
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline QString PdfText(const QString& path)
{
    return RunTool(QStringLiteral("pdftotext"),
                   {QStringLiteral("-layout"), path, QStringLiteral("-")});
}

inline QString XlsxPart(const QString& path, const QString& part)
{
    return RunTool(QStringLiteral("unzip"), {QStringLiteral("-p"), path, part});
}

} // namespace reporttest
