#pragma once
// Exports of a built report's table for spreadsheets and scripts: an .xlsx
// workbook (one header row, then one row per result, numbers, dates and
// times as such, the tolerance mark and the comment last; the report's
// title, filter, date and page numbers in the print header and footer; the
// head's facts and the figures on a second sheet and in the properties) and
// a CSV file of the same columns.

#include "ReportLayout.h"

#include <QString>

#include <functional>

// Called now and then with the rows written so far and the total; returning
// false cancels the export.
using TExportProgress = std::function<bool(int done, int total)>;

// Both write through a temporary file renamed into place, so a failure or a
// cancel leaves an earlier file of that name as it was. On failure they give
// false and the reason in `error` (empty when cancelled).
bool ExportReportToXlsx(const QString& path, const TReportTable& table, const TReportLayout& layout,
                        QString* error = nullptr, const TExportProgress& progress = {});

// UTF-8 with a byte order mark, ';' between fields, the grid's texts (and so
// its decimal separator), CRLF line ends; fields holding ';', quotes or line
// breaks are quoted. A text that a spreadsheet would take for a formula
// (starting with '=', '+', '-', '@', a tab or a carriage return) gets a
// leading apostrophe; numbers such as "-8,3" stay as they are.
bool ExportReportToCsv(const QString& path, const TReportTable& table, QString* error = nullptr,
                       const TExportProgress& progress = {});

// The CSV text of one field, quoted and guarded as above.
QString CsvField(const QString& text, TCellKind kind);
