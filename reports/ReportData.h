#pragma once
// Reads the cell texts of a report from a result model: exactly what the grid
// shows, row by row from the first to the last.

#include "ReportLayout.h"

#include <functional>
#include <optional>

class QAbstractItemModel;

// Called now and then with the rows read so far and the total; returning
// false cancels the reading.
using TReportProgress = std::function<bool(int done, int total)>;

// Every row's display texts of the template's fields (or those of the rows
// `onlyRows` names, in its order); the model names the column of each field
// in its horizontal header (TResultModel::FieldNameRole). With each row its
// comment (TResultModel::CommentRole) and its tolerance mark
// (TResultModel::ToleranceRole, when the model serves it). Empty when
// cancelled. Throws std::runtime_error when the model lacks a field of the
// template or `onlyRows` names a row it does not have.
std::optional<TReportTable> CollectReportTable(const QAbstractItemModel& rows,
                                               const TReportTemplate& reportTemplate,
                                               const QString& effortUnit,
                                               const TReportProgress& progress = {},
                                               const std::vector<int>& onlyRows = {});
