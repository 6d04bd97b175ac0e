/*
 * Adds result statistics and charts beside a result grid of either kind (TNZ or OSCI) and keeps
 * them in step with the rows the grid shows. InstallResultViews puts the grid and a figures block
 * in a left pane of a new horizontal splitter, with a TResultChartPanel as the right pane.
 * TResultViews listens to the grid's model and the data module, and coalesces their changes
 * through zero-delay single-shot timers into one recalculation. It reads the shown rows in grid
 * order, fills the statistics labels first and the two charts in a later event. Chart clicks and
 * grid current-row changes select the same row both ways, since chart points are indexed by
 * shown-row position.
 */
#include "ResultViews.h"

#include "ChartFile.h"
#include "ErrorMessage.h"
#include "MainDataModule.h"
#include "ResultChart.h"
#include "ResultModels.h"
#include "ResultRecords.h"
#include "ResultView.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace {

// Any unit other than 0 gets the second name.
QString UnitName(uint16_t unit)
{
    return unit == 0 ? QStringLiteral("МПа") : QStringLiteral("кг/см2");
}

// Days since 30.12.1899 to milliseconds since the epoch such that the time
// axis, which shows local time, shows the wall-clock time stored. Offsets are
// looked up once per day and run (a lookup costs about 0.1 ms, and a new
// filter shows the same days again).
class TLocalTime
{
public:
    double MSecs(double days)
    {
        // NaN and infinities pass through unchanged, so a missing time stays missing on the axis.
        if (!std::isfinite(days))
            return days;
        // The whole day is the cache key; the fraction is the time within that day.
        const auto key = int64_t(std::floor(days));
        // Rows of one day mostly come together: the last day's offset is at
        // hand without a lookup.
        if (key != FLastDay) {
            auto it = FOffsets.find(key);
            if (it == FOffsets.end()) {
                // The offset is taken at noon of the day and used for every time in it, so all
                // rows of one day shift by the same amount.
                const QDate date = QDate(1899, 12, 30).addDays(key);
                const int offset = QDateTime(date, QTime(12, 0)).offsetFromUtc();
                it = FOffsets.emplace(key, offset).first;
            }
            FLastDay = key;
            FLastOffset = it->second;
        }
        // Worked example: days = 25569.5 at offset 10800 s gives 0.5 × 86400000 = 43200000, minus
        // 10800000 = 32400000 ms. The axis shows that instant in local time as 12:00, the stored
        // wall-clock time.
        return std::round((days - 25569.0) * 86400000.0) - double(FLastOffset) * 1000.0;
    }

private:
    // Static, so every instance shares it and a new TLocalTime per chart fill still finds earlier
    // days. It gains one entry per distinct day and is never cleared.
    inline static std::unordered_map<int64_t, int> FOffsets;
    // Starts at a value no ordinary day reaches, so the first call with a real day misses and does
    // a lookup.
    int64_t FLastDay = std::numeric_limits<int64_t>::min();
    int FLastOffset = 0;
};

} // namespace

// ---------------------------------------------------------------- marks

void InstallToleranceMarks(TResultModel& model, const TMainDataModule& dataModule)
{
    // The lambda keeps only this pointer, so the data module must outlive the model's use of the
    // lambda.
    const TMainDataModule* dm = &dataModule;
    model.SetRowData([dm](int row, int role) -> QVariant {
        // Rows here index the data module's stress table directly, so they are source-model rows,
        // not rows of a filtered view.
        if (row < 0 || row >= dm->Stress().Count())
            return {};
        const TStressRow& values = dm->Stress().At(row);
        switch (role) {
        case Qt::BackgroundRole:
        // Both colours are set only for rows outside tolerance; other rows and rows with no error
        // value keep the default look.
        case Qt::ForegroundRole: {
            const std::optional<double> e = EffortErrorOf(values);
            if (!e || !IsOutOfTolerance(*e, dm->EffortTolerance()))
                return {};
            return role == Qt::BackgroundRole ? QVariant(ResultColors::GridMark())
                                              : QVariant(QColor(Qt::black));
        }
        case TResultModel::ToleranceRole: {
            const std::optional<double> e = EffortErrorOf(values);
            // A row with no error value reports ToleranceUnknown, which keeps it apart from rows
            // inside tolerance.
            if (!e)
                return int(TResultModel::ToleranceUnknown);
            return int(IsOutOfTolerance(*e, dm->EffortTolerance()) ? TResultModel::OutOfTolerance
                                                                   : TResultModel::InsideTolerance);
        }
        case Qt::ToolTipRole: {
            const std::optional<QString> tip = ToleranceToolTip(
                values, dm->EffortUnit(), dm->EffortTolerance(), dm->DecimalSeparator());
            // An empty tip becomes an invalid QVariant, so no tooltip shows.
            return tip ? QVariant(*tip) : QVariant();
        }
        default:
            return {};
        }
    });
}

void TToleranceMarkDelegate::initStyleOption(QStyleOptionViewItem* option,
                                             const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Only selected cells that carry a tolerance mark change; other cells keep the normal
    // selection look.
    if (!(option->state & QStyle::State_Selected) || !index.data(Qt::BackgroundRole).isValid())
        return;
    // Without this the ordinary selection highlight would hide the mark on the current row. Both
    // Active and Inactive groups are set so the mark stays visible when the grid loses focus.
    option->palette.setColor(QPalette::Active, QPalette::Highlight,
                             ResultColors::GridMarkSelected());
    option->palette.setColor(QPalette::Inactive, QPalette::Highlight,
                             ResultColors::GridMarkSelected());
    option->palette.setColor(QPalette::Active, QPalette::HighlightedText, Qt::white);
    option->palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::white);
}

// ---------------------------------------------------------------- chart pane

TResultChartPanel::TResultChartPanel(TResultKind kind, QWidget* parent) : QWidget(parent)
{
    const bool tnz = kind == TResultKind::TNZ;
    // The suffix gives each kind's panel, list and buttons object names of their own, so two
    // panels can exist side by side.
    const QString suffix = tnz ? QStringLiteral("TNZ") : QStringLiteral("OSCI");
    setObjectName(QStringLiteral("ChartPanel") + suffix);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    auto* top = new QHBoxLayout;
    FChoice = new QComboBox(this);
    FChoice->setObjectName(QStringLiteral("cboxChart") + suffix);
    FChoice->setAccessibleName(QStringLiteral("График"));
    if (tnz)
        FChoice->addItems({QStringLiteral("e, % по строкам"), QStringLiteral("G от G0")});
    else
        FChoice->addItems(
            {QStringLiteral("f, Гц по времени"), QStringLiteral("Sамп и Vскз по времени")});
    top->addWidget(FChoice, 1);
    // Each button is placed on the top row after the chart list, in the order it is created.
    const auto button = [this, top](const QString& name, const QString& text, const QString& tip) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(tip);
        b->setStatusTip(tip);
        top->addWidget(b);
        return b;
    };
    QToolButton* fit = button(QStringLiteral("btnChartFit") + suffix, QStringLiteral("Весь"),
                              QStringLiteral("Показать все точки графика"));
    QToolButton* png = button(QStringLiteral("btnChartPng") + suffix, QStringLiteral("PNG…"),
                              QStringLiteral("Сохранить график в файл PNG"));
    QToolButton* pdf = button(QStringLiteral("btnChartPdf") + suffix, QStringLiteral("PDF…"),
                              QStringLiteral("Сохранить график в файл PDF"));
    layout->addLayout(top);

    FStack = new QStackedWidget(this);
    using K = TResultChartView;
    // Index 0 and 1 of FCharts match both the combo-box items and the stack pages, and ShowChart
    // and CurrentChart rely on that.
    FCharts[0] = new TResultChartView(tnz ? K::TNZError : K::OSCIFrequency, FStack);
    FCharts[1] = new TResultChartView(tnz ? K::TNZEffort : K::OSCIParam, FStack);
    for (TResultChartView* chart : FCharts) {
        chart->setToolTip(QStringLiteral(
            "Щелчок по точке выбирает строку; перетаскивание сдвигает, колесо мыши масштабирует"));
        FStack->addWidget(chart);
    }
    layout->addWidget(FStack, 1);

    connect(FChoice, &QComboBox::currentIndexChanged, this, &TResultChartPanel::ShowChart);
    connect(fit, &QToolButton::clicked, this, [this] { CurrentChart()->FitToData(); });
    connect(png, &QToolButton::clicked, this, [this] { ExportCurrent(false); });
    connect(pdf, &QToolButton::clicked, this, [this] { ExportCurrent(true); });
}

QSize TResultChartPanel::minimumSizeHint() const
{
    // Room for a readable chart, and more when the choice and the buttons
    // above it need it.
    return QWidget::minimumSizeHint().expandedTo(QSize(220, 0));
}

TResultChartView* TResultChartPanel::CurrentChart() const
{
    // Any index other than 1, including -1 on an empty stack, maps to chart 0.
    return FCharts[FStack->currentIndex() == 1 ? 1 : 0];
}

void TResultChartPanel::ShowChart(int index)
{
    // Clamps to 0 or 1, so a -1 from a cleared combo box shows the first chart.
    index = index == 1 ? 1 : 0;
    FStack->setCurrentIndex(index);
    // Keeps the combo box in step when ShowChart is called with an index it does not hold. When
    // the combo box itself triggers the call, the indices already match and no second signal
    // follows.
    if (FChoice->currentIndex() != index)
        FChoice->setCurrentIndex(index);
}

void TResultChartPanel::ExportCurrent(bool pdf)
{
    const QString filter =
        pdf ? QStringLiteral("Документ PDF (*.pdf)") : QStringLiteral("Рисунок PNG (*.png)");
    QFileDialog dialog(this, QStringLiteral("Сохранить график"));
    dialog.setObjectName(QStringLiteral("ChartExportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(pdf ? QStringLiteral("pdf") : QStringLiteral("png"));
    // A cancelled dialog or an empty selection ends the export with no message.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().constFirst();
    QString reason;
    TChartFileResult result = TChartFileResult::Failed;
    // The painting needs the chart and stays here (a few tenths of a
    // second); the encoding, most of the time, and the writing go to a
    // thread, which writes the file whole or not at all.
    if (pdf) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const QByteArray document = CurrentChart()->PdfDocument();
        // The cursor is restored before the background write starts, which handles its own
        // waiting.
        QApplication::restoreOverrideCursor();
        // An empty document stands for a failed build; the write is skipped and the reason is set
        // for the error box.
        if (document.isEmpty())
            reason = QStringLiteral("не удалось построить документ PDF");
        else
            result = WriteWholeFileInBackground(this, document, path, &reason);
    } else {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const QImage image = CurrentChart()->PrintImage();
        QApplication::restoreOverrideCursor();
        if (image.isNull())
            reason = QStringLiteral("не хватает памяти для рисунка");
        else
            result = WritePngFileInBackground(this, image, path, &reason);
    }
    // A write the user cancelled is not an error and shows nothing.
    if (result == TChartFileResult::Cancelled)
        return;
    if (result != TChartFileResult::Written)
        ShowError(this,
                  QStringLiteral("Не удалось сохранить график в файл\n") +
                      QDir::toNativeSeparators(path) +
                      (reason.isEmpty() ? QString() : QStringLiteral("\n\n") + reason),
                  QStringLiteral("ChartExportFailedBox"));
}

// ---------------------------------------------------------------- the tab's views

TResultViews::TResultViews(TResultKind kind, TMainDataModule& dataModule, QTableView& grid,
                           TResultModel& model, QWidget& gridPanel, QSplitter& side)
    : FKind(kind), FDataModule(dataModule), FGrid(grid)
{
    // Zero delay and single shot: any number of model signals within one event-loop pass start the
    // timer again and lead to one recalculation.
    FTimer = new QTimer(this);
    FTimer->setSingleShot(true);
    FTimer->setInterval(0);
    connect(FTimer, &QTimer::timeout, this, &TResultViews::RecalculateInSteps);
    FChartTimer = new QTimer(this);
    FChartTimer->setSingleShot(true);
    FChartTimer->setInterval(0);
    // The pointers are checked again at timeout because the panes may already be gone while the
    // window is taken down.
    connect(FChartTimer, &QTimer::timeout, this, [this] {
        if (FStatistics && FChartPanel)
            FillCharts();
    });

    // BuildStatistics must run here, before FChartButton is read on the next lines; it creates the
    // button and the labels later methods fill.
    gridPanel.layout()->addWidget(BuildStatistics(gridPanel));
    FChartPanel = new TResultChartPanel(kind, &side);
    FChartPanel->setVisible(FChartButton->isChecked());
    connect(FChartButton, &QToolButton::toggled, FChartPanel, &QWidget::setVisible);
    for (int i = 0; i < 2; ++i) {
        // A chart reports a position among the shown rows, which equals the grid model's row. It
        // is checked against the current row count because the rows may have changed since the
        // chart was filled.
        connect(FChartPanel->Chart(i), &TResultChartView::RowClicked, this, [this](int row) {
            QAbstractItemModel* rows = FGrid.model();
            if (row < 0 || row >= rows->rowCount())
                return;
            const QModelIndex target = rows->index(row, 0);
            FGrid.selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                                QItemSelectionModel::Rows);
            FGrid.scrollTo(target);
        });
    }

    if (kind == TResultKind::TNZ) {
        InstallToleranceMarks(model, dataModule);
        grid.setItemDelegate(new TToleranceMarkDelegate(&grid));
        connect(&dataModule, &TMainDataModule::EffortToleranceChanged, this, [this](double v) {
            // The blocker keeps the spin box's valueChanged from writing the same value back to
            // the data module.
            const QSignalBlocker block(FTolerance);
            FTolerance->setValue(v);
            ScheduleRecalculate();
        });
        // The value goes through the data module, whose EffortToleranceChanged then updates the
        // marks and figures through the connection above.
        connect(FTolerance, &QDoubleSpinBox::valueChanged, this,
                [this](double v) { FDataModule.SetEffortTolerance(v); });
    }

    // Comments change no figure; rows shown coming and going (a filter, an
    // order, the project's changes), and the texts of the values (unit,
    // tolerance), do.
    QAbstractItemModel* shown = grid.model();
    connect(shown, &QAbstractItemModel::modelReset, this, &TResultViews::ScheduleRecalculate);
    connect(shown, &QAbstractItemModel::layoutChanged, this, &TResultViews::ScheduleRecalculate);
    connect(shown, &QAbstractItemModel::rowsInserted, this, &TResultViews::ScheduleRecalculate);
    connect(shown, &QAbstractItemModel::rowsRemoved, this, &TResultViews::ScheduleRecalculate);
    connect(&dataModule, &TMainDataModule::DisplayChanged, this,
            &TResultViews::ScheduleRecalculate);
    connect(grid.selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TResultViews::SyncSelection);
    // Synchronous, so the figures and charts are filled before the window first shows.
    Recalculate();
    // After both panes among the splitter's children: taken down last.
    setParent(&side);
}

void TResultViews::ScheduleRecalculate()
{
    // Restarting an already running zero-delay timer only postpones it, so repeated calls lead to
    // one run.
    FTimer->start();
}

int TResultViews::CurrentRow() const
{
    // Yields -1 when the grid has no selection model or no current row.
    const QModelIndex current =
        FGrid.selectionModel() ? FGrid.selectionModel()->currentIndex() : QModelIndex();
    return current.isValid() ? current.row() : -1;
}

void TResultViews::Recalculate()
{
    // Figures and charts in one go, unlike RecalculateInSteps.
    if (ReadShownRows())
        FillCharts();
}

// The figures first, the charts in an event of their own: each is a few
// tens of milliseconds over a million rows, and together they would hold
// up typing in the filter.
void TResultViews::RecalculateInSteps()
{
    if (ReadShownRows())
        FChartTimer->start();
}

bool TResultViews::ReadShownRows()
{
    // Stopping both timers here keeps a pending timeout from redoing work this call already does.
    FTimer->stop();
    FChartTimer->stop();
    if (!FStatistics || !FChartPanel)
        return false; // the window is being taken down
    // The rows the grid shows, in its order.
    const auto* view = qobject_cast<const TResultView*>(FGrid.model());
    if (FKind == TResultKind::TNZ)
        FTNZ = view ? ReadTNZResults(FDataModule.Stress().Rows(), view->ShownRows(),
                                     FDataModule.EffortUnit(), FDataModule.EffortTolerance())
                    : ReadTNZResults(FDataModule.Stress().Rows(), FDataModule.EffortUnit(),
                                     FDataModule.EffortTolerance());
    else
        FOSCI = view ? ReadOSCIResults(FDataModule.Vibration().Rows(), view->ShownRows())
                     : ReadOSCIResults(FDataModule.Vibration().Rows());
    FillStatistics();
    return true;
}

// The charts are filled from the results that ReadShownRows stored last, so it must have run
// first.
void TResultViews::FillCharts()
{
    if (FKind == TResultKind::TNZ) {
        const double tolerance = FDataModule.EffortTolerance();
        const size_t n = FTNZ.Error.size();
        std::vector<double> place(n);
        std::vector<uint8_t> marked(n);
        for (size_t i = 0; i < n; ++i) {
            // The x value is the 1-based place in the shown order, so the first shown row plots at
            // 1 whatever its row in the table.
            place[i] = double(i + 1);
            const double e = FTNZ.Error[i];
            // Example: Error {0.5, NaN} gives marked[1] = Unknown. Element 0 is InTolerance or
            // OutOfTolerance, depending on the tolerance check.
            marked[i] = !std::isfinite(e)                ? TResultChartView::Unknown
                        : IsOutOfTolerance(e, tolerance) ? TResultChartView::OutOfTolerance
                                                         : TResultChartView::InTolerance;
        }
        for (int i = 0; i < 2; ++i) {
            TResultChartView* chart = FChartPanel->Chart(i);
            chart->SetTolerance(tolerance);
            chart->SetUnitName(UnitName(FDataModule.EffortUnit()));
        }
        // Chart 0 takes marked before chart 1's call moves it away, so these two calls must stay
        // in this order.
        FChartPanel->Chart(0)->SetData(std::move(place), FTNZ.Error, marked);
        // The effort chart plots measured effort against project effort and uses the same marks as
        // the error chart.
        FChartPanel->Chart(1)->SetData(FTNZ.ProjEffort, FTNZ.Effort, std::move(marked));
    } else {
        // A fresh converter per fill still reuses the day offsets cached by every earlier fill.
        TLocalTime local;
        std::vector<double> time(FOSCI.Time.size());
        for (size_t i = 0; i < time.size(); ++i)
            time[i] = local.MSecs(FOSCI.Time[i]);
        FChartPanel->Chart(0)->SetData(time, FOSCI.Frequency);
        // Chart 1 gets no marks, and takes velocity as a second series beside amplitude. The time
        // vector is handed to chart 0 first, then moved into chart 1.
        FChartPanel->Chart(1)->SetData(std::move(time), FOSCI.Amplitude, {}, FOSCI.Velocity);
    }
    // After new data the current grid row is selected on both charts again.
    SyncSelection();
}

void TResultViews::SyncSelection()
{
    if (!FChartPanel)
        return;
    // The grid's view row equals the position among shown rows, so both charts use it as a point
    // index; -1 clears their selection.
    const int row = CurrentRow();
    for (int i = 0; i < 2; ++i)
        FChartPanel->Chart(i)->SetSelectedRow(row);
}

// ---------------------------------------------------------------- statistics

namespace {
// English column keys used only to build the labels' object names, which CellText looks up; their
// order matches the six statistic columns.
const char* const StatColumns[] = {"Count", "Mean", "Min", "Max", "StdDev", "Missing"};

// Keeps the side column (row count, tolerance, «График») beside the figures
// while the block is wide enough for both, else puts it under them: beside the
// chart on a small screen, or with the long figures of kgf/cm², the figures
// stay whole instead of being cut. The choice depends on the width given only,
// never on the arrangement chosen, so it cannot swing back and forth.
class TSideColumnPlace : public QObject
{
public:
    TSideColumnPlace(QWidget& block, QBoxLayout& outer, QLayout& figures, QLayout& side)
        : QObject(&block), FBlock(block), FOuter(outer), FFigures(figures), FSide(side)
    {
        block.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Both resize and relayout are handled, since the figures may widen (new unit, longer
        // numbers) without the block changing size.
        if (watched == &FBlock &&
            (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
            const QMargins margins = FOuter.contentsMargins();
            // Figures, the stretch between and the side column, in a line.
            const int inLine = margins.left() + FFigures.minimumSize().width() +
                               2 * FOuter.spacing() + FSide.minimumSize().width() + margins.right();
            const auto direction =
                FBlock.width() >= inLine ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
            if (FOuter.direction() != direction)
                FOuter.setDirection(direction);
        }
        // Returns false so the block still handles the event itself.
        return false;
    }

private:
    QWidget& FBlock;
    QBoxLayout& FOuter;
    QLayout& FFigures;
    QLayout& FSide;
};
} // namespace

QWidget* TResultViews::BuildStatistics(QWidget& parent)
{
    const bool tnz = FKind == TResultKind::TNZ;
    // The block's labels follow a fixed grid: headers in row 0 at columns 1 to 6, and each figure
    // line in a later row with its name in column 0.
    FStatistics = new QWidget(&parent);
    FStatistics->setObjectName(tnz ? QStringLiteral("StatisticsTNZ")
                                   : QStringLiteral("StatisticsOSCI"));
    auto* outer = new QHBoxLayout(FStatistics);
    outer->setContentsMargins(2, 2, 2, 2);
    outer->setSpacing(6);
    FStatLayout = new QGridLayout;
    FStatLayout->setHorizontalSpacing(10);
    FStatLayout->setVerticalSpacing(0);
    // Short headers no wider than the figures under them, so the block fits
    // beside the chart on an 800×600 screen; the tool tips name them in full.
    const QString headers[][2] = {
        {QStringLiteral("n"), QStringLiteral("Число значений")},
        {QStringLiteral("сред."), QStringLiteral("Среднее")},
        {QStringLiteral("мин."), QStringLiteral("Наименьшее значение")},
        {QStringLiteral("макс."), QStringLiteral("Наибольшее значение")},
        {QStringLiteral("СКО"), QStringLiteral("Среднеквадратическое отклонение (по n − 1)")},
        {QStringLiteral("нет"), QStringLiteral("Нет значения («?» в таблице)")}};
    for (int c = 0; c < 6; ++c) {
        auto* label = new QLabel(headers[c][0], FStatistics);
        label->setObjectName(QStringLiteral("statHeader") + QLatin1String(StatColumns[c]));
        label->setToolTip(headers[c][1]);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setEnabled(false); // a dimmed header
        FStatLayout->addWidget(label, 0, c + 1);
    }
    const QStringList rows = tnz ? QStringList{QStringLiteral("G"), QStringLiteral("e")}
                                 : QStringList{QStringLiteral("f")};
    for (int r = 0; r < rows.size(); ++r) {
        auto* name = new QLabel(FStatistics);
        name->setObjectName(QStringLiteral("stat") + rows[r] + QStringLiteral("Name"));
        FStatLayout->addWidget(name, r + 1, 0);
        for (int c = 0; c < 6; ++c) {
            auto* cell = new QLabel(FStatistics);
            // Names like "statGMean" or "stateMax" let CellText find a cell by row and column key.
            cell->setObjectName(QStringLiteral("stat") + rows[r] + QLatin1String(StatColumns[c]));
            cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Selectable text lets a figure be copied from the block.
            cell->setTextInteractionFlags(Qt::TextSelectableByMouse);
            FStatLayout->addWidget(cell, r + 1, c + 1);
        }
    }
    // Stretch between figures and side column takes spare width while they sit in a line.
    outer->addLayout(FStatLayout);
    outer->addStretch(1);

    auto* side = new QGridLayout;
    side->setVerticalSpacing(0);
    FRowsLabel = new QLabel(FStatistics);
    FRowsLabel->setObjectName(QStringLiteral("statRows"));
    side->addWidget(FRowsLabel, 0, 0, 1, 2);
    if (tnz) {
        FOutLabel = new QLabel(FStatistics);
        FOutLabel->setObjectName(QStringLiteral("statOut"));
        side->addWidget(FOutLabel, 1, 0, 1, 2);
        auto* label = new QLabel(QStringLiteral("Допуск |e|, %:"), FStatistics);
        FTolerance = new QDoubleSpinBox(FStatistics);
        FTolerance->setObjectName(QStringLiteral("seTolerance"));
        FTolerance->setAccessibleName(QStringLiteral("Допуск отклонения напряжения, %"));
        FTolerance->setStatusTip(
            QStringLiteral("Строки, где |e| больше допуска, выделяются в таблице и на графике"));
        FTolerance->setDecimals(1);
        FTolerance->setRange(0.1, TMainDataModule::MaxEffortTolerance);
        FTolerance->setSingleStep(1);
        // With keyboard tracking off, valueChanged fires only when an edit is committed, so typing
        // a value does not recalculate on every key.
        FTolerance->setKeyboardTracking(false);
        FTolerance->setValue(FDataModule.EffortTolerance());
        label->setBuddy(FTolerance);
        // The field under its label, beside «График»: the side column is no
        // wider than its longest line of text.
        side->addWidget(label, 2, 0, 1, 2);
        side->addWidget(FTolerance, 3, 0);
    }
    FChartButton = new QToolButton(FStatistics);
    FChartButton->setObjectName(tnz ? QStringLiteral("btnChartTNZ")
                                    : QStringLiteral("btnChartOSCI"));
    FChartButton->setText(QStringLiteral("График"));
    FChartButton->setCheckable(true);
    // Off at first: the grid keeps the width to show every column.
    FChartButton->setChecked(false);
    FChartButton->setStatusTip(QStringLiteral("Показать или скрыть график"));
    // For TNZ the button sits beside the tolerance field; for OSCI there is no field, so it takes
    // the whole row under the row count.
    if (tnz)
        side->addWidget(FChartButton, 3, 1, Qt::AlignLeft);
    else
        side->addWidget(FChartButton, 1, 0, 1, 2, Qt::AlignLeft);
    outer->addLayout(side);
    // Each as wide as it needs, also when one is under the other.
    outer->setAlignment(FStatLayout, Qt::AlignLeft | Qt::AlignTop);
    outer->setAlignment(side, Qt::AlignLeft | Qt::AlignTop);
    // Parented to the block, so it is deleted with it.
    new TSideColumnPlace(*FStatistics, *outer, *FStatLayout, *side);
    return FStatistics;
}

namespace {

TFigureTexts::TLine FigureLine(const QString& row, const TValueStatistics& s, int decimals,
                               const QString& unit, const QString& separator)
{
    // Row keeps the short key; Name is the label text, for example "G, МПа:".
    TFigureTexts::TLine line;
    line.Row = row;
    line.Name = row + QStringLiteral(", ") + unit + QLatin1Char(':');
    line.Cells[0] = QString::number(s.Count);
    // Mean and standard deviation get one decimal more than min and max. With decimals 0 for G,
    // min and max show whole numbers and mean one decimal.
    line.Cells[1] = StatisticText(s.Mean, decimals + 1, separator);
    line.Cells[2] = StatisticText(s.Min, decimals, separator);
    line.Cells[3] = StatisticText(s.Max, decimals, separator);
    line.Cells[4] = StatisticText(s.StdDev, decimals + 1, separator);
    line.Cells[5] = QString::number(s.Missing);
    // The non-finite count is shown only when there is one. Otherwise MissingTip stays empty, and
    // SetStatRow then clears any earlier tooltip.
    if (s.NotFinite > 0) {
        line.Cells[5] += QStringLiteral(" (не числа: %1)").arg(s.NotFinite);
        line.MissingTip =
            QStringLiteral("В проекте записаны значения NaN или бесконечность; они не учтены");
    }
    return line;
}

} // namespace

TFigureTexts FigureTexts(const TTNZResults& results, uint16_t unit, const QString& separator)
{
    TFigureTexts texts;
    texts.Rows = QStringLiteral("Записей: %1").arg(results.Rows);
    // Lines are pushed G first, then e, matching the row order BuildStatistics laid out;
    // FillStatistics writes line i to grid row i + 1.
    texts.Lines.push_back(
        FigureLine(QStringLiteral("G"), results.EffortStats, 0, UnitName(unit), separator));
    texts.Lines.push_back(
        FigureLine(QStringLiteral("e"), results.ErrorStats, 1, QStringLiteral("%"), separator));
    texts.Out = QStringLiteral("Вне допуска: %1").arg(results.OutOfTolerance);
    return texts;
}

TFigureTexts FigureTexts(const TOSCIResults& results, const QString& separator)
{
    TFigureTexts texts;
    texts.Rows = QStringLiteral("Записей: %1").arg(results.Rows);
    texts.Lines.push_back(FigureLine(QStringLiteral("f"), results.FrequencyStats, 2,
                                     QStringLiteral("Гц"), separator));
    return texts;
}

// Builds figure texts for any given rows straight from the data module, without touching a
// TResultViews or its stored results.
TFigureTexts FigureTexts(TResultKind kind, const TMainDataModule& dataModule,
                         std::span<const int32_t> rows)
{
    const QString separator = dataModule.DecimalSeparator();
    if (kind == TResultKind::TNZ)
        return FigureTexts(ReadTNZResults(dataModule.Stress().Rows(), rows, dataModule.EffortUnit(),
                                          dataModule.EffortTolerance(), false),
                           dataModule.EffortUnit(), separator);
    return FigureTexts(ReadOSCIResults(dataModule.Vibration().Rows(), rows, false), separator);
}

void TResultViews::SetStatRow(int line, const TFigureTexts::TLine& texts)
{
    const auto cell = [&](int column) {
        // The cell must sit in the grid BuildStatistics made; an absent position or a non-label
        // widget is not checked here.
        return qobject_cast<QLabel*>(FStatLayout->itemAtPosition(line, column)->widget());
    };
    cell(0)->setText(texts.Name);
    for (int c = 0; c < 6; ++c)
        cell(c + 1)->setText(texts.Cells[c]);
    // Column 6 is the missing-count cell, the only one that carries a tooltip.
    cell(6)->setToolTip(texts.MissingTip);
}

void TResultViews::FillStatistics()
{
    const QString separator = FDataModule.DecimalSeparator();
    // The texts are kept in FFigures as well as shown in the labels.
    FFigures = FKind == TResultKind::TNZ ? FigureTexts(FTNZ, FDataModule.EffortUnit(), separator)
                                         : FigureTexts(FOSCI, separator);
    FRowsLabel->setText(FFigures.Rows);
    for (size_t i = 0; i < FFigures.Lines.size(); ++i)
        SetStatRow(int(i) + 1, FFigures.Lines[i]);
    // Only TNZ builds the out-of-tolerance label, so it is null for OSCI.
    if (FOutLabel)
        FOutLabel->setText(FFigures.Out);
}

QString TResultViews::CellText(const QString& row, const QString& column) const
{
    // "Rows" and "Out" name the side-column labels; any other row key is joined with the column
    // key into an object name.
    if (row == QLatin1String("Rows"))
        return FRowsLabel->text();
    if (row == QLatin1String("Out"))
        return FOutLabel ? FOutLabel->text() : QString();
    const auto* label = FStatistics->findChild<QLabel*>(QStringLiteral("stat") + row + column);
    // An unknown row or column gives an empty string instead of a failure.
    return label ? label->text() : QString();
}

// ---------------------------------------------------------------- placing

TResultViews* InstallResultViews(TResultKind kind, TMainDataModule& dataModule, QTableView& grid)
{
    // A grid shows its table through a view (a filter and an order) or as
    // it is.
    auto* model = qobject_cast<TResultModel*>(grid.model());
    // When the grid shows a TResultView, the marks go on its source model, because
    // InstallToleranceMarks indexes table rows directly.
    if (auto* view = qobject_cast<TResultView*>(grid.model()))
        model = &view->Source();
    // Fails before the widget tree is changed, so nothing is left half-built.
    if (!model)
        throw std::invalid_argument("the result grid has no result model");
    const QString suffix =
        kind == TResultKind::TNZ ? QStringLiteral("TNZ") : QStringLiteral("OSCI");
    auto* splitter = qobject_cast<QSplitter*>(grid.parentWidget());
    if (!splitter)
        throw std::invalid_argument("the result grid is not in a splitter");
    // The grid's position is taken before replacement so the new splitter takes the same slot.
    const int place = splitter->indexOf(&grid);

    auto* side = new QSplitter(Qt::Horizontal);
    // The new splitter takes the grid's place, and the grid then moves into the left pane through
    // that pane's layout.
    splitter->replaceWidget(place, side);
    side->setObjectName(QStringLiteral("ChartSplitter") + suffix);
    // Non-collapsible panes keep the grid and the chart from being dragged to zero width.
    side->setChildrenCollapsible(false);
    auto* left = new QWidget(side);
    left->setObjectName(QStringLiteral("GridPanel") + suffix);
    auto* layout = new QVBoxLayout(left);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(&grid, 1);
    side->addWidget(left);
    // The constructor adds the statistics under the grid and the chart panel as the splitter's
    // second pane.
    auto* views = new TResultViews(kind, dataModule, grid, *model, *left, *side);
    // The stretch factors are set after the constructor because pane 1, the chart panel, exists
    // only then; spare width splits 3 to 2 in favour of the grid.
    side->setStretchFactor(0, 3);
    side->setStretchFactor(1, 2);
    return views;
}
