#include "ChangeWatcher.h"

#include "FbClient.h"
#include "FbConnection.h"
#include "FbStatement.h"
#include "StoreLog.h"

#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// The counters that move when anyone does anything to the database. The
// next transaction number moves when a transaction starts; the page marks
// (pages changed in the cache, for the whole database) move on every write,
// key drawn and commit, also the commit of a transaction begun long ago.
struct TGate
{
    int64_t NextTransaction = -1;
    int64_t PageMarks = -1;
    bool operator==(const TGate&) const = default;
};

struct TInfo
{
    TGate Gate;
    int64_t RowsScanned = 0; // by this attachment, all tables together
};

// One round trip that touches no table and starts no transaction.
TInfo ReadInfo(TFbConnection& connection)
{
    static const unsigned char items[] = {isc_info_next_transaction, isc_info_marks,
                                          isc_info_read_seq_count, isc_info_end};
    unsigned char buffer[4096];
    fb::TStatus st;
    connection.Attachment()->getInfo(st.get(), sizeof items, items, sizeof buffer, buffer);
    st.Check("getInfo");
    TInfo info;
    const unsigned char* p = buffer;
    const unsigned char* const end = buffer + sizeof buffer;
    while (p + 3 <= end && *p != isc_info_end && *p != isc_info_truncated) {
        const unsigned char item = *p;
        const int length = int(fb::InfoInteger(p + 1, 2)) & 0xFFFF;
        p += 3;
        if (p + length > end)
            break;
        switch (item) {
        case isc_info_next_transaction:
            info.Gate.NextTransaction = fb::InfoInteger(p, unsigned(length));
            break;
        case isc_info_marks:
            info.Gate.PageMarks = fb::InfoInteger(p, unsigned(length));
            break;
        case isc_info_read_seq_count:
            // Per table: its number (2 bytes), then its count (4 bytes).
            for (int at = 0; at + 6 <= length; at += 6)
                info.RowsScanned += fb::InfoInteger(p + at + 2, 4);
            break;
        default:
            break;
        }
        p += length;
    }
    if (info.Gate.NextTransaction < 0 || info.Gate.PageMarks < 0)
        throw TFbError("the database did not tell its transaction and page counters");
    return info;
}

// Both tables in one statement, each scanned once.
const char* const LookSql =
    "SELECT S.N, S.V, O.N, O.V FROM "
    "(SELECT COUNT(*) AS N, MAX(RDB$RECORD_VERSION) AS V FROM TNZ_RESULT_TABLE) S CROSS JOIN "
    "(SELECT COUNT(*) AS N, MAX(RDB$RECORD_VERSION) AS V FROM OSCI_RESULT_TABLE) O";

struct TLook
{
    int64_t Rows[2] = {0, 0};
    int64_t Newest[2] = {0, 0}; // 0: the table is empty
};

} // namespace

struct TChangeWatcher::TState
{
    std::mutex Lock;
    std::condition_variable Wake;
    bool Stop = false;
    bool Finished = false;
    bool RebaseWanted = true;            // under Lock; the first look is one
    TFbConnection* Connection = nullptr; // while the thread asks, under Lock
    std::atomic<uint64_t> Epoch{0};      // Rebase() calls so far
    std::atomic<qint64> Ticks{0}, Looks{0}, RowsScanned{0};
};

TChangeWatcher::TChangeWatcher(QObject* parent) : QObject(parent) {}

TChangeWatcher::~TChangeWatcher()
{
    Stop();
}

bool TChangeWatcher::IsRunning() const
{
    return FState != nullptr;
}

TChangeWatcher::TStats TChangeWatcher::Stats() const
{
    TStats stats;
    if (FState) {
        stats.Ticks = FState->Ticks.load();
        stats.Looks = FState->Looks.load();
        stats.RowsScanned = FState->RowsScanned.load();
    }
    return stats;
}

void TChangeWatcher::Rebase()
{
    if (!FState)
        return;
    std::lock_guard<std::mutex> hold(FState->Lock);
    ++FState->Epoch;
    FState->RebaseWanted = true;
    FState->Wake.notify_all();
}

void TChangeWatcher::Start(std::function<void(TFbConnection&)> attach, int intervalMs)
{
    Stop();
    auto state = std::make_shared<TState>();
    FState = state;
    TChangeWatcher* self = this;
    // Detached: a look stuck on a dead server must not hold the window when
    // it stops watching; everything the thread uses is its own.
    std::thread([state, self, attach = std::move(attach), intervalMs] {
        TFbConnection connection;
        std::unique_ptr<TFbStatement> look;
        TGate seen;                    // the counters at the last look
        bool looked = false;           // since the attachment was made
        std::optional<TLook> baseline; // kept over a reconnection: versions are the database's
        int64_t scannedBefore = 0;     // by attachments given up
        int64_t scannedNow = 0;
        std::unique_lock<std::mutex> lock(state->Lock);
        while (!state->Stop) {
            const bool rebase = state->RebaseWanted;
            state->RebaseWanted = false;
            const uint64_t epoch = state->Epoch.load();
            state->Connection = &connection;
            lock.unlock();
            try {
                if (!connection.Connected()) {
                    attach(connection);
                    looked = false;
                    scannedBefore += scannedNow;
                    scannedNow = 0;
                }
                // Started once per attachment: a transaction per look would
                // itself move the counter that says someone did something.
                if (!connection.InTransaction())
                    connection.StartReadOnlyTransaction();
                const TInfo info = ReadInfo(connection);
                ++state->Ticks;
                scannedNow = info.RowsScanned;
                state->RowsScanned = scannedBefore + scannedNow;
                if (rebase || !looked || seen != info.Gate) {
                    if (!look)
                        look = std::make_unique<TFbStatement>(connection, LookSql);
                    look->Open();
                    TLook now;
                    if (look->Fetch()) {
                        for (int t = 0; t < 2; ++t) {
                            now.Rows[t] = look->Int64(2 * t);
                            now.Newest[t] = look->IsNull(2 * t + 1) ? 0 : look->Int64(2 * t + 1);
                        }
                        look->CloseCursor();
                    }
                    ++state->Looks;
                    // The counters were read before the scan: whatever commits
                    // during it moves them again and is looked at next time.
                    seen = info.Gate;
                    looked = true;
                    if (rebase || !baseline)
                        baseline = now;
                    const bool newer =
                        now.Newest[0] > baseline->Newest[0] || now.Newest[1] > baseline->Newest[1];
                    // Once stopped, the watcher may be gone: nothing is posted.
                    // A look begun before the window's last Rebase() may
                    // predate its save: the look that rebase asked for follows.
                    std::lock_guard<std::mutex> hold(state->Lock);
                    if (!state->Stop)
                        QMetaObject::invokeMethod(
                            self,
                            [self, state, epoch, now, newer] {
                                if (state->Epoch.load() == epoch && !state->Stop)
                                    emit self->Looked(now.Rows[0], now.Rows[1], newer);
                            },
                            Qt::QueuedConnection);
                }
            } catch (const std::exception& e) {
                const QString reason = QString::fromLocal8Bit(e.what());
                std::lock_guard<std::mutex> hold(state->Lock);
                look.reset();
                connection.Abandon();
                // The baseline asked for is taken once the project is back.
                if (rebase)
                    state->RebaseWanted = true;
                if (!state->Stop)
                    QMetaObject::invokeMethod(
                        self, [self, reason] { emit self->Unreachable(reason); },
                        Qt::QueuedConnection);
            }
            lock.lock();
            state->Connection = nullptr;
            state->Wake.wait_for(lock, std::chrono::milliseconds(intervalMs),
                                 [&] { return state->Stop || state->RebaseWanted; });
        }
        lock.unlock();
        look.reset();
        connection.Abandon();
        lock.lock();
        state->Finished = true;
        state->Wake.notify_all();
    }).detach();
}

void TChangeWatcher::Stop()
{
    std::shared_ptr<TState> state = std::move(FState);
    if (!state)
        return;
    std::unique_lock<std::mutex> lock(state->Lock);
    state->Stop = true;
    if (state->Connection && state->Connection->Attachment()) {
        // Ends a look under way at once, also one on a server that hangs.
        fb::TStatus st;
        state->Connection->Attachment()->cancelOperation(st.get(), fb_cancel_abort);
    }
    state->Wake.notify_all();
    if (!state->Wake.wait_for(lock, std::chrono::seconds(3), [&] { return state->Finished; }))
        qCWarning(lcStore) << "The change watcher did not end; left behind";
}
