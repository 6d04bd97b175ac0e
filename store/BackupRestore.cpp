/*
 * Runs a Firebird restore or backup through the service manager on a worker thread. The engine
 * writes into a uniquely named work file beside the target. Run renames that file over the target
 * only when the outcome is success, and removes it on any failure or cancel. Start spawns the
 * thread, and Percent, LastLine and Result are polled from other threads under FMutex. A restored
 * file is also checked by attaching and fully opening it before the rename. A running backup can
 * be held between report reads, and WaitForSnapshot lets a caller wait until the engine's
 * transaction is fixed.
 */
#include "BackupRestore.h"

#include "FbClient.h"
#include "FbConnection.h"
#include "MainDataModule.h"
#include "StoreLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <chrono>
#include <functional>
#include <memory>

using namespace Firebird;

namespace {

// Attaches as SYSDBA. The utf8_filename tag makes the service take the file names passed later as
// UTF-8. A failure is raised through Check.
void AttachServiceManager(fb::TServiceAttachment& service, const QByteArray& password)
{
    fb::TStatus st;
    fb::TXpbBuilder spb = fb::XpbBuilder(st, IXpbBuilder::SPB_ATTACH);
    spb->insertString(st.get(), isc_spb_user_name, "SYSDBA");
    spb->insertString(st.get(), isc_spb_password, password.constData());
    spb->insertTag(st.get(), isc_spb_utf8_filename);
    st.Check("SPB");
    service.Svc = fb::Provider()->attachServiceManager(
        st.get(), "service_mgr", spb->getBufferLength(st.get()), spb->getBuffer(st.get()));
    st.Check("attachServiceManager");
}

TProjectError NotAProjectBackup(const QString& detail)
{
    return TProjectError{TProjectFault::NotBackup,
                         QStringLiteral("Файл не является резервной копией Firebird или "
                                        "повреждён (%1).")
                             .arg(detail)};
}

// Walks the report lines in one answer of the service manager, each trimmed;
// true when the service has ended (an empty line that is no time-out).
bool ForEachServiceLine(const unsigned char* buffer, size_t size,
                        const std::function<void(const QString&)>& onLine)
{
    // The walk stops at isc_info_end or the buffer's end. An unknown tag stops it early, since its
    // layout is not known.
    const unsigned char* const end = buffer + size;
    const unsigned char* p = buffer;
    bool empty = false;
    bool timedOut = false;
    while (p < end && *p != isc_info_end) {
        const unsigned char tag = *p++;
        // These tags carry no length: they only mark that the engine had nothing new within the
        // time-out.
        if (tag == isc_info_svc_timeout || tag == isc_info_data_not_ready) {
            timedOut = true;
            continue;
        }
        if (tag == isc_info_truncated)
            continue;
        if (tag != isc_info_svc_line)
            break;
        // Little-endian: the bytes 5, 0 give a line of 5 bytes.
        const unsigned length = unsigned(p[0]) | unsigned(p[1]) << 8;
        p += 2;
        if (length == 0) {
            empty = true;
            continue;
        }
        // The length is clamped to the bytes left, so a line longer than the answer is cut, not
        // read past the buffer. p then passes end, ending the loop.
        onLine(QString::fromUtf8(reinterpret_cast<const char*>(p),
                                 int(std::min<size_t>(length, end - p)))
                   .trimmed());
        p += length;
    }
    // An answer holding both a time-out tag and an empty line does not count as the end, so the
    // caller queries again.
    return empty && !timedOut;
}

} // namespace

bool LooksLikeBackup(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The header record: rec_burp (0), then the backup format attribute (2)
    // with its 4-byte value.
    const QByteArray head = file.read(3);
    // A file that cannot be opened or is shorter than three bytes is not a backup.
    return head.size() == 3 && head[0] == 0 && head[1] == 2 && head[2] == 4;
}

// FBackupSize is taken once here. A missing backup gives 0, and Percent then stays at 0 until the
// end.
TBackupRestore::TBackupRestore(const QString& backup, const QString& target,
                               const QByteArray& password)
    : FBackup(backup), FTarget(target), FPassword(password), FBackupSize(QFileInfo(backup).size())
{
    // The work file sits beside the target (same file system, so the final
    // rename is atomic) under a name no other restore uses.
    const QFileInfo info(target);
    FWork = info.dir().filePath(QStringLiteral(".%1.%2.restoring")
                                    .arg(info.fileName())
                                    .arg(QUuid::createUuid().toString(QUuid::Id128)));
}

// Cancels and joins, so the thread never runs on with a dangling this. Start must run at most
// once, as assigning to a joinable std::thread terminates the program.
TBackupRestore::~TBackupRestore()
{
    Cancel();
    Wait();
}

void TBackupRestore::Start()
{
    FThread = std::thread([this] {
        std::optional<TProjectError> result = Run();
        {
            std::lock_guard lock(FMutex);
            FResult = std::move(result);
        }
        // FFinished is set only after FResult is stored, so a caller that sees 100 percent can
        // read the result.
        FFinished = true;
    });
}

void TBackupRestore::Wait()
{
    if (FThread.joinable())
        FThread.join();
}

int TBackupRestore::Percent() const
{
    if (FFinished)
        return 100;
    if (FBackupSize <= 0)
        return 0;
    // A restored file is about as large as its backup, often larger.
    const qint64 done = QFileInfo(FWork).size();
    // Example: a 200 MB backup with 150 MB restored gives 75. A work file grown past the backup's
    // size stays at 99 until FFinished.
    return int(std::min<qint64>(99, done * 100 / FBackupSize));
}

QString TBackupRestore::LastLine() const
{
    std::lock_guard lock(FMutex);
    return FLine;
}

std::optional<TProjectError> TBackupRestore::Result() const
{
    std::lock_guard lock(FMutex);
    return FResult;
}

void TBackupRestore::SetLine(const QString& line)
{
    std::lock_guard lock(FMutex);
    FLine = line;
}

// Order matters. Prepare runs only after a clean restore that was not cancelled. A cancel arriving
// after success still yields Cancelled. The rename happens only when there is no error, and any
// error removes the work file.
std::optional<TProjectError> TBackupRestore::Run()
{
    qCInfo(lcStore) << "Restoring backup" << FBackup << "into" << FTarget;
    std::optional<TProjectError> result;
    try {
        result = Restore();
        if (!result && !FCancel)
            result = Prepare();
    } catch (const TFbError& e) {
        result = ProjectErrorOf(e, true);
    }
    if (FCancel && !result)
        result = TProjectError{TProjectFault::Cancelled, QStringLiteral("Прервано.")};
    // rename replaces an existing target in one step; the work file is in the same folder.
    if (!result && ::rename(QFile::encodeName(FWork).constData(),
                            QFile::encodeName(FTarget).constData()) != 0) {
        const int err = errno;
        qCWarning(lcStore) << "Cannot rename" << FWork << "to" << FTarget << "-"
                           << std::strerror(err);
        result = TProjectError{TProjectFault::NoAccess,
                               QStringLiteral("Не удалось записать файл %1.").arg(FTarget)};
    }
    if (result) {
        QFile::remove(FWork); // nothing half-made stays
        if (result->Fault == TProjectFault::Cancelled)
            qCInfo(lcStore) << "Restore cancelled";
        else
            qCWarning(lcStore).noquote() << "Restore failed:" << result->Reason;
    } else {
        qCInfo(lcStore) << "Restored" << FTarget;
    }
    return result;
}

// The schema check and trigger recompilation use a raw connection that is detached at the end of
// its scope. Only then is the full open through TMainDataModule tried, so the work file is never
// open twice from here.
std::optional<TProjectError> TBackupRestore::Prepare()
{
    SetLine(QStringLiteral("Проверка восстановленного проекта"));
    {
        // The key triggers of an older engine's backup come back in that
        // engine's compiled form; once their text is known to be ours they
        // are compiled anew, so that the usual check accepts them.
        TFbConnection c;
        c.Attach(FWork, "SYSDBA", FPassword, "WIN1251");
        if (std::optional<TProjectError> refused = CheckProjectSchema(c, false))
            return refused;
        RecompileKeyTriggers(c);
        c.Detach();
    }
    TMainDataModule check;
    check.DatabasePassword = QString::fromUtf8(FPassword);
    TProjectError reason;
    // Any refusal of the full open becomes the outcome, and Run then removes the work file.
    if (!check.OpenDatabase(FWork, &reason))
        return reason;
    check.CloseDatabase();
    return std::nullopt;
}

// The cheap checks (cancel, a regular file, the header bytes) run before any contact with the
// engine.
std::optional<TProjectError> TBackupRestore::Restore()
{
    if (FCancel)
        return TProjectError{TProjectFault::Cancelled, QStringLiteral("Прервано.")};
    if (!QFileInfo(FBackup).isFile())
        return TProjectError{TProjectFault::Missing,
                             QStringLiteral("Файл не найден: %1").arg(FBackup)};
    if (!LooksLikeBackup(FBackup))
        return NotAProjectBackup(QStringLiteral("нет заголовка резервной копии"));

    fb::TStatus st;
    fb::TServiceAttachment service;
    AttachServiceManager(service, FPassword);
    {
        const QByteArray backup = FBackup.toUtf8();
        const QByteArray target = FWork.toUtf8();
        fb::TXpbBuilder spb = fb::XpbBuilder(st, IXpbBuilder::SPB_START);
        spb->insertTag(st.get(), isc_action_svc_restore);
        spb->insertString(st.get(), isc_spb_bkp_file, backup.constData());
        spb->insertString(st.get(), isc_spb_dbname, target.constData());
        // The work file name is unique, so res_create always makes a new database there.
        spb->insertInt(st.get(), isc_spb_options, isc_spb_res_create);
        // Verbose makes the engine report each step as a line, which LastLine shows and the
        // completion check below relies on.
        spb->insertTag(st.get(), isc_spb_verbose);
        st.Check("SPB");
        service.Svc->start(st.get(), spb->getBufferLength(st.get()), spb->getBuffer(st.get()));
        st.Check("service start");
    }

    // Read the report line by line; a time-out of one second lets a cancel
    // through while the engine is busy.
    const unsigned char send[] = {isc_info_svc_timeout, 4, 0, 1, 0, 0, 0};
    const unsigned char receive[] = {isc_info_svc_line};
    unsigned char buffer[1024];
    bool complete = false;
    for (;;) {
        // Firebird 3's service manager cannot stop a running restore, and a
        // detach does not stop it either: the engine would go on writing the
        // work file after we removed it. So a cancel reads the report on to
        // its end and then removes what was made.
        service.Svc->query(st.get(), sizeof send - 1, send, sizeof receive, receive, sizeof buffer,
                           buffer);
        if (st.Failed()) {
            const TFbError error = st.Error("service query");
            TProjectError reason = ProjectErrorOf(error, true);
            // These faults from a running restore mean the input was not a usable backup. They are
            // reported as such with the engine's first line of text, while other faults, such as
            // access, keep their own reason.
            if (reason.Fault == TProjectFault::Other || reason.Fault == TProjectFault::Damaged ||
                reason.Fault == TProjectFault::NotDatabase)
                return NotAProjectBackup(error.Text().section('\n', 0, 0));
            return reason;
        }
        // The whole buffer is handed over; the walk ends at the engine's isc_info_end.
        const bool ended = ForEachServiceLine(buffer, sizeof buffer, [&](const QString& line) {
            SetLine(line);
            // The engine's restore ends with this step; a backup cut short
            // ends earlier without an error status.
            if (line.contains(QLatin1String("adjusting the ONLINE and FORCED WRITES flags")))
                complete = true;
        });
        if (ended)
            break;
    }
    // No closing step seen means the copy ended early. The message names the last step reached.
    if (!complete)
        return NotAProjectBackup(QStringLiteral("копия обрезана: восстановление остановилось на "
                                                "шаге «%1»")
                                     .arg(LastLine()));
    return std::nullopt;
}

// ------------------------------------------------------------------ backup

TProjectBackup::TProjectBackup(const QString& database, const QString& target,
                               const QByteArray& password)
    : FDatabase(database), FTarget(target), FPassword(password)
{
    const QFileInfo info(target);
    FWork = info.dir().filePath(QStringLiteral(".%1.%2.writing")
                                    .arg(info.fileName())
                                    .arg(QUuid::createUuid().toString(QUuid::Id128)));
}

TProjectBackup::~TProjectBackup()
{
    Cancel();
    Wait();
}

void TProjectBackup::Start()
{
    // Run stores its outcome in FResult itself, so its return value is not needed here.
    FThread = std::thread([this] { Run(); });
}

// Returns false on time-out, or when the backup finished without ever reaching the page-size line,
// for example after an early failure.
bool TProjectBackup::WaitForSnapshot(int milliseconds)
{
    std::unique_lock lock(FMutex);
    FChange.wait_for(lock, std::chrono::milliseconds(milliseconds),
                     [this] { return FSnapshot || FFinished; });
    return FSnapshot;
}

// Notifies after the lock is released, waking both the backup loop's hold wait and
// WaitForSnapshot.
void TProjectBackup::Hold(bool hold)
{
    {
        std::lock_guard lock(FMutex);
        FHold = hold;
    }
    FChange.notify_all();
}

// Clearing the hold lets a held loop move on. The loop still reads the engine's report to its end,
// since the engine is not stopped; Run then reports Cancelled and removes the work file.
void TProjectBackup::Cancel()
{
    FCancel = true;
    Hold(false);
}

void TProjectBackup::Wait()
{
    if (FThread.joinable())
        FThread.join();
}

// FTotalRows is read without the lock, the row map under it. Example: a total of 100000 rows, with
// 30000 and 20000 written in two tables, gives 50. Rows of DESC_TABLE are not counted.
int TProjectBackup::Percent() const
{
    if (FFinished)
        return 100;
    const qint64 total = FTotalRows;
    if (total <= 0)
        return 0;
    std::lock_guard lock(FMutex);
    qint64 done = 0;
    for (const auto& [table, rows] : FRows)
        if (table != QLatin1String("DESC_TABLE"))
            done += rows;
    return int(std::min<qint64>(99, done * 100 / total));
}

QString TProjectBackup::LastLine() const
{
    std::lock_guard lock(FMutex);
    return FLine;
}

qint64 TProjectBackup::RowsWritten(const QString& table) const
{
    std::lock_guard lock(FMutex);
    const auto it = FRows.find(table);
    return it == FRows.end() ? 0 : it->second;
}

std::optional<TProjectError> TProjectBackup::Result() const
{
    std::lock_guard lock(FMutex);
    return FResult;
}

// A table line starts that table's count at 0. A rows line replaces the count rather than adding
// to it: "40000 records written" sets the current table to 40000. A rows line before any table
// line is ignored.
void TProjectBackup::TakeLine(QString line)
{
    if (line.startsWith(QLatin1String("gbak:")))
        line = line.mid(5).trimmed();
    // The engine reports each step on a line of its own; with a report
    // interval it also counts the rows of the table it writes.
    static const QRegularExpression tableData(QStringLiteral("writing data for table (\\S+)"));
    static const QRegularExpression rowsWritten(QStringLiteral("^(\\d+) records written"));
    bool snapshot = false;
    {
        std::lock_guard lock(FMutex);
        FLine = line;
        if (const QRegularExpressionMatch m = tableData.match(line); m.hasMatch()) {
            FTable = m.captured(1);
            FRows[FTable] = 0;
        } else if (const QRegularExpressionMatch m = rowsWritten.match(line);
                   m.hasMatch() && !FTable.isEmpty()) {
            FRows[FTable] = m.captured(1).toLongLong();
        }
        // The engine reads the page size through its transaction, right after
        // starting it: from this line on the snapshot is fixed. (Its line
        // "starting transaction" comes before the start.)
        if (!FSnapshot && line.contains(QLatin1String("page size"))) {
            FSnapshot = true;
            snapshot = true;
        }
    }
    // Notifies outside the lock, once only, when the snapshot first becomes fixed.
    if (snapshot)
        FChange.notify_all();
}

std::optional<TProjectError> TProjectBackup::Run()
{
    qCInfo(lcStore) << "Backing up" << FDatabase << "to" << FTarget;
    std::optional<TProjectError> result;
    try {
        result = Backup();
    } catch (const TFbError& e) {
        result = ProjectErrorOf(e, true);
    }
    if (FCancel && !result)
        result = TProjectError{TProjectFault::Cancelled, QStringLiteral("Прервано.")};
    if (!result && ::rename(QFile::encodeName(FWork).constData(),
                            QFile::encodeName(FTarget).constData()) != 0) {
        const int err = errno;
        qCWarning(lcStore) << "Cannot rename" << FWork << "to" << FTarget << "-"
                           << std::strerror(err);
        result = TProjectError{TProjectFault::NoAccess,
                               QStringLiteral("Не удалось записать файл %1.").arg(FTarget)};
    }
    if (result) {
        QFile::remove(FWork);
        if (result->Fault == TProjectFault::Cancelled)
            qCInfo(lcStore) << "Backup cancelled";
        else
            qCWarning(lcStore).noquote() << "Backup failed:" << result->Reason;
    } else {
        qCInfo(lcStore) << "Backed up" << FDatabase;
    }
    {
        std::lock_guard lock(FMutex);
        FResult = result;
        FFinished = true;
    }
    FChange.notify_all();
    return result;
}

std::optional<TProjectError> TProjectBackup::Backup()
{
    if (FCancel)
        return TProjectError{TProjectFault::Cancelled, QStringLiteral("Прервано.")};
    fb::TStatus st;
    fb::TServiceAttachment service;
    AttachServiceManager(service, FPassword);
    {
        const QByteArray database = FDatabase.toUtf8();
        const QByteArray work = FWork.toUtf8();
        fb::TXpbBuilder spb = fb::XpbBuilder(st, IXpbBuilder::SPB_START);
        spb->insertTag(st.get(), isc_action_svc_backup);
        spb->insertString(st.get(), isc_spb_dbname, database.constData());
        spb->insertString(st.get(), isc_spb_bkp_file, work.constData());
        // Garbage collection would write to the project the user works on.
        spb->insertInt(st.get(), isc_spb_options, isc_spb_bkp_no_garbage_collect);
        // A report line every so many rows: progress, and a place where a
        // held backup stops.
        spb->insertInt(st.get(), isc_spb_verbint, 20000);
        st.Check("SPB");
        service.Svc->start(st.get(), spb->getBufferLength(st.get()), spb->getBuffer(st.get()));
        st.Check("service start");
    }

    const unsigned char send[] = {isc_info_svc_timeout, 4, 0, 1, 0, 0, 0};
    const unsigned char receive[] = {isc_info_svc_line};
    unsigned char buffer[1024];
    bool complete = false;
    for (;;) {
        {
            std::unique_lock lock(FMutex);
            // A held backup stops asking for report lines here. Hold(false) and Cancel both clear
            // FHold, so this wait never outlasts a cancel.
            FChange.wait(lock, [this] { return !FHold; });
        }
        service.Svc->query(st.get(), sizeof send - 1, send, sizeof receive, receive, sizeof buffer,
                           buffer);
        // Every query failure is mapped straight to a project error; there is no not-a-backup case
        // as in Restore.
        if (st.Failed())
            return ProjectErrorOf(st.Error("service query"), true);
        const bool ended = ForEachServiceLine(buffer, sizeof buffer, [&](const QString& line) {
            qCDebug(lcStore).noquote() << "backup:" << line;
            TakeLine(line);
            // The engine's last step; without it, the backup counts as unfinished even when no
            // error status came.
            if (line.contains(QLatin1String("closing file, committing, and finishing")))
                complete = true;
        });
        if (ended)
            break;
    }
    if (!complete) {
        // The engine's own words for why it stopped are its last lines.
        const QString last = LastLine();
        // An unfinished backup in a folder that cannot be written is reported as NoAccess naming
        // the folder. Otherwise the engine's last line is given as the reason.
        if (!QFileInfo(QFileInfo(FWork).absolutePath()).isWritable())
            return TProjectError{TProjectFault::NoAccess,
                                 QStringLiteral("Нет права записи в папку %1.")
                                     .arg(QFileInfo(FWork).absolutePath())};
        return TProjectError{TProjectFault::Other,
                             QStringLiteral("Резервная копия не завершена: %1").arg(last)};
    }
    return std::nullopt;
}
