#pragma once
// Spreadsheet export of a built report: one worksheet holding the cells of
// every page (title, column titles, rows, footer) with a page break after
// each report page.

#include "ReportLayout.h"

#include <QString>

// Writes an .xlsx workbook, replacing a file of that name. On failure gives
// false and the reason in `error`.
bool ExportReportToXlsx(const QString& path, const TReportTable& table, const TReportLayout& layout,
                        QString* error = nullptr);
