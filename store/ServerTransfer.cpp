/*
 * Copies a local project to a server on a thread of its own, in stages that feed Percent. It first
 * checks that the target does not exist, then makes a local backup into a temporary file (the
 * first 30 percent), then streams a restore through the server's service manager (up to 99). After
 * the restore the project gets the PUBLIC grants and is opened once through ConnectServerProject
 * to check it. Any failure after the restore began goes through Undo, which drops the new
 * database. FResult is written under FMutex before FFinished is set, so a caller that sees
 * Finished can read Result.
 */
#include "ServerTransfer.h"

#include "BackupRestore.h"
#include "FbClient.h"
#include "FbConnection.h"
#include "StoreLog.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <ibase.h>

#include <memory>
#include <vector>

using namespace Firebird;

namespace {

// The backup's part of the percent; the rest is the stream to the server.
constexpr int BackupShare = 30;
// One piece of the backup per request of the service; the service asks for
// what it wants, at most this much is sent at a time.
constexpr int ChunkSize = 32000;

// A Cancelled fault whose reason is empty unless given; Undo may append to it.
TProjectError Cancelled(const QString& reason = {})
{
    return {TProjectFault::Cancelled, reason};
}

} // namespace

TServerTransfer::TServerTransfer(const QString& project, const QByteArray& password,
                                 const TServerProject& target)
    : FProject(project), FPassword(password), FTarget(target)
{
}

TServerTransfer::~TServerTransfer()
{
    // Joined only when Start made a thread. Setting the cancel flag first lets the backup or
    // restore loop stop early instead of running to its end.
    if (FThread.joinable()) {
        FCancel = true;
        FThread.join();
    }
}

void TServerTransfer::Start()
{
    // The thread captures this, so the object must outlive it; the destructor joins it.
    FThread = std::thread([this] { Run(); });
}

void TServerTransfer::Wait()
{
    if (FThread.joinable())
        FThread.join();
}

std::optional<TProjectError> TServerTransfer::Result() const
{
    // The lock pairs with the write in Run, so the optional is never read while it is being
    // copied.
    std::lock_guard lock(FMutex);
    return FResult;
}

std::optional<TProjectError> TServerTransfer::Run()
{
    qCInfo(lcStore) << "Copying" << FProject << "to" << FTarget.Address() << "as" << FTarget.User;
    std::optional<TProjectError> result;
    try {
        result = Transfer();
    } catch (const TFbError& e) {
        // Any TFbError that Transfer does not catch itself is mapped in creating terms, since the
        // work creates a database.
        result = ServerErrorOf(e, FTarget, true);
    }
    if (result)
        qCWarning(lcStore).noquote() << "Copy to the server ended:" << result->Reason;
    else
        qCInfo(lcStore) << "Copied to" << FTarget.Address();
    {
        std::lock_guard lock(FMutex);
        FResult = result;
    }
    // A failed or cancelled copy keeps the last percent reached and only success jumps to 100.
    // FFinished is set last, so Percent and Result are final once it shows.
    FPercent = result ? FPercent.load() : 100;
    FFinished = true;
    return result;
}

std::optional<TProjectError> TServerTransfer::Transfer()
{
    // A project of that name on the server is never replaced. Asking first
    // also tells a wrong password or a dead server before the backup.
    {
        TFbConnection probe;
        try {
            // An attach that succeeds means the name is taken, so the copy stops before any
            // backup. Among the failures only Missing lets it go on, so a refused login or an
            // unreachable server ends it here with that reason.
            AttachServerProject(probe, FTarget);
            return TProjectError{TProjectFault::Other,
                                 QStringLiteral("На сервере уже есть проект «%1»; выберите другое "
                                                "имя.")
                                     .arg(FTarget.Database)};
        } catch (const TFbError& e) {
            const TProjectError reason = ServerErrorOf(e, FTarget);
            if (reason.Fault != TProjectFault::Missing)
                return reason;
        }
    }
    if (FCancel)
        return Cancelled();

    // The temporary directory and the backup in it are removed when dir leaves scope at the end of
    // Transfer, after the restore has read the file.
    QTemporaryDir dir;
    if (!dir.isValid())
        return TProjectError{
            TProjectFault::NoAccess,
            QStringLiteral("Нет места для резервной копии: %1").arg(dir.errorString())};
    const QString backup = dir.filePath(QStringLiteral("transfer.fbk"));
    {
        TProjectBackup local(FProject, backup, FPassword);
        local.SetExpectedRows(FRows);
        local.Start();
        // Polled every 20 ms, and a cancel is passed on to the backup, which then finishes by
        // itself. The percent is scaled to the backup's share: 50 percent of the backup gives
        // 50*30/100 = 15. Without a row count the bar stays at 0 until the backup ends.
        while (!local.Finished()) {
            if (FCancel)
                local.Cancel();
            FPercent = FRows ? local.Percent() * BackupShare / 100 : 0;
            QThread::msleep(20);
        }
        local.Wait();
        // Cancel is checked before the backup's result, so a backup the user stopped reports as
        // Cancelled, not as its own error.
        if (FCancel)
            return Cancelled();
        if (std::optional<TProjectError> failed = local.Result())
            return failed;
    }
    FPercent = BackupShare;

    // From here on the target may exist on the server, so every failure goes through Undo.
    if (std::optional<TProjectError> failed = Restore(backup))
        return Undo(*failed);

    // The restore made the user the owner; the team gets its rights, and the
    // copy is checked as any project is before it is offered.
    TProjectError refused;
    std::unique_ptr<TFbConnection> made;
    try {
        made = std::make_unique<TFbConnection>();
        AttachServerProject(*made, FTarget);
        GrantServerAccess(*made);
        made->Detach();
    } catch (const TFbError& e) {
        return Undo(ServerErrorOf(e, FTarget, true));
    }
    // A second, checked attach applies the schema and read-only checks of ConnectServerProject to
    // the copy; the connection it returns is dropped at once.
    if (!ConnectServerProject(FTarget, &refused))
        return Undo(refused);
    // A cancel that arrives after the restore still drops the finished copy.
    if (FCancel)
        return Undo(Cancelled());
    return std::nullopt;
}

std::optional<TProjectError> TServerTransfer::Restore(const QString& backup)
{
    QFile file(backup);
    if (!file.open(QIODevice::ReadOnly))
        return TProjectError{TProjectFault::NoAccess, QStringLiteral("Не прочитать резервную "
                                                                     "копию: %1")
                                                          .arg(file.errorString())};
    // At least 1, so the percent below never divides by zero for an empty file.
    const qint64 size = std::max<qint64>(1, file.size());

    fb::TStatus st;
    fb::TServiceAttachment service;
    {
        const QByteArray user = FTarget.User.toUtf8(), password = FTarget.Password.toUtf8();
        // The attach buffer carries the target's login and time-out. isc_spb_utf8_filename makes
        // the service take the names as UTF-8, matching the toUtf8 conversions.
        fb::TXpbBuilder spb = fb::XpbBuilder(st, IXpbBuilder::SPB_ATTACH);
        spb->insertString(st.get(), isc_spb_user_name, user.constData());
        spb->insertString(st.get(), isc_spb_password, password.constData());
        spb->insertInt(st.get(), isc_spb_connect_timeout, FTarget.ConnectTimeout);
        spb->insertTag(st.get(), isc_spb_utf8_filename);
        st.Check("SPB");
        const QString host = FTarget.Port
                                 ? QStringLiteral("%1/%2").arg(FTarget.Host).arg(FTarget.Port)
                                 : FTarget.Host;
        // The service manager is named like Address but with service_mgr for the database, e.g.
        // "db/3051:service_mgr".
        const QByteArray manager = (host + QStringLiteral(":service_mgr")).toUtf8();
        service.Svc = fb::Provider()->attachServiceManager(st.get(), manager.constData(),
                                                           spb->getBufferLength(st.get()),
                                                           spb->getBuffer(st.get()));
        st.Check("attachServiceManager");
    }
    {
        const QByteArray database = FTarget.Database.toUtf8();
        fb::TXpbBuilder spb = fb::XpbBuilder(st, IXpbBuilder::SPB_START);
        spb->insertTag(st.get(), isc_action_svc_restore);
        // "stdin": the service asks this side for the backup, piece by piece.
        spb->insertString(st.get(), isc_spb_bkp_file, "stdin");
        spb->insertString(st.get(), isc_spb_dbname, database.constData());
        // isc_spb_res_create asks for a new database rather than a replacement. isc_spb_verbose
        // makes the service report lines, which the loop below reads to tell whether the restore
        // finished.
        spb->insertInt(st.get(), isc_spb_options, isc_spb_res_create);
        spb->insertTag(st.get(), isc_spb_verbose);
        st.Check("SPB");
        service.Svc->start(st.get(), spb->getBufferLength(st.get()), spb->getBuffer(st.get()));
        st.Check("service start");
    }

    // Each query asks for one report line and for how much backup the service wants next.
    const unsigned char receive[] = {isc_info_svc_line, isc_info_svc_stdin};
    std::vector<unsigned char> send;
    // Lengths on the wire are 16 bits: a 64 KiB buffer reads as none.
    std::vector<unsigned char> buffer(32768);
    int wanted = 0;
    qint64 sent = 0;
    QString last;
    bool complete = false;
    for (;;) {
        if (FCancel) {
            // Leaving the service ends the restore on the server.
            service.Close();
            return Cancelled();
        }
        // A second's wait for the report at most, and the piece of the
        // backup the service asked for last time, if any.
        const unsigned char timeout[] = {isc_info_svc_timeout, 4, 0, 1, 0, 0, 0};
        send.assign(timeout, timeout + sizeof timeout);
        // A request carries the bytes asked for in the previous answer, capped at ChunkSize, after
        // a tag and a two-byte length written low byte first. Wanted 40000 sends 32000 bytes, and
        // the service asks again. With size 1000000 and sent 500000 the percent is 30 +
        // 69*500000/1000000 = 64; all sent gives 99, leaving 100 for success.
        if (wanted > 0) {
            const QByteArray chunk = file.read(std::min(wanted, ChunkSize));
            send.push_back(isc_info_svc_line);
            send.push_back(uint8_t(chunk.size() & 0xFF));
            send.push_back(uint8_t(chunk.size() >> 8));
            send.insert(send.end(), chunk.begin(), chunk.end());
            sent += chunk.size();
            FPercent = BackupShare + int((100 - BackupShare - 1) * sent / size);
        }
        service.Svc->query(st.get(), unsigned(send.size()), send.data(), sizeof receive, receive,
                           unsigned(buffer.size()), buffer.data());
        // A failed query returns in creating terms without a drop here; Transfer then calls Undo.
        if (st.Failed())
            return ServerErrorOf(st.Error("service query"), FTarget, true);
        // Reset each round; only a stdin item in this answer asks for more data.
        wanted = 0;
        bool emptyLine = false, timedOut = false;
        const unsigned char* p = buffer.data();
        const unsigned char* const end = p + buffer.size();
        // The answer is a list of items up to isc_info_end. Timeout and not-ready items carry no
        // length, a truncated mark is skipped, and any other unexpected tag ends the scan of this
        // answer.
        while (p < end && *p != isc_info_end) {
            const unsigned char tag = *p++;
            if (tag == isc_info_svc_timeout || tag == isc_info_data_not_ready) {
                timedOut = true;
                continue;
            }
            if (tag == isc_info_truncated)
                continue;
            if (tag == isc_info_svc_stdin) {
                // How much of the backup the service wants next: 4 bytes.
                wanted = int(fb::InfoInteger(p, 4));
                p += 4;
                continue;
            }
            if (tag != isc_info_svc_line)
                break;
            // A line's length is two bytes, low byte first; a zero length is the empty line that
            // the check after the scan looks for.
            const unsigned length = unsigned(p[0]) | unsigned(p[1]) << 8;
            p += 2;
            if (length == 0) {
                emptyLine = true;
                continue;
            }
            const QString line = QString::fromUtf8(reinterpret_cast<const char*>(p),
                                                   int(std::min<ptrdiff_t>(length, end - p)))
                                     .trimmed();
            p += length;
            qCDebug(lcStore).noquote() << "restore:" << line;
            // The restore counts as done only when the service reports the phrase of its last
            // step. The last non-empty line is kept for the message in case that phrase never
            // comes.
            if (line.contains(QLatin1String("finishing, closing, and going home")))
                complete = true;
            if (!line.isEmpty())
                last = line;
        }
        // The service is through only when one reply holds an empty line, no timeout and no
        // request for data. An empty line next to a timeout only means nothing new this second.
        if (emptyLine && !timedOut && wanted == 0)
            break;
    }
    if (!complete)
        return TProjectError{TProjectFault::Other,
                             QStringLiteral("Сервер не восстановил проект: %1").arg(last)};
    return std::nullopt;
}

TProjectError TServerTransfer::Undo(TProjectError reason)
{
    // What the restore made is ours alone: the target did not exist before.
    // The server may still be closing it after an aborted restore.
    for (int attempt = 0; attempt < 50; ++attempt) {
        TFbConnection made;
        try {
            AttachServerProject(made, FTarget);
            made.DropDatabase();
            qCInfo(lcStore) << "Dropped the unfinished copy" << FTarget.Address();
            return reason;
        } catch (const TFbError& e) {
            const TProjectFault fault = ServerErrorOf(e, FTarget).Fault;
            if (fault == TProjectFault::Missing)
                return reason; // nothing is left
            if (fault == TProjectFault::NoServer || fault == TProjectFault::LoginFailed)
                break;
        }
        QThread::msleep(100);
    }
    // Reached when every try failed or the server could not be reached; the caller's reason gains
    // a note naming the database left behind.
    reason.Reason += QStringLiteral("\nНа сервере остался неполный проект «%1»; удалите его "
                                    "(или попросите администратора сервера).")
                         .arg(FTarget.Database);
    return reason;
}
