#pragma once
// The result grids' models: one table model per kind over the project's rows,
// one column per shown column of the table, the texts the design gives each
// value, and an indicator of the current row in the vertical header.

#include "MainDataModule.h"

#include <QAbstractTableModel>

#include <functional>

class TResultModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Role
    {
        DisplayWidthRole = Qt::UserRole + 1, // horizontal header: width in characters
        FieldNameRole,                       // horizontal header: the table's column name
        CommentRole,   // a row's comment (QString), served by the model itself
        ToleranceRole, // a stress row against the tolerance of e (int, TToleranceMark); none
                       // for vibration rows (served by InstallToleranceMarks)
    };
    enum TToleranceMark
    {
        InsideTolerance = 0,
        OutOfTolerance = 1,
        ToleranceUnknown = 2 // e is missing
    };
    // The vertical header's text for the current row; other rows show nothing.
    static const QString CurrentRowMarker;

    TResultModel(TMainDataModule& store, TResultKind kind, QObject* parent = nullptr);

    TResultKind Kind() const { return FKind; }
    TMainDataModule& Store() const { return FStore; }

    // Data of whole rows for roles the model does not serve itself (a
    // background, a tool tip); an invalid QVariant where a row has none. It is
    // asked again whenever the views repaint.
    using TRowData = std::function<QVariant(int row, int role)>;
    void SetRowData(TRowData rowData);
    // The row the user is on, shown in the vertical header; -1 for none.
    void SetCurrentRow(int row);
    int CurrentRow() const { return FCurrentRow; }

    // The text shown for a value; empty for NULL.
    QString Text(int row, int column) const;
    int DisplayWidth(int column) const; // characters
    QString Title(int column) const;
    QString FieldName(int column) const;
    // The column showing the given column of the table; -1 when none does.
    int ColumnOfField(const QString& fieldName) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    bool IsNumberColumn(int column) const;
    QString StressText(const TStressRow& row, int column) const;
    QString VibrationText(const TVibrationRow& row, int column) const;

    TMainDataModule& FStore;
    TResultKind FKind;
    TRowData FRowData;
    int FCurrentRow = -1;
    bool FResetting = false;
};
