#include "ReportData.h"

#include "ResultModels.h"

#include <stdexcept>

std::optional<TReportTable> CollectReportTable(const QAbstractItemModel& rows,
                                               const TReportTemplate& reportTemplate,
                                               const QString& effortUnit,
                                               const TReportProgress& progress)
{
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

    TReportTable table{reportTemplate, effortUnit, {}};
    const int total = rows.rowCount();
    table.Rows.reserve(total);
    constexpr int ProgressStep = 50;
    for (int row = 0; row < total; ++row) {
        if (progress && row % ProgressStep == 0 && !progress(row, total))
            return std::nullopt;
        QStringList cells;
        cells.reserve(int(columns.size()));
        for (int c : columns)
            cells << rows.index(row, c).data(Qt::DisplayRole).toString();
        table.Rows.push_back(std::move(cells));
    }
    if (progress && !progress(total, total))
        return std::nullopt;
    return table;
}
