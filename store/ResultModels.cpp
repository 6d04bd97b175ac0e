/*
 * Presents one kind of the store's result rows as a flat, read-only Qt table, reading rows from
 * the store on each request. The constructor turns the store's reset, remove and insert notices
 * for its kind into Qt's begin/end calls, and moves the current-row marker so it stays on the same
 * row. Cell texts come from the formatting helpers, using the store's separator and effort unit.
 * Comments come from the store; any other role comes from the callback set by SetRowData.
 */
#include "ResultModels.h"

#include "DisplayText.h"
#include "NumberFormat.h"
#include "Win1251.h"

namespace {

// Field is the table's column name, Title the header text, Width the header width in characters.
struct TColumnInfo
{
    const char* Field;
    const char* Title;
    int Width; // characters
};

// Indexed directly by the sc column numbers, so the entries must keep that order.
const TColumnInfo StressColumnInfo[scColumnCount] = {
    {"MSR_DATE", "Дата", 10},    {"MSR_TIME", "Время", 10},      {"MSR_NUMBER", "№", 8},
    {"REINF_LENGTH", "L, м", 8}, {"REINF_DIAMETER", "d, мм", 6}, {"PROJ_EFFORT", "G0", 8},
    {"MSR_EFFORT", "G", 8},      {"EFFORT_ERROR", "e, %", 6},    {"DELTA_LENGTH", "dL, см", 6},
    {"FREQUENCY", "f, Гц", 8},   {"NOISE", "П, %", 6},
};
// Indexed directly by the vc column numbers, in their order.
const TColumnInfo VibrationColumnInfo[vcColumnCount] = {
    {"MSR_DATE", "Дата", 10},      {"MSR_TIME", "Время", 10}, {"MSR_NUMBER", "№", 8},
    {"MSR_MODE", "Режим", 16},     {"FREQUENCY", "f, Гц", 8}, {"NOISE", "П, %", 6},
    {"MSR_PARAM", "Параметр", 24},
};

} // namespace

const QString TResultModel::CurrentRowMarker = QStringLiteral("▶");

TResultModel::TResultModel(TMainDataModule& store, TResultKind kind, QObject* parent)
    : QAbstractTableModel(parent), FStore(store), FKind(kind)
{
    setObjectName(kind == TResultKind::TNZ ? QStringLiteral("ModelTNZ")
                                           : QStringLiteral("ModelOSCI"));
    const auto mine = [this](TResultKind k) { return k == FKind; };
    // FResetting pairs one beginResetModel with one endResetModel, so a repeated notice cannot
    // nest a reset or end one that never began.
    connect(&store, &TMainDataModule::RowsAboutToBeReset, this, [=, this](TResultKind k) {
        if (mine(k) && !FResetting) {
            FResetting = true;
            beginResetModel();
        }
    });
    connect(&store, &TMainDataModule::RowsReset, this, [=, this](TResultKind k) {
        if (mine(k) && FResetting) {
            FResetting = false;
            // rowCount() already reads the reset store here; a current row past its end is dropped
            // so it never lands on another row.
            if (FCurrentRow >= rowCount())
                FCurrentRow = -1;
            endResetModel();
        }
    });
    connect(&store, &TMainDataModule::RowAboutToBeRemoved, this, [=, this](TResultKind k, int row) {
        if (mine(k))
            beginRemoveRows({}, row, row);
    });
    connect(&store, &TMainDataModule::RowRemoved, this, [=, this](TResultKind k, int row) {
        if (!mine(k))
            return;
        // Removing row 2 moves current row 5 to 4; removing the current row itself clears the
        // marker.
        if (FCurrentRow == row)
            FCurrentRow = -1;
        else if (FCurrentRow > row)
            --FCurrentRow;
        endRemoveRows();
    });
    connect(&store, &TMainDataModule::RowAboutToBeInserted, this,
            [=, this](TResultKind k, int row) {
                if (mine(k))
                    beginInsertRows({}, row, row);
            });
    connect(&store, &TMainDataModule::RowInserted, this, [=, this](TResultKind k, int row) {
        if (!mine(k))
            return;
        // An insert at or above the current row pushes it down: current row 5 becomes 6 after an
        // insert at 5.
        if (FCurrentRow >= row)
            ++FCurrentRow;
        endInsertRows();
    });
    // Every text depends on the store's display settings, so a change to them repaints all cells.
    connect(&store, &TMainDataModule::DisplayChanged, this, [this] {
        if (rowCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    });
}

void TResultModel::SetRowData(TRowData rowData)
{
    FRowData = std::move(rowData);
    // The callback may change any role of any row, so all cells are marked changed; an empty table
    // has no range to emit.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void TResultModel::SetCurrentRow(int row)
{
    const int old = FCurrentRow;
    // Any row outside the table clears the marker. Only the old and new header sections are
    // repainted, and nothing is emitted when the row stays the same.
    FCurrentRow = row >= 0 && row < rowCount() ? row : -1;
    if (old == FCurrentRow)
        return;
    if (old >= 0 && old < rowCount())
        emit headerDataChanged(Qt::Vertical, old, old);
    if (FCurrentRow >= 0)
        emit headerDataChanged(Qt::Vertical, FCurrentRow, FCurrentRow);
}

int TResultModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : FStore.RowCount(FKind);
}

int TResultModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return FKind == TResultKind::TNZ ? int(scColumnCount) : int(vcColumnCount);
}

QString TResultModel::StressText(const TStressRow& row, int column) const
{
    // NULL cells give empty text before any formatting, so the helpers see only stored values.
    if (row.IsNull(column))
        return {};
    const QString& separator = FStore.DecimalSeparator();
    const uint16_t unit = FStore.EffortUnit();
    switch (column) {
    case scDate:
        return DateText(row.Date);
    case scTime:
        return TimeText(row.Time);
    case scNumber:
        return QString::number(row.Number);
    case scLength:
        return LengthText(row.Length);
    case scDiameter:
        return QString::number(row.Diameter);
    case scProjEffort:
        // Both efforts are shown in the store's effort unit.
        return ::StressText(row.ProjEffort, unit);
    case scMsrEffort:
        return ::StressText(row.MsrEffort, unit);
    case scEffortError:
        return EffortErrorText(row.EffortError, separator);
    case scDeltaLength:
        return DeltaLengthText(row.DeltaLength, separator);
    case scFrequency:
        return TNZFrequencyText(row.Frequency, separator);
    case scNoise:
        return NoiseText(row.Noise);
    default:
        return {};
    }
}

QString TResultModel::VibrationText(const TVibrationRow& row, int column) const
{
    if (row.IsNull(column))
        return {};
    switch (column) {
    case vcDate:
        return DateText(row.Date);
    case vcTime:
        return TimeText(row.Time);
    case vcNumber:
        return QString::number(row.Number);
    case vcMode:
        return FromWin1251(row.Mode);
    case vcFrequency:
        return OSCIFrequencyText(row.Frequency, FStore.DecimalSeparator());
    case vcNoise:
        return NoiseText(row.Noise);
    case vcParam:
        // Stored as text when imported, with that day's separator.
        return WithDecimalSeparator(FromWin1251(row.Param), FStore.DecimalSeparator());
    default:
        return {};
    }
}

QString TResultModel::Text(int row, int column) const
{
    // Out-of-range cells give empty text, so callers may ask for any row and column.
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return {};
    return FKind == TResultKind::TNZ ? StressText(FStore.Stress().At(row), column)
                                     : VibrationText(FStore.Vibration().At(row), column);
}

bool TResultModel::IsNumberColumn(int column) const
{
    // Numbers align right. Stress shows numbers in every column but date and time. Vibration shows
    // them only in number, frequency and noise, since mode and parameter are text.
    if (FKind == TResultKind::TNZ)
        return column != scDate && column != scTime;
    return column == vcNumber || column == vcFrequency || column == vcNoise;
}

QVariant TResultModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return Text(index.row(), index.column());
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(
            (IsNumberColumn(index.column()) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    // Every role not handled here goes to the row-data callback; without one it gives an invalid
    // QVariant.
    case CommentRole:
        return FStore.CommentText(FKind, index.row());
    default:
        return FRowData ? FRowData(index.row(), role) : QVariant();
    }
}

int TResultModel::DisplayWidth(int column) const
{
    if (column < 0 || column >= columnCount())
        return 0;
    // The arrays are indexed directly, so this relies on the column check above.
    return FKind == TResultKind::TNZ ? StressColumnInfo[column].Width
                                     : VibrationColumnInfo[column].Width;
}

QString TResultModel::Title(int column) const
{
    if (column < 0 || column >= columnCount())
        return {};
    return QString::fromUtf8(FKind == TResultKind::TNZ ? StressColumnInfo[column].Title
                                                       : VibrationColumnInfo[column].Title);
}

QString TResultModel::FieldName(int column) const
{
    if (column < 0 || column >= columnCount())
        return {};
    return QLatin1String(FKind == TResultKind::TNZ ? StressColumnInfo[column].Field
                                                   : VibrationColumnInfo[column].Field);
}

// Exact, case-sensitive match on the table's column name; the first matching column wins.
int TResultModel::ColumnOfField(const QString& fieldName) const
{
    for (int c = 0; c < columnCount(); ++c)
        if (FieldName(c) == fieldName)
            return c;
    return -1;
}

QVariant TResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        switch (role) {
        case Qt::DisplayRole:
            return Title(section);
        case DisplayWidthRole:
            return DisplayWidth(section);
        case FieldNameRole:
            return FieldName(section);
        default:
            return {};
        }
    }
    // Vertical sections show only the marker on the current row, and nothing for other rows or
    // roles.
    if (section < 0 || section >= rowCount())
        return {};
    if (role == Qt::DisplayRole)
        return section == FCurrentRow ? CurrentRowMarker : QString();
    return {};
}

Qt::ItemFlags TResultModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Cells can be selected but never edited.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
