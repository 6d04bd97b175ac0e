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
#include <condition_variable>
#include <map>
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

// Writes a project file to a Firebird backup (.fbk) through the embedded
// engine's service manager, as gbak -b does, while the program keeps the
// project open. The backup reads the project through a snapshot transaction
// of its own, so it holds the project exactly as it was when that
// transaction began, whatever is saved afterwards. It is written under a work
// name beside the target and renamed to the target only when complete; a
// backup that fails or is cancelled leaves no file behind.
class TProjectBackup
{
public:
    TProjectBackup(const QString& database, const QString& target, const QByteArray& password);
    ~TProjectBackup(); // cancels a backup still running and waits for it
    TProjectBackup(const TProjectBackup&) = delete;
    TProjectBackup& operator=(const TProjectBackup&) = delete;

    void Start(); // on a thread of its own
    // Waits until the backup's snapshot has begun (true), or the backup has
    // ended without one, or the time is up (false).
    bool WaitForSnapshot(int milliseconds);
    bool SnapshotStarted() const { return FSnapshot; }
    // While held the engine's report is not read, so the engine stops at its
    // next report line; the snapshot (once begun) stays as it was. Lets a save
    // have the machine to itself while its restore point waits.
    void Hold(bool hold);
    // The engine cannot stop a backup midway: a cancel reads its report on to
    // the end and then removes what was made.
    void Cancel();
    bool Cancelled() const { return FCancel; }
    bool Finished() const { return FFinished; }
    void Wait();

    // Rows written so far against the rows of the two result tables (an
    // estimate, 0 to 99 while running; 100 once done).
    int Percent() const;
    QString LastLine() const;
    // Rows written per table, by table name (complete once finished).
    qint64 RowsWritten(const QString& table) const;
    // The rows the project holds, for Percent (none given: no estimate).
    void SetExpectedRows(qint64 rows) { FTotalRows = rows; }
    // After Finished(): empty on success, else why it failed.
    std::optional<TProjectError> Result() const;

    // The same work on the calling thread.
    std::optional<TProjectError> Run();

private:
    std::optional<TProjectError> Backup();
    void TakeLine(QString line);

    QString FDatabase;
    QString FTarget;
    QString FWork;
    QByteArray FPassword;
    std::atomic<qint64> FTotalRows{0};

    std::thread FThread;
    std::atomic<bool> FCancel{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FSnapshot{false};
    bool FHold = false;              // guarded by FMutex
    mutable std::mutex FMutex;       // guards the members below and FHold
    std::condition_variable FChange; // hold, snapshot or end changed
    QString FLine;
    QString FTable; // the table whose rows are being written
    std::map<QString, qint64> FRows;
    std::optional<TProjectError> FResult;
};
