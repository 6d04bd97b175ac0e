#pragma once
// Looks now and then, off the window's thread, whether the project holds rows
// this program has not read: other programs on the same server project save
// results and delete them. Cheap by design: two row counts through an
// attachment of its own every few seconds.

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

    // Counts every intervalMs through a connection that attach makes (called
    // on the watcher's thread, again after a failure); the first count comes
    // at once.
    void Start(std::function<void(TFbConnection&)> attach, int intervalMs = DefaultIntervalMs);
    // Ends the watching; a count under way on a server that does not answer
    // is given up (its connection closed), never waited for long.
    void Stop();
    bool IsRunning() const;

signals:
    // The rows each result table holds now.
    void Counted(qint64 tnz, qint64 osci);
    // The project could not be reached (the reason in English, for the log).
    void Unreachable(const QString& reason);

private:
    struct TState;
    std::shared_ptr<TState> FState;
};
