#pragma once
// Reads the cell texts of a report from a dataset: exactly what the grid
// shows, row by row from the first to the last.

#include "ReportLayout.h"

#include <functional>
#include <optional>

class TDataset;

// Called now and then with the rows read so far and the total; returning
// false cancels the reading.
using TReportProgress = std::function<bool(int done, int total)>;

// Every row's display texts of the template's fields. Empty when cancelled.
// Throws std::runtime_error when the dataset lacks a field of the template.
// The dataset's cursor does not move.
std::optional<TReportTable> CollectReportTable(const TDataset& dataset,
                                               const TReportTemplate& reportTemplate,
                                               const QString& effortUnit,
                                               const TReportProgress& progress = {});
