#pragma once
// Controls bound to a dataset: a read-only grid, a memo over a text field of
// the current row, and a record navigator.

#include "DatasetModel.h"

#include <QPlainTextEdit>
#include <QTableView>
#include <QWidget>

#include <vector>

class TDataSource;
class TDataset;
class QToolButton;

// Read-only grid that selects whole rows and follows the dataset's cursor.
class TDBGrid : public QTableView
{
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);
    void Bind(TDataSource* source, std::vector<TDatasetModel::TColumn> columns);

private:
    void SyncFromDataset();
    void ApplyColumnWidths();

    TDataset* FDataset = nullptr;
    TDatasetModel* FModel = nullptr;
    bool FSyncing = false;
    QList<int> FKeptWidths;
};

// Memo over a text (BLOB) field of the current row. Text is kept in the
// project as Windows-1251 bytes.
class TDBMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TDBMemo(QWidget* parent = nullptr);
    void Bind(TDataSource* source, const QString& fieldName);

signals:
    // The memo lost the focus: what was typed should become a pending change.
    void Exit();
    // Some typed characters have no Windows-1251 code and were stored as "?".
    void TextNotRepresentable();

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    void LoadFromDataset();
    void StoreToDataset();

    TDataset* FDataset = nullptr;
    int FField = -1;
    bool FLoading = false;
    bool FStoring = false;
    bool FErrorPending = false;
};

// First / previous / next / last / delete. Delete removes the current row at
// once; the removal is a pending change like any other.
class TDBNavigator : public QWidget
{
    Q_OBJECT
public:
    explicit TDBNavigator(QWidget* parent = nullptr);
    void Bind(TDataSource* source);
    QToolButton* Button(int index) const { return FButtons[index]; }

    enum Buttons
    {
        nbFirst,
        nbPrior,
        nbNext,
        nbLast,
        nbDelete,
        nbCount
    };

private:
    void UpdateButtons();

    TDataset* FDataset = nullptr;
    QToolButton* FButtons[nbCount] = {};
};
