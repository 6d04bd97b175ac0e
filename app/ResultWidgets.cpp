/*
 * Provides the widgets of a result page. They work through one TResultModel, seen via a
 * TResultView proxy that filters and sorts. TResultGrid keeps a current row, maps it between view
 * rows and the model's source rows, and tells the model and listeners when it moves.
 * TProjectTextEdit edits either the project description or the comment of the grid's current row
 * in the store. TRecordNavigator steps through the shown rows and deletes the selected ones. The
 * user sees view rows, while the store is given source rows.
 */
#include "ResultWidgets.h"

#include "AppIcons.h"
#include "ErrorMessage.h"
#include "ResultModels.h"
#include "ResultView.h"

#include <QAction>

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QToolButton>

// ---------------------------------------------------------------- TResultGrid

TResultGrid::TResultGrid(QWidget* parent) : QTableView(parent)
{
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows at once for deleting them together.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setTabKeyNavigation(true);
    setShowGrid(true);
    setWordWrap(false);
    setAlternatingRowColors(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setMinimumWidth(14);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void TResultGrid::SetResultModel(TResultModel* model)
{
    FModel = model;
    // The view is owned by the grid. BindComment and TRecordNavigator::Bind connect to
    // grid.model(), so this must come first.
    FView = new TResultView(*model, this);
    setModel(FView);
    ApplyColumnWidths();
    // A new set of rows (a filter, an order, the project's changes) keeps the
    // widths the user gave the columns, and the row the user was on while it
    // is shown; else the place, as far as the rows reach.
    connect(FView, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // Before a reset, the grid saves the column widths, the current view row and its source
        // row.
        FKeptWidths.clear();
        for (int column = 0; column < FModel->columnCount(); ++column)
            FKeptWidths << columnWidth(column);
        FKeptRow = CurrentRow();
        FKeptSourceRow = CurrentSourceRow();
    });
    connect(FModel, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { FKeptSourceRow = -1; }); // its rows are others now
    connect(FView, &QAbstractItemModel::modelReset, this, [this] {
        // Widths come back only when the column count is unchanged.
        if (FKeptWidths.size() == FModel->columnCount())
            for (int column = 0; column < FKeptWidths.size(); ++column)
                setColumnWidth(column, FKeptWidths[column]);
        const int rows = FView->rowCount();
        const int same = FView->RowOf(FKeptSourceRow);
        // If the kept result is still shown, the grid returns to it. Otherwise, with the current
        // row at 7 and 5 rows left, row 4 becomes current; an empty view has no current row.
        SetCurrentRow(rows == 0 ? -1 : same >= 0 ? same : std::clamp(FKeptRow, 0, rows - 1));
    });
    // Rows coming into an empty grid (a reading of one result, the undo of
    // deleting the last row) bring a current row too, as a new set of rows
    // does: the navigator and the comment act on it.
    connect(FView, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first) {
        if (CurrentRow() < 0)
            SetCurrentRow(first);
    });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                const int row = current.isValid() ? current.row() : -1;
                // The model is given the source row, or -1 when there is no current row.
                FModel->SetCurrentRow(FView->SourceRow(row));
                emit CurrentRowChanged(row);
            });

    QHeaderView* header = horizontalHeader();
    header->setSectionsClickable(true);
    connect(header, &QHeaderView::sectionClicked, this, &TResultGrid::HeaderClicked);
    // The header's context menu returns to the original order.
    auto* unsorted = new QAction(QStringLiteral("Исходный порядок (дата, номер)"), header);
    unsorted->setObjectName(QStringLiteral("SortByDateAction"));
    connect(unsorted, &QAction::triggered, this, [this] {
        FView->SortBy(-1);
        ShowSortIndicator();
    });
    header->addAction(unsorted);
    header->setContextMenuPolicy(Qt::ActionsContextMenu);
    ShowSortIndicator();
}

void TResultGrid::HeaderClicked(int column)
{
    if (!FView)
        return;
    // Clicks on one column cycle through ascending, descending and the original order; a click on
    // another column starts ascending.
    if (FView->SortColumn() != column)
        FView->SortBy(column, Qt::AscendingOrder);
    else if (FView->SortOrder() == Qt::AscendingOrder)
        FView->SortBy(column, Qt::DescendingOrder);
    else
        FView->SortBy(-1);
    ShowSortIndicator();
}

void TResultGrid::ShowSortIndicator()
{
    QHeaderView* header = horizontalHeader();
    const int column = FView ? FView->SortColumn() : -1;
    header->setSortIndicatorShown(column >= 0);
    if (column >= 0)
        header->setSortIndicator(column, FView->SortOrder());
}

int TResultGrid::CurrentRow() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

int TResultGrid::CurrentSourceRow() const
{
    // Without a view, view rows and source rows are the same.
    return FView ? FView->SourceRow(CurrentRow()) : CurrentRow();
}

void TResultGrid::SetCurrentRow(int row)
{
    if (!FModel)
        return;
    // Out of range, including -1, the selection is cleared, the model hears -1 and -1 is emitted.
    if (row < 0 || row >= FView->rowCount()) {
        selectionModel()->clear();
        FModel->SetCurrentRow(-1);
        emit CurrentRowChanged(-1);
        return;
    }
    const QModelIndex current = currentIndex();
    // Keeps the current column, so moving between rows does not jump to column 0.
    const QModelIndex target = FView->index(row, current.isValid() ? current.column() : 0);
    // The currentRowChanged handler then updates the model and emits the new row.
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                  QItemSelectionModel::Rows);
    scrollTo(target);
}

std::vector<int> TResultGrid::SelectedViewRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<int> TResultGrid::SelectedRows() const
{
    std::vector<int> rows;
    // Source rows sorted ascending. With nothing selected, the current row is used; the result is
    // empty when there is none.
    for (int row : SelectedViewRows())
        rows.push_back(FView->SourceRow(row));
    if (rows.empty() && CurrentSourceRow() >= 0)
        rows.push_back(CurrentSourceRow());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TResultGrid::ApplyColumnWidths()
{
    // Widths are given in characters of the grid's font; a column is never
    // narrower than its title.
    const QFontMetrics metrics(font());
    const QFontMetrics headerMetrics(horizontalHeader()->font());
    const int charWidth = metrics.horizontalAdvance(QLatin1Char('0'));
    for (int column = 0; column < FModel->columnCount(); ++column) {
        // A width of 10 characters with '0' at 7 px gives 78 px, unless the title plus 12 px is
        // wider.
        const int byWidth = FModel->DisplayWidth(column) * charWidth + 8;
        const QString title = FModel->headerData(column, Qt::Horizontal).toString();
        const int byTitle = headerMetrics.horizontalAdvance(title) + 12;
        setColumnWidth(column, std::max(byWidth, byTitle));
    }
}

// ---------------------------------------------------------------- TProjectTextEdit

TProjectTextEdit::TProjectTextEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(false);
    // One history for the whole project: the window's «Отменить» and
    // «Повторить», not the editor's own.
    setUndoRedoEnabled(false);
    setReadOnly(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        // Load sets FLoading, so only the user's edits are stored.
        if (!FLoading)
            Store();
    });
}

void TProjectTextEdit::BindDescription(TMainDataModule& store)
{
    FStore = &store;
    // Without a kind, this editor is the description editor.
    FKind.reset();
    connect(&store, &TMainDataModule::DescriptionChanged, this, &TProjectTextEdit::Load);
    connect(&store, &TMainDataModule::DatabaseOpenChanged, this, &TProjectTextEdit::Load);
    Load();
}

void TProjectTextEdit::BindComment(TMainDataModule& store, TResultKind kind, TResultGrid& grid)
{
    FStore = &store;
    FKind = kind;
    FGrid = &grid;
    connect(&grid, &TResultGrid::CurrentRowChanged, this, [this] {
        // Typing in another row's comment is another step.
        FStore->EndTyping();
        Load();
    });
    connect(&store, &TMainDataModule::CommentChanged, this, [this](TResultKind k, int row) {
        // Only a change to this kind's comment in the current source row reloads the editor.
        if (k == FKind && row == FGrid->CurrentSourceRow())
            Load();
    });
    const auto reload = [this] { Load(); };
    QAbstractItemModel* model = grid.model();
    // Resets, removals and insertions can change which result is current, so the shown comment is
    // reloaded.
    connect(model, &QAbstractItemModel::modelReset, this, reload);
    connect(model, &QAbstractItemModel::rowsRemoved, this, reload);
    connect(model, &QAbstractItemModel::rowsInserted, this, reload);
    Load();
}

void TProjectTextEdit::Load()
{
    // FStoring skips the reload caused by this editor's own write.
    if (FStoring || !FStore)
        return;
    QString text;
    bool editable = FStore->IsDatabaseOpen();
    if (!FKind) {
        text = FStore->DescriptionText();
    } else {
        const int row = FGrid->CurrentSourceRow();
        // A comment cannot be edited without a current row or an open database.
        editable = editable && row >= 0;
        if (row >= 0)
            text = FStore->CommentText(*FKind, row);
    }
    setReadOnly(!editable);
    // Unchanged text is not set again, so the cursor stays where it is.
    if (text == toPlainText())
        return;
    FLoading = true;
    setPlainText(text);
    FLoading = false;
}

void TProjectTextEdit::Store()
{
    // Read-only also covers a comment with no current row.
    if (!FStore || !FStore->IsDatabaseOpen() || isReadOnly())
        return;
    bool lossy = false;
    // The store tells its editors about the change; this one already shows
    // it, and reloading would turn a character the code page lacks into "?"
    // under the user's hands.
    FStoring = true;
    RunReportingErrors(this, [&] {
        if (!FKind)
            FStore->SetDescription(toPlainText(), &lossy);
        else
            FStore->SetComment(*FKind, FGrid->CurrentSourceRow(), toPlainText(), &lossy);
    });
    FStoring = false;
    // lossy is set by the store call; the signal comes after the text has been stored.
    if (lossy)
        emit TextNotRepresentable();
}

bool TProjectTextEdit::event(QEvent* event)
{
    // Ctrl+Z and its kin go to the window's undo, not to the editor.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo) ||
            key->keyCombination() == QKeyCombination(Qt::CTRL, Qt::Key_Y)) {
            // Ignoring the override leaves the key unclaimed, so it reaches the window's shortcut.
            event->ignore();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void TProjectTextEdit::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    if (FStore)
        FStore->EndTyping();
}

// ---------------------------------------------------------------- TRecordNavigator

TRecordNavigator::TRecordNavigator(QWidget* parent) : QWidget(parent)
{
    // The order must match the nb indexes that Bind and UpdateButtons use.
    static const struct
    {
        const char* Icon;
        const char* Hint;
        const char* Name;
    } buttons[nbCount] = {
        {"go-first", "Первая запись", "First"},      {"go-previous", "Предыдущая запись", "Prior"},
        {"go-next", "Следующая запись", "Next"},     {"go-last", "Последняя запись", "Last"},
        {"list-remove", "Удалить запись", "Delete"},
    };
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < nbCount; ++i) {
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("nb") + QLatin1String(buttons[i].Name));
        button->setIcon(AppIcon(buttons[i].Icon));
        button->setAutoRaise(true);
        // Clicking a button leaves focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        // The navigator's buttons feed the status bar but show no tooltips.
        button->setStatusTip(QString::fromUtf8(buttons[i].Hint));
        button->setAccessibleName(QString::fromUtf8(buttons[i].Hint));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(button);
        FButtons[i] = button;
    }
    // 140 × 25 in the program's usual font; never smaller than its buttons.
    setMinimumSize(QSize(140, 25).expandedTo(layout->minimumSize()));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TRecordNavigator::Bind(TMainDataModule& store, TResultKind kind, TResultGrid& grid)
{
    FStore = &store;
    FKind = kind;
    FGrid = &grid;
    // Rows are view rows; SetCurrentRow clears the current row when the row is out of range.
    const auto go = [this](int row) { FGrid->SetCurrentRow(row); };
    connect(FButtons[nbFirst], &QToolButton::clicked, this, [=, this] { go(0); });
    // From no current row (-1), Prior gives max(0, -2) = 0, the first row.
    connect(FButtons[nbPrior], &QToolButton::clicked, this,
            [=, this] { go(std::max(0, FGrid->CurrentRow() - 1)); });
    // Over the rows shown, in the order shown.
    const auto shown = [this] { return FGrid->model()->rowCount(); };
    connect(FButtons[nbNext], &QToolButton::clicked, this,
            [=, this] { go(std::min(shown() - 1, FGrid->CurrentRow() + 1)); });
    connect(FButtons[nbLast], &QToolButton::clicked, this, [=, this] { go(shown() - 1); });
    connect(FButtons[nbDelete], &QToolButton::clicked, this, [this] {
        // Deletes the selected source rows, or the current one; RunReportingErrors shows any
        // failure.
        RunReportingErrors(this, [this] { FStore->DeleteRows(FKind, FGrid->SelectedRows()); });
    });
    const auto update = [this] { UpdateButtons(); };
    connect(&grid, &TResultGrid::CurrentRowChanged, this, update);
    connect(&store, &TMainDataModule::RowCountChanged, this, update);
    connect(&store, &TMainDataModule::DatabaseOpenChanged, this, update);
    connect(grid.model(), &QAbstractItemModel::modelReset, this, update);
    UpdateButtons();
}

void TRecordNavigator::UpdateButtons()
{
    // A closed database counts as no rows, so every button is disabled.
    const int count = FStore && FStore->IsDatabaseOpen() ? FGrid->model()->rowCount() : 0;
    const int row = FGrid ? FGrid->CurrentRow() : -1;
    // With 5 rows: on row 0, First and Prior are off and Next and Last are on; on row 4 it is the
    // reverse; with no current row, First and Prior are off.
    FButtons[nbFirst]->setEnabled(count > 0 && row > 0);
    FButtons[nbPrior]->setEnabled(count > 0 && row > 0);
    FButtons[nbNext]->setEnabled(count > 0 && row < count - 1);
    FButtons[nbLast]->setEnabled(count > 0 && row < count - 1);
    FButtons[nbDelete]->setEnabled(count > 0);
}
