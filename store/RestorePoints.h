#pragma once
// Restore points: the project as it was right before a save that deletes
// rows or adds a reading's rows, kept as a compressed backup in a folder of
// its own per project, the newest few of them. Each point is two files: the
// compressed backup (<stamp>.fbk.gz) and its description (<stamp>.json,
// written last, so a point without one was never finished and is not shown).

#include "BackupRestore.h"
#include "ProjectCheck.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct TRestorePoint
{
    QString File; // the compressed backup
    QDateTime When;
    QString Reason;  // why it was made, for the user
    QString Project; // the project file it was made of
    qint64 StressRows = -1;
    qint64 VibrationRows = -1;
};

// The folder of one project's points under base: the project's file name and
// a digest of its full path, so that two projects of one name never mix.
QString RestorePointFolder(const QString& base, const QString& project);
// Newest first.
std::vector<TRestorePoint> ListRestorePoints(const QString& folder);
// Removes all but the newest keep points (and what unfinished points left).
void PruneRestorePoints(const QString& folder, int keep);

// gzip streams; a cancelled or failed run leaves no file at to.
bool CompressFile(const QString& from, const QString& to, const std::atomic<bool>& cancel,
                  QString* error);
bool DecompressFile(const QString& from, const QString& to, const std::atomic<bool>& cancel,
                    QString* error);

// Makes one restore point on a thread of its own: a backup through the
// engine (see TProjectBackup: it holds the project as it was when its
// snapshot began), then its compression, its description, and the pruning
// of older points.
class TRestorePointMaker
{
public:
    TRestorePointMaker(const QString& project, const QString& folder, const QByteArray& password,
                       const QString& reason, int keep);
    ~TRestorePointMaker(); // waits for the work (the backup cannot be stopped)
    TRestorePointMaker(const TRestorePointMaker&) = delete;
    TRestorePointMaker& operator=(const TRestorePointMaker&) = delete;

    void Start();
    bool WaitForSnapshot(int milliseconds) { return FBackup.WaitForSnapshot(milliseconds); }
    void Hold(bool hold) { FBackup.Hold(hold); }
    // Gives the point up: what was made is removed once the engine is done.
    void Abandon();
    int Percent() const { return FBackup.Percent(); }
    void SetExpectedRows(qint64 rows) { FBackup.SetExpectedRows(rows); }
    bool Finished() const { return FFinished; }
    void Wait();
    const QString& Project() const { return FProject; }
    // After Finished(): empty on success, else why no point was made.
    std::optional<TProjectError> Result() const;
    TRestorePoint Point() const;

    std::optional<TProjectError> Run();

private:
    QString FProject;
    QString FFolder;
    QString FStamp;
    QString FReason;
    int FKeep;
    TProjectBackup FBackup;
    std::thread FThread;
    std::atomic<bool> FAbandon{false};
    std::atomic<bool> FFinished{false};
    mutable std::mutex FMutex;
    std::optional<TProjectError> FResult;
    TRestorePoint FPoint;
};

// Restores a point into a project file: the backup is unpacked beside the
// target and restored with every check of TBackupRestore.
class TRestorePointRestore
{
public:
    TRestorePointRestore(const QString& point, const QString& target, const QByteArray& password);
    ~TRestorePointRestore();
    TRestorePointRestore(const TRestorePointRestore&) = delete;
    TRestorePointRestore& operator=(const TRestorePointRestore&) = delete;

    void Start();
    void Cancel();
    bool Finished() const { return FFinished; }
    void Wait();
    int Percent() const;
    std::optional<TProjectError> Result() const;
    std::optional<TProjectError> Run();

private:
    QString FPoint;
    QString FTarget;
    QString FUnpacked;
    QByteArray FPassword;
    std::atomic<bool> FCancel{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FUnpacking{true};
    std::unique_ptr<TBackupRestore> FRestore;
    std::thread FThread;
    mutable std::mutex FMutex;
    std::optional<TProjectError> FResult;
};
