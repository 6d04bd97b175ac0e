/*
 * Runs a backup restore through TBackupRestore inside a local event loop, so the window keeps
 * painting. A 100 ms timer copies the engine's percent and last line into the progress box until
 * the engine reports it has finished. Cancelling asks the engine to stop and keeps the box up
 * until the engine ends.
 */
#include "RestoreProgress.h"

#include "BackupRestore.h"
#include "ErrorMessage.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

std::optional<TProjectError> RestoreWithProgress(QWidget* parent, const QString& backup,
                                                 const QString& target, const QByteArray& password)
{
    const QString label = QStringLiteral("Восстановление проекта из резервной копии...");
    TBackupRestore restore(backup, target, password);
    QProgressDialog progress(label, QStringLiteral("Отмена"), 0, 100, parent);
    progress.setObjectName(QStringLiteral("RestoreProgress"));
    progress.setWindowTitle(QString::fromUtf8(ApplicationTitle));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    // With both off, the box neither resets nor hides itself when the value reaches 100, so it
    // stays until it is hidden after Wait().
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (restore.Finished()) {
            // Only this quits the loop, so a cancel never returns early: the loop runs on until
            // the engine has finished.
            loop.quit();
            return;
        }
        progress.setValue(restore.Percent());
        const QString line = restore.LastLine();
        // After a cancel the label keeps «Отмена...» instead of the engine's lines.
        if (!line.isEmpty() && !progress.wasCanceled())
            progress.setLabelText(label + QLatin1Char('\n') + line);
    });
    QObject::connect(&progress, &QProgressDialog::canceled, &loop, [&] {
        // The engine finishes its step first; the box stays until then.
        restore.Cancel();
        // QProgressDialog::cancel hides the box, so show() brings it back. Taking the button away
        // stops a second cancel.
        progress.setCancelButton(nullptr);
        progress.setLabelText(QStringLiteral("Отмена..."));
        progress.show();
    });
    restore.Start();
    progress.show();
    poll.start();
    loop.exec();
    restore.Wait();
    progress.hide();
    return restore.Result();
}
