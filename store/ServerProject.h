#pragma once
// A project kept by a Firebird server, which several programs use at once:
// where it is, who connects, and the attach that treats it as a file is
// treated (its metadata checked before a row is read, nothing of its own code
// run where the server lets us prevent it).

#include "ProjectCheck.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class TFbConnection;
class TFbError;

struct TServerProject
{
    static constexpr int DefaultConnectTimeout = 10; // seconds

    QString Host;
    uint16_t Port = 0; // 0: the server's usual port
    QString Database;  // the path on the server, or an alias of its databases.conf
    QString User;
    QString Password; // asked or from the keyring; never written to the settings
    int ConnectTimeout = DefaultConnectTimeout;

    bool IsComplete() const { return !Host.isEmpty() && !Database.isEmpty(); }
    // "host:database" or "host/port:database": what the engine attaches to,
    // and what the user reads in the title and the recent projects.
    QString Address() const;
    // The address read back; user and password stay empty. Empty for a text
    // that names no server (a local path, a drive letter).
    static std::optional<TServerProject> FromAddress(const QString& address);
    // The same project: host (letter case aside), port and database.
    bool SameProject(const TServerProject& other) const;
};

// Attaches to a project on a server and checks its metadata as a local
// project's is checked. Blocks for up to the connect time-out when the server
// does not answer, so the window calls it off its thread (any thread will do).
// Empty on failure, with the reason in *error.
std::unique_ptr<TFbConnection> ConnectServerProject(const TServerProject& server,
                                                    TProjectError* error = nullptr);

// Attaches without checking (a second attachment to a project checked
// before). Throws TFbError.
void AttachServerProject(TFbConnection& connection, const TServerProject& server);

// Creates an empty project on the server, which every user of the server may
// then read and write; nothing stays attached. Blocks like
// ConnectServerProject. False with the reason in *error.
bool CreateServerProject(const TServerProject& server, TProjectError* error = nullptr);

// Lets every user of the server read and write the attached project (its
// creator or a restore owns it); commits. Throws TFbError.
void GrantServerAccess(TFbConnection& connection);

// The reason of a failed call to a server, in Russian.
TProjectError ServerErrorOf(const TFbError& error, const TServerProject& server,
                            bool creating = false);
