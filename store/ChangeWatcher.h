#pragma once
// Looks now and then, off the window's thread, whether other programs on the
// same server project saved something this window does not show: results
// added or deleted, or a comment changed.
//
// Cheap while nobody works: every few seconds it asks the engine for two
// counters through an attachment of its own — the next transaction number and
// the count of page changes in the database's cache — which move only when
// someone starts a transaction, draws keys, writes or commits. The watcher
// itself never moves them: it reads in one read-only read-committed
// transaction kept for the life of its attachment. Only when they moved does
// it scan the two result tables, once each: how many rows each holds and the
// newest record version (the number of the transaction that wrote it), so a
// comment another program changed is noticed as well as added and deleted
// rows. Keys another program draws while it reads the meter move the counters
// but neither the rows nor the versions: an unsaved reading is no change.
//
// The versions need a baseline: what the window shows. The first look after
// Start() or Rebase() takes it; Rebase() is for the moments the window has
// read the project again or saved it. A change committed between that moment
// and the look is taken as known (a comment only: counts are compared with
// what the window knows).

#include <QObject>

#include <functional>
#include <memory>

class TFbConnection;

class TChangeWatcher : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultIntervalMs = 5000;

    explicit TChangeWatcher(QObject* parent = nullptr);
    ~TChangeWatcher() override; // stops

    // Asks every intervalMs through a connection that attach makes (called
    // on the watcher's thread, again after a failure); the first look, which
    // takes the baseline, comes at once.
    void Start(std::function<void(TFbConnection&)> attach, int intervalMs = DefaultIntervalMs);
    // Ends the watching; a look under way on a server that does not answer
    // is given up (its connection closed), never waited for long.
    void Stop();
    bool IsRunning() const;
    // The window now shows what the project holds (read again, or saved):
    // a look made at once takes the newest versions as the baseline; a look
    // begun before this call is not told.
    void Rebase();

    // What the watcher did so far, for tests and benchmarks: how often it
    // asked for the counters, how often it scanned the tables, and how many
    // rows its attachments read by scanning, as the engine counts them.
    struct TStats
    {
        qint64 Ticks = 0;
        qint64 Looks = 0;
        qint64 RowsScanned = 0;
    };
    TStats Stats() const;

signals:
    // After each scan: the rows each result table holds, and whether a row
    // holds a version newer than the baseline (written by another program).
    void Looked(qint64 tnz, qint64 osci, bool newerVersions);
    // The project could not be reached (the reason in English, for the log).
    void Unreachable(const QString& reason);

private:
    struct TState;
    std::shared_ptr<TState> FState;
};
