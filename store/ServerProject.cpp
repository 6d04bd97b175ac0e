/*
 * Reads a server project's address into host, port and database and builds it back, attaches to or
 * creates such a project, and turns engine errors into Russian reasons with a TProjectFault.
 * ConnectServerProject and CreateServerProject both work from the address string. Each reports
 * failure through a local fail lambda that logs and fills the optional TProjectError, and sends
 * every caught TFbError through ServerErrorOf. AttachServerProject first asks for database
 * triggers off and retries with them on only when the server denies that right. Creation writes
 * the schema, then the PUBLIC grants, then detaches, and drops the database again if any of those
 * steps throws.
 */
#include "ServerProject.h"

#include "FbConnection.h"
#include "FbError.h"
#include "MainDataModule.h"
#include "StoreLog.h"

#include <cerrno>
#include <ibase.h>

namespace {

// What the program makes and every user of the server works on. Rights go to
// PUBLIC: who may use the server at all is the server's user list.
const char* const ServerGrants[] = {
    "GRANT ALL ON DESC_TABLE TO PUBLIC",
    "GRANT ALL ON TNZ_RESULT_TABLE TO PUBLIC",
    "GRANT ALL ON OSCI_RESULT_TABLE TO PUBLIC",
    "GRANT USAGE ON GENERATOR DESC_TABLE_GEN TO PUBLIC",
    "GRANT USAGE ON GENERATOR TNZ_RESULT_TABLE_GEN TO PUBLIC",
    "GRANT USAGE ON GENERATOR OSCI_RESULT_TABLE_GEN TO PUBLIC",
};

// Builds the attach options used by every call here: the project's connect time-out, with database
// triggers off unless the caller asks for them on, as the retry in AttachServerProject does.
TAttachOptions Options(const TServerProject& server, bool databaseTriggers = false)
{
    TAttachOptions options;
    options.ConnectTimeout = server.ConnectTimeout;
    options.DatabaseTriggers = databaseTriggers;
    return options;
}

// The server as messages name it: the host alone for the usual port, otherwise host and port, e.g.
// Host "db" and Port 3051 give "db (порт 3051)".
QString ServerName(const TServerProject& server)
{
    return server.Port ? QStringLiteral("%1 (порт %2)").arg(server.Host).arg(server.Port)
                       : server.Host;
}

// The system's error on the server: a server sends it as text (its C
// library's wording), not as a number.
int ServerOsError(const TFbError& error)
{
    // A number the client already gives wins. The text is searched only when that number is zero,
    // and 0 comes back when no known wording matches, so ServerErrorOf falls through to its later
    // cases.
    if (error.OsError())
        return error.OsError();
    const QString text = error.Text();
    if (text.contains(QLatin1String("File exists")))
        return EEXIST;
    if (text.contains(QLatin1String("No such file or directory")))
        return ENOENT;
    if (text.contains(QLatin1String("Permission denied")))
        return EACCES;
    if (text.contains(QLatin1String("No space left")))
        return ENOSPC;
    return 0;
}

} // namespace

QString TServerProject::Address() const
{
    // Port 0 leaves the host bare, so the engine uses its usual port. For example, Host "db", Port
    // 3051 and Database "/data/p.fdb" give "db/3051:/data/p.fdb", which FromAddress reads back
    // into the same three fields.
    const QString host = Port ? QStringLiteral("%1/%2").arg(Host).arg(Port) : Host;
    return host + QLatin1Char(':') + Database;
}

std::optional<TServerProject> TServerProject::FromAddress(const QString& address)
{
    // An IPv6 address comes in brackets, as the client library takes it.
    qsizetype hostEnd = 0;
    // Colons inside the brackets belong to the address, so the search for the database's colon
    // starts after the closing bracket. For "[::1]:p", hostEnd becomes 5, the colon is found at 5,
    // and Host keeps its brackets as "[::1]".
    if (address.startsWith(QLatin1Char('['))) {
        hostEnd = address.indexOf(QLatin1Char(']'));
        if (hostEnd < 0)
            return std::nullopt;
        ++hostEnd;
    }
    const qsizetype colon = address.indexOf(QLatin1Char(':'), hostEnd);
    // A colon at the start (empty host), none at all, or one at the very end (empty database)
    // names no server.
    if (colon <= 0 || colon + 1 >= address.size())
        return std::nullopt;
    QString host = address.left(colon);
    // A single letter is a drive, a leading slash a local path.
    if (host.size() == 1 || host.startsWith(QLatin1Char('/')) || host.contains(QLatin1Char('\\')))
        return std::nullopt;
    TServerProject server;
    // The port follows the first slash after any bracketed part and must be 1 to 65535. So
    // "srv/3051:p" gives host "srv", port 3051 and database "p", while "srv/0:p" or "srv/x:p" give
    // nothing.
    if (const qsizetype slash = host.indexOf(QLatin1Char('/'), hostEnd); slash >= 0) {
        bool ok = false;
        const uint port = host.mid(slash + 1).toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            return std::nullopt;
        server.Port = uint16_t(port);
        host.truncate(slash);
    }
    if (host.isEmpty() || host.contains(QLatin1Char(' ')))
        return std::nullopt;
    server.Host = host;
    server.Database = address.mid(colon + 1);
    return server;
}

bool TServerProject::SameProject(const TServerProject& other) const
{
    // The host is compared without letter case and the database with it, so "DB:p" and "db:p" are
    // the same project but "db:P" is not.
    return Host.compare(other.Host, Qt::CaseInsensitive) == 0 && Port == other.Port &&
           Database == other.Database;
}

// Takes the first case that matches, in a fixed order: login, network, missing rights, the system
// error from ServerOsError, and last ProjectErrorOf with the same creating flag. The creating flag
// changes which codes count and the wording: a failed create names the user's right to create
// databases or the missing folder rather than the project.
TProjectError ServerErrorOf(const TFbError& error, const TServerProject& server, bool creating)
{
    if (error.HasCode(isc_login) || error.HasCode(isc_login_same_as_role_name))
        return {TProjectFault::LoginFailed,
                QStringLiteral("Сервер %1 не принял имя пользователя «%2» или пароль.")
                    .arg(ServerName(server), server.User)};
    if (error.HasCode(isc_network_error) || error.HasCode(isc_net_connect_err) ||
        error.HasCode(isc_connect_reject) || error.HasCode(isc_net_event_connect_timeout) ||
        error.HasCode(isc_net_read_err) || error.HasCode(isc_net_write_err))
        return {TProjectFault::NoServer,
                QStringLiteral("Сервер %1 не отвечает. Проверьте имя сервера и порт, сеть и то, "
                               "что на сервере запущен Firebird.")
                    .arg(ServerName(server))};
    // isc_dyn_no_priv counts only when creating; when attaching it goes on to the later cases.
    if (error.HasCode(isc_no_priv) || (creating && error.HasCode(isc_dyn_no_priv)))
        return {TProjectFault::NoAccess,
                creating ? QStringLiteral("Пользователю «%1» не разрешено создавать базы данных "
                                          "на сервере %2 (GRANT CREATE DATABASE).")
                               .arg(server.User, ServerName(server))
                         : QStringLiteral("У пользователя «%1» нет прав на проект «%2» на "
                                          "сервере %3.")
                               .arg(server.User, server.Database, ServerName(server))};
    const int os = ServerOsError(error);
    // When attaching, isc_io_open_err alone means Missing even without a system error number.
    // Transfer and Undo rely on that fault to tell that no project of the name exists.
    if (os == ENOENT || (!creating && error.HasCode(isc_io_open_err)))
        return {TProjectFault::Missing,
                creating ? QStringLiteral("На сервере %1 нет папки для «%2».")
                               .arg(ServerName(server), server.Database)
                         : QStringLiteral("На сервере %1 нет проекта «%2» (ни файла, ни "
                                          "псевдонима с таким именем).")
                               .arg(ServerName(server), server.Database)};
    if (os == EEXIST)
        return {TProjectFault::Other, QStringLiteral("На сервере %1 уже есть файл «%2».")
                                          .arg(ServerName(server), server.Database)};
    if (os == ENOSPC)
        return {
            TProjectFault::NoSpace,
            QStringLiteral("На сервере %1 недостаточно места на диске.").arg(ServerName(server))};
    if (os == EACCES)
        return {TProjectFault::NoAccess,
                QStringLiteral("Сервер %1 не может открыть файл «%2»: у программы сервера нет "
                               "прав на него или на его папку.")
                    .arg(ServerName(server), server.Database)};
    return ProjectErrorOf(error, creating);
}

void GrantServerAccess(TFbConnection& connection)
{
    // Each grant is committed with CommitRetaining before the next runs, and the final Commit ends
    // the transaction. A failing grant throws TFbError and leaves the earlier ones committed.
    for (const char* grant : ServerGrants) {
        connection.ExecuteImmediate(grant);
        connection.CommitRetaining();
    }
    connection.Commit();
}

void AttachServerProject(TFbConnection& connection, const TServerProject& server)
{
    const QByteArray user = server.User.toUtf8(), password = server.Password.toUtf8();
    try {
        // The first attempt asks the server to skip database triggers.
        connection.Attach(server.Address(), user, password, "WIN1251", Options(server));
    } catch (const TFbError& e) {
        // Only SYSDBA and the owner may switch database triggers off; anyone
        // else attaches with them on. What they are is checked right after
        // (a project never has any), before the program reads or writes a
        // row; they run inside the server, never on this machine.
        if (!e.HasCode(isc_adm_task_denied))
            throw;
        qCInfo(lcStore) << "The server runs database triggers for" << server.User << "on"
                        << server.Address();
        // The retry differs only in the triggers flag; if it fails too, its TFbError goes to the
        // caller.
        connection.Attach(server.Address(), user, password, "WIN1251", Options(server, true));
    }
}

std::unique_ptr<TFbConnection> ConnectServerProject(const TServerProject& server,
                                                    TProjectError* error)
{
    qCInfo(lcStore) << "Connecting to" << server.Address() << "as" << server.User;
    // Logs the reason, hands it to the caller when error is given and yields the empty pointer, so
    // each failure path below is a single return.
    auto fail = [&](TProjectError reason) -> std::unique_ptr<TFbConnection> {
        qCWarning(lcStore).noquote()
            << "Project" << server.Address() << "not opened:" << reason.Reason;
        if (error)
            *error = std::move(reason);
        return nullptr;
    };
    auto connection = std::make_unique<TFbConnection>();
    try {
        AttachServerProject(*connection, server);
    } catch (const TFbError& e) {
        return fail(ServerErrorOf(e, server));
    }
    try {
        // The checks run on the fresh attachment, schema first and then the read-only flag, and
        // the Commit ends the transaction they read in. An engine error during any of them is
        // mapped the same way as an attach error.
        if (std::optional<TProjectError> refused = CheckProjectSchema(*connection))
            return fail(*refused);
        if (DatabaseReadOnly(*connection))
            return fail({TProjectFault::ReadOnly,
                         QStringLiteral("База данных на сервере помечена «только для чтения».")});
        connection->Commit();
    } catch (const TFbError& e) {
        return fail(ServerErrorOf(e, server));
    }
    return connection;
}

bool CreateServerProject(const TServerProject& server, TProjectError* error)
{
    qCInfo(lcStore) << "Creating project" << server.Address() << "as" << server.User;
    auto fail = [&](TProjectError reason) {
        qCWarning(lcStore).noquote()
            << "Project" << server.Address() << "not created:" << reason.Reason;
        if (error)
            *error = std::move(reason);
        return false;
    };
    TFbConnection connection;
    try {
        connection.CreateDatabase(server.Address(), server.User.toUtf8(), server.Password.toUtf8(),
                                  "WIN1251", Options(server));
    } catch (const TFbError& e) {
        return fail(ServerErrorOf(e, server, true));
    }
    try {
        // The schema and the grants are written through the connection CreateDatabase left
        // attached to the new database.
        WriteProjectSchema(connection);
        GrantServerAccess(connection);
        connection.Detach();
    } catch (const TFbError& e) {
        // A half-made project is of no use to anyone: it goes again.
        TProjectError reason = ServerErrorOf(e, server, true);
        // A drop is tried only while still attached. If even the drop throws, the reason tells the
        // user that the database is left on the server under its name.
        if (connection.Connected()) {
            try {
                connection.DropDatabase();
            } catch (const TFbError&) {
                reason.Reason +=
                    QStringLiteral(" Неполный проект остался на сервере: %1.").arg(server.Database);
            }
        }
        return fail(reason);
    }
    return true;
}
