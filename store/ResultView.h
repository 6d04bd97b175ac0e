#pragma once
// What a result grid shows of its table: the rows a filter lets through, in
// the order of a column the user sorted by or else in the table's own order
// (date, then number). Everything downstream of the grid (figures, charts,
// reports, exports) reads the rows through here, so it holds exactly the rows
// shown in the order shown.
//
// The rows shown are a list of table rows, 4 bytes a row; a sorted grid keeps
// every table row in its sorted order beside it (4 bytes more), so that a new
// filter is one pass with no sorting.

#include "ResultFilter.h"
#include "ResultModels.h"

#include <QAbstractProxyModel>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

class QTimer;

class TResultView : public QAbstractProxyModel
{
    Q_OBJECT
public:
    explicit TResultView(TResultModel& source, QObject* parent = nullptr);
    ~TResultView() override;

    TResultModel& Source() const { return FSource; }
    TMainDataModule& Store() const { return FSource.Store(); }
    TResultKind Kind() const { return FSource.Kind(); }

    // --- the filter ------------------------------------------------------------
    const TResultFilter& Filter() const { return FFilter; }
    // The rows are read in slices between events when there are many, so the
    // window keeps answering; FilterApplied comes once the grid shows them
    // (at once for a few rows). A newer filter replaces one still being read.
    void SetFilter(const TResultFilter& filter);
    // Finishes a filter being read now.
    void Finish();
    bool IsApplying() const;
    // How many table rows are read per slice: a few milliseconds' work.
    void SetSliceRows(int rows) { FSliceRows = std::max(1, rows); }

    // --- the order -------------------------------------------------------------
    // By a column's typed values (not its texts), NULL and missing values
    // first; rows with equal values stay in the table's order. Column -1 is
    // the table's order.
    void SortBy(int column, Qt::SortOrder order = Qt::AscendingOrder);
    int SortColumn() const { return FSortColumn; }
    Qt::SortOrder SortOrder() const { return FSortOrder; }
    void sort(int column, Qt::SortOrder order) override { SortBy(column, order); }

    // --- rows --------------------------------------------------------------------
    // The table row shown at a grid row, and back (-1 where none).
    int SourceRow(int row) const;
    int RowOf(int sourceRow) const;
    const std::vector<int32_t>& ShownRows() const { return FRows; }
    int TotalRows() const { return FSource.rowCount(); }
    // What the lists of rows take, in bytes.
    size_t MemoryBytes() const;

    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

signals:
    // A filter set by SetFilter is shown.
    void FilterApplied();
    // The number of rows shown or in the table changed.
    void ShownCountChanged(int shown, int total);

private:
    struct TJob;
    void setSourceModel(QAbstractItemModel*) override {}
    // The rows of the table, in the order, that the filter lets through.
    std::vector<int32_t> Evaluate(const TResultFilter& filter, size_t from, size_t to,
                                  std::vector<int32_t> out) const;
    void StartJob();
    void RunSlice();
    void Rebuild(); // order and rows from scratch, inside a reset
    void BuildOrder();
    bool Less(int a, int b) const; // in the order shown, for single rows
    bool DependsOnDisplay() const;
    void TellCount();

    TResultModel& FSource;
    TResultFilter FFilter;
    int FSortColumn = -1;
    Qt::SortOrder FSortOrder = Qt::AscendingOrder;
    std::vector<int32_t> FRows;  // table rows shown, in the order shown
    std::vector<int32_t> FOrder; // every table row in the sorted order; empty unsorted
    int FSliceRows = 100000;
    int FRemoving = -1; // the grid row of a table row on its way out
    int FLastShown = -1, FLastTotal = -1;
    std::unique_ptr<TJob> FJob;
    QTimer* FSliceTimer;
};
