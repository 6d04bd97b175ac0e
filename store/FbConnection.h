#pragma once
// One attachment to an embedded Firebird database and its one transaction.

#include "FbError.h"

#include <QByteArray>
#include <QString>

#include <firebird/Interface.h>

#include <unordered_set>

class TFbStatement;

class TFbConnection
{
public:
    TFbConnection();
    ~TFbConnection(); // commits an active transaction and detaches; never throws
    TFbConnection(const TFbConnection&) = delete;
    TFbConnection& operator=(const TFbConnection&) = delete;

    // A local file path (UTF-8 on this system); user, password and the
    // connection character set go into the database parameter block. Database
    // triggers (on connect, on transaction start and end) are switched off.
    void Attach(const QString& path, const QByteArray& user, const QByteArray& password,
                const QByteArray& charset);
    // Runs a CREATE DATABASE statement (SQL dialect 3); leaves this object
    // attached to the new database.
    void CreateDatabase(const QByteArray& statement);
    // Commits an active transaction, then detaches. The attachment is gone
    // afterwards even when the commit or the detach failed (then it throws).
    // Statements prepared on this connection are released first (using them
    // afterwards throws): the client library hangs when a cursor outlives its
    // attachment.
    void Detach();
    bool Connected() const { return FAttachment != nullptr; }

    // The transaction: write, nowait, rec_version, read_committed.
    void StartTransaction();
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
