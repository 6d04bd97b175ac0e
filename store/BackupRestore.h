#pragma once
// Restores a Firebird backup (.fbk, made by gbak of any Firebird version) into
// a project file through the embedded engine's service manager: no server
// runs. The backup is restored into a work file beside the target, checked
// as a project (schema and identity), and only then renamed to the target,
// replacing a file of that name (the caller asks the user first). The work
// runs on a thread of its own; the caller polls the progress and may cancel
// (the engine's restore cannot be stopped midway: a cancel takes effect when
// it has ended, and then removes what it made).
// A restore that fails or is cancelled leaves no file behind and the target
// untouched.

#include "ProjectCheck.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

class TBackupRestore
{
public:
    TBackupRestore(const QString& backup, const QString& target, const QByteArray& password);
    ~TBackupRestore(); // cancels a restore still running and waits for it
    TBackupRestore(const TBackupRestore&) = delete;
    TBackupRestore& operator=(const TBackupRestore&) = delete;

    void Start();
    void Cancel() { FCancel = true; }
    bool Finished() const { return FFinished; }
    void Wait();

    // An estimate, 0 to 99 while running (the work file's size against the
    // backup's), 100 once done.
    int Percent() const;
    QString LastLine() const; // the engine's latest report line
    // After Finished(): empty on success, else why it failed.
    std::optional<TProjectError> Result() const;

    // The same work on the calling thread (for tests and tools).
    std::optional<TProjectError> Run();

private:
    std::optional<TProjectError> Restore();
    std::optional<TProjectError> Prepare();
    void SetLine(const QString& line);

    QString FBackup;
    QString FTarget;
    QString FWork;
    QByteArray FPassword;
    qint64 FBackupSize = 0;

    std::thread FThread;
    std::atomic<bool> FCancel{false};
    std::atomic<bool> FFinished{false};
    mutable std::mutex FMutex; // guards the two below
    QString FLine;
    std::optional<TProjectError> FResult;
};

// Reads the first bytes of a file and tells whether it can be a gbak backup
// at all (its first record is the backup's header record).
bool LooksLikeBackup(const QString& path);
