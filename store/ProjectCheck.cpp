/*
 * Decides whether a file, and then an attached database, is a project of this program before any
 * of its rows are read, and turns engine errors into reasons for the user. CheckFileHeader reads
 * the file's first bytes without attaching and refuses anything that is not a Firebird file of
 * this byte order and on-disk structure. CheckProjectSchema queries the system tables of an
 * attached database and compares tables, triggers, other code objects and columns with the fixed
 * schema of ProjectTables, returning the first difference as a TProjectError. RebuildKeyTriggers
 * chains the two around RecompileKeyTriggers: header, schema without the compiled-trigger
 * comparison, recompile, then the full schema check again.
 */
#include "ProjectCheck.h"

#include "FbConnection.h"
#include "FbStatement.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <ibase.h>
#include <map>
#include <set>

namespace {

// --- header page ------------------------------------------------------------
// The first page of every Firebird file starts with the same 16-byte page
// header (type 1 for the header page), then the page size and the structure
// version (its top bit marks Firebird as against InterBase). The minor
// version sits at byte 62 up to structure 11 and at byte 64 from 12 on.
constexpr int HeaderBytes = 66;
// The top bit of the structure version; masking it off gives the major version, so 0x800C gives
// 12.
constexpr unsigned OdsFirebirdFlag = 0x8000;
// The only major version accepted: a lower one is OldFormat, a higher one NewFormat.
constexpr unsigned OdsSupported = 12;

// Reads two bytes as little-endian: bytes 0x00 0x10 give 4096. Be16 reads the same bytes
// big-endian and is used only to recognise a file written in the other byte order, where a page
// size of 4096 is stored as 0x10 0x00, which Le16 reads as 16.
unsigned Le16(const QByteArray& b, int at)
{
    return unsigned(uint8_t(b[at])) | unsigned(uint8_t(b[at + 1])) << 8;
}

unsigned Be16(const QByteArray& b, int at)
{
    return unsigned(uint8_t(b[at])) << 8 | unsigned(uint8_t(b[at + 1]));
}

// Any other value at byte 16 means the first page is not a Firebird header page in this byte
// order.
bool ValidPageSize(unsigned size)
{
    return size == 1024 || size == 2048 || size == 4096 || size == 8192 || size == 16384 ||
           size == 32768;
}

TProjectError Error(TProjectFault fault, const QString& reason)
{
    return TProjectError{fault, reason};
}

// --- the schema of a project ------------------------------------------------

struct TColumn
{
    // Compared with RDB$FIELD_NAME after trimming the padding blanks.
    const char* Name;
    // Compared with RDB$FIELD_TYPE; a column also needs zero scale, and a Blob column sub-type 0.
    int Type; // RDB$FIELD_TYPE
    // Compared with RDB$FIELD_LENGTH, in bytes.
    int Length;
};

// The RDB$FIELD_TYPE codes the column check expects.
constexpr int Integer = 8, Float = 10, Char = 14, Timestamp = 35, Blob = 261;

struct TTable
{
    // The key column and the generator are derived from this name by suffix (KeyColumn,
    // Generator).
    const char* Name;
    // The name of the table's one key trigger; no other trigger may hang on the table.
    const char* Trigger;
    // Each table's column count must equal the number of distinct matching columns found in the
    // file.
    std::vector<TColumn> Columns; // the key column first
};

// Built once on first call and shared by every check and by the trigger texts; its three entries
// are also the number of key triggers a project must have.
const std::vector<TTable>& ProjectTables()
{
    static const std::vector<TTable> tables = {
        {"DESC_TABLE",
         "CREATE_DESC_RECORD",
         {{"DESC_TABLE_PK", Integer, 4},
          {"DEVICE_NAME", Char, 32},
          {"DEVICE_DATA_VERSION", Integer, 4},
          {"PROJ_DESC", Blob, 8}}},
        {"TNZ_RESULT_TABLE",
         "CREATE_TNZ_RESULT_RECORD",
         {{"TNZ_RESULT_TABLE_PK", Integer, 4},
          {"MSR_DATE", Timestamp, 8},
          {"MSR_TIME", Timestamp, 8},
          {"MSR_NUMBER", Integer, 4},
          {"REINF_LENGTH", Integer, 4},
          {"REINF_DIAMETER", Integer, 4},
          {"PROJ_EFFORT", Integer, 4},
          {"MSR_EFFORT", Integer, 4},
          {"EFFORT_ERROR", Float, 4},
          {"DELTA_LENGTH", Float, 4},
          {"FREQUENCY", Float, 4},
          {"NOISE", Integer, 4},
          {"COMMENT", Blob, 8}}},
        {"OSCI_RESULT_TABLE",
         "CREATE_OSCI_RESULT_RECORD",
         {{"OSCI_RESULT_TABLE_PK", Integer, 4},
          {"MSR_DATE", Timestamp, 8},
          {"MSR_TIME", Timestamp, 8},
          {"MSR_NUMBER", Integer, 4},
          {"MSR_MODE", Char, 64},
          {"FREQUENCY", Float, 4},
          {"NOISE", Integer, 4},
          {"MSR_PARAM", Char, 64},
          {"COMMENT", Blob, 8}}},
    };
    return tables;
}

// Character sets a project's CHAR columns may have: NONE, ASCII (projects of
// the Windows program) and WIN1251 (ours); all single-byte.
bool SingleByteCharset(int64_t id)
{
    return id == 0 || id == 2 || id == 52;
}

// TNZ_RESULT_TABLE gives TNZ_RESULT_TABLE_PK, matching the first column listed for that table.
QByteArray KeyColumn(const TTable& t)
{
    return QByteArray(t.Name) + "_PK";
}

QByteArray Generator(const TTable& t)
{
    return QByteArray(t.Name) + "_GEN";
}

// The body of a key trigger as the program writes it.
QByteArray KeyTriggerSource(const TTable& t)
{
    // RecompileKeyTriggers appends this text to ALTER TRIGGER, so it is both what a file's trigger
    // source is compared with and what a rebuild compiles; spacing matters only up to
    // NormalisedSource.
    return "AS BEGIN  if (NEW." + KeyColumn(t) + " is null) then   NEW." + KeyColumn(t) +
           " = gen_id(" + Generator(t) + ", 1); END";
}

// What the engine compiles that body into.
QByteArray KeyTriggerBlr(const TTable& t)
{
    // Writes a name as one length byte followed by its bytes, so the length byte holds only names
    // under 256 bytes; the names here are far shorter.
    auto name = [](QByteArray& out, const QByteArray& n) {
        out.append(char(n.size()));
        out.append(n);
    };
    // The whole byte string is compared with RDB$TRIGGER_BLR, so any difference at all marks the
    // compiled code as not this source's; it follows the source statement by statement, and the
    // four ends before blr_eoc close what the opening bytes began.
    QByteArray b;
    b.append(char(blr_version5));
    b.append(char(blr_begin));
    b.append(char(blr_label));
    b.append(char(0));
    b.append(char(blr_begin));
    b.append(char(blr_begin));
    b.append(char(blr_if));
    b.append(char(blr_missing));
    b.append(char(blr_field));
    b.append(char(1));
    name(b, KeyColumn(t));
    b.append(char(blr_assignment));
    b.append(char(blr_gen_id));
    name(b, Generator(t));
    b.append(char(blr_literal));
    b.append(char(blr_long));
    b.append(char(0));
    b.append("\x01\x00\x00\x00", 4);
    b.append(char(blr_field));
    b.append(char(1));
    name(b, KeyColumn(t));
    for (int i = 0; i < 4; ++i)
        b.append(char(blr_end));
    b.append(char(blr_eoc));
    return b;
}

// Runs of blanks, tabs and line ends count as one blank; a closing semicolon
// after the body is not code either.
QByteArray NormalisedSource(QByteArray source)
{
    // simplified() collapses inner runs and trims the ends; the chop and the second trim together
    // make "END ;" and "END;" both come out as "END".
    source = source.simplified();
    if (source.endsWith(';'))
        source.chop(1);
    return source.trimmed();
}

// A linear search over the three tables; null for any other name, which the checks turn into a
// reason.
const TTable* TableNamed(const QByteArray& name)
{
    for (const TTable& t : ProjectTables())
        if (name == t.Name)
            return &t;
    return nullptr;
}

QString Foreign(const QString& what)
{
    return QStringLiteral("Файл содержит %1 — в проектах этой программы такого нет, а код из "
                          "файла программа не выполняет.")
        .arg(what);
}

QString NotOurSchema()
{
    return QStringLiteral("Это база данных другой программы, а не проект ТНЗ-ОСЦИ-2.4.");
}

// System table names come back padded with blanks, trimmed here before they appear in a message.
QString Name(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes.trimmed());
}

// Runs a select over the system tables and hands each row to the visitor;
// stops at the first reason the visitor gives.
template <class Visit>
std::optional<TProjectError> EachRow(TFbConnection& c, const char* sql, Visit visit)
{
    // Exceptions from preparing, opening or fetching are not caught here; they reach the caller as
    // TFbError.
    TFbStatement q(c, sql);
    q.Open();
    // The first reason ends the loop and closes the cursor at once; when every row passes, nullopt
    // is returned.
    while (q.Fetch())
        if (std::optional<TProjectError> e = visit(q)) {
            q.CloseCursor();
            return e;
        }
    return std::nullopt;
}

} // namespace

// Checks run from cheapest to most specific: folder, existence, read access, length, then the
// header fields; nothing is attached, so the engine never opens a file refused here.
std::optional<TProjectError> CheckFileHeader(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return Error(TProjectFault::NotDatabase, QStringLiteral("Это папка, а не файл проекта."));
    if (!info.exists())
        return Error(TProjectFault::Missing, QStringLiteral("Файл не найден: %1").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error(TProjectFault::NoAccess,
                     QStringLiteral("Нет доступа к файлу (недостаточно прав на чтение)."));
    const QByteArray head = file.read(HeaderBytes);
    if (head.size() < HeaderBytes)
        return Error(TProjectFault::NotDatabase,
                     QStringLiteral("Файл пуст или обрезан: это не база данных Firebird."));

    // Byte 0 is one byte and reads the same in either order, so the other-platform case differs
    // only in reading the page size and the version flag big-endian.
    if (uint8_t(head[0]) != 1 || !ValidPageSize(Le16(head, 16))) {
        if (uint8_t(head[0]) == 1 && ValidPageSize(Be16(head, 16)) &&
            (Be16(head, 18) & OdsFirebirdFlag))
            return Error(TProjectFault::OtherPlatform,
                         QStringLiteral("Файл базы данных записан на компьютере другой "
                                        "архитектуры. Сделайте там резервную копию (gbak -b) и "
                                        "откройте здесь файл .fbk."));
        return Error(TProjectFault::NotDatabase,
                     QStringLiteral("Файл не является базой данных Firebird."));
    }
    // The structure version sits at byte 18; without the top bit the file comes from InterBase.
    const unsigned ods = Le16(head, 18);
    if (!(ods & OdsFirebirdFlag))
        return Error(TProjectFault::OtherDatabase,
                     QStringLiteral("Файл создан сервером InterBase, а не Firebird."));
    const unsigned major = ods & ~OdsFirebirdFlag;
    // Where the minor version sits depends on the major: 0x800C gives major 12 and reads the minor
    // at byte 64, and the messages show "ODS 12.x".
    const unsigned minor = Le16(head, major >= 12 ? 64 : 62);
    const QString version = QStringLiteral("ODS %1.%2").arg(major).arg(minor);
    if (major < OdsSupported)
        return Error(TProjectFault::OldFormat,
                     QStringLiteral("Файл создан старой версией Firebird (%1). Сделайте на старом "
                                    "компьютере резервную копию: gbak -b проект.fdb проект.fbk, и "
                                    "откройте здесь файл .fbk.")
                         .arg(version));
    if (major > OdsSupported)
        return Error(TProjectFault::NewFormat,
                     QStringLiteral("Файл создан более новой версией Firebird (%1); программа "
                                    "открывает файлы Firebird 3 (ODS 12).")
                         .arg(version));
    return std::nullopt;
}

// Tests run in order and the first match wins: lock and busy first, then the read-only marking,
// then privileges and operating-system errors, then format codes and damage, and last the first
// line of the engine's own text.
TProjectError ProjectErrorOf(const TFbError& error, bool creating)
{
    const int os = error.OsError();
    if (error.HasCode(isc_already_opened) || error.HasCode(isc_lock_conflict) ||
        error.HasCode(isc_deadlock) || os == EAGAIN || os == EBUSY || os == ETXTBSY)
        return Error(TProjectFault::Locked,
                     QStringLiteral("Файл открыт другой программой (или другой копией этой "
                                    "программы). Закройте её и повторите."));
    if (error.HasCode(isc_read_only_database))
        return Error(TProjectFault::ReadOnly,
                     QStringLiteral("База данных помечена «только для чтения»; снять пометку: "
                                    "gfix -mode read_write файл.fdb"));
    // While opening, EACCES counts as read-only unless the engine also reported an open error;
    // when creating, or with isc_io_open_err, it falls through to NoAccess below.
    if (error.HasCode(isc_no_priv) || os == EROFS ||
        (os == EACCES && !creating && !error.HasCode(isc_io_open_err)))
        return Error(TProjectFault::ReadOnly,
                     QStringLiteral("Файл или его папка доступны только для чтения, а проекту "
                                    "нужна запись."));
    if (os == EACCES || os == EPERM)
        return Error(TProjectFault::NoAccess,
                     creating ? QStringLiteral("Нет права создавать файлы в этой папке.")
                              : QStringLiteral("Нет доступа к файлу (недостаточно прав)."));
    if (os == ENOSPC || os == EFBIG || os == EDQUOT)
        return Error(TProjectFault::NoSpace, QStringLiteral("Недостаточно места на диске."));
    if (os == EEXIST)
        return Error(TProjectFault::Other, QStringLiteral("Файл с таким именем уже есть."));
    if (os == ENOENT)
        return Error(TProjectFault::Missing, creating ? QStringLiteral("Папка не найдена.")
                                                      : QStringLiteral("Файл не найден."));
    if (os == EISDIR)
        return Error(TProjectFault::NotDatabase, QStringLiteral("Это папка, а не файл проекта."));
    if (error.HasCode(isc_bad_db_format) || error.HasCode(isc_random))
        return Error(TProjectFault::NotDatabase,
                     QStringLiteral("Файл не является базой данных Firebird."));
    if (error.HasCode(isc_wrong_ods))
        return Error(TProjectFault::OldFormat,
                     QStringLiteral("Файл создан другой версией Firebird. Сделайте резервную "
                                    "копию (gbak -b) и откройте здесь файл .fbk."));
    if (error.HasCode(isc_db_corrupt) || error.HasCode(isc_bug_check) ||
        error.HasCode(isc_bad_checksum) || error.HasCode(isc_io_error))
        return Error(TProjectFault::Damaged,
                     QStringLiteral("Файл повреждён (%1).").arg(error.Text().section('\n', 0, 0)));
    return Error(TProjectFault::Other, error.Text().section('\n', 0, 0));
}

// With checkTriggerCode false the compiled trigger code is not compared. Checks run as tables,
// triggers, other code, columns, and OldKeyTriggerCode is returned only at the end, so a file that
// also fails some other check reports that fault instead.
std::optional<TProjectError> CheckProjectSchema(TFbConnection& c, bool checkTriggerCode)
{
    // Tables: exactly the three of a project, none a view or an external file.
    std::set<QByteArray> tables;
    // Rows flagged 1 as system are left out; any remaining view or external table is refused by
    // name before the set is compared with the schema.
    std::optional<TProjectError> e =
        EachRow(c,
                "SELECT RDB$RELATION_NAME, CASE WHEN RDB$VIEW_BLR IS NULL THEN 0 ELSE 1 END, "
                "CASE WHEN RDB$EXTERNAL_FILE IS NULL THEN 0 ELSE 1 END FROM RDB$RELATIONS "
                "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) <> 1",
                [&](TFbStatement& q) -> std::optional<TProjectError> {
                    const QByteArray name = q.Text(0).trimmed();
                    if (q.Int64(1))
                        return Error(TProjectFault::ForeignCode,
                                     Foreign(QStringLiteral("представление %1").arg(Name(name))));
                    if (q.Int64(2))
                        return Error(TProjectFault::ForeignCode,
                                     Foreign(QStringLiteral("внешнюю таблицу %1").arg(Name(name))));
                    tables.insert(name);
                    return std::nullopt;
                });
    if (e)
        return e;
    // A missing project table means another program's database and is tested first; only then does
    // an extra table count as foreign code.
    for (const TTable& t : ProjectTables())
        if (!tables.count(t.Name))
            return Error(TProjectFault::OtherDatabase, NotOurSchema());
    for (const QByteArray& name : tables)
        if (!TableNamed(name))
            return Error(TProjectFault::ForeignCode,
                         Foreign(QStringLiteral("таблицу %1").arg(Name(name))));

    // Code of any kind. Triggers are judged by where they hang, not by the
    // system flag a file claims for them.
    int keyTriggers = 0;
    bool oldKeyTriggerCode = false;
    // Besides non-system triggers, the query also takes triggers with no table and triggers on the
    // three project tables whatever system flag they claim. Each must be its table's key trigger
    // exactly: the expected name, type 1, sequence 0, active, with no external engine or entry
    // point, and with a source equal to ours after normalising.
    e = EachRow(
        c,
        "SELECT RDB$TRIGGER_NAME, RDB$RELATION_NAME, RDB$TRIGGER_TYPE, RDB$TRIGGER_SEQUENCE, "
        "COALESCE(RDB$TRIGGER_INACTIVE, 0), CASE WHEN RDB$ENGINE_NAME IS NULL AND "
        "RDB$ENTRYPOINT IS NULL THEN 0 ELSE 1 END, RDB$TRIGGER_SOURCE, RDB$TRIGGER_BLR "
        "FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) <> 1 OR RDB$RELATION_NAME IS NULL "
        "OR RDB$RELATION_NAME IN ('DESC_TABLE', 'TNZ_RESULT_TABLE', 'OSCI_RESULT_TABLE')",
        [&](TFbStatement& q) -> std::optional<TProjectError> {
            const QByteArray name = q.Text(0).trimmed();
            // A trigger with no table, or on a table outside the schema, gets a null table, so
            // ourText is false and it is refused.
            const TTable* table = q.IsNull(1) ? nullptr : TableNamed(q.Text(1).trimmed());
            const bool ourText = table && name == table->Trigger && q.Int64(2) == 1 &&
                                 q.Int64(3) == 0 && q.Int64(4) == 0 && q.Int64(5) == 0 &&
                                 !q.IsNull(6) && !q.IsNull(7) &&
                                 NormalisedSource(c.ReadBlob(q.BlobId(6))) ==
                                     NormalisedSource(KeyTriggerSource(*table));
            if (!ourText)
                return Error(TProjectFault::ForeignCode,
                             Foreign(QStringLiteral("триггер %1").arg(Name(name))));
            // Our text over other code: the code is what would run.
            if (checkTriggerCode && c.ReadBlob(q.BlobId(7)) != KeyTriggerBlr(*table))
                oldKeyTriggerCode = true;
            ++keyTriggers;
            return std::nullopt;
        });
    if (e)
        return e;
    // Each accepted trigger carries its own table's name, so a count of three means every table
    // has its key trigger; fewer means this is not a project.
    if (keyTriggers != int(ProjectTables().size()))
        return Error(TProjectFault::OtherDatabase, NotOurSchema());

    struct TKind
    {
        const char* Sql;
        const char* What;
    };
    // Each query looks for a single row of a kind of object a project never has; FIRST 1 means the
    // first one found is named in the reason.
    static const TKind kinds[] = {
        {"SELECT FIRST 1 RDB$PACKAGE_NAME FROM RDB$PACKAGES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) <> "
         "1",
         "пакет"},
        {"SELECT FIRST 1 RDB$PROCEDURE_NAME FROM RDB$PROCEDURES "
         "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) <> 1",
         "процедуру"},
        {"SELECT FIRST 1 RDB$FUNCTION_NAME FROM RDB$FUNCTIONS "
         "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) <> 1",
         "функцию"},
        {"SELECT FIRST 1 RDB$FUNCTION_NAME FROM RDB$FILTERS", "фильтр BLOB"},
        {"SELECT FIRST 1 RDB$INDEX_NAME FROM RDB$INDICES WHERE RDB$EXPRESSION_BLR IS NOT NULL "
         "OR RDB$EXPRESSION_SOURCE IS NOT NULL",
         "индекс по выражению"},
    };
    for (const TKind& kind : kinds) {
        e = EachRow(c, kind.Sql, [&](TFbStatement& q) -> std::optional<TProjectError> {
            // Any row at all is a reason, so this visitor never lets the loop go on.
            return Error(TProjectFault::ForeignCode,
                         Foreign(QStringLiteral("%1 %2").arg(QString::fromUtf8(kind.What),
                                                             Name(q.Text(0)))));
        });
        if (e)
            return e;
    }

    // Columns: each table's own, of its type, none computed or checked.
    std::map<QByteArray, std::set<QByteArray>> seen;
    // Takes the columns of the three project tables only; a computed or validated column and a
    // column outside the schema are refused as foreign code, a wrong type as another database.
    e = EachRow(
        c,
        "SELECT rf.RDB$RELATION_NAME, rf.RDB$FIELD_NAME, f.RDB$FIELD_TYPE, "
        "COALESCE(f.RDB$FIELD_SUB_TYPE, 0), f.RDB$FIELD_LENGTH, COALESCE(f.RDB$FIELD_SCALE, 0), "
        "COALESCE(f.RDB$CHARACTER_SET_ID, 0), "
        "CASE WHEN f.RDB$COMPUTED_BLR IS NULL AND f.RDB$COMPUTED_SOURCE IS NULL THEN 0 ELSE 1 "
        "END, CASE WHEN f.RDB$VALIDATION_BLR IS NULL AND f.RDB$VALIDATION_SOURCE IS NULL THEN 0 "
        "ELSE 1 END FROM RDB$RELATION_FIELDS rf LEFT JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = "
        "rf.RDB$FIELD_SOURCE WHERE rf.RDB$RELATION_NAME IN ('DESC_TABLE', 'TNZ_RESULT_TABLE', "
        "'OSCI_RESULT_TABLE')",
        [&](TFbStatement& q) -> std::optional<TProjectError> {
            const QByteArray table = q.Text(0).trimmed();
            const QByteArray column = q.Text(1).trimmed();
            // Never null here, since the query takes only rows of the three schema tables.
            const TTable* t = TableNamed(table);
            const QString where = QStringLiteral("%1.%2").arg(Name(table), Name(column));
            if (q.Int64(7))
                return Error(TProjectFault::ForeignCode,
                             Foreign(QStringLiteral("вычисляемый столбец %1").arg(where)));
            if (q.Int64(8))
                return Error(TProjectFault::ForeignCode,
                             Foreign(QStringLiteral("проверку значений столбца %1").arg(where)));
            const TColumn* expected = nullptr;
            for (const TColumn& col : t->Columns)
                if (column == col.Name)
                    expected = &col;
            if (!expected)
                return Error(TProjectFault::ForeignCode,
                             Foreign(QStringLiteral("лишний столбец %1").arg(where)));
            // A CHAR column must also be in a single-byte character set, so MSR_MODE declared as
            // CHAR(64) in UTF8 is refused even though its type code matches.
            const bool typeOk = q.Int64(2) == expected->Type && q.Int64(4) == expected->Length &&
                                q.Int64(5) == 0 && (expected->Type != Blob || q.Int64(3) == 0) &&
                                (expected->Type != Char || SingleByteCharset(q.Int64(6)));
            if (!typeOk)
                return Error(TProjectFault::OtherDatabase,
                             QStringLiteral("Столбец %1 другого типа, чем в проектах этой "
                                            "программы.")
                                 .arg(where));
            seen[table].insert(column);
            return std::nullopt;
        });
    if (e)
        return e;
    // seen holds only expected column names, and a set drops repeats, so an equal size means every
    // column is there; a table with no columns gets an empty entry and fails.
    for (const TTable& t : ProjectTables())
        if (seen[t.Name].size() != t.Columns.size())
            return Error(TProjectFault::OtherDatabase, NotOurSchema());
    // Only a file that is a project in every other respect is offered the
    // rebuild.
    if (oldKeyTriggerCode)
        return Error(TProjectFault::OldKeyTriggerCode,
                     QStringLiteral("Ключевые триггеры проекта (нумерация записей) имеют текст "
                                    "этой программы, но скомпилированы другой версией Firebird "
                                    "(файл восстановлен из старой резервной копии). Выполнять "
                                    "такой код программа не станет, но может собрать эти три "
                                    "триггера заново из своего исходного текста."));
    return std::nullopt;
}

// Each ALTER TRIGGER replaces a trigger's source, and the engine compiles it anew; the three are
// committed together with commit-retaining, in the order of ProjectTables.
void RecompileKeyTriggers(TFbConnection& c)
{
    for (const TTable& t : ProjectTables())
        c.ExecuteImmediate("ALTER TRIGGER " + QByteArray(t.Trigger) + " " + KeyTriggerSource(t));
    c.CommitRetaining();
}

// Reads the single row of MON$DATABASE; a non-zero flag means the database is marked read-only.
bool DatabaseReadOnly(TFbConnection& c)
{
    TFbStatement q(c, "SELECT MON$READ_ONLY FROM MON$DATABASE");
    q.Execute();
    return q.Int64(0) != 0;
}

// The first schema check skips the compiled code, so a file refused only for OldKeyTriggerCode can
// reach the rebuild; the second, with the code comparison, confirms that the recompiled triggers
// now match KeyTriggerBlr. Engine errors become reasons through ProjectErrorOf.
std::optional<TProjectError> RebuildKeyTriggers(const QString& path, const QByteArray& password)
{
    if (std::optional<TProjectError> refused = CheckFileHeader(path))
        return refused;
    try {
        TFbConnection c;
        c.Attach(path, "SYSDBA", password, "WIN1251");
        if (std::optional<TProjectError> refused = CheckProjectSchema(c, false))
            return refused;
        RecompileKeyTriggers(c);
        if (std::optional<TProjectError> refused = CheckProjectSchema(c, true))
            return refused;
        c.Detach();
    } catch (const TFbError& e) {
        return ProjectErrorOf(e);
    }
    return std::nullopt;
}
