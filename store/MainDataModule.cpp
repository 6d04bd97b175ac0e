#include "MainDataModule.h"

#include "DisplayText.h"
#include "FbClient.h"
#include "FbConnection.h"
#include "FbStatement.h"
#include "FirebirdEnv.h"
#include "NumberFormat.h"
#include "ServerProject.h"
#include "StoreLog.h"
#include "Win1251.h"

#include <QHash>
#include <QUndoCommand>
#include <QUndoStack>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QScopedValueRollback>

#include <atomic>
#include <bit>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include <cmath>

namespace {

QString Quoted(QString text)
{
    return text.replace('\'', "''");
}

// Column lists in the order the rows are read and written; the key last.
const char* const StressColumns = "MSR_DATE, MSR_TIME, MSR_NUMBER, REINF_LENGTH, REINF_DIAMETER, "
                                  "PROJ_EFFORT, MSR_EFFORT, EFFORT_ERROR, DELTA_LENGTH, "
                                  "FREQUENCY, NOISE, COMMENT, TNZ_RESULT_TABLE_PK";
const char* const VibrationColumns = "MSR_DATE, MSR_TIME, MSR_NUMBER, MSR_MODE, FREQUENCY, NOISE, "
                                     "MSR_PARAM, COMMENT, OSCI_RESULT_TABLE_PK";

struct TKindSql
{
    const char* Table;
    const char* Key;
    const char* Generator;
    const char* Columns;
    int ColumnCount; // with COMMENT and the key
};
const TKindSql StressSql{"TNZ_RESULT_TABLE", "TNZ_RESULT_TABLE_PK", "TNZ_RESULT_TABLE_GEN",
                         StressColumns, 13};
const TKindSql VibrationSql{"OSCI_RESULT_TABLE", "OSCI_RESULT_TABLE_PK", "OSCI_RESULT_TABLE_GEN",
                            VibrationColumns, 9};

QByteArray SelectSql(const TKindSql& kind)
{
    // NULLs come first in an ascending order, as the rows are shown.
    return QStringLiteral("SELECT %1 FROM %2 ORDER BY MSR_DATE, MSR_NUMBER")
        .arg(QLatin1String(kind.Columns), QLatin1String(kind.Table))
        .toUtf8();
}

QByteArray InsertSql(const TKindSql& kind)
{
    QStringList marks;
    for (int i = 0; i < kind.ColumnCount; ++i)
        marks << QStringLiteral("?");
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(QLatin1String(kind.Table), QLatin1String(kind.Columns),
             marks.join(QStringLiteral(", ")))
        .toUtf8();
}

// Where the values of a row go among a statement's parameters. Over a
// network every parameter costs the client and the server about as much as
// the engine's work on a value, so a block row leaves out what it can:
// MSR_TIME (the same as MSR_DATE in a result read from the meter), COMMENT
// (empty until the user writes one) and the columns that run on by one from
// row to row in the block, as keys a reading draws and the meter's numbers do
// (the block's first value and the row's place give them).
struct TParamSlots
{
    int At = 0;        // the row's first parameter
    uint32_t Skip = 0; // columns the row leaves out, a bit each

    // The parameter of column c; -1 when the row leaves it out.
    int operator()(int c) const
    {
        if (Skip & (1u << c))
            return -1;
        return At + c - std::popcount(Skip & ((1u << c) - 1));
    }
};

// Rows a save on a server inserts with one statement.
constexpr size_t BatchRows = 64;

// The columns that may run on in a block: MSR_NUMBER and the key.
uint32_t RunColumns(const TKindSql& kind)
{
    static_assert(scNumber == 2 && vcNumber == 2);
    return (1u << 2) | (1u << (kind.ColumnCount - 1));
}

// The columns a block row leaves out when the columns of runs run on.
uint32_t BlockSkip(const TKindSql& kind, uint32_t runs)
{
    const int time = 1, comment = kind.ColumnCount - 2;
    return (1u << time) | (1u << comment) | runs;
}

// BatchRows inserts in one EXECUTE BLOCK: the first value of each column of
// runs, then each row's parameters in the column order of InsertSql less the
// columns of BlockSkip.
QByteArray InsertBlockSql(const TKindSql& kind, uint32_t runs)
{
    // The column types of the tables, in the column order.
    static const char* const StressTypes[] = {
        "TIMESTAMP", "TIMESTAMP", "INTEGER", "INTEGER", "INTEGER",         "INTEGER", "INTEGER",
        "FLOAT",     "FLOAT",     "FLOAT",   "INTEGER", "BLOB SUB_TYPE 0", "INTEGER"};
    static const char* const VibrationTypes[] = {"TIMESTAMP", "TIMESTAMP",       "INTEGER",
                                                 "CHAR(64)",  "FLOAT",           "INTEGER",
                                                 "CHAR(64)",  "BLOB SUB_TYPE 0", "INTEGER"};
    const char* const* types = kind.ColumnCount == 13 ? StressTypes : VibrationTypes;
    const int time = 1, comment = kind.ColumnCount - 2;
    QStringList params, inserts;
    for (int c = 0; c < kind.ColumnCount; ++c)
        if (runs & (1u << c))
            params << QStringLiteral("R%1 INTEGER = ?").arg(c);
    for (size_t r = 0; r < BatchRows; ++r) {
        QStringList values;
        for (int c = 0; c < kind.ColumnCount; ++c) {
            if (c == comment) {
                values << QStringLiteral("NULL");
            } else if (runs & (1u << c)) {
                values << QStringLiteral(":R%1 + %2").arg(c).arg(r);
            } else {
                const QString name = QStringLiteral("P%1_%2").arg(r).arg(c == time ? 0 : c);
                if (c != time)
                    params << QStringLiteral("%1 %2 = ?").arg(name, QLatin1String(types[c]));
                values << QLatin1Char(':') + name;
            }
        }
        inserts << QStringLiteral("INSERT INTO %1 (%2) VALUES (%3);")
                       .arg(QLatin1String(kind.Table), QLatin1String(kind.Columns),
                            values.join(QStringLiteral(", ")));
    }
    // The engine takes statements of up to 64 KB.
    const QByteArray sql =
        QStringLiteral("EXECUTE BLOCK (%1) AS BEGIN %2 END")
            .arg(params.join(QStringLiteral(", ")), inserts.join(QLatin1Char(' ')))
            .toUtf8();
    Q_ASSERT(sql.size() < 65536);
    return sql;
}

// The engine's count of rows read in order from one table: a sorted select
// has read every row before it returns the first, so the count tells how many
// come (for storage and progress) without a COUNT(*) reading the table twice.
int64_t SequentialReads(TFbConnection& connection, int relationId)
{
    const unsigned char items[] = {isc_info_read_seq_count, isc_info_end};
    unsigned char buffer[4096];
    fb::TStatus st;
    connection.Attachment()->getInfo(st.get(), sizeof items, items, sizeof buffer, buffer);
    if (st.Failed() || buffer[0] != isc_info_read_seq_count)
        return 0;
    const size_t length = std::min<size_t>(buffer[1] | (buffer[2] << 8), sizeof buffer - 3);
    // Pairs of a relation id (2 bytes) and its count (4 bytes), little-endian.
    for (size_t at = 3; at + 6 <= 3 + length; at += 6) {
        const int id = buffer[at] | (buffer[at + 1] << 8);
        if (id == relationId)
            return int64_t(uint32_t(buffer[at + 2]) | (uint32_t(buffer[at + 3]) << 8) |
                           (uint32_t(buffer[at + 4]) << 16) | (uint32_t(buffer[at + 5]) << 24));
    }
    return 0;
}

int RelationId(TFbConnection& connection, const char* table)
{
    TFbStatement relation(connection, QByteArray("SELECT RDB$RELATION_ID FROM RDB$RELATIONS WHERE "
                                                 "RDB$RELATION_NAME = '") +
                                          table + "'");
    relation.Open();
    const int id = relation.Fetch() ? relation.Int32(0) : -1;
    relation.CloseCursor();
    return id;
}

// Reading a result table: called with (fetched, expected) now and then;
// false stops the reading.
using TFetchProgress = std::function<bool(int64_t fetched, int64_t total)>;

// Texts that repeat (modes, parameters) share one copy.
class TTextPool
{
public:
    QByteArray Get(QByteArrayView text)
    {
        const QByteArray key = text.toByteArray();
        auto it = FTexts.constFind(key);
        if (it == FTexts.constEnd())
            it = FTexts.insert(key, key);
        return *it;
    }

private:
    QHash<QByteArray, QByteArray> FTexts;
};

template <typename Row>
bool FetchRows(TFbConnection& connection, const TKindSql& kind, std::vector<Row>& rows,
               std::vector<QByteArray>& comments, const TFetchProgress& progress,
               const std::function<void(const TFbStatement&, Row&, TTextPool&)>& fill)
{
    const int relationId = RelationId(connection, kind.Table);
    TFbStatement select(connection, SelectSql(kind));
    const int64_t before = SequentialReads(connection, relationId);
    select.Open();
    const int64_t total = std::max<int64_t>(0, SequentialReads(connection, relationId) - before);
    // A quarter more: the next reading into a big project then adds its rows
    // without moving every row held. Pages never written cost no memory.
    const size_t expected = size_t(std::min<int64_t>(total, 1 << 26));
    rows.reserve(expected + expected / 4);
    if (progress && !progress(0, total))
        return false;
    const int commentColumn = kind.ColumnCount - 2;
    const int keyColumn = kind.ColumnCount - 1;
    TTextPool pool;
    constexpr int64_t ProgressStep = 16384;
    int64_t fetched = 0;
    while (select.Fetch()) {
        Row& row = rows.emplace_back();
        fill(select, row, pool);
        row.Key = select.Int32(keyColumn);
        if (!select.IsNull(commentColumn)) {
            row.Comment = uint32_t(comments.size());
            comments.push_back(connection.ReadBlob(select.BlobId(commentColumn)));
        }
        if (progress && ++fetched % ProgressStep == 0 &&
            !progress(fetched, std::max(total, fetched)))
            return false;
    }
    return true;
}

void FillStress(const TFbStatement& st, TStressRow& row, TTextPool&)
{
    uint16_t nulls = 0;
    for (int c = 0; c < scColumnCount; ++c)
        if (st.IsNull(c))
            nulls |= uint16_t(1u << c);
    row.Nulls = nulls;
    const auto has = [nulls](int c) { return !((nulls >> c) & 1u); };
    row.Date = has(scDate) ? st.Timestamp(scDate) : 0;
    row.Time = has(scTime) ? st.Timestamp(scTime) : 0;
    row.Number = has(scNumber) ? st.Int32(scNumber) : 0;
    row.Length = has(scLength) ? st.Int32(scLength) : 0;
    row.Diameter = has(scDiameter) ? st.Int32(scDiameter) : 0;
    row.ProjEffort = has(scProjEffort) ? st.Int32(scProjEffort) : 0;
    row.MsrEffort = has(scMsrEffort) ? st.Int32(scMsrEffort) : 0;
    row.EffortError = has(scEffortError) ? st.Float(scEffortError) : 0;
    row.DeltaLength = has(scDeltaLength) ? st.Float(scDeltaLength) : 0;
    row.Frequency = has(scFrequency) ? st.Float(scFrequency) : 0;
    row.Noise = has(scNoise) ? st.Int32(scNoise) : 0;
}

void FillVibration(const TFbStatement& st, TVibrationRow& row, TTextPool& pool)
{
    uint16_t nulls = 0;
    for (int c = 0; c < vcColumnCount; ++c)
        if (st.IsNull(c))
            nulls |= uint16_t(1u << c);
    row.Nulls = nulls;
    const auto has = [nulls](int c) { return !((nulls >> c) & 1u); };
    row.Date = has(vcDate) ? st.Timestamp(vcDate) : 0;
    row.Time = has(vcTime) ? st.Timestamp(vcTime) : 0;
    row.Number = has(vcNumber) ? st.Int32(vcNumber) : 0;
    if (has(vcMode))
        row.Mode = pool.Get(st.TextView(vcMode));
    row.Frequency = has(vcFrequency) ? st.Float(vcFrequency) : 0;
    row.Noise = has(vcNoise) ? st.Int32(vcNoise) : 0;
    if (has(vcParam))
        row.Param = pool.Get(st.TextView(vcParam));
}

} // namespace

// The rows of both result tables as read from a file.
struct TLoadedRows
{
    std::vector<TStressRow> Stress;
    std::vector<QByteArray> StressComments;
    std::vector<TVibrationRow> Vibration;
    std::vector<QByteArray> VibrationComments;
};

namespace {

bool LoadRows(TFbConnection& connection, TLoadedRows& out, const std::function<bool(int)>& percent)
{
    const double stressShare = 0.9; // of the progress; vibration tables are small
    const auto share = [&](double base, double part) -> TFetchProgress {
        if (!percent)
            return {};
        return [=](int64_t fetched, int64_t total) {
            return percent(int(100 * (base + part * (total > 0 ? double(fetched) / total : 1.0))));
        };
    };
    return FetchRows<TStressRow>(connection, StressSql, out.Stress, out.StressComments,
                                 share(0, stressShare), FillStress) &&
           FetchRows<TVibrationRow>(connection, VibrationSql, out.Vibration, out.VibrationComments,
                                    share(stressShare, 1 - stressShare), FillVibration);
}

// Binds the values of a row for InsertSql, in the column order, or for a row
// of InsertBlockSql.
void BindStress(TFbStatement& st, const TStressRow& row, const QByteArray& comment,
                TParamSlots slot)
{
    const auto put = [&](int c, auto set) {
        const int at = slot(c);
        if (at < 0)
            return;
        if (c < scColumnCount && row.IsNull(c))
            st.SetNull(at);
        else
            set(at);
    };
    put(scDate, [&](int at) { st.SetTimestamp(at, row.Date); });
    put(scTime, [&](int at) { st.SetTimestamp(at, row.Time); });
    put(scNumber, [&](int at) { st.SetInt32(at, row.Number); });
    put(scLength, [&](int at) { st.SetInt32(at, row.Length); });
    put(scDiameter, [&](int at) { st.SetInt32(at, row.Diameter); });
    put(scProjEffort, [&](int at) { st.SetInt32(at, row.ProjEffort); });
    put(scMsrEffort, [&](int at) { st.SetInt32(at, row.MsrEffort); });
    put(scEffortError, [&](int at) { st.SetFloat(at, row.EffortError); });
    put(scDeltaLength, [&](int at) { st.SetFloat(at, row.DeltaLength); });
    put(scFrequency, [&](int at) { st.SetFloat(at, row.Frequency); });
    put(scNoise, [&](int at) { st.SetInt32(at, row.Noise); });
    put(scColumnCount, [&](int at) {
        if (comment.isEmpty())
            st.SetNull(at);
        else
            st.SetBlob(at, comment);
    });
    put(scColumnCount + 1, [&](int at) { st.SetInt32(at, row.Key); });
}

void BindVibration(TFbStatement& st, const TVibrationRow& row, const QByteArray& comment,
                   TParamSlots slot)
{
    const auto put = [&](int c, auto set) {
        const int at = slot(c);
        if (at < 0)
            return;
        if (c < vcColumnCount && row.IsNull(c))
            st.SetNull(at);
        else
            set(at);
    };
    put(vcDate, [&](int at) { st.SetTimestamp(at, row.Date); });
    put(vcTime, [&](int at) { st.SetTimestamp(at, row.Time); });
    put(vcNumber, [&](int at) { st.SetInt32(at, row.Number); });
    put(vcMode, [&](int at) { st.SetText(at, row.Mode); });
    put(vcFrequency, [&](int at) { st.SetFloat(at, row.Frequency); });
    put(vcNoise, [&](int at) { st.SetInt32(at, row.Noise); });
    put(vcParam, [&](int at) { st.SetText(at, row.Param); });
    put(vcColumnCount, [&](int at) {
        if (comment.isEmpty())
            st.SetNull(at);
        else
            st.SetBlob(at, comment);
    });
    put(vcColumnCount + 1, [&](int at) { st.SetInt32(at, row.Key); });
}

// Whether a new row can go in a block: its MSR_TIME is its MSR_DATE and it
// has no comment (see TParamSlots).
template <typename Row> bool FitsBlock(const Row& row, const QByteArray& comment)
{
    static_assert(scTime == scDate + 1 && vcTime == vcDate + 1);
    constexpr int date = Row::DateColumn, time = Row::DateColumn + 1;
    return comment.isEmpty() && row.IsNull(date) == row.IsNull(time) &&
           (row.IsNull(date) || row.Date == row.Time);
}

// Date-time and number of a result: the duplicate rule of a reading, NULL
// counting as 0 as it reads.
struct TResultKey
{
    double DateTime;
    int32_t Number;
    bool operator==(const TResultKey&) const = default;
};
struct TResultKeyHash
{
    size_t operator()(const TResultKey& k) const
    {
        return std::hash<uint64_t>()(std::bit_cast<uint64_t>(k.DateTime) ^
                                     (uint64_t(uint32_t(k.Number)) * 0x9E3779B97F4A7C15ull));
    }
};
using TResultKeys = std::unordered_set<TResultKey, TResultKeyHash>;

template <typename Row> TResultKey KeyOf(const Row& row)
{
    return {row.IsNull(Row::DateColumn) ? 0 : row.Date,
            row.IsNull(Row::NumberColumn) ? 0 : row.Number};
}

// What a save is to write in one table, copied from the shown rows so that
// the save can run on another thread while the window goes on painting them.
template <typename Row> struct TTablePlan
{
    struct TCommentChange
    {
        int32_t Key = 0;
        int32_t Number = 0;
        double Date = 0;
        QByteArray Mine;
        QByteArray Loaded; // as read from the file
    };
    std::vector<int32_t> Deleted;
    std::vector<Row> Added;
    std::vector<QByteArray> AddedComments;
    std::vector<TCommentChange> Comments;

    explicit TTablePlan(const TResultTable<Row>& table) : Deleted(table.DeletedKeys())
    {
        for (const Row& row : table.Rows()) {
            if (row.Pending & rpAdded) {
                Added.push_back(row);
                AddedComments.push_back(table.CommentOf(row));
            } else if (row.Pending & rpCommentChanged) {
                Comments.push_back({row.Key, row.Number, row.Date, table.CommentOf(row),
                                    table.LoadedComment(row)});
            }
        }
    }
    bool IsEmpty() const { return Deleted.empty() && Added.empty() && Comments.empty(); }
};

// The user's answer about a comment another program changed: the text it
// saw in the file, and whether it keeps its own over it.
struct TCommentDecision
{
    QByteArray Theirs;
    TConflictChoice Choice = TConflictChoice::KeepMine;
};
using TDecisions = std::unordered_map<int32_t, TCommentDecision>;

// What writing one table met that other programs had done.
struct TTableOutcome
{
    std::vector<int32_t> Skipped; // new rows saved by another program first
    std::vector<int32_t> Gone;    // rows with a changed comment, deleted by another
    int DeletedByOthers = 0;
    bool Raced = false; // a comment changed by another since the user chose
};

// The date-times and numbers the file holds now (committed, and what this
// transaction wrote) among those of the new rows: another program may have
// saved the same results since this one read the file. One pass over the
// table, narrowed to the new rows' dates where they allow it.
template <typename Row>
std::unordered_map<TResultKey, int32_t, TResultKeyHash>
CommittedKeys(TFbConnection& connection, const TKindSql& kind, const std::vector<Row>& added)
{
    double first = std::numeric_limits<double>::infinity();
    double last = -first;
    TResultKeys wanted;
    for (const Row& row : added) {
        const TResultKey key = KeyOf(row);
        wanted.insert(key);
        first = std::min(first, key.DateTime);
        last = std::max(last, key.DateTime);
    }
    std::unordered_map<TResultKey, int32_t, TResultKeyHash> found;
    if (wanted.empty())
        return found;
    // A NULL date counts as 0: only a range above 0 may leave those rows out.
    const bool narrow = first > 0;
    QByteArray sql = QStringLiteral("SELECT MSR_DATE, MSR_NUMBER, %1 FROM %2")
                         .arg(QLatin1String(kind.Key), QLatin1String(kind.Table))
                         .toUtf8();
    if (narrow)
        sql += " WHERE MSR_DATE BETWEEN ? AND ?";
    TFbStatement select(connection, sql);
    if (narrow) {
        select.SetTimestamp(0, first);
        select.SetTimestamp(1, last);
    }
    select.Open();
    while (select.Fetch()) {
        const TResultKey key{select.IsNull(0) ? 0 : select.Timestamp(0),
                             select.IsNull(1) ? 0 : select.Int32(1)};
        if (wanted.count(key))
            found.emplace(key, select.Int32(2));
    }
    return found;
}

// The comment a row has in the file now; nullopt when the row is gone.
std::optional<QByteArray> CommentInFile(TFbConnection& connection, TFbStatement& select,
                                        int32_t key)
{
    select.SetInt32(0, key);
    select.Open();
    if (!select.Fetch())
        return std::nullopt;
    QByteArray text = select.IsNull(0) ? QByteArray() : connection.ReadBlob(select.BlobId(0));
    select.CloseCursor();
    return text;
}

QByteArray CommentSelectSql(const TKindSql& kind)
{
    return QStringLiteral("SELECT COMMENT FROM %1 WHERE %2 = ?")
        .arg(QLatin1String(kind.Table), QLatin1String(kind.Key))
        .toUtf8();
}

// Asks about every changed comment another program has changed since it was
// read (or since the user last chose about it). The user chooses before the
// save lock is taken: other saves do not wait for an answer.
template <typename Row>
void AskAboutComments(TFbConnection& connection, const TKindSql& sql, TResultKind kind,
                      const TTablePlan<Row>& plan, const TCommentConflictResolver& resolver,
                      TDecisions& decisions)
{
    if (plan.Comments.empty())
        return;
    TFbStatement select(connection, CommentSelectSql(sql));
    for (const auto& change : plan.Comments) {
        const std::optional<QByteArray> theirs = CommentInFile(connection, select, change.Key);
        // A row gone is the save's to report; the same text is no conflict.
        if (!theirs || *theirs == change.Mine)
            continue;
        const auto decided = decisions.find(change.Key);
        if (decided != decisions.end() ? decided->second.Theirs == *theirs
                                       : *theirs == change.Loaded)
            continue;
        TCommentConflict conflict;
        conflict.Kind = kind;
        conflict.Number = change.Number;
        conflict.DateTime = change.Date;
        conflict.Mine = FromWin1251(change.Mine);
        conflict.Theirs = FromWin1251(*theirs);
        decisions[change.Key] = {*theirs,
                                 resolver ? resolver(conflict) : TConflictChoice::KeepMine};
    }
}

// Writes what is pending in one table: deletions, changed comments, new rows.
// Heartbeat counts the rows written.
template <typename Row>
void WriteTable(TFbConnection& connection, const TKindSql& kind, const TTablePlan<Row>& plan,
                const TDecisions& decisions,
                void (*bind)(TFbStatement&, const Row&, const QByteArray&, TParamSlots),
                TTableOutcome& out, std::atomic<uint64_t>& heartbeat, const std::atomic<bool>& stop,
                bool batch)
{
    if (!plan.Deleted.empty()) {
        TFbStatement del(connection, QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                                         .arg(QLatin1String(kind.Table), QLatin1String(kind.Key))
                                         .toUtf8());
        for (int32_t key : plan.Deleted) {
            del.SetInt32(0, key);
            del.Execute();
            if (del.AffectedRows() == 0)
                ++out.DeletedByOthers;
            ++heartbeat;
        }
    }
    if (!plan.Comments.empty()) {
        TFbStatement select(connection, CommentSelectSql(kind));
        // Only the column that changed: another program's change of another
        // column stays.
        TFbStatement update(connection, QStringLiteral("UPDATE %1 SET COMMENT = ? WHERE %2 = ?")
                                            .arg(QLatin1String(kind.Table), QLatin1String(kind.Key))
                                            .toUtf8());
        for (const auto& change : plan.Comments) {
            ++heartbeat;
            const std::optional<QByteArray> inFile = CommentInFile(connection, select, change.Key);
            if (!inFile) {
                out.Gone.push_back(change.Key);
                continue;
            }
            const auto decided = decisions.find(change.Key);
            const bool asked = decided != decisions.end();
            if (asked && decided->second.Choice == TConflictChoice::TakeTheirs) {
                if (*inFile != decided->second.Theirs)
                    out.Raced = true;
                continue;
            }
            if (*inFile == change.Mine)
                continue;
            if (*inFile != (asked ? decided->second.Theirs : change.Loaded))
                out.Raced = true;
            if (change.Mine.isEmpty())
                update.SetNull(0);
            else
                update.SetBlob(0, change.Mine);
            update.SetInt32(1, change.Key);
            update.Execute();
        }
    }
    // After the deletions: a row deleted here and read again from the meter
    // is new again.
    if (!plan.Added.empty()) {
        const auto committed = CommittedKeys(connection, kind, plan.Added);
        TFbStatement insert(connection, InsertSql(kind));
        // Over a network every statement is a round trip: there rows go
        // BatchRows at a time in one block.
        // One block statement for each set of columns that run on, made
        // when first needed.
        std::map<uint32_t, std::unique_ptr<TFbStatement>> blocks;
        std::vector<size_t> pending;
        const auto value = [](const Row& row, int c) -> std::optional<int64_t> {
            if (c == Row::NumberColumn)
                return row.IsNull(c) ? std::nullopt : std::optional<int64_t>(row.Number);
            return row.Key;
        };
        const auto flush = [&] {
            if (pending.size() == BatchRows) {
                uint32_t runs = 0;
                for (int c = 0; c < kind.ColumnCount; ++c) {
                    if (!(RunColumns(kind) & (1u << c)))
                        continue;
                    const std::optional<int64_t> first = value(plan.Added[pending[0]], c);
                    bool run = first.has_value();
                    for (size_t k = 1; run && k < pending.size(); ++k)
                        run = value(plan.Added[pending[k]], c) == *first + int64_t(k);
                    if (run)
                        runs |= 1u << c;
                }
                std::unique_ptr<TFbStatement>& st = blocks[runs];
                if (!st)
                    st = std::make_unique<TFbStatement>(connection, InsertBlockSql(kind, runs));
                const uint32_t skip = BlockSkip(kind, runs);
                const int perRow = kind.ColumnCount - std::popcount(skip);
                int at = 0;
                for (int c = 0; c < kind.ColumnCount; ++c)
                    if (runs & (1u << c))
                        st->SetInt32(at++, int32_t(*value(plan.Added[pending[0]], c)));
                for (size_t k = 0; k < pending.size(); ++k)
                    bind(*st, plan.Added[pending[k]], plan.AddedComments[pending[k]],
                         {at + int(k) * perRow, skip});
                st->Execute();
            } else {
                for (size_t i : pending) {
                    bind(insert, plan.Added[i], plan.AddedComments[i], {});
                    insert.Execute();
                }
            }
            pending.clear();
        };
        for (size_t i = 0; i < plan.Added.size(); ++i) {
            const Row& row = plan.Added[i];
            ++heartbeat;
            if (stop.load())
                throw TFbError("the save was given up");
            if (const auto it = committed.find(KeyOf(row)); it != committed.end()) {
                // With this row's own key it is this program's: a save given
                // up while the server hung went through after all.
                if (it->second != row.Key)
                    out.Skipped.push_back(row.Key);
                continue;
            }
            if (batch && !FitsBlock(row, plan.AddedComments[i])) {
                bind(insert, row, plan.AddedComments[i], {});
                insert.Execute();
                continue;
            }
            pending.push_back(i);
            if (!batch || pending.size() == BatchRows)
                flush();
        }
        flush();
    }
}

bool IsLockConflict(const TFbError& e)
{
    return e.HasCode(isc_lock_conflict) || e.HasCode(isc_deadlock) ||
           e.HasCode(isc_update_conflict);
}

// The lock every save takes first, on the project's description row: saves of
// several programs follow one another, so each compares with what the one
// before it wrote. The transaction does not wait on locks (a row another
// program holds otherwise fails the save at once), so this lock is tried again
// in a new transaction until the other save has ended.
void TakeSaveLock(TFbConnection& connection, int32_t descKey, int waitMs,
                  std::atomic<uint64_t>& heartbeat)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        connection.EnsureTransaction();
        try {
            TFbStatement lock(connection, "SELECT DESC_TABLE_PK FROM DESC_TABLE WHERE "
                                          "DESC_TABLE_PK = ? WITH LOCK");
            lock.SetInt32(0, descKey);
            lock.Open();
            while (lock.Fetch()) {
            }
            return;
        } catch (const TFbError& e) {
            if (!IsLockConflict(e) || waited.elapsed() >= waitMs)
                throw;
        }
        connection.Rollback();
        ++heartbeat; // waiting for another program is not a hang
        std::this_thread::sleep_for(
            std::chrono::milliseconds(10 + QRandomGenerator::global()->bounded(40)));
    }
}

} // namespace

// Everything a save writes, and what it met; runs on any thread, through
// any attachment to the project.
struct TSaveJob
{
    int32_t DescKey = 0;
    std::optional<QByteArray> Description; // to write, when changed
    TTablePlan<TStressRow> Stress;
    TTablePlan<TVibrationRow> Vibration;
    TCommentConflictResolver Resolver;
    int LockWaitMs = TMainDataModule::SaveLockWaitMs;

    TDecisions StressDecisions, VibrationDecisions;
    TTableOutcome StressOut, VibrationOut;
    std::atomic<uint64_t> Heartbeat{0};
    // Set when the waiting side has given the save up: it must not commit
    // after the user was told it failed.
    std::atomic<bool> Abandoned{false};
    // Set when the save was cancelled on the server for making no progress.
    std::atomic<bool> Stalled{false};
    bool Batch = false; // rows in blocks: the save goes over a network

    TSaveJob(const TResultTable<TStressRow>& stress, const TResultTable<TVibrationRow>& vibration)
        : Stress(stress), Vibration(vibration)
    {
    }

    void Run(TFbConnection& connection)
    {
        // A comment another program changes between the user's choice and
        // the write is asked about again; after a few rounds this text wins.
        constexpr int Rounds = 3;
        try {
            for (int round = 1;; ++round) {
                StressOut = {};
                VibrationOut = {};
                connection.EnsureTransaction();
                AskAboutComments(connection, StressSql, TResultKind::TNZ, Stress, Resolver,
                                 StressDecisions);
                AskAboutComments(connection, VibrationSql, TResultKind::OSCI, Vibration, Resolver,
                                 VibrationDecisions);
                connection.Rollback(); // a fresh transaction for the lock's retries
                TakeSaveLock(connection, DescKey, LockWaitMs, Heartbeat);
                if (Description) {
                    TFbStatement st(connection,
                                    "UPDATE DESC_TABLE SET PROJ_DESC = ? WHERE DESC_TABLE_PK = ?");
                    if (Description->isEmpty())
                        st.SetNull(0);
                    else
                        st.SetBlob(0, *Description);
                    st.SetInt32(1, DescKey);
                    st.Execute();
                }
                WriteTable(connection, StressSql, Stress, StressDecisions, &BindStress, StressOut,
                           Heartbeat, Abandoned, Batch);
                WriteTable(connection, VibrationSql, Vibration, VibrationDecisions, &BindVibration,
                           VibrationOut, Heartbeat, Abandoned, Batch);
                if ((StressOut.Raced || VibrationOut.Raced) && round < Rounds) {
                    connection.Rollback();
                    continue;
                }
                if (Abandoned.load())
                    throw TFbError("the save was given up");
                // Saved means saved: make it survive a crash, not only a
                // clean close.
                connection.CommitRetaining();
                return;
            }
        } catch (...) {
            // Nothing of a failed save stays: every change is still pending
            // and can be saved again.
            try {
                if (connection.InTransaction())
                    connection.Rollback();
            } catch (const std::exception& e) {
                qCWarning(lcStore) << "Rolling back a failed save:" << e.what();
            }
            throw;
        }
    }
};

namespace {

// Draws count keys from a generator in one call; returns the first.
int32_t DrawKeys(TFbConnection& connection, const char* generator, int count)
{
    TFbStatement st(connection, QStringLiteral("SELECT GEN_ID(%1, %2) FROM RDB$DATABASE")
                                    .arg(QLatin1String(generator))
                                    .arg(count)
                                    .toUtf8());
    st.Open();
    if (!st.Fetch())
        throw TFbError(std::string("generator ") + generator + " gave no value");
    const int64_t last = st.Int64(0);
    st.CloseCursor();
    // Keys are INTEGER: a wrapped key could meet a row already saved.
    if (last - count + 1 < 1 || last > std::numeric_limits<int32_t>::max())
        throw TFbError(std::string("generator ") + generator + " is out of keys");
    return int32_t(last - count + 1);
}

// The schema of a project, in the order it is made.
const char* const SchemaStatements[] = {
    "CREATE TABLE DESC_TABLE(DESC_TABLE_PK INTEGER NOT NULL PRIMARY KEY,DEVICE_NAME "
    "CHAR(32),DEVICE_DATA_VERSION INTEGER,PROJ_DESC BLOB SUB_TYPE 0 SEGMENT SIZE 256);",
    "CREATE GENERATOR DESC_TABLE_GEN;",
    "CREATE TRIGGER CREATE_DESC_RECORD FOR DESC_TABLE ACTIVE BEFORE INSERT POSITION 0 AS BEGIN  "
    "if (NEW.DESC_TABLE_PK is null) then   NEW.DESC_TABLE_PK = gen_id(DESC_TABLE_GEN, 1); END;",
    nullptr, // the DESC_TABLE row, made from the device name and version
    "CREATE TABLE TNZ_RESULT_TABLE(TNZ_RESULT_TABLE_PK INTEGER NOT NULL PRIMARY KEY,MSR_DATE "
    "TIMESTAMP,MSR_TIME TIMESTAMP,MSR_NUMBER INTEGER,REINF_LENGTH INTEGER,REINF_DIAMETER "
    "INTEGER,PROJ_EFFORT INTEGER,MSR_EFFORT INTEGER,EFFORT_ERROR FLOAT,DELTA_LENGTH "
    "FLOAT,FREQUENCY FLOAT,NOISE INTEGER,COMMENT BLOB SUB_TYPE 0 SEGMENT SIZE 256);",
    "CREATE GENERATOR TNZ_RESULT_TABLE_GEN;",
    "CREATE TRIGGER CREATE_TNZ_RESULT_RECORD FOR TNZ_RESULT_TABLE ACTIVE BEFORE INSERT POSITION "
    "0 AS BEGIN  if (NEW.TNZ_RESULT_TABLE_PK is null) then   NEW.TNZ_RESULT_TABLE_PK = "
    "gen_id(TNZ_RESULT_TABLE_GEN, 1); END;",
    "CREATE TABLE OSCI_RESULT_TABLE(OSCI_RESULT_TABLE_PK INTEGER NOT NULL PRIMARY KEY,MSR_DATE "
    "TIMESTAMP,MSR_TIME TIMESTAMP,MSR_NUMBER INTEGER,MSR_MODE CHAR(64),FREQUENCY FLOAT,NOISE "
    "INTEGER,MSR_PARAM CHAR(64),COMMENT BLOB SUB_TYPE 0 SEGMENT SIZE 256);",
    "CREATE GENERATOR OSCI_RESULT_TABLE_GEN;",
    "CREATE TRIGGER CREATE_OSCI_RESULT_RECORD FOR OSCI_RESULT_TABLE ACTIVE BEFORE INSERT "
    "POSITION 0 AS BEGIN  if (NEW.OSCI_RESULT_TABLE_PK is null) then   NEW.OSCI_RESULT_TABLE_PK "
    "= gen_id(OSCI_RESULT_TABLE_GEN, 1); END;",
};

} // namespace

void WriteProjectSchema(TFbConnection& connection)
{
    connection.EnsureTransaction();
    for (const char* sql : SchemaStatements) {
        // Each statement is committed before the next one uses what it made.
        connection.ExecuteImmediate(
            sql ? QByteArray(sql)
                : QString("INSERT INTO DESC_TABLE (DEVICE_NAME, DEVICE_DATA_VERSION) VALUES "
                          "('%1',%2);")
                      .arg(Quoted(TMainDataModule::DeviceName))
                      .arg(TMainDataModule::DeviceDataVersion)
                      .toUtf8());
        connection.CommitRetaining();
    }
    connection.Commit();
}

QString CountedResults(int count, const char* one, const char* few, const char* many)
{
    const int tens = count % 100, units = count % 10;
    const char* word = (tens >= 11 && tens <= 14)   ? many
                       : units == 1                 ? one
                       : (units >= 2 && units <= 4) ? few
                                                    : many;
    return QStringLiteral("%1 %2").arg(count).arg(QString::fromUtf8(word));
}

QString TSaveReport::Text() const
{
    QStringList lines;
    if (const int skipped = TNZSkipped + OSCISkipped; skipped > 0)
        lines << QStringLiteral("%1 уже сохранил другой пользователь: повторно они не "
                                "добавлены и появятся после «Обновить».")
                     .arg(CountedResults(skipped, "новый результат", "новых результата",
                                         "новых результатов"));
    if (DeletedByOthers > 0)
        lines << QStringLiteral("%1 из удалённых уже удалил другой пользователь.")
                     .arg(
                         CountedResults(DeletedByOthers, "результат", "результата", "результатов"));
    if (CommentsDropped > 0)
        lines << QStringLiteral("Комментарии не сохранены к %1: их удалил другой пользователь.")
                     .arg(CountedResults(CommentsDropped, "результату", "результатам",
                                         "результатам"));
    if (CommentsKept > 0)
        lines << QStringLiteral("Ваш текст записан поверх текста другого пользователя: %1.")
                     .arg(CountedResults(CommentsKept, "комментарий", "комментария",
                                         "комментариев"));
    if (CommentsTaken > 0)
        lines << QStringLiteral("Принят текст другого пользователя: %1.")
                     .arg(CountedResults(CommentsTaken, "комментарий", "комментария",
                                         "комментариев"));
    return lines.join('\n');
}

QString TRefreshReport::Text() const
{
    QStringList lines;
    const int tnz = TNZAfter - TNZBefore, osci = OSCIAfter - OSCIBefore;
    if (tnz == 0 && osci == 0)
        lines << QStringLiteral("Результатов столько же, сколько было.");
    else
        lines << QStringLiteral("Результатов ТНЗ: %1 (было %2), ОСЦИ: %3 (было %4).")
                     .arg(TNZAfter)
                     .arg(TNZBefore)
                     .arg(OSCIAfter)
                     .arg(OSCIBefore);
    if (AddedSavedByOthers > 0)
        lines << QStringLiteral("%1 из ваших новых уже сохранил другой пользователь: они "
                                "показаны как его.")
                     .arg(CountedResults(AddedSavedByOthers, "результат", "результата",
                                         "результатов"));
    if (DeletedByOthers > 0)
        lines << QStringLiteral("%1 из удалённых вами уже удалил другой пользователь.")
                     .arg(
                         CountedResults(DeletedByOthers, "результат", "результата", "результатов"));
    if (CommentsDropped > 0)
        lines << QStringLiteral("Ваши комментарии к %1 отброшены: их удалил другой "
                                "пользователь.")
                     .arg(CountedResults(CommentsDropped, "результату", "результатам",
                                         "результатам"));
    if (UndoReset)
        lines << QStringLiteral("Ваши несохранённые изменения сохранены в окне, но отменить их "
                                "по шагам уже нельзя («Отменить изменения» отменяет все).");
    return lines.join('\n');
}

// Reads the result rows of a project on its own thread, through its own
// attachment; the data module takes them over when they are in.
namespace {

// What the project's description row holds for the store.
struct TProjectHead
{
    QByteArray Description;
    int32_t Key = 0;
};

// Reads the description row; the refusal when the project is not one of this
// meter. Throws TFbError.
std::optional<TProjectError> ReadProjectHead(TFbConnection& connection, TProjectHead& head,
                                             bool onServer)
{
    TFbStatement desc(connection, "SELECT DEVICE_NAME, DEVICE_DATA_VERSION, PROJ_DESC, "
                                  "DESC_TABLE_PK FROM DESC_TABLE ORDER BY DESC_TABLE_PK");
    desc.Open();
    const bool empty = !desc.Fetch();
    const QByteArray name = empty || desc.IsNull(0) ? QByteArray() : desc.Text(0);
    const int32_t version = empty || desc.IsNull(1) ? 0 : desc.Int32(1);
    if (!empty) {
        head.Description = desc.IsNull(2) ? QByteArray() : connection.ReadBlob(desc.BlobId(2));
        head.Key = desc.Int32(3);
    }
    desc.CloseCursor();
    if (name != TMainDataModule::DeviceName || version != TMainDataModule::DeviceDataVersion)
        return TProjectError{
            TProjectFault::OtherDatabase,
            empty ? (onServer ? QStringLiteral("В базе данных на сервере нет описания проекта.")
                              : QStringLiteral("В файле нет описания проекта."))
                  : (onServer ? QStringLiteral("База данных на сервере не является проектом "
                                               "ТНЗ-ОСЦИ-2.4 (прибор «%1», версия данных %2).")
                              : QStringLiteral("Файл не является проектом ТНЗ-ОСЦИ-2.4 "
                                               "(прибор «%1», версия данных %2)."))
                        .arg(FromWin1251(name))
                        .arg(version)};
    return std::nullopt;
}

} // namespace

struct TResultLoader
{
    QString Path;
    QByteArray Password;
    std::optional<TServerProject> Server; // set for a project on a server
    // The description row comes with the rows (a project on a server: a slow
    // server holds up this thread, not the window's).
    bool ReadsHead = false;
    TProjectHead Head;
    std::optional<TProjectError> Refused; // the head says it is no project of ours
    TLoadedRows Rows;
    std::atomic<bool> Cancel{false};
    std::atomic<int> Percent{0};
    bool Ok = false;
    std::thread Thread;

    void Run(const std::function<void(int)>& progress, const std::function<void()>& done)
    {
        try {
            TFbConnection connection;
            if (Server)
                AttachServerProject(connection, *Server);
            else
                connection.Attach(Path, "SYSDBA", Password, "WIN1251");
            if (ReadsHead)
                Refused = ReadProjectHead(connection, Head, Server.has_value());
            const bool finished = !Refused && LoadRows(connection, Rows, [&](int percent) {
                if (percent != Percent.exchange(percent))
                    progress(percent);
                return !Cancel.load();
            });
            connection.Detach();
            Ok = finished && !Cancel.load();
        } catch (const std::exception& e) {
            qCWarning(lcStore) << "Reading the results of" << Path << "failed:" << e.what();
            Ok = false;
        }
        done();
    }
};

struct TMainDataModule::Impl
{
    TFbConnection dbMain;
    std::optional<TServerProject> Server; // where the open project is, when on a server
    std::unique_ptr<TResultLoader> Loader;
    uint64_t LoadSerial = 0;
    std::optional<TProjectError> LoadFailure; // why the last load ended without rows
    bool Open = false;                        // the rows are in
    TResultTable<TStressRow> Stress;
    TResultTable<TVibrationRow> Vibration;
    int32_t DescKey = 0;
    TKeyRange LastStress, LastVibration; // the last reading's rows
    QByteArray Description;              // as shown
    QByteArray SavedDescription;         // as the file holds it
    QUndoStack* Undo = nullptr;
    // Pending changes kept over rows read again: the stack no longer holds
    // them as steps.
    bool UndoReset = false;
    bool Quiet = false; // the stack's clean state is being set in steps
    TCommentConflictResolver Resolver;
    TSaveReport LastSave;
    TSaveWaiter Waiter;
    int LockWaitMs = TMainDataModule::SaveLockWaitMs;
    int SaveStallMs = TMainDataModule::DefaultSaveStallMs;
    // The attachment saves on a server go through; attached at the first save
    // and again after one failed.
    std::unique_ptr<TFbConnection> SaveConnection;
    uint16_t EffortUnit = 0;
    double EffortTolerance = TMainDataModule::DefaultEffortTolerance;
    QString DecimalSeparator = RegionalDecimalSeparator();
    // The state last told by the change signals.
    bool ToldOpen = false;
    bool ToldModified = false;
    int ToldTNZRows = 0;
    int ToldOSCIRows = 0;

    void CloseConnection()
    {
        try {
            if (SaveConnection)
                SaveConnection->Detach();
        } catch (const TFbError&) {
        }
        SaveConnection.reset();
        try {
            dbMain.Detach();
        } catch (const TFbError&) {
            // The attachment is gone either way; saved changes were committed
            // when they were saved.
        }
    }
};

template <> TResultTable<TStressRow>& TMainDataModule::Table<TStressRow>()
{
    return d->Stress;
}
template <> TResultTable<TVibrationRow>& TMainDataModule::Table<TVibrationRow>()
{
    return d->Vibration;
}

// ---------------------------------------------------------------- steps

// Text typed into one comment or into the description. Characters typed one
// after another into the same text make one step.
class TCommentCommand : public QUndoCommand
{
public:
    static constexpr int Id = 0x434d;

    // No kind: the description.
    TCommentCommand(TMainDataModule& store, std::optional<TResultKind> kind, int row,
                    QByteArray before, QByteArray after)
        : FStore(store), FKind(kind), FBefore(std::move(before)), FAfter(std::move(after))
    {
        setText(kind ? QStringLiteral("ввод комментария") : QStringLiteral("ввод описания"));
        if (kind == TResultKind::TNZ) {
            FRow = TRowId::Of(store.d->Stress.At(row));
            FPendingBefore = store.d->Stress.At(row).Pending;
        } else if (kind == TResultKind::OSCI) {
            FRow = TRowId::Of(store.d->Vibration.At(row));
            FPendingBefore = store.d->Vibration.At(row).Pending;
        }
    }

    int id() const override { return Id; }
    bool mergeWith(const QUndoCommand* other) override
    {
        const auto* next = static_cast<const TCommentCommand*>(other);
        if (FClosed || next->FKind != FKind || next->FRow.Key != FRow.Key)
            return false;
        FAfter = next->FAfter;
        // Typed back to the text it had (a character typed and erased): no
        // step at all, the row as it was, and the project not modified for it.
        if (FAfter == FBefore) {
            undo();
            setObsolete(true);
        }
        return true;
    }
    void redo() override { Apply(FAfter, std::nullopt); }
    void undo() override { Apply(FBefore, FPendingBefore); }
    // What is typed next is a step of its own.
    void Close() { FClosed = true; }

private:
    void Apply(const QByteArray& text, std::optional<uint8_t> pending)
    {
        if (!FKind) {
            FStore.ApplyDescription(text);
            return;
        }
        const int row = *FKind == TResultKind::TNZ ? FStore.d->Stress.IndexOf(FRow)
                                                   : FStore.d->Vibration.IndexOf(FRow);
        if (row >= 0)
            FStore.ApplyComment(*FKind, row, text, pending);
    }

    TMainDataModule& FStore;
    std::optional<TResultKind> FKind;
    TRowId FRow;
    uint8_t FPendingBefore = rpNone;
    QByteArray FBefore, FAfter;
    bool FClosed = false;
};

// Deleting rows: the selected ones, or every row of a kind.
template <typename Row> class TDeleteRowsCommand : public QUndoCommand
{
public:
    TDeleteRowsCommand(TMainDataModule& store, TResultKind kind, std::vector<int> places, bool all)
        : FStore(store), FKind(kind), FPlaces(std::move(places))
    {
        if (all)
            setText(QStringLiteral("удаление всех записей"));
        else if (FPlaces.size() == 1)
            setText(QStringLiteral("удаление результата"));
        else
            setText(QStringLiteral("удаление ") + CountedResults(int(FPlaces.size()), "результата",
                                                                 "результатов", "результатов"));
    }
    // The stack calls undo with the rows just as this step's redo left them
    // and redo just as they were before it: the places stay right.
    void redo() override { FTaken = FStore.TakeRows<Row>(FKind, FPlaces); }
    void undo() override
    {
        FStore.PutBack<Row>(FKind, std::move(FTaken), &FPlaces);
        FTaken.clear();
    }

private:
    TMainDataModule& FStore;
    TResultKind FKind;
    std::vector<int> FPlaces; // ascending
    std::vector<Row> FTaken;  // while done
};

// A reading's new rows.
template <typename Row> class TImportCommand : public QUndoCommand
{
public:
    TImportCommand(TMainDataModule& store, TResultKind kind, std::vector<Row> rows,
                   QUndoCommand* parent)
        : QUndoCommand(parent), FStore(store), FKind(kind), FRows(std::move(rows))
    {
    }
    void redo() override
    {
        FKeys.clear();
        FKeys.reserve(FRows.size());
        for (const Row& row : FRows)
            FKeys.insert(row.Key);
        FStore.PutBack<Row>(FKind, std::move(FRows));
        FRows.clear();
    }
    void undo() override
    {
        emit FStore.RowsAboutToBeReset(FKind);
        FRows = FStore.Table<Row>().TakeAdded(FKeys);
        emit FStore.RowsReset(FKind);
        FStore.NotifyStateChanges();
    }

private:
    TMainDataModule& FStore;
    TResultKind FKind;
    std::vector<Row> FRows; // while undone
    std::unordered_set<int32_t> FKeys;
};

template <typename Row>
std::vector<Row> TMainDataModule::TakeRows(TResultKind kind, const std::vector<int>& places)
{
    TResultTable<Row>& table = Table<Row>();
    std::vector<Row> taken;
    if (places.size() == 1) {
        emit RowAboutToBeRemoved(kind, places.front());
        taken = table.Remove(places);
        emit RowRemoved(kind, places.front());
    } else {
        emit RowsAboutToBeReset(kind);
        taken = table.Remove(places);
        emit RowsReset(kind);
    }
    NotifyStateChanges();
    return taken;
}

template <typename Row>
void TMainDataModule::PutBack(TResultKind kind, std::vector<Row> rows,
                              const std::vector<int>* places)
{
    TResultTable<Row>& table = Table<Row>();
    const bool added = !rows.empty() && (rows.front().Pending & rpAdded) &&
                       std::all_of(rows.begin(), rows.end(),
                                   [](const Row& r) { return (r.Pending & rpAdded) != 0; });
    const auto put = [&] {
        if (places)
            table.RestoreAt(*places, std::move(rows));
        else if (added)
            table.Insert(std::move(rows));
        else
            table.Restore(std::move(rows));
    };
    if (rows.size() == 1) {
        const int place = places ? places->front() : table.PlaceFor(rows.front());
        emit RowAboutToBeInserted(kind, place);
        put();
        emit RowInserted(kind, place);
    } else {
        emit RowsAboutToBeReset(kind);
        put();
        emit RowsReset(kind);
    }
    NotifyStateChanges();
}

void TMainDataModule::ApplyComment(TResultKind kind, int row, const QByteArray& text,
                                   std::optional<uint8_t> pending)
{
    if (kind == TResultKind::TNZ) {
        if (pending)
            d->Stress.RestoreComment(row, text, *pending);
        else
            d->Stress.SetComment(row, text);
    } else {
        if (pending)
            d->Vibration.RestoreComment(row, text, *pending);
        else
            d->Vibration.SetComment(row, text);
    }
    emit CommentChanged(kind, row);
    NotifyStateChanges();
}

void TMainDataModule::ApplyDescription(const QByteArray& text)
{
    d->Description = text;
    emit DescriptionChanged();
    NotifyStateChanges();
}

// ---------------------------------------------------------------- the project

TMainDataModule::TMainDataModule(QObject* parent) : QObject(parent), d(std::make_unique<Impl>())
{
    setObjectName("MainDataModule");
    EnsureFirebirdLockDirectory();
    d->Undo = new QUndoStack(this);
    d->Undo->setObjectName(QStringLiteral("UndoStack"));
    connect(d->Undo, &QUndoStack::cleanChanged, this, [this] {
        if (!d->Quiet)
            NotifyStateChanges();
    });
}

void TMainDataModule::NotifyStateChanges()
{
    const bool open = IsDatabaseOpen();
    const bool modified = IsModified();
    const int tnzRows = d->Stress.Count();
    const int osciRows = d->Vibration.Count();
    const bool rowsChanged = tnzRows != d->ToldTNZRows || osciRows != d->ToldOSCIRows;
    d->ToldTNZRows = tnzRows;
    d->ToldOSCIRows = osciRows;
    if (open != d->ToldOpen) {
        d->ToldOpen = open;
        emit DatabaseOpenChanged(open);
    }
    if (modified != d->ToldModified) {
        d->ToldModified = modified;
        emit ModifiedChanged(modified);
    }
    if (rowsChanged)
        emit RowCountChanged();
}

TMainDataModule::~TMainDataModule()
{
    // The steps refer to this object: they go first.
    d->Undo->clear();
    CloseDatabase();
}

bool TMainDataModule::CreateDatabase(const QString& path, TProjectError* error)
{
    qCInfo(lcStore) << "Creating project" << path;
    auto fail = [error, &path](TProjectError reason) {
        qCWarning(lcStore).noquote() << "Project" << path << "not created:" << reason.Reason;
        if (error)
            *error = std::move(reason);
        return false;
    };
    if (d->dbMain.Connected())
        return fail({TProjectFault::Other, QStringLiteral("Сначала закройте открытый проект.")});
    // Windows-1251 is the default character set so that the CHAR columns
    // keep Cyrillic texts (an ASCII column refuses bytes above 127).
    const QString params = "USER 'SYSDBA' PASSWORD '" + Quoted(DatabasePassword) +
                           "'\r\nPAGE_SIZE = 4096\r\nDEFAULT CHARACTER SET WIN1251\r\n";
    const QString statement = "CREATE DATABASE '" + Quoted(path) + "' " + params;
    try {
        d->dbMain.CreateDatabase(statement.toUtf8());
    } catch (const TFbError& e) {
        return fail(ProjectErrorOf(e, true));
    }
    try {
        WriteProjectSchema(d->dbMain);
    } catch (const TFbError& e) {
        d->CloseConnection();
        return fail(ProjectErrorOf(e, true));
    }
    try {
        d->dbMain.Detach();
    } catch (const TFbError& e) {
        return fail(ProjectErrorOf(e, true));
    }
    return true;
}

namespace {

// The reason of an error that ended an open: the engine's, or the text of any
// other error.
TProjectError ReasonOf(const std::exception& e)
{
    if (const auto* engine = dynamic_cast<const TFbError*>(&e))
        return ProjectErrorOf(*engine);
    return {TProjectFault::Other, QString::fromUtf8(e.what())};
}

} // namespace

bool TMainDataModule::OpenFailed(TProjectError reason, TProjectError* error)
{
    qCWarning(lcStore).noquote() << "Project not opened:" << reason.Reason;
    CloseDatabase(); // whatever the open left attached
    if (error)
        *error = std::move(reason);
    return false;
}

bool TMainDataModule::AttachAndCheck(const QString& path, TProjectError* error)
{
    if (d->dbMain.Connected() || d->Loader) {
        if (error)
            *error = {TProjectFault::Other, QStringLiteral("Сначала закройте открытый проект.")};
        return false;
    }
    auto fail = [this, error](TProjectError reason) {
        return OpenFailed(std::move(reason), error);
    };
    qCInfo(lcStore) << "Opening project" << path;
    // An old or foreign file is refused before the engine writes to it.
    if (std::optional<TProjectError> refused = CheckFileHeader(path))
        return fail(*refused);
    try {
        d->dbMain.Attach(path, "SYSDBA", DatabasePassword.toUtf8(), "WIN1251");
        if (std::optional<TProjectError> refused = CheckProjectSchema(d->dbMain))
            return fail(*refused);
        if (DatabaseReadOnly(d->dbMain))
            return fail({TProjectFault::ReadOnly,
                         QStringLiteral("База данных помечена «только для чтения»; снять пометку: "
                                        "gfix -mode read_write файл.fdb")});
    } catch (const std::exception& e) {
        return fail(ReasonOf(e));
    }
    return ReadDescription(error);
}

bool TMainDataModule::ReadDescription(TProjectError* error)
{
    try {
        TProjectHead head;
        if (std::optional<TProjectError> refused =
                ReadProjectHead(d->dbMain, head, d->Server.has_value()))
            return OpenFailed(*refused, error);
        d->Description = d->SavedDescription = head.Description;
        d->DescKey = head.Key;
        return true;
    } catch (const std::exception& e) {
        return OpenFailed(ReasonOf(e), error);
    }
}

// The rows read from the file become the project's; it counts as open now.
void TMainDataModule::TakeLoadedRows(TLoadedRows& rows)
{
    emit RowsAboutToBeReset(TResultKind::TNZ);
    d->Stress.Reset(std::move(rows.Stress), std::move(rows.StressComments));
    emit RowsReset(TResultKind::TNZ);
    emit RowsAboutToBeReset(TResultKind::OSCI);
    d->Vibration.Reset(std::move(rows.Vibration), std::move(rows.VibrationComments));
    emit RowsReset(TResultKind::OSCI);
    d->Open = true;
    emit DescriptionChanged();
}

bool TMainDataModule::OpenDatabase(const QString& path, TProjectError* error)
{
    if (!AttachAndCheck(path, error))
        return false;
    try {
        TLoadedRows rows;
        LoadRows(d->dbMain, rows, {});
        TakeLoadedRows(rows);
        NotifyStateChanges();
        return true;
    } catch (const std::exception& e) {
        return OpenFailed(ReasonOf(e), error);
    }
}

bool TMainDataModule::BeginOpenDatabase(const QString& path, TProjectError* error)
{
    if (!AttachAndCheck(path, error))
        return false;
    StartLoader(path, false);
    return true;
}

bool TMainDataModule::AdoptServerConnection(std::unique_ptr<TFbConnection> checked,
                                            const TServerProject& server, TProjectError* error)
{
    if (d->dbMain.Connected() || d->Loader) {
        if (error)
            *error = {TProjectFault::Other, QStringLiteral("Сначала закройте открытый проект.")};
        return false;
    }
    qCInfo(lcStore) << "Opening project" << server.Address();
    try {
        d->dbMain.Adopt(*checked);
    } catch (const TFbError& e) {
        return OpenFailed(ServerErrorOf(e, server), error);
    }
    d->Server = server;
    return true;
}

bool TMainDataModule::BeginOpenOnServer(std::unique_ptr<TFbConnection> checked,
                                        const TServerProject& server, TProjectError* error)
{
    // Nothing goes to the server on this thread: the description comes with
    // the rows.
    if (!AdoptServerConnection(std::move(checked), server, error))
        return false;
    StartLoader(server.Address(), true);
    return true;
}

bool TMainDataModule::OpenOnServer(const TServerProject& server, TProjectError* error)
{
    if (d->dbMain.Connected() || d->Loader) {
        if (error)
            *error = {TProjectFault::Other, QStringLiteral("Сначала закройте открытый проект.")};
        return false;
    }
    std::unique_ptr<TFbConnection> checked = ConnectServerProject(server, error);
    if (!checked || !AdoptServerConnection(std::move(checked), server, error) ||
        !ReadDescription(error))
        return false;
    try {
        TLoadedRows rows;
        LoadRows(d->dbMain, rows, {});
        TakeLoadedRows(rows);
        NotifyStateChanges();
        return true;
    } catch (const std::exception& e) {
        return OpenFailed(ReasonOf(e), error);
    }
}

std::optional<TServerProject> TMainDataModule::ServerProject() const
{
    return d->Server;
}

void TMainDataModule::StartLoader(const QString& path, bool readHead)
{
    auto loader = std::make_unique<TResultLoader>();
    loader->Path = path;
    loader->Password = DatabasePassword.toUtf8();
    loader->Server = d->Server;
    loader->ReadsHead = readHead;
    d->LoadFailure.reset();
    const uint64_t serial = ++d->LoadSerial;
    TResultLoader* raw = loader.get();
    d->Loader = std::move(loader);
    // Calls queued to this object are dropped if it goes first; it waits for
    // the worker before it goes.
    raw->Thread = std::thread([this, raw, serial] {
        raw->Run(
            [this, serial](int percent) {
                QMetaObject::invokeMethod(
                    this,
                    [this, serial, percent] {
                        if (serial == d->LoadSerial && d->Loader)
                            emit LoadingProgress(percent);
                    },
                    Qt::QueuedConnection);
            },
            [this, serial] {
                QMetaObject::invokeMethod(
                    this, [this, serial] { FinishLoading(serial); }, Qt::QueuedConnection);
            });
    });
    emit LoadingStarted();
}

void TMainDataModule::FinishLoading(uint64_t load)
{
    // A load cancelled meanwhile has been dealt with already.
    if (load != d->LoadSerial || !d->Loader)
        return;
    std::unique_ptr<TResultLoader> loader = std::move(d->Loader);
    loader->Thread.join();
    const bool ok = loader->Ok;
    if (ok) {
        if (loader->ReadsHead) {
            d->Description = d->SavedDescription = loader->Head.Description;
            d->DescKey = loader->Head.Key;
        }
        TakeLoadedRows(loader->Rows);
        qCInfo(lcStore) << "Project loaded:" << d->Stress.Count() << "stress and"
                        << d->Vibration.Count() << "vibration results";
    } else {
        if (loader->Refused)
            qCWarning(lcStore).noquote() << "Project not opened:" << loader->Refused->Reason;
        CloseDatabase();
        d->LoadFailure = loader->Refused;
    }
    NotifyStateChanges();
    emit LoadingFinished(ok);
}

std::optional<TProjectError> TMainDataModule::LoadFailure() const
{
    return d->LoadFailure;
}

bool TMainDataModule::IsLoading() const
{
    return d->Loader != nullptr;
}

void TMainDataModule::CancelLoading()
{
    if (!d->Loader)
        return;
    std::unique_ptr<TResultLoader> loader = std::move(d->Loader);
    ++d->LoadSerial; // its finishing call, if already queued, does nothing
    loader->Cancel = true;
    loader->Thread.join();
    emit LoadingCancelled();
}

void TMainDataModule::CloseDatabase()
{
    CancelLoading();
    d->Undo->clear();
    d->Undo->setClean();
    d->UndoReset = false;
    d->Open = false;
    emit RowsAboutToBeReset(TResultKind::TNZ);
    d->Stress.Clear();
    emit RowsReset(TResultKind::TNZ);
    emit RowsAboutToBeReset(TResultKind::OSCI);
    d->Vibration.Clear();
    emit RowsReset(TResultKind::OSCI);
    d->Description.clear();
    d->SavedDescription.clear();
    d->DescKey = 0;
    d->LastStress = d->LastVibration = {};
    emit DescriptionChanged();
    d->CloseConnection();
    d->Server.reset();
    NotifyStateChanges();
}

void TMainDataModule::ExecSQL(const QString& sql)
{
    d->dbMain.EnsureTransaction();
    d->dbMain.ExecuteImmediate(sql.toUtf8());
    d->dbMain.CommitRetaining();
}

bool TMainDataModule::IsDatabaseOpen() const
{
    return d->Open;
}

// ---------------------------------------------------------------- changes

QUndoStack* TMainDataModule::UndoStack() const
{
    return d->Undo;
}

bool TMainDataModule::IsModified() const
{
    return d->Open && !d->Undo->isClean();
}

void TMainDataModule::EndTyping()
{
    const int top = d->Undo->index() - 1;
    if (top < 0)
        return;
    const QUndoCommand* command = d->Undo->command(top);
    if (command && command->id() == TCommentCommand::Id)
        static_cast<TCommentCommand*>(const_cast<QUndoCommand*>(command))->Close();
}

template <typename Row>
void TMainDataModule::DropRows(TResultKind kind, const std::vector<int32_t>& keys)
{
    if (keys.empty())
        return;
    emit RowsAboutToBeReset(kind);
    Table<Row>().Drop(std::unordered_set<int32_t>(keys.begin(), keys.end()));
    emit RowsReset(kind);
}

TSaveReport TMainDataModule::SaveChanges()
{
    d->LastSave = {};
    if (!d->Open)
        return {};
    qCDebug(lcStore) << "Saving changes";
    auto job = std::make_shared<TSaveJob>(d->Stress, d->Vibration);
    job->DescKey = d->DescKey;
    if (d->Description != d->SavedDescription)
        job->Description = d->Description;
    job->Resolver = d->Resolver;
    job->LockWaitMs = d->LockWaitMs;
    if (d->Server) {
        job->Batch = true;
        RunOnServer(job);
    } else
        job->Run(d->dbMain);

    TSaveReport report;
    // The file holds the other program's text now; the row shows it, saved.
    const auto takeTheirs = [this, &report](TResultKind kind, const TDecisions& decisions) {
        for (const auto& [key, decision] : decisions) {
            if (decision.Choice == TConflictChoice::KeepMine) {
                ++report.CommentsKept;
                continue;
            }
            ++report.CommentsTaken;
            const int row =
                kind == TResultKind::TNZ ? d->Stress.IndexOfKey(key) : d->Vibration.IndexOfKey(key);
            if (row >= 0)
                ApplyComment(kind, row, decision.Theirs, uint8_t(rpNone));
        }
    };
    takeTheirs(TResultKind::TNZ, job->StressDecisions);
    takeTheirs(TResultKind::OSCI, job->VibrationDecisions);
    TTableOutcome& stress = job->StressOut;
    TTableOutcome& vibration = job->VibrationOut;
    report.TNZSkipped = int(stress.Skipped.size());
    report.OSCISkipped = int(vibration.Skipped.size());
    report.DeletedByOthers = stress.DeletedByOthers + vibration.DeletedByOthers;
    report.CommentsDropped = int(stress.Gone.size() + vibration.Gone.size());
    // What another program saved first or deleted is not this one's to show
    // as its own: «Обновить» brings in the other program's rows.
    std::vector<int32_t> dropStress = std::move(stress.Skipped);
    dropStress.insert(dropStress.end(), stress.Gone.begin(), stress.Gone.end());
    std::vector<int32_t> dropVibration = std::move(vibration.Skipped);
    dropVibration.insert(dropVibration.end(), vibration.Gone.begin(), vibration.Gone.end());
    DropRows<TStressRow>(TResultKind::TNZ, dropStress);
    DropRows<TVibrationRow>(TResultKind::OSCI, dropVibration);
    d->SavedDescription = d->Description;
    d->Stress.MarkSaved();
    d->Vibration.MarkSaved();
    d->UndoReset = false;
    d->Undo->clear();
    d->Undo->setClean(); // also after a refresh left no steps
    NotifyStateChanges();
    if (!report.IsEmpty())
        qCInfo(lcStore).noquote() << "Saved with others' changes met:" << report.Text();
    d->LastSave = report;
    return report;
}

// A save on a server runs on a thread of its own through an attachment of its
// own, which the save may give up when the server stops answering: the
// window goes on meanwhile (the waiter) and the save ends with an error after
// SaveStallMs without progress.
void TMainDataModule::RunOnServer(const std::shared_ptr<TSaveJob>& job)
{
    struct TRun
    {
        std::shared_ptr<TSaveJob> Job;
        std::unique_ptr<TFbConnection> Connection;
        TServerProject Server;
        std::exception_ptr Failure;
        std::atomic<bool> Done{false};
        std::atomic<bool> Attaching{false};
        // The window's side cancels calls through the attachment while the
        // save's thread may be giving it up.
        std::mutex Lock;
        void Cancel(int how)
        {
            std::lock_guard<std::mutex> hold(Lock);
            if (Done.load() || Attaching.load())
                return;
            if (Firebird::IAttachment* att = Connection->Attachment()) {
                fb::TStatus st;
                att->cancelOperation(st.get(), how);
            }
        }
    };
    auto run = std::make_shared<TRun>();
    run->Job = job;
    run->Connection = std::move(d->SaveConnection);
    if (!run->Connection)
        run->Connection = std::make_unique<TFbConnection>();
    run->Server = *d->Server;
    // Detached: a thread stuck in a call to a dead server is left behind with
    // what it holds; everything it touches is its own.
    std::thread([run] {
        try {
            // The attachment of the last save may have died with a server
            // restarted since: the save (rolled back) goes again once through
            // a new one.
            for (bool reused = run->Connection->Connected();; reused = false) {
                if (!run->Connection->Connected()) {
                    run->Attaching = true;
                    AttachServerProject(*run->Connection, run->Server);
                    run->Attaching = false;
                }
                try {
                    run->Job->Run(*run->Connection);
                    break;
                } catch (const TFbError& e) {
                    if (!reused || !e.IsConnectionLost() || run->Job->Stalled.load())
                        throw;
                    qCInfo(lcStore) << "Saving through a new attachment after:" << e.what();
                    std::lock_guard<std::mutex> hold(run->Lock);
                    run->Connection->Abandon();
                }
            }
        } catch (...) {
            run->Failure = std::current_exception();
            // A connection that failed is not trusted for the next save; a
            // new one is attached then.
            std::lock_guard<std::mutex> hold(run->Lock);
            run->Connection->Abandon();
        }
        std::lock_guard<std::mutex> hold(run->Lock);
        run->Done = true;
    }).detach();

    QElapsedTimer stalled;
    stalled.start();
    uint64_t lastBeat = 0;
    bool cancelled = false;
    QElapsedTimer sinceCancel;
    bool gaveUp = false;
    const auto finished = [&]() -> bool {
        if (run->Done.load())
            return true;
        const uint64_t beat = job->Heartbeat.load();
        if (beat != lastBeat) {
            lastBeat = beat;
            stalled.restart();
        }
        if (!cancelled && stalled.elapsed() >= d->SaveStallMs) {
            cancelled = true;
            job->Stalled = true;
            sinceCancel.start();
            // Asks the server to end the call under way; the save's thread
            // then rolls back and ends with an error.
            run->Cancel(fb_cancel_raise);
        }
        if (cancelled && sinceCancel.elapsed() >= CancelGraceMs) {
            // The server did not end the call: the client closes its side of
            // the connection, the server rolls the save back when it sees
            // that, and the save's lock is free for the next save.
            job->Abandoned = true;
            run->Cancel(fb_cancel_abort);
            gaveUp = true;
            return true;
        }
        return false;
    };
    const auto progress =
        [job,
         total = uint64_t(job->Stress.Added.size() + job->Vibration.Added.size() +
                          job->Stress.Comments.size() + job->Vibration.Comments.size() +
                          job->Stress.Deleted.size() + job->Vibration.Deleted.size())]() -> int {
        return total == 0 ? 0 : int(std::min<uint64_t>(100, job->Heartbeat.load() * 100 / total));
    };
    if (d->Waiter)
        d->Waiter(finished, progress);
    while (!finished())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (gaveUp) {
        job->Abandoned = true;
        qCWarning(lcStore) << "A save on the server did not end; its attachment is given up";
        throw TFbError("the server did not answer during the save", {isc_net_read_err});
    }
    if (run->Failure) {
        std::rethrow_exception(run->Failure);
    }
    d->SaveConnection = std::move(run->Connection);
}

const TSaveReport& TMainDataModule::LastSaveReport() const
{
    return d->LastSave;
}

void TMainDataModule::SetCommentConflictResolver(TCommentConflictResolver resolver)
{
    d->Resolver = std::move(resolver);
}

void TMainDataModule::SetSaveWaiter(TSaveWaiter waiter)
{
    d->Waiter = std::move(waiter);
}

void TMainDataModule::SetSaveLimits(int lockWaitMs, int stallMs)
{
    d->LockWaitMs = lockWaitMs;
    d->SaveStallMs = stallMs;
}

void TMainDataModule::ReloadRows(TRefreshReport* report)
{
    TLoadedRows rows;
    LoadRows(d->dbMain, rows, {});
    QByteArray description;
    {
        TFbStatement desc(d->dbMain, "SELECT PROJ_DESC FROM DESC_TABLE WHERE DESC_TABLE_PK = ?");
        desc.SetInt32(0, d->DescKey);
        desc.Open();
        if (desc.Fetch()) {
            if (!desc.IsNull(0))
                description = d->dbMain.ReadBlob(desc.BlobId(0));
            desc.CloseCursor();
        }
    }
    const bool keep = report != nullptr;
    TRefreshReport counts;
    counts.TNZBefore = d->Stress.Count();
    counts.OSCIBefore = d->Vibration.Count();
    const auto add = [&counts](const auto& rebased) {
        counts.AddedSavedByOthers += rebased.AddedSavedByOthers;
        counts.DeletedByOthers += rebased.DeletedByOthers;
        counts.CommentsDropped += rebased.CommentsDropped;
    };
    emit RowsAboutToBeReset(TResultKind::TNZ);
    if (keep)
        add(d->Stress.Rebase(std::move(rows.Stress), std::move(rows.StressComments)));
    else
        d->Stress.Reset(std::move(rows.Stress), std::move(rows.StressComments));
    emit RowsReset(TResultKind::TNZ);
    emit RowsAboutToBeReset(TResultKind::OSCI);
    if (keep)
        add(d->Vibration.Rebase(std::move(rows.Vibration), std::move(rows.VibrationComments)));
    else
        d->Vibration.Reset(std::move(rows.Vibration), std::move(rows.VibrationComments));
    emit RowsReset(TResultKind::OSCI);
    const bool ownDescription = keep && d->Description != d->SavedDescription;
    d->SavedDescription = description;
    if (!ownDescription)
        d->Description = description;
    emit DescriptionChanged();
    const bool pending = d->Description != d->SavedDescription || d->Stress.HasAdded() ||
                         d->Vibration.HasAdded() || HasPendingDeletions() ||
                         std::any_of(d->Stress.Rows().begin(), d->Stress.Rows().end(),
                                     [](const TStressRow& r) { return r.Pending != rpNone; }) ||
                         std::any_of(d->Vibration.Rows().begin(), d->Vibration.Rows().end(),
                                     [](const TVibrationRow& r) { return r.Pending != rpNone; });
    // The steps name rows by their places, which the new rows have moved: the
    // history goes; what it changed stays pending and keeps the project
    // modified.
    {
        // No "unmodified" in between for the window.
        const QScopedValueRollback<bool> quiet(d->Quiet, true);
        d->Undo->clear();
        // clear() leaves an empty stack's clean state as it was.
        if (pending)
            d->Undo->resetClean();
        else
            d->Undo->setClean();
    }
    d->UndoReset = pending;
    counts.TNZAfter = d->Stress.Count();
    counts.OSCIAfter = d->Vibration.Count();
    counts.UndoReset = pending;
    NotifyStateChanges();
    if (report)
        *report = counts;
}

bool TMainDataModule::ReattachMain(const TFbError& error)
{
    if (!d->Server || !error.IsConnectionLost())
        return false;
    qCInfo(lcStore) << "Attaching to" << d->Server->Address() << "again after:" << error.what();
    d->dbMain.Abandon();
    AttachServerProject(d->dbMain, *d->Server);
    return true;
}

TRefreshReport TMainDataModule::Refresh()
{
    TRefreshReport report;
    if (!d->Open || d->Loader)
        return report;
    qCDebug(lcStore) << "Reading the rows again";
    try {
        ReloadRows(&report);
    } catch (const TFbError& e) {
        if (!ReattachMain(e))
            throw;
        ReloadRows(&report);
    }
    return report;
}

void TMainDataModule::DiscardChanges()
{
    // Back through every step: each puts its rows and texts back as they were.
    while (d->Undo->canUndo())
        d->Undo->undo();
    d->Undo->clear();
    d->Undo->setClean();
    // Changes kept over rows read again have no steps: the file has the rows
    // as they were saved.
    if (d->UndoReset && d->Open) {
        d->UndoReset = false;
        ReloadRows(nullptr);
    }
    NotifyStateChanges();
}

bool TMainDataModule::HasPendingDeletions() const
{
    return !d->Stress.DeletedKeys().empty() || !d->Vibration.DeletedKeys().empty();
}

bool TMainDataModule::HasPendingAdditions() const
{
    return d->Stress.HasAdded() || d->Vibration.HasAdded();
}

const TResultTable<TStressRow>& TMainDataModule::Stress() const
{
    return d->Stress;
}

const TResultTable<TVibrationRow>& TMainDataModule::Vibration() const
{
    return d->Vibration;
}

int TMainDataModule::RowCount(TResultKind kind) const
{
    return kind == TResultKind::TNZ ? d->Stress.Count() : d->Vibration.Count();
}

int64_t TMainDataModule::KnownFileRowCount(TResultKind kind) const
{
    const auto count = [](const auto& table) {
        int64_t known = int64_t(table.DeletedKeys().size());
        for (const auto& row : table.Rows())
            known += !(row.Pending & rpAdded);
        return known;
    };
    return kind == TResultKind::TNZ ? count(d->Stress) : count(d->Vibration);
}

bool TMainDataModule::IsTNZEmpty() const
{
    return d->Stress.IsEmpty();
}

bool TMainDataModule::IsOSCIEmpty() const
{
    return d->Vibration.IsEmpty();
}

bool TMainDataModule::IsAllEmpty() const
{
    return IsTNZEmpty() && IsOSCIEmpty();
}

QString TMainDataModule::CommentText(TResultKind kind, int row) const
{
    if (row < 0 || row >= RowCount(kind))
        return {};
    return FromWin1251(kind == TResultKind::TNZ ? d->Stress.Comment(row)
                                                : d->Vibration.Comment(row));
}

QString TMainDataModule::DescriptionText() const
{
    return FromWin1251(d->Description);
}

void TMainDataModule::SetDescription(const QString& text, bool* lossy)
{
    if (!d->Open)
        return;
    const QByteArray bytes = ToWin1251(text, lossy);
    if (bytes == d->Description)
        return;
    d->Undo->push(new TCommentCommand(*this, std::nullopt, -1, d->Description, bytes));
}

void TMainDataModule::SetComment(TResultKind kind, int row, const QString& text, bool* lossy)
{
    if (!d->Open || row < 0 || row >= RowCount(kind))
        return;
    const QByteArray bytes = ToWin1251(text, lossy);
    const QByteArray before =
        kind == TResultKind::TNZ ? d->Stress.Comment(row) : d->Vibration.Comment(row);
    if (bytes == before)
        return;
    d->Undo->push(new TCommentCommand(*this, kind, row, before, bytes));
}

void TMainDataModule::DeleteRows(TResultKind kind, std::vector<int> rows)
{
    const int count = RowCount(kind);
    std::erase_if(rows, [count](int row) { return row < 0 || row >= count; });
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (!d->Open || rows.empty())
        return;
    if (kind == TResultKind::TNZ)
        d->Undo->push(new TDeleteRowsCommand<TStressRow>(*this, kind, std::move(rows), false));
    else
        d->Undo->push(new TDeleteRowsCommand<TVibrationRow>(*this, kind, std::move(rows), false));
}

void TMainDataModule::DeleteAll(TResultKind kind)
{
    const int count = RowCount(kind);
    if (!d->Open || count == 0)
        return;
    std::vector<int> rows(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        rows[size_t(i)] = i;
    if (kind == TResultKind::TNZ)
        d->Undo->push(new TDeleteRowsCommand<TStressRow>(*this, kind, std::move(rows), true));
    else
        d->Undo->push(new TDeleteRowsCommand<TVibrationRow>(*this, kind, std::move(rows), true));
}

void TMainDataModule::DeleteAllTNZRecords()
{
    DeleteAll(TResultKind::TNZ);
}

void TMainDataModule::DeleteAllOSCIRecords()
{
    DeleteAll(TResultKind::OSCI);
}

// ---------------------------------------------------------------- import

void TMainDataModule::ConvertTNZResult(const TsrcTNZResult& src, TTNZResult& dst) const
{
    ::ConvertTNZResult(src, dst);
}

void TMainDataModule::ConvertOSCIResult(const TsrcOSCIResult& src, TOSCIResult& dst) const
{
    ::ConvertOSCIResult(src, dst, d->DecimalSeparator);
}

bool TMainDataModule::ResultExists(TResultKind kind, int32_t number, double dateTime) const
{
    return kind == TResultKind::TNZ ? d->Stress.Contains(dateTime, number)
                                    : d->Vibration.Contains(dateTime, number);
}

namespace {

// The rows of a reading that the table does not show yet, in the reading's
// order, with the values as the file will give them back.
template <typename Row, typename Result>
std::vector<Row> FreshRows(const TResultTable<Row>& table, const std::vector<Result>& results,
                           void (*make)(const Result&, double, Row&))
{
    std::vector<Row> fresh;
    TResultKeys seen;
    for (const Result& result : results) {
        const double when = fb::CanonicalTimestamp(result.DateTime);
        if (table.Contains(when, result.Number) || !seen.insert({when, result.Number}).second)
            continue;
        Row& row = fresh.emplace_back();
        make(result, when, row);
        row.Pending = rpAdded;
    }
    return fresh;
}

void MakeStress(const TTNZResult& r, double when, TStressRow& row)
{
    row.Date = when;
    row.Time = when;
    row.Number = r.Number;
    row.Length = r.Length;
    row.Diameter = r.Diameter;
    row.ProjEffort = r.ProjEffort;
    row.MsrEffort = r.MsrEffort;
    row.EffortError = r.EffortError;
    row.DeltaLength = r.DeltaLength;
    row.Frequency = r.Frequency;
    row.Noise = r.Noise;
}

void MakeVibration(const TOSCIResult& r, double when, TVibrationRow& row)
{
    row.Date = when;
    row.Time = when;
    row.Number = r.Number;
    // CHAR(64) comes back blank-padded and cut: keep it as it will read.
    row.Mode = r.Mode.left(ResultTextCapacity);
    while (row.Mode.endsWith(' '))
        row.Mode.chop(1);
    row.Frequency = r.Frequency;
    row.Noise = r.Noise;
    row.Param = r.Param.left(ResultTextCapacity);
    while (row.Param.endsWith(' '))
        row.Param.chop(1);
}

} // namespace

TImportCounts TMainDataModule::ImportResults(const std::vector<TTNZResult>& tnz,
                                             const std::vector<TOSCIResult>& osci)
{
    TImportCounts counts;
    if (!d->Open)
        return counts;
    std::vector<TStressRow> stress = FreshRows(d->Stress, tnz, &MakeStress);
    std::vector<TVibrationRow> vibration = FreshRows(d->Vibration, osci, &MakeVibration);
    // A reading that adds nothing is still the last one: it added no rows.
    TKeyRange lastStress, lastVibration;
    if (stress.empty() && vibration.empty()) {
        d->LastStress = d->LastVibration = {};
        return counts;
    }
    // Keys for the new rows, one block per table.
    const auto draw = [&] {
        d->dbMain.EnsureTransaction();
        if (!stress.empty()) {
            int32_t key = DrawKeys(d->dbMain, StressSql.Generator, int(stress.size()));
            lastStress = {key, int32_t(stress.size())};
            for (TStressRow& row : stress)
                row.Key = key++;
        }
        if (!vibration.empty()) {
            int32_t key = DrawKeys(d->dbMain, VibrationSql.Generator, int(vibration.size()));
            lastVibration = {key, int32_t(vibration.size())};
            for (TVibrationRow& row : vibration)
                row.Key = key++;
        }
    };
    try {
        draw();
    } catch (const TFbError& e) {
        if (!ReattachMain(e))
            throw;
        draw();
    }
    d->LastStress = lastStress;
    d->LastVibration = lastVibration;
    counts.TNZAdded = int(stress.size());
    counts.OSCIAdded = int(vibration.size());
    auto* step = new QUndoCommand(QStringLiteral("чтение из прибора"));
    if (!stress.empty())
        new TImportCommand<TStressRow>(*this, TResultKind::TNZ, std::move(stress), step);
    if (!vibration.empty())
        new TImportCommand<TVibrationRow>(*this, TResultKind::OSCI, std::move(vibration), step);
    d->Undo->push(step);
    return counts;
}

TKeyRange TMainDataModule::LastReading(TResultKind kind) const
{
    return kind == TResultKind::TNZ ? d->LastStress : d->LastVibration;
}

// ---------------------------------------------------------------- display

void TMainDataModule::SetEffortUnit(uint16_t unit)
{
    if (unit == d->EffortUnit)
        return;
    d->EffortUnit = unit;
    emit DisplayChanged();
}

uint16_t TMainDataModule::EffortUnit() const
{
    return d->EffortUnit;
}

bool TMainDataModule::IsValidEffortTolerance(double percent)
{
    return std::isfinite(percent) && percent > 0 && percent <= MaxEffortTolerance;
}

double TMainDataModule::EffortTolerance() const
{
    return d->EffortTolerance;
}

bool TMainDataModule::SetEffortTolerance(double percent)
{
    if (!IsValidEffortTolerance(percent))
        return false;
    if (percent == d->EffortTolerance)
        return true;
    d->EffortTolerance = percent;
    emit DisplayChanged();
    emit EffortToleranceChanged(percent);
    return true;
}

QString TMainDataModule::DecimalSeparator() const
{
    return d->DecimalSeparator;
}

void TMainDataModule::SetDecimalSeparator(const QString& separator)
{
    if (separator == d->DecimalSeparator)
        return;
    d->DecimalSeparator = separator;
    emit DisplayChanged();
}
