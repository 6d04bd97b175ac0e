#pragma once
// The controls of a result tab and of the description: a grid over a result
// model, an editor of one text of the project (the description, or the
// comment of the grid's current row), and a record navigator over a grid.

#include "MainDataModule.h"

#include <QPlainTextEdit>
#include <QTableView>
#include <QWidget>

#include <optional>
#include <vector>

class QToolButton;
class TResultModel;
class TResultView;

// Read-only grid that selects whole rows; its current row is the row the
// comment editor, the navigator and the charts follow. It shows its table
// through a view (TResultView): the rows a filter lets through, in the order
// of the column last clicked. Grid rows are the view's rows; table rows are
// the store's.
class TResultGrid : public QTableView
{
    Q_OBJECT
public:
    explicit TResultGrid(QWidget* parent = nullptr);
    // Shows the model's rows through a view of its own.
    void SetResultModel(TResultModel* model);
    TResultModel* ResultModel() const { return FModel; }
    TResultView* View() const { return FView; }

    // The current grid row, -1 for none; SetCurrentRow selects it alone.
    int CurrentRow() const;
    void SetCurrentRow(int row);
    // The table row of the current grid row, -1 for none.
    int CurrentSourceRow() const;
    // The table rows selected, ascending; the current row when nothing is
    // selected.
    std::vector<int> SelectedRows() const;
    // The grid rows selected, in the order shown.
    std::vector<int> SelectedViewRows() const;

signals:
    void CurrentRowChanged(int row);

private:
    void ApplyColumnWidths();
    // A click on a column's header: by it, the other way, then back to the
    // table's order.
    void HeaderClicked(int column);
    void ShowSortIndicator();

    TResultModel* FModel = nullptr;
    TResultView* FView = nullptr;
    QList<int> FKeptWidths;
    int FKeptRow = -1;
    int FKeptSourceRow = -1;
};

// Edits one text of the project: the description, or the comment of a grid's
// current row. Every change typed is a step of the project's undo stack;
// characters typed one after another make one step.
class TProjectTextEdit : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TProjectTextEdit(QWidget* parent = nullptr);
    void BindDescription(TMainDataModule& store);
    void BindComment(TMainDataModule& store, TResultKind kind, TResultGrid& grid);

signals:
    // Some typed characters have no Windows-1251 code and were stored as "?".
    void TextNotRepresentable();

protected:
    bool event(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Load();
    void Store();

    TMainDataModule* FStore = nullptr;
    std::optional<TResultKind> FKind; // empty: the description
    TResultGrid* FGrid = nullptr;
    bool FLoading = false;
    bool FStoring = false;
};

// First / previous / next / last / delete over a grid. Delete removes the
// selected rows (one step of the undo stack).
class TRecordNavigator : public QWidget
{
    Q_OBJECT
public:
    explicit TRecordNavigator(QWidget* parent = nullptr);
    void Bind(TMainDataModule& store, TResultKind kind, TResultGrid& grid);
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

    TMainDataModule* FStore = nullptr;
    TResultKind FKind = TResultKind::TNZ;
    TResultGrid* FGrid = nullptr;
    QToolButton* FButtons[nbCount] = {};
};
