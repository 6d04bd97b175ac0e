#pragma once
// What keeps a site's measurements from being lost: a restore point before
// every save that deletes rows or adds a reading's rows, a backup of the
// project on demand, restoring from a point, and saying plainly why a save
// failed. The main window's commands call these; the work itself is in the
// store (TProjectBackup, TRestorePointMaker, TRestorePointRestore).

#include "ProjectCheck.h"
#include "RestorePoints.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

class QWidget;
class TMainDataModule;

class TProjectSafety : public QObject
{
    Q_OBJECT
public:
    TProjectSafety(QWidget* window, TMainDataModule& dataModule);
    ~TProjectSafety() override; // restore points under way are finished first

    // The folder all projects' restore points go under, and how many each
    // project keeps (0: none are made).
    void SetPlace(const QString& base, int keep);
    QString FolderOf(const QString& project) const;

    // The data module's SaveChanges, with a restore point of the project as
    // it was when the save deletes or adds rows. The restore point never
    // stops the save: when it cannot be made the user is told. A failed save
    // throws an error whose text says so plainly, with the reason and what
    // to do; the project stays open with its changes.
    void Save(const QString& project);

    // «Сохранить резервную копию»: the project as saved, to a .fbk the user
    // names, with progress and «Отмена».
    void BackupProject(const QString& project, const QString& startDir);

    // Restores a point into target (a work file renamed into place), with
    // progress. Empty on success.
    std::optional<TProjectError> RestorePoint(const QString& point, const QString& target);
    // Makes a restore point now and waits for it, with progress (before the
    // project is replaced by an older one). Empty on success.
    std::optional<TProjectError> MakePointNow(const QString& project, const QString& reason);
    // Waits for the restore points of project that are still being written.
    void WaitForPoints(const QString& project);

    // How long a save waits at most for its restore point's snapshot.
    static constexpr int SnapshotWaitMs = 1500;
    // What the last save waited for its restore point's snapshot, seconds.
    double LastSnapshotWait() const { return FLastWait; }

signals:
    // Something the user should know about a restore point (not an error of
    // the save itself).
    void Told(const QString& text);

private:
    void Reap();

    QWidget* FWindow;
    TMainDataModule& FDataModule;
    QString FBase;
    int FKeep = 10;
    std::vector<std::unique_ptr<TRestorePointMaker>> FMakers;
    QTimer FReapLater; // looks again while points are being made
    double FLastWait = 0;
};

// «Не удалось сохранить проект», the reason in Russian and what to do;
// onServer: the project is on a server, shared with other engineers.
QString SaveFailureText(const std::exception& error, bool onServer = false);

// Puts the last project into the settings file at once (not only when the
// window closes), so that after a crash the next start reopens it. A settings
// file that cannot be written is left as it is (the window's close reports it).
void WriteLastProject(const QString& settingsFile, const QString& project);
