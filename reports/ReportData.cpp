#include "ReportData.h"

#include "Dataset.h"

#include <stdexcept>

std::optional<TReportTable> CollectReportTable(const TDataset& dataset,
                                               const TReportTemplate& reportTemplate,
                                               const QString& effortUnit,
                                               const TReportProgress& progress)
{
    std::vector<int> fields;
    for (const TReportColumn& column : reportTemplate.Columns) {
        const int field = dataset.FieldIndex(column.Field);
        if (field < 0)
            throw std::runtime_error("The table " + dataset.TableName().toStdString() +
                                     " has no field " + column.Field.toStdString());
        fields.push_back(field);
    }

    TReportTable table{reportTemplate, effortUnit, {}};
    const int total = dataset.RecordCount();
    table.Rows.reserve(total);
    constexpr int ProgressStep = 50;
    for (int row = 0; row < total; ++row) {
        if (progress && row % ProgressStep == 0 && !progress(row, total))
            return std::nullopt;
        QStringList cells;
        cells.reserve(int(fields.size()));
        for (int field : fields)
            cells << dataset.DisplayText(row, field);
        table.Rows.push_back(std::move(cells));
    }
    if (progress && !progress(total, total))
        return std::nullopt;
    return table;
}
