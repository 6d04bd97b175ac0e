/*
 * Adapts a TDataset to Qt's table-model interface for read-only result grids. The constructor
 * resolves column names to field indexes and connects the dataset's signals to handlers that turn
 * each change into Qt's begin/end insert, remove or reset calls. FRowCount and FCurrentRow hold
 * the row count and cursor as the views last saw them, and they change only when an end or reset
 * call is made. FPending records which begin call is still open, so a reset can close it first and
 * a notice that does not fit falls back to a full reset.
 */
#include "DatasetModel.h"

#include <stdexcept>

const QString TDatasetModel::CurrentRowMarker = QStringLiteral("▶");

TDatasetModel::TDatasetModel(TDataset* dataset, std::vector<TColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), FDataset(dataset)
{
    if (!dataset)
        throw std::invalid_argument("no dataset");
    // With no columns given, each visible field is listed with an empty title, so Title falls back
    // to its DisplayLabel.
    if (columns.empty())
        for (int f = 0; f < dataset->FieldCount(); ++f)
            if (dataset->Field(f).Visible)
                columns.push_back({dataset->Field(f).Name, {}});
    for (const TColumn& c : columns) {
        int f = dataset->FieldIndex(c.FieldName);
        // An unknown name throws before any signal is connected, so a half-built model never
        // receives dataset changes.
        if (f < 0)
            throw std::invalid_argument("unknown field " + c.FieldName.toStdString());
        FFields.push_back(f);
        FTitles.push_back(c.Title);
    }
    FRowCount = DatasetRows();
    FCurrentRow = dataset->RecNo();
    connect(dataset, &TDataset::DataReset, this, &TDatasetModel::OnDataReset);
    connect(dataset, &TDataset::RowsAboutToBeInserted, this,
            &TDatasetModel::OnRowsAboutToBeInserted);
    connect(dataset, &TDataset::RowsInserted, this, &TDatasetModel::OnRowsInserted);
    connect(dataset, &TDataset::RowsAboutToBeRemoved, this, &TDatasetModel::OnRowsAboutToBeRemoved);
    connect(dataset, &TDataset::RowsRemoved, this, &TDatasetModel::OnRowsRemoved);
    connect(dataset, &TDataset::RowChanged, this, &TDatasetModel::OnRowChanged);
    connect(dataset, &TDataset::ValuesChanged, this, &TDatasetModel::OnValuesChanged);
    connect(dataset, &TDataset::CurrentChanged, this, &TDatasetModel::OnCurrentChanged);
    // Destruction of the dataset is handled as a reset. Once FDataset is null, DatasetRows gives 0
    // and the current row becomes -1.
    connect(dataset, &QObject::destroyed, this, &TDatasetModel::OnDataReset);
}

void TDatasetModel::SetRowData(TRowData rowData)
{
    FRowData = std::move(rowData);
    // A new handler may answer differently for any row, so every cell is reported changed.
    OnValuesChanged();
}

int TDatasetModel::DatasetRows() const
{
    return FDataset ? FDataset->RecordCount() : 0;
}

int TDatasetModel::FieldOfColumn(int column) const
{
    return FFields.at(column);
}

int TDatasetModel::DisplayWidth(int column) const
{
    return FDataset ? FDataset->Field(FFields.at(column)).DisplayWidth : 0;
}

QString TDatasetModel::Title(int column) const
{
    if (!FTitles.at(column).isEmpty() || !FDataset)
        return FTitles[column];
    return FDataset->Field(FFields[column]).DisplayLabel;
}

int TDatasetModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : FRowCount;
}

int TDatasetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FFields.size());
}

QVariant TDatasetModel::data(const QModelIndex& index, int role) const
{
    // Both counts are checked because, between a begin call and its end call, the dataset may
    // already hold fewer rows than the views know.
    if (!index.isValid() || !FDataset || index.row() >= FRowCount ||
        index.row() >= FDataset->RecordCount())
        return {};
    const int field = FFields[index.column()];
    switch (role) {
    case Qt::DisplayRole:
        try {
            return FDataset->DisplayText(index.row(), field);
        } catch (const std::exception&) {
            // A BLOB that cannot be read shows nothing rather than ending the
            // paint of the grid.
            return QString();
        }
    // Integer and Float fields align right and all other types align left; every cell is
    // vertically centred.
    case Qt::TextAlignmentRole: {
        const TFieldType type = FDataset->Field(field).Type;
        const bool number = type == TFieldType::Integer || type == TFieldType::Float;
        return QVariant::fromValue(
            Qt::Alignment((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    // Other roles go to the row-data handler with the dataset row only, so every column of a row
    // gets the same answer.
    default:
        if (!FRowData)
            return {};
        try {
            return FRowData(index.row(), role);
        } catch (const std::exception&) {
            return {};
        }
    }
}

QVariant TDatasetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= columnCount())
            return {};
        switch (role) {
        case Qt::DisplayRole:
            return Title(section);
        case DisplayWidthRole:
            return DisplayWidth(section);
        case FieldIndexRole:
            return FFields[section];
        default:
            return {};
        }
    }
    // In the vertical header, only the row at FCurrentRow shows the marker.
    if (section < 0 || section >= FRowCount)
        return {};
    if (role == Qt::DisplayRole)
        return section == FCurrentRow ? CurrentRowMarker : QString();
    return {};
}

Qt::ItemFlags TDatasetModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void TDatasetModel::OnDataReset()
{
    // Qt needs an open begin call to be ended before beginResetModel, so a reset that arrives
    // mid-change closes it first.
    if (FPending == TPending::Insert)
        endInsertRows();
    else if (FPending == TPending::Remove)
        endRemoveRows();
    FPending = TPending::None;
    beginResetModel();
    FRowCount = DatasetRows();
    FCurrentRow = FDataset ? FDataset->RecNo() : -1;
    endResetModel();
}

void TDatasetModel::OnRowsAboutToBeInserted(int first, int last)
{
    // A nested or out-of-range notice is not begun. The matching RowsInserted then finds FPending
    // is not Insert and resets instead.
    if (FPending != TPending::None || first < 0 || last < first || first > FRowCount)
        return; // told of the change afterwards: a reset then
    beginInsertRows({}, first, last);
    FPending = TPending::Insert;
}

void TDatasetModel::OnRowsInserted(int first, int last)
{
    const int count = last - first + 1;
    // Suppose the views know 10 rows and rows 10..11 are announced. Count is 2, so the dataset
    // must now hold 12 rows; any other number resets.
    if (FPending != TPending::Insert || FRowCount + count != DatasetRows()) {
        OnDataReset();
        return;
    }
    // The cursor shifts with rows inserted at or before it. With current row 5 and rows 3..4
    // inserted, it becomes 7.
    if (FCurrentRow >= first)
        FCurrentRow += count;
    FRowCount += count;
    FPending = TPending::None;
    endInsertRows();
}

void TDatasetModel::OnRowsAboutToBeRemoved(int first, int last)
{
    if (FPending != TPending::None || first < 0 || last < first || last >= FRowCount)
        return;
    beginRemoveRows({}, first, last);
    FPending = TPending::Remove;
}

void TDatasetModel::OnRowsRemoved(int first, int last)
{
    const int count = last - first + 1;
    if (FPending != TPending::Remove || FRowCount - count != DatasetRows()) {
        OnDataReset();
        return;
    }
    // When rows 2..4 are removed, current row 6 becomes 3. Current row 3 lies in that range, so it
    // becomes -1 until CurrentChanged arrives.
    if (FCurrentRow > last)
        FCurrentRow -= count;
    else if (FCurrentRow >= first)
        FCurrentRow = -1;
    FRowCount -= count;
    FPending = TPending::None;
    endRemoveRows();
}

void TDatasetModel::OnRowChanged(int row)
{
    if (row < 0 || row >= FRowCount || FFields.empty())
        return;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void TDatasetModel::OnValuesChanged()
{
    if (FRowCount > 0 && !FFields.empty())
        emit dataChanged(index(0, 0), index(FRowCount - 1, columnCount() - 1));
}

void TDatasetModel::OnCurrentChanged(int row)
{
    const int old = FCurrentRow;
    // A row at or past FRowCount clears the marker.
    FCurrentRow = row < FRowCount ? row : -1;
    if (old == FCurrentRow)
        return;
    // Only the old and new header rows are repainted.
    if (old >= 0 && old < FRowCount)
        emit headerDataChanged(Qt::Vertical, old, old);
    if (FCurrentRow >= 0)
        emit headerDataChanged(Qt::Vertical, FCurrentRow, FCurrentRow);
}
