/*
 * Three controls that follow one TDataset through its signals: a grid over a TDatasetModel, a memo
 * over one byte field of the current row, and a navigator of five buttons. Each Bind takes the
 * dataset from a TDataSource and must come before use, since until then a control holds no
 * dataset. The grid and the memo both write back into the dataset and then hear their own change
 * come back through its signals, so each keeps a flag (FSyncing, FLoading and FStoring) that stops
 * that echo. Moves and writes run through RunReportingErrors, so their errors show in a box
 * instead of reaching Qt's event loop.
 */
#include "DBWidgets.h"

#include "AppIcons.h"

#include "ErrorMessage.h"
#include "MainDataModule.h"
#include "Win1251.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

// ---------------------------------------------------------------- TDBGrid

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent)
{
    // The grid only displays; edits reach the dataset through other controls.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTabKeyNavigation(true);
    setShowGrid(true);
    setWordWrap(false);
    setAlternatingRowColors(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows have a fixed height six pixels above the font's, whatever their content.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setMinimumWidth(14);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void TDBGrid::Bind(TDataSource* source, std::vector<TDatasetModel::TColumn> columns)
{
    FDataset = source->DataSet();
    // The model is parented to the grid and is freed with it.
    FModel = new TDatasetModel(FDataset, std::move(columns), this);
    setModel(FModel);
    // Widths are computed once, from the fields; the two connections below then keep whatever the
    // user set across a reset of the rows.
    ApplyColumnWidths();
    // A new set of rows keeps the widths the user gave the columns.
    connect(FModel, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // Read before the reset, while the old columns still exist.
        FKeptWidths.clear();
        for (int column = 0; column < FModel->columnCount(); ++column)
            FKeptWidths << columnWidth(column);
    });
    connect(FModel, &QAbstractItemModel::modelReset, this, [this] {
        // Restored only when the number of columns is unchanged; otherwise the widths after the
        // reset stay as they are.
        if (FKeptWidths.size() == FModel->columnCount())
            for (int column = 0; column < FKeptWidths.size(); ++column)
                setColumnWidth(column, FKeptWidths[column]);
    });

    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // Ignored while SyncFromDataset moves the selection itself, and when the dataset
                // already sits on that row, so a cursor move never comes back as another SetRecNo.
                if (FSyncing || !current.isValid() || FDataset->RecNo() == current.row())
                    return;
                // An error from the move is shown a turn later instead of escaping the selection
                // signal.
                RunReportingErrors(this, [this, row = current.row()] { FDataset->SetRecNo(row); });
            });
    connect(FDataset, &TDataset::CurrentChanged, this, [this] { SyncFromDataset(); });
    connect(FDataset, &TDataset::DataReset, this, [this] { SyncFromDataset(); });
    connect(FDataset, &TDataset::RowsInserted, this, [this] { SyncFromDataset(); });
    connect(FDataset, &TDataset::RowsRemoved, this, [this] { SyncFromDataset(); });
}

void TDBGrid::SyncFromDataset()
{
    if (FSyncing)
        return;
    // Guards against re-entry: setCurrentIndex below fires currentRowChanged, which must not send
    // the row back to the dataset.
    FSyncing = true;
    // An inactive dataset counts as having no row, and the selection is cleared.
    const int row = FDataset->Active() ? FDataset->RecNo() : -1;
    if (row < 0 || row >= FModel->rowCount()) {
        selectionModel()->clear();
    } else {
        const QModelIndex current = currentIndex();
        // Keeps the column the user was in, so following the dataset does not jump the cursor to
        // the first column.
        const int column = current.isValid() ? current.column() : 0;
        const QModelIndex target = FModel->index(row, column);
        // Nothing changes when the row is already current and selected, so a repeated signal does
        // not reset the selection.
        if (current.row() != row || !selectionModel()->isRowSelected(row, {})) {
            selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                          QItemSelectionModel::Rows);
        }
        scrollTo(target);
    }
    FSyncing = false;
}

void TDBGrid::ApplyColumnWidths()
{
    // Widths are given in characters of the grid's font, as the fields' display
    // widths say; a column is never narrower than its title.
    const QFontMetrics metrics(font());
    const QFontMetrics headerMetrics(horizontalHeader()->font());
    // Width of "0" is the character unit: a display width of 10 at 7 pixels per character gives 78
    // pixels, and a title 90 pixels wide gives 102, which wins.
    const int charWidth = metrics.horizontalAdvance(QLatin1Char('0'));
    for (int column = 0; column < FModel->columnCount(); ++column) {
        const int byWidth = FModel->DisplayWidth(column) * charWidth + 8;
        const QString title = FModel->headerData(column, Qt::Horizontal).toString();
        const int byTitle = headerMetrics.horizontalAdvance(title) + 12;
        setColumnWidth(column, std::max(byWidth, byTitle));
    }
}

// ---------------------------------------------------------------- TDBMemo

TDBMemo::TDBMemo(QWidget* parent) : QPlainTextEdit(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(false);
    // Each keystroke is stored into the dataset at once; FLoading keeps setPlainText during a load
    // from writing the same text back.
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!FLoading)
            StoreToDataset();
    });
}

void TDBMemo::Bind(TDataSource* source, const QString& fieldName)
{
    FDataset = source->DataSet();
    FField = FDataset->FieldIndex(fieldName);
    // FieldIndex gives -1 for a name the dataset lacks; the assert stops on it in debug builds.
    Q_ASSERT(FField >= 0);
    const auto reload = [this] { LoadFromDataset(); };
    connect(FDataset, &TDataset::CurrentChanged, this, reload);
    connect(FDataset, &TDataset::DataReset, this, reload);
    connect(FDataset, &TDataset::RowsInserted, this, reload);
    connect(FDataset, &TDataset::RowsRemoved, this, reload);
    // A change to another row leaves this memo alone.
    connect(FDataset, &TDataset::RowChanged, this, [this](int row) {
        if (row == FDataset->RecNo())
            LoadFromDataset();
    });
    LoadFromDataset();
}

void TDBMemo::LoadFromDataset()
{
    // Skips the echo of the memo's own store, which would reset the cursor and text.
    if (FStoring)
        return;
    QString text;
    bool hasRow = FDataset->Active() && FDataset->RecNo() >= 0;
    if (hasRow) {
        try {
            text = FromWin1251(FDataset->AsBytes(FDataset->RecNo(), FField));
        } catch (const std::exception& error) {
            // The text could not be read from the file: show nothing and do
            // not let it be edited, so nothing is overwritten.
            hasRow = false;
            // One box at a time: a burst of failing reloads, one per dataset signal, shows a
            // single error until that box has been shown.
            if (!FErrorPending) {
                FErrorPending = true;
                const QString message = QString::fromUtf8(error.what());
                QTimer::singleShot(0, this, [this, message] {
                    ShowError(window(), message);
                    FErrorPending = false;
                });
            }
        }
    }
    // No current row, or one whose text could not be read, leaves the memo read-only, so typing
    // cannot store into it.
    setReadOnly(!hasRow);
    // Same text: setPlainText is skipped, so the cursor and undo history stay.
    if (text == toPlainText())
        return;
    FLoading = true;
    setPlainText(text);
    FLoading = false;
}

void TDBMemo::StoreToDataset()
{
    // Without a current row there is nothing to write to.
    if (!FDataset->Active() || FDataset->RecNo() < 0)
        return;
    bool lossy = false;
    const QByteArray bytes = ToWin1251(toPlainText(), &lossy);
    // The dataset tells its controls about the change; this memo already shows
    // it, and reloading would move the cursor (and turn a character the code
    // page lacks into "?" under the user's hands).
    FStoring = true;
    // RunReportingErrors catches an error derived from std::exception, so FStoring is reset on the
    // next line even when the write fails.
    RunReportingErrors(this, [&] { FDataset->SetFieldValue(FField, bytes); });
    FStoring = false;
    if (lossy)
        emit TextNotRepresentable();
}

void TDBMemo::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    // Emitted after the base handler has run.
    emit Exit();
}

// ---------------------------------------------------------------- TDBNavigator

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent)
{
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
    // Index i follows the Buttons enum, so the table above must list the buttons in the order
    // nbFirst to nbDelete.
    for (int i = 0; i < nbCount; ++i) {
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("nb") + QLatin1String(buttons[i].Name));
        button->setIcon(AppIcon(buttons[i].Icon));
        button->setAutoRaise(true);
        // Clicking a button leaves the focus in the grid or memo.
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

void TDBNavigator::Bind(TDataSource* source)
{
    FDataset = source->DataSet();
    connect(FButtons[nbFirst], &QToolButton::clicked, this,
            [this] { RunReportingErrors(this, [this] { FDataset->First(); }); });
    connect(FButtons[nbPrior], &QToolButton::clicked, this,
            [this] { RunReportingErrors(this, [this] { FDataset->Prior(); }); });
    connect(FButtons[nbNext], &QToolButton::clicked, this,
            [this] { RunReportingErrors(this, [this] { FDataset->Next(); }); });
    connect(FButtons[nbLast], &QToolButton::clicked, this,
            [this] { RunReportingErrors(this, [this] { FDataset->Last(); }); });
    connect(FButtons[nbDelete], &QToolButton::clicked, this, [this] {
        RunReportingErrors(this, [this] {
            // Delete needs a current row; with an inactive or empty dataset the click does
            // nothing.
            if (FDataset->Active() && FDataset->RecNo() >= 0)
                FDataset->Delete();
        });
    });
    const auto update = [this] { UpdateButtons(); };
    connect(FDataset, &TDataset::CurrentChanged, this, update);
    connect(FDataset, &TDataset::DataReset, this, update);
    connect(FDataset, &TDataset::RowsInserted, this, update);
    connect(FDataset, &TDataset::RowsRemoved, this, update);
    // Run once so the buttons match the dataset at Bind time, not only after its first signal.
    UpdateButtons();
}

void TDBNavigator::UpdateButtons()
{
    // Before Bind the dataset is null and every button is off.
    const bool active = FDataset && FDataset->Active();
    const int count = active ? FDataset->RecordCount() : 0;
    const int row = active ? FDataset->RecNo() : -1;
    // On row 0 of 5 First and Prior are off and Next and Last on; on row 4 it is the other way
    // round; with one row all four are off.
    FButtons[nbFirst]->setEnabled(count > 0 && row > 0);
    FButtons[nbPrior]->setEnabled(count > 0 && row > 0);
    FButtons[nbNext]->setEnabled(count > 0 && row < count - 1);
    FButtons[nbLast]->setEnabled(count > 0 && row < count - 1);
    FButtons[nbDelete]->setEnabled(count > 0);
}
