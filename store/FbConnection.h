#pragma once
// One attachment to a Firebird database (a local file through the embedded
// engine, or a database on a server) and its one transaction.

#include "FbError.h"

#include <QByteArray>
#include <QString>

#include <firebird/Interface.h>

#include <unordered_set>

class TFbStatement;

// How an attach is made beyond user, password and character set.
struct TAttachOptions
{
    // Seconds to wait for a server that does not answer; 0: the client's own.
    int ConnectTimeout = 0;
    // Database triggers (on connect, on transaction start and end) are
    // switched off unless this is set. A server grants switching them off to
    // SYSDBA and the database's owner only.
    bool DatabaseTriggers = false;
};

class TFbConnection
{
public:
    TFbConnection();
    ~TFbConnection(); // commits an active transaction and detaches; never throws
    TFbConnection(const TFbConnection&) = delete;
    TFbConnection& operator=(const TFbConnection&) = delete;

    // A local file path (UTF-8 on this system) or "host[/port]:database";
    // user, password and the connection character set go into the database
    // parameter block.
    void Attach(const QString& path, const QByteArray& user, const QByteArray& password,
                const QByteArray& charset, const TAttachOptions& options = {});
    // Takes over the attachment of another connection (which has committed
    // its transaction and holds nothing afterwards): an attach made on one
    // thread goes on on another.
    void Adopt(TFbConnection& other);
    // Runs a CREATE DATABASE statement (SQL dialect 3); leaves this object
    // attached to the new database.
    void CreateDatabase(const QByteArray& statement);
    // Creates a database (SQL dialect 3, pages of 4 KiB) at a local path or
    // "host[/port]:path" with the given default character set, which is also
    // the connection's; leaves this object attached to it.
    void CreateDatabase(const QString& path, const QByteArray& user, const QByteArray& password,
                        const QByteArray& charset, const TAttachOptions& options);
    // Commits an active transaction, then detaches. The attachment is gone
    // afterwards even when the commit or the detach failed (then it throws).
    // Statements prepared on this connection are released first (using them
    // afterwards throws): the client library hangs when a cursor outlives its
    // attachment.
    void Detach();
    // Rolls back, then deletes the attached database; detached afterwards.
    void DropDatabase();
    // Gives the attachment up without committing anything: the transaction
    // is rolled back, and when even that fails the client closes its side of
    // the connection (the server then rolls back). Never throws.
    void Abandon();
    bool Connected() const { return FAttachment != nullptr; }

    // The transaction: write, nowait, rec_version, read_committed.
    void StartTransaction();
    // A read-only read-committed transaction instead: it sees every commit
    // of others as it happens and may stay open for as long as the
    // attachment lives, since the engine holds back no garbage collection
    // for it.
    void StartReadOnlyTransaction();
    void EnsureTransaction(); // starts it when not active
    bool InTransaction() const { return FTransaction != nullptr; }
    void Commit();
    void CommitRetaining();
    void Rollback();

    // Runs one statement without parameters or results in the transaction.
    void ExecuteImmediate(const QByteArray& sql);

    // BLOBs of sub-type 0, in the transaction.
    QByteArray ReadBlob(const ISC_QUAD& id);
    ISC_QUAD CreateBlob(const QByteArray& content);

    Firebird::IAttachment* Attachment() const { return FAttachment; }
    // Throws when not connected; starts the transaction when needed.
    Firebird::ITransaction* ActiveTransaction();

private:
    friend class TFbStatement;
    void RequireAttachment() const;
    void ReleaseStatements();

    std::unordered_set<TFbStatement*> FStatements;

    Firebird::IAttachment* FAttachment = nullptr;
    Firebird::ITransaction* FTransaction = nullptr;
};
