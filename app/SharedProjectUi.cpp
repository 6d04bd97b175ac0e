/*
 * Connects the main window to a project that may be shared on a server. It adds the refresh action
 * and a status-bar note, runs a change watcher over an open server project, and installs two
 * callbacks in the data module: one asks about comment conflicts and one shows save progress.
 * Watcher looks arrive in Looked, which stores the server's row counts and whether newer versions
 * exist; UpdateNote compares these with what the data module knows the file holds. Rebase runs
 * after a refresh, a successful load or a save; it clears the stored counts and makes the watcher
 * take the server's present state as known.
 */
#include "SharedProjectUi.h"

#include "ChangeWatcher.h"
#include "CommentConflictForm.h"
#include "MainDataModule.h"
#include "ServerProject.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

namespace {

const QString Title = QStringLiteral("ТНЗ-ОСЦИ-2.4");

} // namespace

TSharedProjectUi::TSharedProjectUi(QMainWindow* window, TMainDataModule& dataModule)
    : QObject(window), FWindow(window), FDataModule(dataModule),
      FInterval(TChangeWatcher::DefaultIntervalMs)
{
    FRefresh = new QAction(QStringLiteral("Обновить"), window);
    FRefresh->setObjectName(QStringLiteral("RefreshAction"));
    FRefresh->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    FRefresh->setStatusTip(QStringLiteral("Показать результаты и комментарии, сохранённые другими "
                                          "пользователями; ваши несохранённые изменения "
                                          "остаются"));
    window->addAction(FRefresh);
    // A failed refresh is reported and the window's edits stay. The action's state is updated
    // after success and failure alike.
    connect(FRefresh, &QAction::triggered, this, [this] {
        try {
            Refresh();
        } catch (const std::exception& e) {
            QMessageBox box(QMessageBox::Warning, Title,
                            QStringLiteral("Не удалось обновить проект: %1\nВаши изменения "
                                           "остались в окне.")
                                .arg(QString::fromLocal8Bit(e.what())),
                            QMessageBox::Ok, FWindow);
            box.setObjectName(QStringLiteral("RefreshFailed"));
            box.exec();
        }
        UpdateActions();
    });

    FChanges = new QLabel(window->statusBar());
    FChanges->setObjectName(QStringLiteral("ServerChangesPanel"));
    FChanges->setFrameShape(QFrame::StyledPanel);
    FChanges->setFrameShadow(QFrame::Sunken);
    window->statusBar()->addPermanentWidget(FChanges);
    FChanges->hide();

    FWatcher = new TChangeWatcher(this);
    connect(FWatcher, &TChangeWatcher::Looked, this, &TSharedProjectUi::Looked);
    connect(&FDataModule, &TMainDataModule::DatabaseOpenChanged, this,
            &TSharedProjectUi::ProjectOpenChanged);
    // A project read in the background: its rows are what the window knows.
    connect(&FDataModule, &TMainDataModule::LoadingFinished, this, [this](bool ok) {
        // Only a successful load rebases; after a failed one, the note and counts stay as they
        // were.
        if (ok) {
            FOthersChanged = false;
            Rebase();
        }
    });

    // The save's thread asks; the window's thread shows the question (it is
    // waiting in the save's event loop meanwhile).
    FDataModule.SetCommentConflictResolver([this](const TCommentConflict& conflict) {
        TConflictChoice choice = TConflictChoice::KeepMine;
        const auto ask = [&] { choice = AskCommentConflict(FWindow, conflict); };
        // The resolver may be called from the save's thread. There, a blocking queued call runs
        // the dialog on the window's thread and keeps the save's thread waiting for the choice. On
        // the window's own thread it asks directly, because a blocking queued call to the same
        // thread would deadlock.
        if (QThread::currentThread() == thread())
            ask();
        else
            QMetaObject::invokeMethod(this, ask, Qt::BlockingQueuedConnection);
        return choice;
    });
    // A save on a server: the window keeps painting and shows how far it is.
    FDataModule.SetSaveWaiter(
        [this](const std::function<bool()>& finished, const std::function<int()>& percent) {
            QProgressDialog progress(QStringLiteral("Сохранение…"), QString(), 0, 100, FWindow);
            progress.setObjectName(QStringLiteral("SavingProgress"));
            progress.setWindowTitle(Title);
            progress.setWindowModality(Qt::WindowModal);
            // There is no cancel button, and autoClose and autoReset are off, so the dialog can
            // neither stop the save nor vanish or reset when the value reaches 100.
            progress.setCancelButton(nullptr);
            // The dialog appears only if the save lasts longer than 300 ms.
            progress.setMinimumDuration(300);
            progress.setAutoClose(false);
            progress.setAutoReset(false);
            // FSaving makes Looked ignore looks during the save. The scope guard clears it on
            // every way out, exceptions included.
            FSaving = true;
            const auto saved = qScopeGuard([this] { FSaving = false; });
            QEventLoop loop;
            QTimer tick;
            // Every 20 ms the timer either ends the loop, once the save has finished, or moves the
            // bar to the save's percentage; the loop keeps the window painting meanwhile.
            tick.setInterval(20);
            connect(&tick, &QTimer::timeout, &loop, [&] {
                if (finished())
                    loop.quit();
                else
                    progress.setValue(percent());
            });
            tick.start();
            // A save that has already finished returns without entering the loop.
            if (!finished())
                loop.exec();
        });
}

TSharedProjectUi::~TSharedProjectUi()
{
    // Stopping the watcher and removing both callbacks keeps the data module from calling lambdas
    // that capture this object after it is gone.
    FWatcher->Stop();
    FDataModule.SetCommentConflictResolver({});
    FDataModule.SetSaveWaiter({});
}

void TSharedProjectUi::SetWatchInterval(int ms)
{
    FInterval = ms;
}

void TSharedProjectUi::UpdateActions()
{
    FRefresh->setEnabled(FDataModule.IsDatabaseOpen() && !FDataModule.IsLoading());
}

void TSharedProjectUi::ProjectOpenChanged(bool open)
{
    // Whether the project opened or closed, the old watcher and everything noted about the server
    // are dropped first.
    FWatcher->Stop();
    FServerRows.reset();
    FOthersChanged = false;
    FChanges->clear();
    FChanges->hide();
    UpdateActions();
    if (!open)
        return;
    // Another program can save only into a project on a server: a local file
    // is this program's alone.
    if (const std::optional<TServerProject> server = FDataModule.ServerProject())
        FWatcher->Start([server = *server](
                            TFbConnection& connection) { AttachServerProject(connection, server); },
                        FInterval);
}

void TSharedProjectUi::Rebase()
{
    FServerRows.reset();
    FWatcher->Rebase();
    UpdateNote();
}

void TSharedProjectUi::Looked(qint64 tnz, qint64 osci, bool newerVersions)
{
    // Looks that arrive while no project is open, while it loads or while a save runs are dropped,
    // because the window's counts are not settled then.
    if (!FDataModule.IsDatabaseOpen() || FDataModule.IsLoading() || FSaving)
        return;
    FServerRows = {tnz, osci};
    // Once seen, newer versions stay noted until a refresh or a load clears them, even if later
    // looks report none.
    FOthersChanged = FOthersChanged || newerVersions;
    UpdateNote();
}

void TSharedProjectUi::UpdateNote()
{
    // Counts are compared with what the window knows the file holds, which
    // its own unsaved additions and deletions do not move.
    const bool counts =
        FServerRows && (FServerRows->first != FDataModule.KnownFileRowCount(TResultKind::TNZ) ||
                        FServerRows->second != FDataModule.KnownFileRowCount(TResultKind::OSCI));
    // For example, if the window knows 10 TNZ rows and 4 OSCI rows, a look reporting 11 and 4
    // shows the note. So does every look after one that found newer versions.
    if (counts || FOthersChanged) {
        FChanges->setText(QStringLiteral("На сервере есть изменения других пользователей: "
                                         "«Обновить» (Ctrl+R)"));
        FChanges->show();
    } else {
        FChanges->clear();
        FChanges->hide();
    }
}

void TSharedProjectUi::Refresh()
{
    // Nothing happens while the project is closed or still loading, which are the same states in
    // which the action is disabled.
    if (!FDataModule.IsDatabaseOpen() || FDataModule.IsLoading())
        return;
    const TRefreshReport report = FDataModule.Refresh();
    FOthersChanged = false;
    Rebase();
    // Anything the user should know, such as a reset undo stack or rows others added or deleted,
    // gets a box. Otherwise the report goes to the status bar for five seconds.
    const bool notable = report.UndoReset || report.AddedSavedByOthers > 0 ||
                         report.DeletedByOthers > 0 || report.CommentsDropped > 0;
    if (notable) {
        QMessageBox box(QMessageBox::Information, Title, report.Text(), QMessageBox::Ok, FWindow);
        box.setObjectName(QStringLiteral("RefreshReport"));
        box.exec();
    } else {
        FWindow->statusBar()->showMessage(QStringLiteral("Обновлено. ") + report.Text(), 5000);
    }
}

void TSharedProjectUi::TellSaveReport()
{
    // Rows another program saved before this save are still not shown: the
    // note stays for them (FOthersChanged, and the counts).
    if (FWatcher->IsRunning())
        Rebase();
    const TSaveReport& report = FDataModule.LastSaveReport();
    // A save that met nothing done by others shows no box.
    if (report.IsEmpty())
        return;
    QMessageBox box(QMessageBox::Information, Title,
                    QStringLiteral("Проект сохранён.\n") + report.Text(), QMessageBox::Ok, FWindow);
    box.setObjectName(QStringLiteral("SaveReport"));
    box.exec();
}
