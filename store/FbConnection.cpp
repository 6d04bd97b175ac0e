/*
 * Holds one Firebird attachment and at most one transaction in FAttachment and FTransaction, and
 * makes every call through a fresh fb::TStatus so that failures surface as TFbError. Attach, Adopt
 * and both CreateDatabase overloads need an unattached object; the transaction, SQL and BLOB
 * methods need an attachment and start the read-write transaction on demand through
 * ActiveTransaction. Prepared TFbStatement objects register in FStatements and are released before
 * the attachment goes. A successful commit, rollback, detach, dropDatabase or close is treated as
 * releasing its interface, and release() is called explicitly only after a failed one.
 */
#include "FbConnection.h"

#include "FbClient.h"
#include "FbStatement.h"

#include <QFile>

#include <memory>

using namespace Firebird;

namespace {

// Blob segments are limited to 64 KiB.
constexpr unsigned SegmentSize = 32768;

} // namespace

TFbConnection::TFbConnection() = default;

namespace {

// What attaching to a database and creating one both say: who connects, and
// in which character set.
fb::TXpbBuilder LoginDpb(fb::TStatus& st, const QByteArray& user, const QByteArray& password,
                         const QByteArray& charset)
{
    // Nothing here checks st; each caller adds its own items to the same builder and then calls
    // Check("DPB") once.
    fb::TXpbBuilder dpb = fb::XpbBuilder(st, IXpbBuilder::DPB);
    // The file name is UTF-8 whatever the connection character set is.
    dpb->insertTag(st.get(), isc_dpb_utf8_filename);
    dpb->insertString(st.get(), isc_dpb_user_name, user.constData());
    dpb->insertString(st.get(), isc_dpb_password, password.constData());
    dpb->insertString(st.get(), isc_dpb_lc_ctype, charset.constData());
    return dpb;
}

} // namespace

TFbConnection::~TFbConnection()
{
    try {
        Detach();
    } catch (const TFbError&) {
        // Nothing to tell at destruction; the attachment is released anyway.
    }
}

void TFbConnection::Attach(const QString& path, const QByteArray& user, const QByteArray& password,
                           const QByteArray& charset, const TAttachOptions& options)
{
    if (FAttachment)
        throw TFbError("already connected");
    fb::TStatus st;
    // The guard owns the builder until the function returns, so the buffer handed to
    // attachDatabase below stays valid while it is read.
    const fb::TXpbBuilder guard = LoginDpb(st, user, password, charset);
    IXpbBuilder* dpb = guard.get();
    // Dialect 3 is the same dialect passed to prepare, execute and executeCreateDatabase in this
    // layer.
    dpb->insertInt(st.get(), isc_dpb_sql_dialect, 3);
    // A file is data: triggers on connect or on transactions never run here.
    if (!options.DatabaseTriggers)
        dpb->insertInt(st.get(), isc_dpb_no_db_triggers, 1);
    if (options.ConnectTimeout > 0)
        dpb->insertInt(st.get(), isc_dpb_connect_timeout, options.ConnectTimeout);
    st.Check("DPB");

    // UTF-8 because LoginDpb marked the file name with isc_dpb_utf8_filename.
    const QByteArray name = path.toUtf8();
    IAttachment* att = fb::Provider()->attachDatabase(
        st.get(), name.constData(), dpb->getBufferLength(st.get()), dpb->getBuffer(st.get()));
    // A failed attach may still have returned an interface; it is released before Check throws,
    // and FAttachment stays null.
    if (st.Failed()) {
        if (att)
            att->release();
        st.Check("attachDatabase");
    }
    FAttachment = att;
}

void TFbConnection::Adopt(TFbConnection& other)
{
    if (FAttachment)
        throw TFbError("already connected");
    // If the commit throws, nothing is taken over and other keeps its attachment and transaction.
    other.Commit();
    // The other's statements are released so none keeps a cursor on an attachment it no longer
    // owns.
    other.ReleaseStatements();
    FAttachment = other.FAttachment;
    other.FAttachment = nullptr;
}

void TFbConnection::CreateDatabase(const QByteArray& statement)
{
    if (FAttachment)
        throw TFbError("already connected");
    fb::TStatus st;
    FB_BOOLEAN isCreate = FB_FALSE;
    // When this call succeeds but returns no attachment, the text was not a CREATE DATABASE
    // statement, which the null check below reports; isCreate is not consulted.
    IAttachment* att = fb::Util()->executeCreateDatabase(
        st.get(), static_cast<unsigned>(statement.size()), statement.constData(), 3, &isCreate);
    if (st.Failed()) {
        if (att)
            att->release();
        st.Check("CREATE DATABASE");
    }
    if (!att)
        throw TFbError("not a CREATE DATABASE statement");
    FAttachment = att;
}

void TFbConnection::CreateDatabase(const QString& path, const QByteArray& user,
                                   const QByteArray& password, const QByteArray& charset,
                                   const TAttachOptions& options)
{
    if (FAttachment)
        throw TFbError("already connected");
    fb::TStatus st;
    const fb::TXpbBuilder guard = LoginDpb(st, user, password, charset);
    IXpbBuilder* dpb = guard.get();
    // The character set becomes the new database's default and, through LoginDpb, also the
    // connection's lc_ctype.
    dpb->insertString(st.get(), isc_dpb_set_db_charset, charset.constData());
    dpb->insertInt(st.get(), isc_dpb_sql_dialect, 3);
    dpb->insertInt(st.get(), isc_dpb_page_size, 4096);
    if (options.ConnectTimeout > 0)
        dpb->insertInt(st.get(), isc_dpb_connect_timeout, options.ConnectTimeout);
    st.Check("DPB");

    const QByteArray name = path.toUtf8();
    IAttachment* att = fb::Provider()->createDatabase(
        st.get(), name.constData(), dpb->getBufferLength(st.get()), dpb->getBuffer(st.get()));
    if (st.Failed()) {
        if (att)
            att->release();
        st.Check("createDatabase");
    }
    FAttachment = att;
}

void TFbConnection::Detach()
{
    // Statements go first, even when not attached, so no cursor outlives the attachment.
    ReleaseStatements();
    if (!FAttachment)
        return;
    // Whatever fails below, the attachment is given up: a half-closed
    // connection would be worse than a reported error.
    std::unique_ptr<TFbError> failure;
    // A failed commit leaves FTransaction set; the rollback then disposes of it, and when that
    // fails too the reference is only released.
    if (FTransaction) {
        try {
            Commit();
        } catch (const TFbError& e) {
            // The commit error is kept and is the one thrown, even if the detach below fails as
            // well.
            failure = std::make_unique<TFbError>(e);
            if (FTransaction) {
                fb::TStatus st;
                FTransaction->rollback(st.get());
                if (!st.Failed())
                    FTransaction = nullptr;
            }
            if (FTransaction) {
                FTransaction->release();
                FTransaction = nullptr;
            }
        }
    }
    fb::TStatus st;
    // FAttachment is cleared on every outcome; only a failed detach needs the explicit release.
    FAttachment->detach(st.get());
    if (st.Failed()) {
        if (!failure)
            failure = std::make_unique<TFbError>(st.Error("detach"));
        FAttachment->release();
    }
    FAttachment = nullptr;
    // Thrown only after both pointers are null, so the object can take a new Attach.
    if (failure)
        throw *failure;
}

void TFbConnection::DropDatabase()
{
    ReleaseStatements();
    RequireAttachment();
    // Any transaction is rolled back, never committed, since the database is about to be deleted;
    // a failed rollback just releases it.
    if (FTransaction) {
        fb::TStatus st;
        FTransaction->rollback(st.get());
        if (st.Failed())
            FTransaction->release();
        FTransaction = nullptr;
    }
    fb::TStatus st;
    FAttachment->dropDatabase(st.get());
    // A failed drop still leaves the object detached; the error text is taken before the release.
    if (st.Failed()) {
        TFbError error = st.Error("dropDatabase");
        FAttachment->release();
        FAttachment = nullptr;
        throw error;
    }
    FAttachment = nullptr;
}

void TFbConnection::Abandon()
{
    ReleaseStatements();
    if (!FAttachment)
        return;
    // Every status here is only looked at, never checked, which is what keeps Abandon from
    // throwing.
    if (FTransaction) {
        fb::TStatus st;
        FTransaction->rollback(st.get());
        if (st.Failed()) {
            // Detach would commit the transaction: never that.
            fb::TStatus cancel;
            // fb_cancel_abort closes the client side of the connection, after which the
            // transaction reference is only released.
            FAttachment->cancelOperation(cancel.get(), fb_cancel_abort);
            FTransaction->release();
        }
        FTransaction = nullptr;
    }
    fb::TStatus st;
    FAttachment->detach(st.get());
    if (st.Failed())
        FAttachment->release();
    FAttachment = nullptr;
}

void TFbConnection::ReleaseStatements()
{
    // ReleaseAll() unregisters nothing here; take the set first.
    std::unordered_set<TFbStatement*> statements;
    statements.swap(FStatements);
    // ReleaseAll erases each statement from FStatements, which is empty after the swap, so
    // iterating the local set stays valid.
    for (TFbStatement* statement : statements)
        statement->ReleaseAll();
}

void TFbConnection::RequireAttachment() const
{
    if (!FAttachment)
        throw TFbError("not connected to a database");
}

void TFbConnection::StartTransaction()
{
    RequireAttachment();
    if (FTransaction)
        throw TFbError("transaction already active");
    // nowait makes a lock conflict fail at once instead of waiting; rec_version lets reads see the
    // last committed version of a row another transaction is changing.
    static const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_nowait,
                                        isc_tpb_read_committed, isc_tpb_rec_version};
    fb::TStatus st;
    ITransaction* tra = FAttachment->startTransaction(st.get(), sizeof tpb, tpb);
    // FTransaction is set only after Check, so a failed start leaves no transaction behind.
    st.Check("startTransaction");
    FTransaction = tra;
}

void TFbConnection::StartReadOnlyTransaction()
{
    RequireAttachment();
    if (FTransaction)
        throw TFbError("transaction already active");
    static const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_nowait,
                                        isc_tpb_read_committed, isc_tpb_rec_version};
    fb::TStatus st;
    ITransaction* tra = FAttachment->startTransaction(st.get(), sizeof tpb, tpb);
    st.Check("startTransaction");
    FTransaction = tra;
}

void TFbConnection::EnsureTransaction()
{
    if (!FTransaction)
        StartTransaction();
}

ITransaction* TFbConnection::ActiveTransaction()
{
    // Throws from StartTransaction when not connected; an existing transaction implies an
    // attachment.
    EnsureTransaction();
    return FTransaction;
}

void TFbConnection::Commit()
{
    // No transaction is a no-op, not an error.
    if (!FTransaction)
        return;
    fb::TStatus st;
    FTransaction->commit(st.get());
    // On failure FTransaction is kept so the caller can still roll back, which Detach relies on.
    st.Check("commit");
    FTransaction = nullptr; // a successful commit releases the interface
}

void TFbConnection::CommitRetaining()
{
    if (!FTransaction)
        return;
    fb::TStatus st;
    // The transaction stays open with the same interface, so FTransaction is left as it is.
    FTransaction->commitRetaining(st.get());
    st.Check("commitRetaining");
}

void TFbConnection::Rollback()
{
    if (!FTransaction)
        return;
    fb::TStatus st;
    FTransaction->rollback(st.get());
    st.Check("rollback");
    FTransaction = nullptr;
}

void TFbConnection::ExecuteImmediate(const QByteArray& sql)
{
    // ActiveTransaction also guarantees FAttachment is set before it is used below.
    ITransaction* tra = ActiveTransaction();
    fb::TStatus st;
    // Dialect 3 with no input or output messages: the SQL may take no parameters and return no
    // row.
    FAttachment->execute(st.get(), tra, static_cast<unsigned>(sql.size()), sql.constData(), 3,
                         nullptr, nullptr, nullptr, nullptr);
    st.Check("execute");
}

QByteArray TFbConnection::ReadBlob(const ISC_QUAD& id)
{
    ITransaction* tra = ActiveTransaction();
    fb::TStatus st;
    ISC_QUAD blobId = id;
    IBlob* blob = FAttachment->openBlob(st.get(), tra, &blobId, 0, nullptr);
    st.Check("openBlob");
    QByteArray content;
    char buffer[SegmentSize];
    for (;;) {
        unsigned length = 0;
        int rc = blob->getSegment(st.get(), sizeof buffer, buffer, &length);
        // RESULT_SEGMENT means the segment was larger than the buffer and its rest follows in the
        // next call; both results are appended.
        if (rc == IStatus::RESULT_OK || rc == IStatus::RESULT_SEGMENT) {
            content.append(buffer, length);
            continue;
        }
        // Any other result is an error; the blob is released after the error text is taken.
        if (rc == IStatus::RESULT_NO_DATA)
            break;
        TFbError error = st.Error("getSegment");
        blob->release();
        throw error;
    }
    // A successful close releases the blob; only the failure path releases it explicitly.
    blob->close(st.get());
    if (st.Failed()) {
        TFbError error = st.Error("closeBlob");
        blob->release();
        throw error;
    }
    return content;
}

ISC_QUAD TFbConnection::CreateBlob(const QByteArray& content)
{
    ITransaction* tra = ActiveTransaction();
    fb::TStatus st;
    // createBlob fills in the new blob's id, which SetBlobId later writes into a parameter.
    ISC_QUAD id{};
    IBlob* blob = FAttachment->createBlob(st.get(), tra, &id, 0, nullptr);
    st.Check("createBlob");
    // Content goes in segments of at most SegmentSize bytes: 70000 bytes make 32768, 32768 and
    // 4464; empty content writes no segment and closes an empty blob.
    for (qsizetype done = 0; done < content.size();) {
        unsigned length =
            static_cast<unsigned>(std::min<qsizetype>(SegmentSize, content.size() - done));
        blob->putSegment(st.get(), length, content.constData() + done);
        if (st.Failed()) {
            // Error() resets st, so the Failed() after cancel tells only whether the cancel
            // failed.
            TFbError error = st.Error("putSegment");
            blob->cancel(st.get());
            if (st.Failed())
                blob->release();
            throw error;
        }
        done += length;
    }
    blob->close(st.get());
    if (st.Failed()) {
        TFbError error = st.Error("closeBlob");
        blob->release();
        throw error;
    }
    return id;
}
