#pragma once
// Results at a glance for one result tab: tolerance marks in the stress grid,
// the statistics under the grid and the «График» pane beside it, all kept up
// to date from the project's change signals.

#include "MainDataModule.h"
#include "ResultStatistics.h"

#include <QObject>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <span>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QSplitter;
class QStackedWidget;
class QTableView;
class QTimer;
class QToolButton;
class TResultChartView;
class TResultModel;

// Serves the marks of rows whose |e| exceeds the data module's tolerance
// through the model: a background, a dark text and a tool tip with the
// deviation, and for reports TResultModel::ToleranceRole of every stress row.
// They follow every change the model reports.
void InstallToleranceMarks(TResultModel& model, const TMainDataModule& dataModule);

// Keeps a marked row marked while it is selected: the selection is drawn in a
// dark red with light text instead of the usual highlight.
class TToleranceMarkDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// The chart pane: a choice of the tab's two charts, fitting and export.
class TResultChartPanel : public QWidget
{
    Q_OBJECT
public:
    TResultChartPanel(TResultKind kind, QWidget* parent = nullptr);
    TResultChartView* Chart(int index) const { return FCharts[index]; }
    TResultChartView* CurrentChart() const;
    void ShowChart(int index);
    QSize minimumSizeHint() const override;
    // Asks for a file name and writes the current chart; a failure is shown.
    void ExportCurrent(bool pdf);

private:
    QComboBox* FChoice;
    QStackedWidget* FStack;
    TResultChartView* FCharts[2];
};

// The figures of a set of rows as the statistics under the grid state them.
struct TFigureTexts
{
    struct TLine
    {
        QString Row;      // "G", "e" or "f"
        QString Name;     // "G, МПа:"
        QString Cells[6]; // count, mean, minimum, maximum, standard deviation, missing
        QString MissingTip;
    };
    QString Rows; // «Записей: 12»
    std::vector<TLine> Lines;
    QString Out; // «Вне допуска: 3»; empty for vibration
};
// Of rows read already.
TFigureTexts FigureTexts(const TTNZResults& results, uint16_t unit, const QString& separator);
TFigureTexts FigureTexts(const TOSCIResults& results, const QString& separator);
// Of some rows of the project's table of `kind` (places in it), with the
// project's unit, tolerance and decimal separator.
TFigureTexts FigureTexts(TResultKind kind, const TMainDataModule& dataModule,
                         std::span<const int32_t> rows);

// The statistics and the chart pane of one result tab. Made by
// InstallResultViews, which places them beside the grid.
class TResultViews : public QObject
{
    Q_OBJECT
public:
    TResultChartPanel* ChartPanel() const { return FChartPanel; }

    // Reads the rows now (normally done once after a burst of changes).
    void Recalculate();
    const TTNZResults& TNZ() const { return FTNZ; }
    const TOSCIResults& OSCI() const { return FOSCI; }
    // The text of a statistics cell ("Count", "Mean", "Min", "Max", "StdDev",
    // "Missing" of the row "G", "e" or "f"; "Rows"; "Out").
    QString CellText(const QString& row, const QString& column) const;
    // Every figure shown, as they were last filled.
    const TFigureTexts& Figures() const { return FFigures; }

private:
    friend TResultViews* InstallResultViews(TResultKind kind, TMainDataModule& dataModule,
                                            QTableView& grid);
    // The statistics go into `gridPanel` under the grid, the chart pane into
    // `side` beside it; the object becomes a child of `side`.
    TResultViews(TResultKind kind, TMainDataModule& dataModule, QTableView& grid,
                 TResultModel& model, QWidget& gridPanel, QSplitter& side);

    void ScheduleRecalculate();
    void RecalculateInSteps();
    bool ReadShownRows(); // and the figures; false while the window is taken down
    int CurrentRow() const;
    void FillStatistics();
    void FillCharts();
    void SyncSelection();
    QWidget* BuildStatistics(QWidget& parent);
    void SetStatRow(int line, const TFigureTexts::TLine& texts);

    TResultKind FKind;
    TMainDataModule& FDataModule;
    QTableView& FGrid;
    TTNZResults FTNZ;
    TOSCIResults FOSCI;
    TFigureTexts FFigures;
    QTimer* FTimer;
    QTimer* FChartTimer;

    QPointer<QWidget> FStatistics;
    QGridLayout* FStatLayout = nullptr;
    QLabel* FRowsLabel = nullptr;
    QLabel* FOutLabel = nullptr;
    QDoubleSpinBox* FTolerance = nullptr;
    QToolButton* FChartButton = nullptr;
    QPointer<TResultChartPanel> FChartPanel;
};

// Puts the statistics under the grid and the chart pane beside it, in the
// place the grid had in its splitter. The grid's model is a TResultModel, or a
// TResultView over one. The returned object lives as long as the panes.
TResultViews* InstallResultViews(TResultKind kind, TMainDataModule& dataModule, QTableView& grid);
