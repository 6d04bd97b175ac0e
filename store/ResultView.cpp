/*
 * Maps a result table model onto a filtered and optionally sorted list of its row numbers, and
 * presents that list as a flat Qt proxy model. FRows holds the table rows shown. When a column is
 * sorted, FOrder holds every table row in sorted order, so a filter pass walks FOrder instead of
 * sorting again. A filter runs through a TJob whose matcher is fed slices of rows by a
 * zero-interval single-shot timer, and the finished list is swapped into FRows inside a model
 * reset. Source signals are handled by hand: single-row inserts and removals are patched into both
 * lists, while resets, multi-row changes and last-reading filters rebuild everything.
 */
#include "ResultView.h"

#include "ResultRecords.h"
#include "Win1251.h"

#include <QHash>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

namespace {

// The lowest double of all. NULL, missing and NaN cells all get it, so in an ascending sort they
// come before every real value, and the row-number tie-break keeps them in table order among
// themselves.
constexpr double NullKey = -std::numeric_limits<double>::infinity();

// With missingMarker set, MissingInt is treated as NULL, so a missing Noise sorts with the NULL
// cells rather than by its raw value.
double IntKey(int32_t v, bool missingMarker)
{
    return missingMarker && v == MissingInt ? NullKey : double(v);
}

double FloatKey(float v)
{
    // NaN would break the order; "?" and NaN go with the NULLs.
    return IsMissingFloat(v) || std::isnan(v) ? NullKey : double(v);
}

// The row's NULL flag wins over its stored value. Date and Time count a NaN as NULL, and Number,
// Length and Diameter pass through unchanged. Any column not listed yields NullKey, so every row
// ties on it and falls back to table order.
double StressKey(const TStressRow& r, int column)
{
    if (r.IsNull(column))
        return NullKey;
    switch (column) {
    case scDate:
        return std::isnan(r.Date) ? NullKey : r.Date;
    case scTime:
        return std::isnan(r.Time) ? NullKey : r.Time;
    case scNumber:
        return r.Number;
    case scLength:
        return r.Length;
    case scDiameter:
        return r.Diameter;
    case scProjEffort:
        return IntKey(r.ProjEffort, true);
    case scMsrEffort:
        return IntKey(r.MsrEffort, true);
    case scEffortError:
        return FloatKey(r.EffortError);
    case scDeltaLength:
        return FloatKey(r.DeltaLength);
    case scFrequency:
        return FloatKey(r.Frequency);
    case scNoise:
        return IntKey(r.Noise, true);
    default:
        return NullKey;
    }
}

// Only the Mode and Param columns of OSCI tables sort by text; every other column of either kind
// sorts by a numeric key.
bool IsTextColumn(TResultKind kind, int column)
{
    return kind == TResultKind::OSCI && (column == vcMode || column == vcParam);
}

// Uses the same rules as StressKey, for the columns a vibration row has.
double VibrationKey(const TVibrationRow& r, int column)
{
    if (r.IsNull(column))
        return NullKey;
    switch (column) {
    case vcDate:
        return std::isnan(r.Date) ? NullKey : r.Date;
    case vcTime:
        return std::isnan(r.Time) ? NullKey : r.Time;
    case vcNumber:
        return r.Number;
    case vcFrequency:
        return FloatKey(r.Frequency);
    case vcNoise:
        return IntKey(r.Noise, true);
    default:
        return NullKey;
    }
}

const QByteArray& TextOf(const TVibrationRow& r, int column)
{
    // Any column other than vcMode is read as Param; callers pass only the two text columns named
    // in IsTextColumn.
    return column == vcMode ? r.Mode : r.Param;
}

// One more row in a list, growing it by that row alone: the lists stay
// within 4 bytes a row (a reading of one row costs a pass over them anyway).
void InsertAt(std::vector<int32_t>& rows, std::vector<int32_t>::iterator at, int32_t row)
{
    // When the vector is full, the rows are copied into one reserved for one more row, instead of
    // letting insert grow the capacity. The position is kept as an offset first, because the swap
    // invalidates `at`.
    if (rows.size() == rows.capacity()) {
        const auto place = at - rows.begin();
        std::vector<int32_t> grown;
        grown.reserve(rows.size() + 1);
        grown.assign(rows.begin(), rows.end());
        rows.swap(grown);
        at = rows.begin() + place;
    }
    rows.insert(at, row);
}

int CompareTexts(const QString& a, const QString& b)
{
    // Compares ignoring case first, then exactly, so "A" and "a" still get a fixed order and
    // distinct texts never compare equal.
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c : a.compare(b);
}

} // namespace

// ---------------------------------------------------------------- a filter in slices

struct TResultView::TJob
{
    // The filter this job applies; it becomes FFilter only when the job's rows are swapped in.
    TResultFilter Filter;
    // Only the matcher for the view's kind is set, and Reset emplaces it anew each time.
    std::optional<TStressMatcher> Stress;
    std::optional<TVibrationMatcher> Vibration;
    // The next walk position: an index into FOrder when sorted, otherwise the table row itself.
    size_t Next = 0;
    std::vector<int32_t> Out;

    TJob(const TResultFilter& filter, const TMainDataModule& store, TResultKind kind)
        : Filter(filter)
    {
        Reset(store, kind);
    }
    // Again from the first row: the table changed under the job.
    void Reset(const TMainDataModule& store, TResultKind kind)
    {
        // The context is read from the store on each reset, so a new unit, tolerance or last
        // reading applies from the restart on.
        const TFilterContext context{store.EffortUnit(), store.EffortTolerance(),
                                     store.LastReading(kind)};
        if (kind == TResultKind::TNZ)
            Stress.emplace(Filter, store.Stress(), context);
        else
            Vibration.emplace(Filter, store.Vibration(), context);
        Next = 0;
        Out.clear();
    }
};

TResultView::TResultView(TResultModel& source, QObject* parent)
    : QAbstractProxyModel(parent), FSource(source)
{
    setObjectName(source.objectName() + QStringLiteral("View"));
    QAbstractProxyModel::setSourceModel(&source);
    // The base class follows the source's rows on its own for the headers,
    // as if every source row were shown; this view tells its own changes.
    disconnect(&source, nullptr, this, nullptr);
    // The disconnect above also removed this connection; restoring it lets the base class drop its
    // source when the table is destroyed.
    connect(&source, SIGNAL(destroyed()), this, SLOT(_q_sourceModelDestroyed()));
    // With interval 0 the timer fires once pending events are handled; RunSlice restarts it while
    // rows remain.
    FSliceTimer = new QTimer(this);
    FSliceTimer->setSingleShot(true);
    FSliceTimer->setInterval(0);
    connect(FSliceTimer, &QTimer::timeout, this, &TResultView::RunSlice);

    connect(&source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    // The lists are rebuilt inside the view's own reset. A job being read restarts, because its
    // positions no longer match the table.
    connect(&source, &QAbstractItemModel::modelReset, this, [this] {
        Rebuild();
        endResetModel();
        if (FJob)
            FJob->Reset(Store(), Kind());
        TellCount();
    });
    connect(&source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                // Several rows at once are handled as a full reset; -2 tells rowsRemoved to finish
                // that reset instead of a single removal.
                if (first != last) {
                    FRemoving = -2; // taken as a new set of rows
                    beginResetModel();
                    return;
                }
                // The grid row is looked up while the row still exists. A value of -1 means the
                // row was filtered out, so the grid gets no removal notice.
                FRemoving = RowOf(first);
                if (FRemoving >= 0)
                    beginRemoveRows({}, FRemoving, FRemoving);
            });
    connect(&source, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int) {
                if (FRemoving == -2) {
                    Rebuild();
                    endResetModel();
                } else {
                    if (FRemoving >= 0)
                        FRows.erase(FRows.begin() + FRemoving);
                    // Table rows after the removed one move up by one: with row 5 removed, 7
                    // becomes 6 and 4 stays.
                    for (int32_t& r : FRows)
                        r -= r > first;
                    // FOrder drops the removed row and shifts the rest the same way, so it stays a
                    // permutation of the table rows.
                    if (!FOrder.empty()) {
                        std::erase(FOrder, first);
                        for (int32_t& r : FOrder)
                            r -= r > first;
                    }
                    if (FRemoving >= 0)
                        endRemoveRows();
                }
                FRemoving = -1;
                if (FJob)
                    FJob->Reset(Store(), Kind());
                TellCount();
            });
    connect(&source, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                // A row of the last reading makes the older ones leave.
                if (first != last || FFilter.LastReading) {
                    beginResetModel();
                    Rebuild();
                    endResetModel();
                } else {
                    // Rows at or after the insert point move down, so inserting at 3 turns 3 into
                    // 4 before the new row is placed.
                    for (int32_t& r : FRows)
                        r += r >= first;
                    if (FSortColumn >= 0) {
                        for (int32_t& r : FOrder)
                            r += r >= first;
                        // FOrder is ordered by Less, so partition_point gives the first row that
                        // does not come before the new one.
                        const auto at =
                            std::partition_point(FOrder.begin(), FOrder.end(),
                                                 [&](int32_t r) { return Less(r, first); });
                        InsertAt(FOrder, at, first);
                    }
                    // With `to` 0, Evaluate tests only the one given row against the current
                    // filter.
                    if (!Evaluate(FFilter, 0, 0, {first}).empty()) {
                        // Unsorted, FRows ascends by table row, so lower_bound finds the place;
                        // sorted, Less does.
                        const auto at =
                            FSortColumn >= 0
                                ? std::partition_point(FRows.begin(), FRows.end(),
                                                       [&](int32_t r) { return Less(r, first); })
                                : std::lower_bound(FRows.begin(), FRows.end(), first);
                        const int place = int(at - FRows.begin());
                        beginInsertRows({}, place, place);
                        InsertAt(FRows, FRows.begin() + place, first);
                        endInsertRows();
                    }
                }
                if (FJob)
                    FJob->Reset(Store(), Kind());
                TellCount();
            });
    // Every shown cell is marked changed, since the changed source rows may sit anywhere in the
    // grid.
    connect(&source, &QAbstractItemModel::dataChanged, this, [this] {
        if (!FRows.empty())
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    });
    connect(&source, &QAbstractItemModel::headerDataChanged, this,
            [this](Qt::Orientation orientation, int first, int last) {
                if (orientation == Qt::Horizontal) {
                    emit headerDataChanged(orientation, first, last);
                    return;
                }
                // Vertical sections are table rows; each is mapped to its grid row, and rows that
                // are not shown are skipped.
                for (int s = first; s <= last; ++s)
                    if (const int row = RowOf(s); row >= 0)
                        emit headerDataChanged(orientation, row, row);
            });
    // Another unit or tolerance moves rows in or out of a filter on them.
    connect(&Store(), &TMainDataModule::DisplayChanged, this, [this] {
        if (FJob) // read again with the new unit and tolerance
            FJob->Reset(Store(), Kind());
        else if (DependsOnDisplay())
            SetFilter(FFilter);
    });

    Rebuild();
}

TResultView::~TResultView() = default;

bool TResultView::DependsOnDisplay() const
{
    // True when the current filter's result depends on the store's unit or tolerance: the
    // out-of-tolerance test on stress tables, or a value range on scMsrEffort.
    return (Kind() == TResultKind::TNZ && FFilter.OutOfTolerance) ||
           (FFilter.ValueColumn == scMsrEffort && FFilter.HasValueRange());
}

void TResultView::TellCount()
{
    const int shown = int(FRows.size()), total = TotalRows();
    // Emits only when the pair differs from the last one emitted; the -1 start values make the
    // first call always emit.
    if (shown == FLastShown && total == FLastTotal)
        return;
    FLastShown = shown;
    FLastTotal = total;
    emit ShownCountChanged(shown, total);
}

size_t TResultView::MemoryBytes() const
{
    // Counts capacity rather than size, since the reserved room is what is held.
    return (FRows.capacity() + FOrder.capacity()) * sizeof(int32_t);
}

// ---------------------------------------------------------------- the filter

std::vector<int32_t> TResultView::Evaluate(const TResultFilter& filter, size_t from, size_t to,
                                           std::vector<int32_t> out) const
{
    // Given rows alone (`out` holds them, `to` 0): those that pass stay.
    TJob job(filter, Store(), Kind());
    const auto keep = [&](int32_t r) {
        return Kind() == TResultKind::TNZ ? (*job.Stress)(Store().Stress().At(r))
                                          : (*job.Vibration)(Store().Vibration().At(r));
    };
    if (to == 0) {
        std::erase_if(out, [&](int32_t r) { return !keep(r); });
        return out;
    }
    out.reserve(out.size() + (to - from)); // never more room than rows
    for (size_t k = from; k < to; ++k) {
        // Walks FOrder when sorted, so the result comes out already in shown order.
        const int32_t r = FOrder.empty() ? int32_t(k) : FOrder[k];
        if (keep(r))
            out.push_back(r);
    }
    return out;
}

void TResultView::SetFilter(const TResultFilter& filter)
{
    // Skips the work only when nothing can change: the same filter, no job pending, and no test
    // whose result moves with the store. FilterApplied is still emitted so callers waiting on it
    // continue.
    if (filter == FFilter && !FJob && !DependsOnDisplay() && !filter.LastReading) {
        emit FilterApplied();
        return;
    }
    // Replacing FJob drops any job still in progress.
    FJob = std::make_unique<TJob>(filter, Store(), Kind());
    // Room for every table row, so pushes during the slices never reallocate.
    FJob->Out.reserve(size_t(TotalRows()));
    // A table of at most FSliceRows rows is read within this call.
    if (TotalRows() <= FSliceRows)
        Finish();
    else
        FSliceTimer->start();
}

bool TResultView::IsApplying() const
{
    return FJob != nullptr;
}

void TResultView::Finish()
{
    // Each RunSlice either schedules another slice or clears FJob, so this loop ends. A timer left
    // pending then finds no job and returns.
    while (FJob)
        RunSlice();
}

void TResultView::RunSlice()
{
    if (!FJob)
        return;
    TJob& job = *FJob;
    const size_t total = size_t(TotalRows());
    // For example, 250000 rows with FSliceRows 100000 are read as 0-100000, 100000-200000 and
    // 200000-250000 over three calls.
    const size_t end = std::min(total, job.Next + size_t(FSliceRows));
    for (size_t k = job.Next; k < end; ++k) {
        const int32_t r = FOrder.empty() ? int32_t(k) : FOrder[k];
        const bool keep = Kind() == TResultKind::TNZ ? (*job.Stress)(Store().Stress().At(r))
                                                     : (*job.Vibration)(Store().Vibration().At(r));
        if (keep)
            job.Out.push_back(r);
    }
    job.Next = end;
    if (end < total) {
        FSliceTimer->start();
        return;
    }
    // A few rows of many keep only the room they need.
    if (job.Out.size() < job.Out.capacity() / 2)
        job.Out.shrink_to_fit();
    // FFilter changes only here, so Filter() reports the old filter until the new one's rows are
    // shown.
    beginResetModel();
    FRows.swap(job.Out);
    FFilter = job.Filter;
    FJob.reset();
    endResetModel();
    TellCount();
    emit FilterApplied();
}

void TResultView::Rebuild()
{
    BuildOrder();
    // Frees the old list before the pass, so the old and new lists are not held at once; every
    // caller is inside a reset.
    FRows.clear();
    FRows.shrink_to_fit();
    FRows = Evaluate(FFilter, 0, size_t(TotalRows()), {});
    if (FRows.size() < FRows.capacity() / 2)
        FRows.shrink_to_fit();
}

// ---------------------------------------------------------------- the order

void TResultView::SortBy(int column, Qt::SortOrder order)
{
    // An out-of-range column means the table's order.
    if (column < 0 || column >= columnCount())
        column = -1;
    // Unsorted ignores the order argument; the same column in the same order changes nothing.
    if (column == FSortColumn && (column < 0 || order == FSortOrder))
        return;
    beginResetModel();
    FSortColumn = column;
    FSortOrder = order;
    Rebuild();
    endResetModel();
    if (FJob) // a filter being read walks the new order
        FJob->Reset(Store(), Kind());
}

void TResultView::BuildOrder()
{
    FOrder.clear();
    if (FSortColumn < 0) {
        FOrder.shrink_to_fit();
        return;
    }
    const int n = TotalRows();
    // Keys beside the rows, sorted together: one pass over the rows, then a
    // sort of plain pairs. The row number breaks ties, so equal values keep
    // the table's order.
    std::vector<std::pair<double, int32_t>> keys(size_t(n), {0.0, 0});
    // Each distinct byte string gets a rank in decoded text order, so the sort compares numbers
    // and each distinct value is decoded once.
    if (IsTextColumn(Kind(), FSortColumn)) {
        const auto& rows = Store().Vibration().Rows();
        QHash<QByteArray, int> ranks;
        for (const TVibrationRow& r : rows)
            if (!r.IsNull(FSortColumn))
                ranks.insert(TextOf(r, FSortColumn), 0);
        std::vector<std::pair<QString, QByteArray>> texts;
        texts.reserve(size_t(ranks.size()));
        for (auto it = ranks.cbegin(); it != ranks.cend(); ++it)
            texts.emplace_back(FromWin1251(it.key()), it.key());
        std::sort(texts.begin(), texts.end(),
                  [](const auto& a, const auto& b) { return CompareTexts(a.first, b.first) < 0; });
        // For example, "b", "A" and "a" sort as "A", "a", "b" and get ranks 0, 1 and 2.
        for (size_t i = 0; i < texts.size(); ++i)
            ranks[texts[i].second] = int(i);
        for (int i = 0; i < n; ++i) {
            const TVibrationRow& r = rows[size_t(i)];
            keys[size_t(i)] = {
                r.IsNull(FSortColumn) ? NullKey : double(ranks.value(TextOf(r, FSortColumn))), i};
        }
    } else if (Kind() == TResultKind::TNZ) {
        const auto& rows = Store().Stress().Rows();
        for (int i = 0; i < n; ++i)
            keys[size_t(i)] = {StressKey(rows[size_t(i)], FSortColumn), i};
    } else {
        const auto& rows = Store().Vibration().Rows();
        for (int i = 0; i < n; ++i)
            keys[size_t(i)] = {VibrationKey(rows[size_t(i)], FSortColumn), i};
    }
    // Ascending compares key then row. Descending reverses the key but keeps rows ascending, so
    // equal keys stay in table order both ways.
    if (FSortOrder == Qt::AscendingOrder)
        std::sort(keys.begin(), keys.end());
    else
        std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
    FOrder.resize(size_t(n));
    for (int i = 0; i < n; ++i)
        FOrder[size_t(i)] = keys[size_t(i)].second;
}

bool TResultView::Less(int a, int b) const
{
    // Compares two table rows by the rules BuildOrder uses, decoding texts directly instead of
    // ranking them. NULL text comes first before the descending flip, as NullKey does for numbers.
    int c = 0;
    if (IsTextColumn(Kind(), FSortColumn)) {
        const TVibrationRow& x = Store().Vibration().At(a);
        const TVibrationRow& y = Store().Vibration().At(b);
        const bool xNull = x.IsNull(FSortColumn), yNull = y.IsNull(FSortColumn);
        c = xNull != yNull ? (xNull ? -1 : 1)
            : xNull        ? 0
                           : CompareTexts(FromWin1251(TextOf(x, FSortColumn)),
                                          FromWin1251(TextOf(y, FSortColumn)));
    } else {
        const double x = Kind() == TResultKind::TNZ
                             ? StressKey(Store().Stress().At(a), FSortColumn)
                             : VibrationKey(Store().Vibration().At(a), FSortColumn);
        const double y = Kind() == TResultKind::TNZ
                             ? StressKey(Store().Stress().At(b), FSortColumn)
                             : VibrationKey(Store().Vibration().At(b), FSortColumn);
        c = x < y ? -1 : y < x ? 1 : 0;
    }
    if (FSortOrder == Qt::DescendingOrder)
        c = -c;
    // After the flip, the row number breaks ties, matching BuildOrder's pairs.
    return c != 0 ? c < 0 : a < b;
}

// ---------------------------------------------------------------- rows

int TResultView::SourceRow(int row) const
{
    // Out-of-range grid rows give -1 rather than failing.
    return row >= 0 && size_t(row) < FRows.size() ? FRows[size_t(row)] : -1;
}

int TResultView::RowOf(int sourceRow) const
{
    if (sourceRow < 0)
        return -1;
    // Unsorted, FRows ascends, so a binary search finds the row; sorted, only a linear scan can.
    if (FSortColumn < 0) { // ascending table rows
        const auto it = std::lower_bound(FRows.begin(), FRows.end(), sourceRow);
        return it != FRows.end() && *it == sourceRow ? int(it - FRows.begin()) : -1;
    }
    const auto it = std::find(FRows.begin(), FRows.end(), sourceRow);
    return it != FRows.end() ? int(it - FRows.begin()) : -1;
}

QModelIndex TResultView::mapToSource(const QModelIndex& proxyIndex) const
{
    // Indexes from any other model map to nothing.
    if (!proxyIndex.isValid() || proxyIndex.model() != this)
        return {};
    const int source = SourceRow(proxyIndex.row());
    return source >= 0 ? FSource.index(source, proxyIndex.column()) : QModelIndex();
}

QModelIndex TResultView::mapFromSource(const QModelIndex& sourceIndex) const
{
    if (!sourceIndex.isValid())
        return {};
    const int row = RowOf(sourceIndex.row());
    return row >= 0 ? index(row, sourceIndex.column()) : QModelIndex();
}

QModelIndex TResultView::index(int row, int column, const QModelIndex& parent) const
{
    // The list is flat: a valid parent has no children, and indexes carry only row and column.
    if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex TResultView::parent(const QModelIndex&) const
{
    return {};
}

int TResultView::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(FRows.size());
}

int TResultView::columnCount(const QModelIndex& parent) const
{
    // The view shows every column of its source.
    return parent.isValid() ? 0 : FSource.columnCount();
}

QVariant TResultView::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Horizontal headers pass through unchanged; vertical ones map the grid row to its table row.
    if (orientation == Qt::Horizontal)
        return FSource.headerData(section, orientation, role);
    const int source = SourceRow(section);
    return source >= 0 ? FSource.headerData(source, orientation, role) : QVariant();
}
