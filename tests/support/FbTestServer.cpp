/*
 * Runs a private Firebird server for the tests. Prepare builds a temporary folder: the
 * configuration, a copy of the character sets, and a security database with the users, made by
 * isql through the embedded engine. Start calls Prepare only while no folder exists. It then
 * launches the server with FIREBIRD pointing at that folder, and WaitReady polls until an attach
 * over the chosen port reaches that very process. Stop ends the process but keeps FDir and FPort,
 * so a later Start serves the same users and data.
 */
#include "FbTestServer.h"

#include "FbConnection.h"
#include "FbStatement.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Fixed install paths. Unavailable checks all three before Prepare relies on them.
const char* const ServerProgram = "/usr/sbin/firebird";
const char* const SecuritySql = "/usr/share/firebird/3.0/security.sql";
const char* const IntlDir = "/usr/lib/x86_64-linux-gnu/firebird/3.0/intl";

QString IsqlProgram()
{
    // Empty when isql-fb is not on PATH, which Unavailable reports as not installed.
    return QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
}

// A port nobody listens on now. Another program may take it before the
// server does; WaitReady finds that out by the server's process id.
uint16_t FreePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t length = sizeof addr;
    uint16_t port = 0;
    // Binding to port 0 lets the kernel choose a port, and getsockname reads it back. Any failure
    // leaves 0, which Prepare treats as no port. The socket is closed before returning, so the
    // port is free only at this moment.
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        port = ntohs(addr.sin_port);
    ::close(s);
    return port;
}

bool WriteFile(const QString& path, const QByteArray& content, QString* error)
{
    QFile f(path);
    // A short write counts as failure, not only a failed open.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size())
        return true;
    if (error)
        *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
    return false;
}

// The intl folder is copied, not linked: the server looks for its character
// sets beside its configuration and does not follow a link out of it.
bool CopyDir(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::Files)) {
        // An entry that is a link is copied from its target.
        const QString source = entry.isSymLink() ? entry.symLinkTarget() : entry.filePath();
        // QFile::copy refuses an existing destination. The intl folder is new inside a fresh
        // temporary folder, and the first failing copy aborts the whole copy.
        if (!QFile::copy(source, to + QLatin1Char('/') + entry.fileName()))
            return false;
    }
    return true;
}

QProcessEnvironment ServerEnvironment(const QString& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both the server and isql read FIREBIRD to find this folder's firebird.conf and intl files,
    // and FIREBIRD_LOCK keeps their lock files apart from those of any system server.
    env.insert(QStringLiteral("FIREBIRD"), dir);
    env.insert(QStringLiteral("FIREBIRD_LOCK"), dir + QStringLiteral("/lock"));
    return env;
}

} // namespace

TFbTestServer::TFbTestServer() = default;

TFbTestServer::~TFbTestServer()
{
    // Stopping first ensures no process still uses the folder when FDir's QTemporaryDir removes
    // it.
    Stop();
}

QString TFbTestServer::Unavailable()
{
    // Checked in this order, so the first missing piece is the reason a test shows.
    if (!QFileInfo(QString::fromLatin1(ServerProgram)).isExecutable())
        return QStringLiteral("no Firebird server installed (%1; package firebird3.0-server)")
            .arg(QString::fromLatin1(ServerProgram));
    if (IsqlProgram().isEmpty())
        return QStringLiteral("isql-fb not installed (package firebird3.0-utils)");
    if (!QFileInfo::exists(QString::fromLatin1(SecuritySql)) ||
        !QFileInfo::exists(QString::fromLatin1(IntlDir)))
        return QStringLiteral("the Firebird server's files are incomplete");
    return {};
}

QString TFbTestServer::DataDir() const
{
    // Empty until Prepare has made the folder.
    return FDir ? FDir->path() + QStringLiteral("/data") : QString();
}

QString TFbTestServer::Address(const QString& file) const
{
    return QStringLiteral("%1/%2:%3/%4").arg(Host()).arg(FPort).arg(DataDir(), file);
}

qint64 TFbTestServer::ProcessId() const
{
    // 0 when no process has been started or after Stop.
    return FProcess ? FProcess->processId() : 0;
}

bool TFbTestServer::IsRunning() const
{
    // A process object whose program has exited still counts as not running.
    return FProcess && FProcess->state() != QProcess::NotRunning;
}

bool TFbTestServer::Prepare(QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (const QString why = Unavailable(); !why.isEmpty())
        return fail(why);
    FDir =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tnz-fbserver-XXXXXX"));
    if (!FDir->isValid())
        return fail(QStringLiteral("no temporary folder: %1").arg(FDir->errorString()));
    const QString dir = FDir->path();
    // The port is chosen only here, so every later Start listens on the same one.
    FPort = FreePort();
    if (FPort == 0)
        return fail(QStringLiteral("no free port on 127.0.0.1"));
    if (!QDir().mkpath(dir + QStringLiteral("/lock")) || !QDir().mkpath(DataDir()))
        return fail(QStringLiteral("cannot make folders in %1").arg(dir));
    if (!CopyDir(QString::fromLatin1(IntlDir), dir + QStringLiteral("/intl")))
        return fail(QStringLiteral("cannot copy the character sets into %1").arg(dir));
    const QByteArray security = (dir + QStringLiteral("/security3.fdb")).toUtf8();
    // The server listens on the chosen port, on loopback only, keeps its users in this folder's
    // security database, runs as one SuperServer process and authenticates with SRP.
    const QByteArray config = "RemoteServicePort = " + QByteArray::number(FPort) +
                              "\n"
                              "RemoteBindAddress = 127.0.0.1\n"
                              "SecurityDatabase = " +
                              security +
                              "\n"
                              "ServerMode = Super\n"
                              "AuthServer = Srp\n"
                              "UserManager = Srp\n";
    // WriteFile has already set *error, so this returns false directly instead of going through
    // fail.
    if (!WriteFile(dir + QStringLiteral("/firebird.conf"), config, error) ||
        !WriteFile(dir + QStringLiteral("/databases.conf"), {}, error) ||
        !WriteFile(dir + QStringLiteral("/plugins.conf"), {}, error))
        return false;

    // The security database is made through the embedded engine, with this
    // folder's configuration, before the server holds it.
    QByteArray script = "CREATE DATABASE '" + security + "';\nINPUT " + SecuritySql +
                        ";\n"
                        "CREATE OR ALTER USER SYSDBA PASSWORD '" +
                        Sysdba.Password + "' USING PLUGIN Srp;\n";
    // Each engineer gets a password and the right to create databases.
    for (const TUser& user : {Engineer1, Engineer2})
        script += QByteArray("CREATE USER ") + user.Name + " PASSWORD '" + user.Password +
                  "' USING PLUGIN Srp;\nGRANT CREATE DATABASE TO USER " + user.Name + ";\n";
    // Without the commit, isql could end without keeping the users.
    script += "COMMIT;\n";
    if (!WriteFile(dir + QStringLiteral("/setup.sql"), script, error))
        return false;
    QProcess isql;
    isql.setProcessEnvironment(ServerEnvironment(dir));
    isql.setProcessChannelMode(QProcess::MergedChannels);
    // With -b, isql stops at the first failing statement and exits nonzero, which the check below
    // relies on. No password is needed, because the embedded engine opens the files directly.
    isql.start(IsqlProgram(), {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-user"),
                               QStringLiteral("SYSDBA"), QStringLiteral("-i"),
                               dir + QStringLiteral("/setup.sql")});
    // After a time-out or a failure, isql is killed and reaped, and its merged output becomes the
    // error text.
    if (!isql.waitForFinished(60000) || isql.exitStatus() != QProcess::NormalExit ||
        isql.exitCode() != 0) {
        isql.kill();
        isql.waitForFinished(5000);
        return fail(QStringLiteral("making the security database failed: %1")
                        .arg(QString::fromLocal8Bit(isql.readAll())));
    }
    return true;
}

bool TFbTestServer::Start(QString* error)
{
    // A second Start while the server runs does nothing and reports success.
    if (IsRunning())
        return true;
    // FDir survives Stop, so Prepare runs only on the first start.
    if (!FDir && !Prepare(error))
        return false;
    const QString dir = FDir->path();
    FProcess = std::make_unique<QProcess>();
    FProcess->setProcessEnvironment(ServerEnvironment(dir));
    // Both streams append to one file, so the output of successive starts accumulates in it.
    FProcess->setStandardOutputFile(dir + QStringLiteral("/server.out"), QIODevice::Append);
    FProcess->setStandardErrorFile(dir + QStringLiteral("/server.out"), QIODevice::Append);
    // A test that dies (a crash, a time-out's kill) takes its server along.
    FProcess->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // No arguments are passed: all settings come from firebird.conf in the folder named by
    // FIREBIRD.
    FProcess->start(QString::fromLatin1(ServerProgram), {});
    // Resetting FProcess makes IsRunning false and ProcessId 0 after a failed launch.
    if (!FProcess->waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("the server did not start: %1").arg(FProcess->errorString());
        FProcess.reset();
        return false;
    }
    if (WaitReady(error))
        return true;
    // A process that never became ready is ended, so it does not hold the port.
    Stop();
    return false;
}

bool TFbTestServer::WaitReady(QString* error)
{
    // A database of its own to attach to: made once, through the server.
    const QString ping = Address(QStringLiteral("ping.fdb"));
    // Checked once: the first start creates ping.fdb through the server, and later starts attach
    // to it.
    const bool exists = QFileInfo::exists(DataDir() + QStringLiteral("/ping.fdb"));
    QString last;
    // Retries every 50 ms for up to 30 s while the server is still coming up.
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        // A server that has already exited cannot become ready, so waiting stops and its exit code
        // is reported.
        if (!IsRunning()) {
            last =
                QStringLiteral("the server ended at once (exit code %1)").arg(FProcess->exitCode());
            break;
        }
        try {
            TFbConnection c;
            if (exists) {
                c.Attach(ping, Sysdba.Name, Sysdba.Password, "NONE");
            } else {
                c.CreateDatabase("CREATE DATABASE '" + ping.toUtf8() +
                                 "' USER 'SYSDBA' PASSWORD '" + Sysdba.Password + "'");
            }
            // Asks the answering server for the process id behind this very attachment.
            TFbStatement pid(c, "SELECT MON$SERVER_PID FROM MON$ATTACHMENTS "
                                "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
            pid.Execute();
            const qint64 answered = pid.Int64(0);
            c.Detach();
            // A different id means some other server took the port after FreePort released it.
            // Retrying cannot help, so the loop stops.
            if (answered == FProcess->processId())
                return true;
            last = QStringLiteral("another server (process %1) answers on port %2")
                       .arg(answered)
                       .arg(FPort);
            break;
        } catch (const TFbError& e) {
            // Usually the server is not listening yet; the text is kept for the final error, and
            // the loop retries.
            last = e.Text();
        }
        QThread::msleep(50);
    }
    if (error)
        *error = QStringLiteral("the server on port %1 is not ready: %2").arg(FPort).arg(last);
    return false;
}

void TFbTestServer::Stop()
{
    if (!FProcess)
        return;
    // Now and then the server ignores TERM for its whole life.
    if (FProcess->state() != QProcess::NotRunning) {
        FProcess->terminate();
        // Gives TERM 5 s, then KILL with another 5 s to reap the process.
        if (!FProcess->waitForFinished(5000)) {
            FProcess->kill();
            FProcess->waitForFinished(5000);
        }
    }
    // Only the process goes. The folder and port stay for the next Start.
    FProcess.reset();
}
