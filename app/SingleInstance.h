#pragma once
// Lets only one copy of the program run per settings file, so that the file
// has one writer. The first copy holds a lock file in the user's runtime
// directory, named after the settings file's path, for its lifetime; a
// crashed copy does not block the next start (the lock of a dead process is
// taken over).
//
// Beside the lock the first copy listens on a local socket of the same name,
// so that a later start can hand it a file to open (or just ask it to come
// forward) instead of only being refused. The lock alone decides who runs;
// the socket only carries the request, and a copy that cannot listen still
// runs.

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

class TSingleInstance : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* EventName = "TNZOSCI24_CHECK_EVENT";
    // How long a later start waits for the running copy to take its request.
    static constexpr int HandOverTimeoutMs = 5000;

    // settingsFile: the settings file this copy uses (links resolved when it
    // exists). directory: where the lock file goes (the runtime directory
    // when empty).
    explicit TSingleInstance(const QString& settingsFile, const QString& directory = QString());
    ~TSingleInstance() override;

    // Tries for at most 10 ms; true when this copy may run.
    bool Acquire();
    // Gives the lock back at once (an orderly exit that skips destructors).
    void Release();

    // For the copy that holds the lock: takes requests of later starts from
    // now on (see Requested). False when the socket cannot be made.
    bool Listen();
    // For a copy that was refused: asks the running one to come forward and,
    // when file is not empty, to open that file. True once the running copy
    // has taken the request; false when it does not answer in time.
    bool HandOver(const QString& file, int timeoutMs = HandOverTimeoutMs) const;

    QString SocketPath() const { return FSocketPath; }

signals:
    // A later start asked to come forward; file is the file it was given, or
    // empty.
    void Requested(const QString& file);

private:
    void Serve();

    std::unique_ptr<QLockFile> FLock;
    QString FSocketPath;
    QLocalServer* FServer = nullptr;
};
