#pragma once
// The print and export commands of the main window: build the report of the
// result rows shown and open it in the modal preview, or write it to a file.

#include "ReportLayout.h"
#include "ReportRequest.h"

#include <functional>
#include <optional>

// The report's table of a request: the rows' texts, comments and marks, the
// head stated from the facts (the period from the rows' dates), the figures
// and the chart. Empty when cancelled; throws std::runtime_error as
// CollectReportTable does.
std::optional<TReportTable> BuildReportTable(const TReportRequest& request,
                                             const std::function<bool(int, int)>& progress = {});
