#pragma once
// Copies a local project to a Firebird server: a backup of the file made here
// through the embedded engine, streamed to the server's service manager,
// which restores it there (the backup never has to be on the server's disk).
// The local file stays as it was. The new project belongs to the user who
// copied it, and every user of the server may read and write it. A target
// that exists already is refused, never replaced. A copy that fails or is
// cancelled drops what it made on the server, or says what is left there.
// The work runs on a thread of its own; the caller polls it.

#include "ProjectCheck.h"
#include "ServerProject.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

class TServerTransfer
{
public:
    TServerTransfer(const QString& project, const QByteArray& password,
                    const TServerProject& target);
    ~TServerTransfer(); // cancels a copy still running and waits for it
    TServerTransfer(const TServerTransfer&) = delete;
    TServerTransfer& operator=(const TServerTransfer&) = delete;

    // The rows the project holds, for Percent (none given: the backup's part
    // counts as done once it is).
    void SetExpectedRows(qint64 rows) { FRows = rows; }
    void Start();
    void Cancel() { FCancel = true; }
    bool Finished() const { return FFinished; }
    void Wait();
    int Percent() const { return FPercent; } // 0 to 99 while running, 100 once done
    // After Finished(): empty on success, else why not (Cancelled when the
    // user stopped it; its reason then says what, if anything, is left).
    std::optional<TProjectError> Result() const;

    // The same work on the calling thread.
    std::optional<TProjectError> Run();

private:
    std::optional<TProjectError> Transfer();
    std::optional<TProjectError> Restore(const QString& backup);
    // Drops what a failed restore left; the reason says so when it cannot.
    TProjectError Undo(TProjectError reason);

    QString FProject;
    QByteArray FPassword;
    TServerProject FTarget;
    qint64 FRows = 0;

    std::thread FThread;
    std::atomic<bool> FCancel{false};
    std::atomic<bool> FFinished{false};
    std::atomic<int> FPercent{0};
    mutable std::mutex FMutex;
    std::optional<TProjectError> FResult;
};
