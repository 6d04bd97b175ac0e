#include "ChangeWatcher.h"

#include "FbClient.h"
#include "FbConnection.h"
#include "FbStatement.h"
#include "StoreLog.h"

#include <QMetaObject>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

struct TChangeWatcher::TState
{
    std::mutex Lock;
    std::condition_variable Wake;
    bool Stop = false;
    bool Finished = false;
    TFbConnection* Connection = nullptr; // while a count runs, under Lock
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

void TChangeWatcher::Start(std::function<void(TFbConnection&)> attach, int intervalMs)
{
    Stop();
    auto state = std::make_shared<TState>();
    FState = state;
    TChangeWatcher* self = this;
    // Detached: a count stuck on a dead server must not hold the window when
    // it stops watching; everything the thread uses is its own.
    std::thread([state, self, attach = std::move(attach), intervalMs] {
        TFbConnection connection;
        std::unique_lock<std::mutex> lock(state->Lock);
        while (!state->Stop) {
            state->Connection = &connection;
            lock.unlock();
            try {
                if (!connection.Connected())
                    attach(connection);
                connection.EnsureTransaction();
                TFbStatement count(connection,
                                   "SELECT (SELECT COUNT(*) FROM TNZ_RESULT_TABLE), (SELECT "
                                   "COUNT(*) FROM OSCI_RESULT_TABLE) FROM RDB$DATABASE");
                count.Open();
                if (count.Fetch()) {
                    const qint64 tnz = count.Int64(0), osci = count.Int64(1);
                    count.CloseCursor();
                    // Once stopped, the watcher may be gone: nothing is posted.
                    std::lock_guard<std::mutex> hold(state->Lock);
                    if (!state->Stop)
                        QMetaObject::invokeMethod(
                            self, [self, tnz, osci] { emit self->Counted(tnz, osci); },
                            Qt::QueuedConnection);
                }
                // Read committed: the next count sees what others commit.
                connection.Commit();
            } catch (const std::exception& e) {
                const QString reason = QString::fromLocal8Bit(e.what());
                std::lock_guard<std::mutex> hold(state->Lock);
                connection.Abandon();
                if (!state->Stop)
                    QMetaObject::invokeMethod(
                        self, [self, reason] { emit self->Unreachable(reason); },
                        Qt::QueuedConnection);
            }
            lock.lock();
            state->Connection = nullptr;
            state->Wake.wait_for(lock, std::chrono::milliseconds(intervalMs),
                                 [&] { return state->Stop; });
        }
        lock.unlock();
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
        // Ends a count under way at once, also one on a server that hangs.
        fb::TStatus st;
        state->Connection->Attachment()->cancelOperation(st.get(), fb_cancel_abort);
    }
    state->Wake.notify_all();
    if (!state->Wake.wait_for(lock, std::chrono::seconds(3), [&] { return state->Finished; }))
        qCWarning(lcStore) << "The change watcher did not end; left behind";
}
