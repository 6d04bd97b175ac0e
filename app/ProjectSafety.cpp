/*
 * Wraps the data module's save and the store's backup and restore jobs for the main window. Save
 * starts a restore-point maker, waits up to SnapshotWaitMs for its snapshot and holds it while the
 * save runs. It then parks the maker in FMakers, where Reap, driven by the single-shot FReapLater
 * timer, drops finished makers and reports their failures through Told. Backup, restore and an
 * immediate point each run under WithProgress, which spins a local event loop behind a
 * window-modal progress box until the job says it has finished.
 */
#include "ProjectSafety.h"

#include "ErrorMessage.h"
#include "FbError.h"
#include "IniFile.h"
#include "MainDataModule.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>

#include <cerrno>
#include <functional>
#include <ibase.h>
#include <stdexcept>

namespace {

// With QtWarningMsg as the default level, the qCInfo below is hidden unless the category is
// enabled in the logging rules.
Q_LOGGING_CATEGORY(lcSafety, "tnz.app.safety", QtWarningMsg)

const QString Title = QString::fromUtf8(ApplicationTitle);

// Runs work started elsewhere while a window-modal progress box shows how far
// it has got and offers «Отмена»; the window keeps painting. A cancel waits
// for the engine to end its step, with the box saying so.
void WithProgress(QWidget* parent, const QString& label, const QString& objectName,
                  const std::function<bool()>& finished, const std::function<int()>& percent,
                  const std::function<void()>& cancel)
{
    QProgressDialog progress(label, QStringLiteral("Отмена"), 0, 100, parent);
    progress.setObjectName(objectName);
    progress.setWindowTitle(Title);
    progress.setWindowModality(Qt::WindowModal);
    // Zero makes the box appear at once rather than after the default delay.
    progress.setMinimumDuration(0);
    // Reaching 100 neither hides nor resets the box: only the loop below decides when it ends, and
    // it ends only when finished() is true.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(100);
    // Every 100 ms the job is asked whether it has finished before its percent is shown, so the
    // last poll quits instead of painting a value.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (finished()) {
            loop.quit();
            return;
        }
        progress.setValue(percent());
    });
    QObject::connect(&progress, &QProgressDialog::canceled, &loop, [&] {
        cancel();
        // After the first cancel there is no button to press again. The box is shown again so it
        // stays up while the job ends its current step.
        progress.setCancelButton(nullptr);
        progress.setLabelText(QStringLiteral("Отмена..."));
        progress.show();
    });
    progress.show();
    poll.start();
    // Work that ended before the loop starts returns at once without entering the loop.
    if (!finished())
        loop.exec();
    progress.hide();
}

// The heading for the restore point, chosen from which kinds of pending change the save carries.
// Save calls this only when at least one is true.
QString Why(bool deletes, bool adds)
{
    if (deletes && adds)
        return QStringLiteral("Перед удалением и добавлением записей");
    if (deletes)
        return QStringLiteral("Перед удалением записей");
    return QStringLiteral("Перед добавлением результатов");
}

} // namespace

// The checks run in order: operating-system error first (full disk, read-only, vanished medium),
// then engine codes, then connection loss, then lock conflicts. Anything else falls back to the
// error's own text. A non-engine exception has os 0, so only the last branch can match it. For
// example, a TFbError whose OsError is ENOSPC gives the no-space reason.
QString SaveFailureText(const std::exception& error, bool onServer)
{
    QString reason;
    QString todo = QStringLiteral("Изменения не потеряны, пока проект открыт: устраните причину и "
                                  "нажмите «Сохранить» ещё раз.");
    const auto* engine = dynamic_cast<const TFbError*>(&error);
    const int os = engine ? engine->OsError() : 0;
    if (os == ENOSPC || os == EDQUOT || os == EFBIG) {
        reason = QStringLiteral("На диске с файлом проекта нет места.");
        todo = QStringLiteral("Освободите место на этом диске (удалите или перенесите ненужные "
                              "файлы) и нажмите «Сохранить» ещё раз. Не закрывайте проект без "
                              "сохранения: изменения пока только в программе.");
    } else if (os == EROFS || os == EACCES || os == EPERM ||
               (engine &&
                (engine->HasCode(isc_read_only_database) || engine->HasCode(isc_no_priv)))) {
        reason = QStringLiteral("Файл проекта или его диск доступны только для чтения.");
        todo = QStringLiteral("Разрешите запись (или переподключите носитель без защиты от "
                              "записи) и нажмите «Сохранить» ещё раз.");
    } else if (os == EIO || os == ENXIO || os == ENODEV || os == ESTALE || os == ENOENT ||
               (engine && engine->HasCode(isc_io_error))) {
        reason = QStringLiteral("Файл проекта недоступен: носитель отключён, сетевая папка "
                                "пропала или диск неисправен.");
        todo = QStringLiteral("Подключите носитель снова и нажмите «Сохранить» ещё раз. Не "
                              "закрывайте проект без сохранения: изменения пока только в "
                              "программе.");
    } else if (engine && engine->IsConnectionLost()) {
        reason = QStringLiteral("Связь с сервером прервалась или сервер не ответил: он остановлен, "
                                "перезапускается, или пропала сеть. Из этого сохранения в "
                                "проекте не записано ничего.");
        todo = QStringLiteral("Изменения остались в окне. Когда сервер снова доступен, нажмите "
                              "«Сохранить» ещё раз: программа подключится заново. Не закрывайте "
                              "проект без сохранения.");
    } else if (engine && (engine->HasCode(isc_lock_conflict) || engine->HasCode(isc_deadlock) ||
                          engine->HasCode(isc_update_conflict))) {
        // On a server the save waited for another engineer's save, which
        // ends by itself; a file is held only by another program.
        if (onServer) {
            reason = QStringLiteral("Записи проекта заняты другим пользователем (идёт его "
                                    "сохранение).");
            todo = QStringLiteral("Изменения остались в окне. Попробуйте сохранить ещё раз через "
                                  "минуту.");
        } else {
            reason = QStringLiteral("Записи проекта заняты другой программой.");
            todo = QStringLiteral("Закройте другую программу, работающую с этим файлом, и "
                                  "нажмите «Сохранить» ещё раз.");
        }
    } else {
        // Only the first line of the engine's text is shown, which keeps a long error out of the
        // box.
        reason = QStringLiteral("Сообщение базы данных: %1")
                     .arg(engine ? engine->Text().section(QLatin1Char('\n'), 0, 0)
                                 : QString::fromUtf8(error.what()));
    }
    return QStringLiteral("Не удалось сохранить проект.\n\n%1\n\n%2").arg(reason, todo);
}

void WriteLastProject(const QString& settingsFile, const QString& project)
{
    try {
        // The settings folder is created first, so the very first write on a new machine can
        // succeed. Any failure is only logged.
        QDir().mkpath(QFileInfo(settingsFile).absolutePath());
        TIniFile ini(settingsFile);
        ini.WriteString(QStringLiteral("General"), QStringLiteral("LastProject"), project);
    } catch (const std::exception& e) {
        qCWarning(lcSafety) << "Last project not written:" << e.what();
    }
}

// ------------------------------------------------------------------ safety

TProjectSafety::TProjectSafety(QWidget* window, TMainDataModule& dataModule)
    : QObject(window), FWindow(window), FDataModule(dataModule)
{
    // Single-shot. Reap starts it again for as long as makers remain, so they are checked every
    // 300 ms until all are gone.
    FReapLater.setSingleShot(true);
    FReapLater.setInterval(300);
    connect(&FReapLater, &QTimer::timeout, this, &TProjectSafety::Reap);
}

TProjectSafety::~TProjectSafety()
{
    // Each maker's hold is released before Wait, so destruction ends only after every point under
    // way has finished.
    for (auto& maker : FMakers) {
        maker->Hold(false);
        maker->Wait();
    }
}

void TProjectSafety::SetPlace(const QString& base, int keep)
{
    FBase = base;
    FKeep = keep;
}

QString TProjectSafety::FolderOf(const QString& project) const
{
    return RestorePointFolder(FBase, project);
}

// Drops each finished maker and reports any failure other than a cancel. Unfinished makers stay in
// the list and the timer is started to look again.
void TProjectSafety::Reap()
{
    for (auto it = FMakers.begin(); it != FMakers.end();) {
        TRestorePointMaker& maker = **it;
        if (!maker.Finished()) {
            ++it;
            continue;
        }
        // Wait before Result, as every use in this file does.
        maker.Wait();
        const std::optional<TProjectError> result = maker.Result();
        if (result && result->Fault != TProjectFault::Cancelled)
            emit Told(QStringLiteral("Точка восстановления проекта %1 не сохранена: %2\n"
                                     "Сохранение проекта выполнено.")
                          .arg(QFileInfo(maker.Project()).fileName(), result->Reason));
        it = FMakers.erase(it);
    }
    if (!FMakers.empty() && !FReapLater.isActive())
        FReapLater.start();
}

void TProjectSafety::Save(const QString& project)
{
    // Clears makers that have already ended, so their reports come before this save's.
    Reap();
    // A save that makes no point reports a wait of 0.
    FLastWait = 0;
    std::unique_ptr<TRestorePointMaker> maker;
    const bool deletes = FDataModule.HasPendingDeletions();
    const bool adds = FDataModule.HasPendingAdditions();
    // A point is made only when points are kept, a base folder is set, the project is named, and
    // the save deletes or adds rows. A save with edits only makes none.
    if (FKeep > 0 && !FBase.isEmpty() && !project.isEmpty() && (deletes || adds)) {
        maker = std::make_unique<TRestorePointMaker>(project, FolderOf(project),
                                                     FDataModule.DatabasePassword.toUtf8(),
                                                     Why(deletes, adds), FKeep);
        QElapsedTimer waited;
        waited.start();
        maker->Start();
        // The save may begin only once the backup's snapshot is fixed: from
        // then on nothing the save writes reaches the point. The backup then
        // waits while the save runs, so the save has the machine to itself.
        const bool started = maker->WaitForSnapshot(SnapshotWaitMs);
        // Seconds as a fraction, for example 0.42 for 420 ms.
        FLastWait = double(waited.nsecsElapsed()) / 1e9;
        qCInfo(lcSafety) << "Restore point's snapshot" << (started ? "began" : "did not begin")
                         << "after" << waited.elapsed() << "ms";
        if (started) {
            // The maker pauses while the save runs. release() lets it go on.
            maker->Hold(true);
        } else {
            maker->Abandon();
            // A maker that already ended with a real error is not reported here. release() passes
            // it to Reap, which reports that error instead.
            if (!maker->Finished() || !maker->Result() ||
                maker->Result()->Fault == TProjectFault::Cancelled)
                emit Told(QStringLiteral("Точка восстановления перед этим сохранением не "
                                         "создана: резервная копия не успела начаться."));
        }
    }
    // Hands the maker over to FMakers so it completes in the background after the save, whether
    // the save worked or not.
    const auto release = [&] {
        if (!maker)
            return;
        maker->Hold(false);
        FMakers.push_back(std::move(maker));
        if (!FReapLater.isActive())
            FReapLater.start();
    };
    try {
        FDataModule.SaveChanges();
    } catch (const std::exception& e) {
        // The point still holds the project as it was before this save.
        release();
        qCWarning(lcSafety) << "Save failed:" << e.what();
        // The data module's error is replaced by a plain-language text. The on-server variant is
        // chosen when the module has a server project.
        throw std::runtime_error(
            SaveFailureText(e, FDataModule.ServerProject().has_value()).toStdString());
    }
    release();
}

void TProjectSafety::WaitForPoints(const QString& project)
{
    // Paths are compared absolute, so a relative spelling of the same project still matches.
    const QString full = QFileInfo(project).absoluteFilePath();
    const auto pending = [&] {
        for (const auto& maker : FMakers)
            if (!maker->Finished() && QFileInfo(maker->Project()).absoluteFilePath() == full)
                return true;
        return false;
    };
    if (pending())
        WithProgress(
            FWindow, QStringLiteral("Завершается точка восстановления проекта..."),
            QStringLiteral("RestorePointWait"), [&] { return !pending(); }, [] { return 0; },
            [] {});
    // Reports the points that have just ended.
    Reap();
}

void TProjectSafety::BackupProject(const QString& project, const QString& startDir)
{
    const QFileInfo info(project);
    QFileDialog dialog(FWindow, QStringLiteral("Сохранить резервную копию"));
    dialog.setObjectName(QStringLiteral("BackupDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDefaultSuffix(QStringLiteral("fbk"));
    dialog.setNameFilter(QStringLiteral("Резервные копии (*.fbk)"));
    dialog.setDirectory(startDir.isEmpty() ? info.absolutePath() : startDir);
    // Suggests the project's base name with today's date in yyyy-MM-dd form and the .fbk suffix,
    // in the project's folder unless startDir is given.
    dialog.selectFile(info.completeBaseName() + QLatin1Char(' ') +
                      QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                      QStringLiteral(".fbk"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString target = dialog.selectedFiles().constFirst();

    TProjectBackup backup(project, target, FDataModule.DatabasePassword.toUtf8());
    // Row total for the progress percent. The sum is done in qint64 so two large counts cannot
    // overflow an int.
    backup.SetExpectedRows(qint64(FDataModule.Stress().Count()) + FDataModule.Vibration().Count());
    backup.Start();
    WithProgress(
        FWindow, QStringLiteral("Резервная копия проекта (сохранённое состояние)..."),
        QStringLiteral("BackupProgress"), [&] { return backup.Finished(); },
        [&] { return backup.Percent(); }, [&] { backup.Cancel(); });
    backup.Wait();
    const std::optional<TProjectError> result = backup.Result();
    // A cancelled backup ends quietly. Any other fault is shown in a box.
    if (result && result->Fault != TProjectFault::Cancelled)
        ShowError(FWindow,
                  QStringLiteral("Не удалось сохранить резервную копию.\n") + result->Reason,
                  QStringLiteral("BackupFailedBox"));
}

std::optional<TProjectError> TProjectSafety::RestorePoint(const QString& point,
                                                          const QString& target)
{
    TRestorePointRestore restore(point, target, FDataModule.DatabasePassword.toUtf8());
    restore.Start();
    WithProgress(
        FWindow, QStringLiteral("Восстановление проекта из точки восстановления..."),
        QStringLiteral("RestoreProgress"), [&] { return restore.Finished(); },
        [&] { return restore.Percent(); }, [&] { restore.Cancel(); });
    restore.Wait();
    return restore.Result();
}

std::optional<TProjectError> TProjectSafety::MakePointNow(const QString& project,
                                                          const QString& reason)
{
    // At least one point is kept even when FKeep is 0, so the point made here is not removed at
    // once.
    TRestorePointMaker maker(project, FolderOf(project), FDataModule.DatabasePassword.toUtf8(),
                             reason, std::max(FKeep, 1));
    maker.Start();
    WithProgress(
        FWindow, QStringLiteral("Точка восстановления текущего состояния проекта..."),
        QStringLiteral("RestorePointProgress"), [&] { return maker.Finished(); },
        [&] { return maker.Percent(); }, [&] { maker.Abandon(); });
    maker.Wait();
    return maker.Result();
}
