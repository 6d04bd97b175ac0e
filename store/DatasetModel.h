#pragma once
// A read-only table model over a dataset, for the result grids: one row per
// visible dataset row, one column per listed field, texts from the fields'
// display handlers, and a row indicator in the vertical header.

#include "Dataset.h"

#include <QAbstractTableModel>
#include <QPointer>

#include <functional>
#include <vector>

class TDatasetModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct TColumn
    {
        QString FieldName;
        QString Title; // empty: the field's DisplayLabel
    };
    enum Role
    {
        DisplayWidthRole = Qt::UserRole + 1, // horizontal header: width in characters
        FieldIndexRole,                      // horizontal header: the dataset field
    };
    // The vertical header's text for the current row; other rows show nothing.
    static const QString CurrentRowMarker;

    // Without columns, every visible field of the dataset in field order.
    // Unknown field names throw std::invalid_argument.
    explicit TDatasetModel(TDataset* dataset, std::vector<TColumn> columns = {},
                           QObject* parent = nullptr);

    TDataset* Dataset() const { return FDataset; }

    // Data of whole rows for the roles the model does not serve itself (a
    // background, a tool tip), asked with the dataset row and the role; an
    // invalid QVariant where a row has none. It is asked again whenever the
    // views repaint, so it follows every change the model reports.
    using TRowData = std::function<QVariant(int row, int role)>;
    void SetRowData(TRowData rowData);
    int FieldOfColumn(int column) const;
    int DisplayWidth(int column) const; // characters
    QString Title(int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void OnDataReset();
    void OnRowsAboutToBeInserted(int first, int last);
    void OnRowsInserted(int first, int last);
    void OnRowsAboutToBeRemoved(int first, int last);
    void OnRowsRemoved(int first, int last);
    void OnRowChanged(int row);
    void OnValuesChanged();
    void OnCurrentChanged(int row);
    int DatasetRows() const;

    QPointer<TDataset> FDataset;
    TRowData FRowData;
    std::vector<int> FFields;
    std::vector<QString> FTitles;
    // Rows as the views know them, changed between the begin and end calls.
    int FRowCount = 0;
    enum class TPending
    {
        None,
        Insert,
        Remove
    } FPending = TPending::None;
    int FCurrentRow = -1;
};
