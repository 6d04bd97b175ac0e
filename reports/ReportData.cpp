/*
 * Builds a TReportTable from a Qt item model. Each template column is first matched to the model
 * column whose header FieldNameRole names its field. The chosen rows are then read in order:
 * display texts in template order, plus each row's comment and tolerance mark from its column 0.
 * The progress callback is asked every fifty rows and once at the end, and a false answer drops
 * the whole table.
 */
#include "ReportData.h"

#include "ResultModels.h"

#include <stdexcept>
#include <string>

std::optional<TReportTable> CollectReportTable(const QAbstractItemModel& rows,
                                               const TReportTemplate& reportTemplate,
                                               const QString& effortUnit,
                                               const TReportProgress& progress,
                                               const std::vector<int>& onlyRows)
{
    // columns[i] is the model column of template column i; when two headers name one field, the
    // first one wins.
    std::vector<int> columns;
    for (const TReportColumn& column : reportTemplate.Columns) {
        int found = -1;
        for (int c = 0; c < rows.columnCount() && found < 0; ++c)
            if (rows.headerData(c, Qt::Horizontal, TResultModel::FieldNameRole).toString() ==
                column.Field)
                found = c;
        if (found < 0)
            throw std::runtime_error("The results have no field " + column.Field.toStdString());
        columns.push_back(found);
    }

    TReportTable table;
    table.Template = reportTemplate;
    table.EffortUnit = effortUnit;
    const int modelRows = rows.rowCount();
    // Every index is checked before any row is read, so a bad one throws before progress is
    // reported; the message counts rows from 1.
    for (int row : onlyRows)
        if (row < 0 || row >= modelRows)
            throw std::runtime_error("The results have no row " + std::to_string(row + 1));
    const int total = onlyRows.empty() ? modelRows : int(onlyRows.size());
    table.Rows.reserve(size_t(total));
    table.Comments.reserve(size_t(total));
    table.Marks.reserve(size_t(total));
    constexpr int ProgressStep = 50;
    for (int i = 0; i < total; ++i) {
        // With 120 rows the callback sees (0,120), (50,120) and (100,120), then (120,120) after
        // the loop.
        if (progress && i % ProgressStep == 0 && !progress(i, total))
            return std::nullopt;
        const int row = onlyRows.empty() ? i : onlyRows[size_t(i)];
        QStringList cells;
        cells.reserve(int(columns.size()));
        for (int c : columns)
            cells << rows.index(row, c).data(Qt::DisplayRole).toString();
        table.Rows.push_back(std::move(cells));
        const QModelIndex first = rows.index(row, 0);
        table.Comments.push_back(first.data(TResultModel::CommentRole).toString());
        const QVariant mark = first.data(TResultModel::ToleranceRole);
        table.HasMarks = table.HasMarks || mark.isValid();
        // A valid mark that is neither known value still reads as None, but HasMarks stays set for
        // it.
        table.Marks.push_back(!mark.isValid()                                  ? TRowMark::None
                              : mark.toInt() == TResultModel::OutOfTolerance   ? TRowMark::Out
                              : mark.toInt() == TResultModel::ToleranceUnknown ? TRowMark::Unknown
                                                                               : TRowMark::None);
    }
    if (progress && !progress(total, total))
        return std::nullopt;
    return table;
}
