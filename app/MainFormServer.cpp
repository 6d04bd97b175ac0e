// Projects on a Firebird server in the main window: «Открыть на сервере…»,
// «Создать на сервере…», «Перенести на сервер…», the passwords in the
// desktop's keyring, and the waits for a server, which never hold the window.

#include "ErrorMessage.h"
#include "FbConnection.h"
#include "MainDataModule.h"
#include "MainForm.h"
#include "PasswordStore.h"
#include "RecentProjects.h"
#include "ServerProject.h"
#include "ServerProjectForm.h"
#include "ServerTransfer.h"
#include "StatusPanel.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// Runs the three server commands. Each asks for connection details in TServerProjectForm, does the
// slow server call off the GUI thread, and waits for it in a local event loop behind a cancellable
// progress dialog. A login refusal sends the user back to the form with the server's reason; any
// other failure ends in a message box. Connect and create work lives in a shared TServerWork: a
// cancelled one is parked in FServerWork until ReapServerWork drops it, and the last reference
// joins its thread. The open project is replaced only after the save question is answered and the
// server has accepted the connection.
const QString Title = QString::fromUtf8(ApplicationTitle);

void ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& name, const QString& text)
{
    // A modal box with only OK; the object name, for example OpenFailedBox, tells the boxes apart.
    QMessageBox box(icon, Title, text, QMessageBox::Ok, parent);
    box.setObjectName(name);
    box.exec();
}

} // namespace

// One connect or create on a thread of its own; what it made stays here
// until the window takes it (or, when nobody waits any more, until the work
// is joined and the attachment goes with it).
struct TMainForm::TServerWork
{
    // Joined by the destructor while still joinable, so dropping the last shared_ptr waits for the
    // work to end.
    std::thread Thread;
    // Set last by the thread, after Connection, Ok and Error are written. The window reads those
    // only after seeing Done and joining the thread.
    std::atomic<bool> Done{false};
    // Set by RunServerWork when the wait is given up. Only the create thread reads it, to drop a
    // database it has just made.
    std::atomic<bool> Cancelled{false};
    // For a connect, the attachment that TakeServerProject takes over. When the wait was given up,
    // the attachment is destroyed along with the work.
    std::unique_ptr<TFbConnection> Connection;
    bool Ok = false;
    TProjectError Error;

    // Blocks whoever drops the last reference until the thread has ended.
    ~TServerWork()
    {
        if (Thread.joinable())
            Thread.join();
    }
};

void TMainForm::CreateServerActions()
{
    // Builds each action and routes its triggered signal through Guarded to the given member
    // function.
    auto make = [this](QAction*& action, const char* name, const char* caption, const char* tip,
                       void (TMainForm::*handler)()) {
        action = new QAction(QString::fromUtf8(caption), this);
        action->setObjectName(QString::fromLatin1(name));
        action->setStatusTip(QString::fromUtf8(tip));
        connect(action, &QAction::triggered, this,
                [this, handler] { Guarded([&] { (this->*handler)(); }); });
    };
    make(OpenOnServerAction, "OpenOnServerAction", "Открыть на сервере...",
         "Открыть проект, который хранит сервер Firebird, для совместной работы",
         &TMainForm::OpenOnServerActionExecute);
    make(CreateOnServerAction, "CreateOnServerAction", "Создать на сервере...",
         "Создать новый проект на сервере Firebird", &TMainForm::CreateOnServerActionExecute);
    make(TransferToServerAction, "TransferToServerAction", "Перенести на сервер...",
         "Скопировать открытый проект на сервер Firebird (файл проекта остаётся как есть)",
         &TMainForm::TransferToServerActionExecute);
}

// Takes ownership of the store: the previous one is deleted and the new one is parented to the
// window. Setting the same pointer again returns early, so the store is not deleted under itself.
// Passing null makes Passwords create a keychain store on its next use.
void TMainForm::SetPasswordStore(TPasswordStore* store)
{
    if (FPasswords == store)
        return;
    delete FPasswords;
    FPasswords = store;
    if (store)
        store->setParent(this);
}

TPasswordStore& TMainForm::Passwords()
{
    // Created lazily, with the window as parent.
    if (!FPasswords)
        FPasswords = new TKeychainPasswordStore(this);
    return *FPasswords;
}

// Returns true at once, with no dialog, when done() already holds. Otherwise it polls done() and
// percent() in a local event loop, so events keep flowing, while the window-modal dialog keeps
// input away from the main window. Cancel ends the wait.
bool TMainForm::WaitWithProgress(const QString& text, const std::function<bool()>& done,
                                 const std::function<int()>& percent)
{
    if (done())
        return true;
    // Without percent, the range 0..0 makes the dialog a busy indicator.
    QProgressDialog progress(text, QStringLiteral("Отмена"), 0, percent ? 100 : 0, this);
    progress.setObjectName(QStringLiteral("ServerWaitProgress"));
    progress.setWindowTitle(Title);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    // With auto close and auto reset off, setValue(100) cannot close or reset the dialog before
    // done() is seen.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    QEventLoop loop;
    QTimer poll;
    bool cancelled = false;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (percent)
            progress.setValue(std::clamp(percent(), 0, 100));
        if (done())
            loop.quit();
    });
    connect(&progress, &QProgressDialog::canceled, &loop, [&] {
        cancelled = true;
        loop.quit();
    });
    // Polls every 20 ms.
    poll.start(20);
    progress.show();
    loop.exec();
    // A cancel that comes just as the work finishes still counts as finished and returns true.
    return !cancelled || done();
}

bool TMainForm::RunServerWork(const std::shared_ptr<TServerWork>& work, const QString& text)
{
    // Finished work parked by earlier cancels is dropped first, without waiting.
    ReapServerWork(false);
    // True only once Done is set, so the join after it returns at once and the results can be
    // read.
    if (WaitWithProgress(text, [&] { return work->Done.load(); })) {
        work->Thread.join();
        return true;
    }
    // A given-up work is parked rather than joined, so the window need not wait for it. The
    // thread's raw pointer stays valid because FServerWork holds the work.
    work->Cancelled = true;
    FServerWork.push_back(work);
    return false;
}

void TMainForm::ReapServerWork(bool wait)
{
    // With wait true, every parked work is dropped and each destruction blocks until its thread
    // ends. With false, only work whose Done is set is dropped.
    std::erase_if(FServerWork, [wait](const std::shared_ptr<TServerWork>& work) {
        return wait || work->Done.load();
    }); // the last reference joins the thread
}

std::optional<QString> TMainForm::StoredPassword(const TServerProject& server)
{
    struct TAnswer
    {
        bool Done = false;
        std::optional<QString> Password;
        QString Problem;
    };
    // The answer is shared with the callback, so it stays valid even if the store answers after a
    // given-up wait has returned.
    auto answer = std::make_shared<TAnswer>();
    Passwords().Read(PasswordKey(server),
                     [answer](std::optional<QString> password, QString problem) {
                         answer->Done = true;
                         answer->Password = std::move(password);
                         answer->Problem = std::move(problem);
                     });
    // A locked keyring may ask the user to unlock it; the window goes on and
    // the wait can be given up.
    if (!WaitWithProgress(QStringLiteral("Чтение пароля из связки ключей…"),
                          [answer] { return answer->Done; }))
        return std::nullopt;
    // A keyring problem is shown on the first status panel, while the returned password may still
    // be empty.
    if (!answer->Problem.isEmpty())
        StatusPanels[0]->SetFullText(QStringLiteral("Связка ключей недоступна: ") +
                                     answer->Problem);
    // nullopt either when the wait was given up or when the store returned no password.
    return answer->Password;
}

void TMainForm::KeepPassword(const TServerProject& server, bool remember)
{
    // Not remembering removes any kept password for this server.
    if (!remember) {
        Passwords().Remove(PasswordKey(server));
        return;
    }
    // The panel is held through QPointer, so a write that answers after the panel is gone does not
    // touch it.
    QPointer<TStatusPanel> panel = StatusPanels[0];
    Passwords().Write(PasswordKey(server), server.Password, [panel](QString problem) {
        if (!problem.isEmpty() && panel)
            panel->SetFullText(QStringLiteral("Пароль не запомнен (связка ключей недоступна: %1); "
                                              "он будет спрошен при следующем подключении.")
                                   .arg(problem));
    });
}

// The purpose comes as an int and is cast back for the form. On accept, server takes the form's
// values except ConnectTimeout, which keeps the caller's value.
bool TMainForm::AskServerProject(int purpose, TServerProject& server, bool& remember,
                                 const QString& problem)
{
    TServerProjectForm form(TServerProjectForm::TPurpose(purpose), this);
    form.SetProject(server);
    form.SetRememberPassword(remember);
    form.SetProblem(problem);
    form.FocusFirstEmpty();
    if (form.exec() != QDialog::Accepted)
        return false;
    const int timeout = server.ConnectTimeout;
    server = form.Project();
    server.ConnectTimeout = timeout;
    remember = form.RememberPassword();
    return true;
}

void TMainForm::OpenOnServerActionExecute()
{
    TServerProject server;
    const QList<TServerProject> recent = FRecentServers->Projects();
    if (!recent.isEmpty())
        server = recent.constFirst();
    // The most recent server is offered without its password. The form always appears first, and a
    // password left empty there is looked up in the keyring.
    server.Password.clear();
    OpenServerProject(server, true);
}

void TMainForm::OpenServerProject(const TServerProject& given)
{
    // Skips the form at first; it appears only when some detail is missing.
    OpenServerProject(given, false);
}

void TMainForm::OpenServerProject(const TServerProject& given, bool askFirst,
                                  std::optional<TCloseAnswer> answered)
{
    // The save question comes first, as for «Открыть»; the project open so
    // far goes only once the server has answered.
    const TCloseAnswer answer = answered ? *answered : AskBeforeNewProject();
    // answered lets CreateOnServerActionExecute pass on the answer it already has, so the save
    // question is not asked twice. Keep means staying with the open project.
    if (answer == TCloseAnswer::Keep)
        return;
    TServerProject server = given;
    bool remember = true;
    if (askFirst &&
        !AskServerProject(int(TServerProjectForm::TPurpose::Open), server, remember, {}))
        return;
    // A password left empty comes from the keyring, when it keeps one.
    bool fromKeyring = false;
    // The keyring is consulted only when the project details and the user are filled in but the
    // password is not.
    if (server.IsComplete() && !server.User.isEmpty() && server.Password.isEmpty()) {
        if (std::optional<QString> kept = StoredPassword(server)) {
            server.Password = *kept;
            fromKeyring = true;
        }
    }
    QString problem;
    // Loops until a connection, a cancel, or a failure that is not a login refusal.
    for (;;) {
        // Asked when something is missing, and again after a refusal.
        if (!server.IsComplete() || server.User.isEmpty() || server.Password.isEmpty() ||
            !problem.isEmpty()) {
            if (!AskServerProject(int(TServerProjectForm::TPurpose::Open), server, remember,
                                  problem))
                return;
            fromKeyring = false;
        }
        auto work = std::make_shared<TServerWork>();
        // The thread gets a copy of server and the raw work pointer, which stays valid because the
        // shared_ptr lives on here or in FServerWork.
        work->Thread = std::thread([w = work.get(), server] {
            w->Connection = ConnectServerProject(server, &w->Error);
            w->Ok = w->Connection != nullptr;
            w->Done = true;
        });
        // A given-up wait returns with the old project still open.
        if (!RunServerWork(work, QStringLiteral("Подключение к серверу %1…").arg(server.Host)))
            return;
        if (work->Ok) {
            // A password that came from the keyring is not written back.
            if (!fromKeyring)
                KeepPassword(server, remember);
            // The old project is closed only now, as the save answer says.
            CloseForNewProject(answer);
            TakeServerProject(std::move(work->Connection), server);
            return;
        }
        if (work->Error.Fault == TProjectFault::LoginFailed) {
            // A kept password the server no longer takes is of no use.
            if (fromKeyring)
                Passwords().Remove(PasswordKey(server));
            // The cleared password and the reason make the next round show the form with the
            // refusal; fromKeyring is reset there.
            server.Password.clear();
            problem = work->Error.Reason;
            continue;
        }
        ShowBox(this, QMessageBox::Critical, QStringLiteral("OpenFailedBox"),
                QStringLiteral("Не удалось открыть проект!\n") + work->Error.Reason);
        return;
    }
}

void TMainForm::TakeServerProject(std::unique_ptr<TFbConnection> checked,
                                  const TServerProject& server)
{
    TProjectError error;
    // On failure the error is shown and nothing else changes. On success the server becomes the
    // most recent one and its address the project name, and the loading status starts at 0 %.
    if (!FMainDataModule->BeginOpenOnServer(std::move(checked), server, &error)) {
        ShowOpenFailed(server.Address(), error);
        return;
    }
    FRecentServers->Add(server);
    SetProjectName(server.Address());
    ChooseTab();
    PageControl->show();
    if (FMainDataModule->IsLoading())
        StatusPanels[2]->SetFullText(QStringLiteral("Загрузка результатов: 0 %"));
    ActionListUpdate();
}

void TMainForm::CreateOnServerActionExecute()
{
    // Asked before anything is made, as «Создать» asks: after the project is
    // made on the server the question would seem to be about that new, empty
    // project, and «Отмена» would leave it made but not opened.
    const TCloseAnswer answer = AskBeforeNewProject();
    if (answer == TCloseAnswer::Keep)
        return;
    TServerProject server;
    const QList<TServerProject> recent = FRecentServers->Projects();
    if (!recent.isEmpty()) {
        // The same server and user as last time, a new project.
        server = recent.constFirst();
        // Keeps only the folder of the last database, with a trailing slash: "/data/a.fdb" gives
        // "/data/". A bare "a.fdb" has the path "." and gives an empty field.
        server.Database = QFileInfo(server.Database).path() == QStringLiteral(".")
                              ? QString()
                              : QFileInfo(server.Database).path() + QLatin1Char('/');
    }
    bool remember = true;
    QString problem;
    for (;;) {
        // The form appears in every round, with the refusal reason after a failed login.
        if (!AskServerProject(int(TServerProjectForm::TPurpose::Create), server, remember, problem))
            return;
        auto work = std::make_shared<TServerWork>();
        work->Thread = std::thread([w = work.get(), server] {
            w->Ok = CreateServerProject(server, &w->Error);
            // Given up while the server worked: what was made goes again.
            if (w->Ok && w->Cancelled) {
                // Errors while dropping the database are ignored, because no one is left waiting
                // to be told.
                try {
                    TFbConnection made;
                    AttachServerProject(made, server);
                    made.DropDatabase();
                } catch (const TFbError&) {
                }
            }
            w->Done = true;
        });
        if (!RunServerWork(work,
                           QStringLiteral("Создание проекта на сервере %1…").arg(server.Host)))
            return;
        if (work->Ok) {
            KeepPassword(server, remember);
            // The new project is opened without the form and with the answer already given. The
            // old project therefore closes only if the connection succeeds.
            OpenServerProject(server, false, answer);
            return;
        }
        // Only a login refusal asks again; any other failure ends the command.
        if (work->Error.Fault != TProjectFault::LoginFailed) {
            ShowBox(this, QMessageBox::Critical, QStringLiteral("CreateFailedBox"),
                    QStringLiteral("Не удалось создать проект!\n") + work->Error.Reason);
            return;
        }
        server.Password.clear();
        problem = work->Error.Reason;
    }
}

void TMainForm::TransferToServerActionExecute()
{
    // Only a local project that is open can be transferred.
    if (!FMainDataModule->IsDatabaseOpen() || FMainDataModule->ServerProject())
        return;
    if (!OfferSaveBeforeCopy(QStringLiteral("В проекте есть несохранённые изменения; на сервер "
                                            "попадёт проект, каким он сохранён.\nСохранить "
                                            "изменения перед переносом?"),
                             QStringLiteral("SaveBeforeTransferQuestion")))
        return;
    const QString local = GetProjectName();
    TServerProject server;
    const QList<TServerProject> recent = FRecentServers->Projects();
    if (!recent.isEmpty()) {
        server = recent.constFirst();
        // The last server's folder is kept and the local file name is added: "/srv/old.fdb" and a
        // local "proj.fdb" give "/srv/proj.fdb", while "old.fdb" gives "proj.fdb".
        const QString folder = QFileInfo(server.Database).path();
        server.Database = folder == QStringLiteral(".")
                              ? QFileInfo(local).fileName()
                              : folder + QLatin1Char('/') + QFileInfo(local).fileName();
    }
    bool remember = true;
    QString problem;
    for (;;) {
        if (!AskServerProject(int(TServerProjectForm::TPurpose::Transfer), server, remember,
                              problem))
            return;
        // The transfer gets the local file, the project password as UTF-8, and the target server.
        TServerTransfer transfer(local, FMainDataModule->DatabasePassword.toUtf8(), server);
        // The row counts of both kinds together give the transfer its expected total.
        transfer.SetExpectedRows(FMainDataModule->RowCount(TResultKind::TNZ) +
                                 FMainDataModule->RowCount(TResultKind::OSCI));
        transfer.Start();
        const bool waited = WaitWithProgress(
            QStringLiteral("Перенос проекта на сервер %1…").arg(server.Host),
            [&] { return transfer.Finished(); }, [&] { return transfer.Percent(); });
        if (!waited) {
            // After a cancel, a second wait shows the cleanup. Wait then blocks until the transfer
            // has ended, even if that second wait is given up too.
            transfer.Cancel();
            // What the restore made on the server goes before the window
            // takes the next command.
            WaitWithProgress(QStringLiteral("Отмена переноса…"),
                             [&] { return transfer.Finished(); });
            transfer.Wait();
        }
        // No error means the transfer succeeded.
        const std::optional<TProjectError> failure = transfer.Result();
        if (!failure) {
            KeepPassword(server, remember);
            QMessageBox ask(QMessageBox::Question, Title,
                            QStringLiteral("Проект перенесён на сервер: %1.\nФайл %2 остался "
                                           "как был.\n\nОткрыть проект на сервере?")
                                .arg(server.Address(), QFileInfo(local).fileName()),
                            QMessageBox::Yes | QMessageBox::No, this);
            ask.setObjectName(QStringLiteral("OpenTransferredQuestion"));
            ask.setDefaultButton(QMessageBox::Yes);
            if (ask.exec() == QMessageBox::Yes)
                OpenServerProject(server);
            return;
        }
        if (failure->Fault == TProjectFault::LoginFailed) {
            server.Password.clear();
            problem = failure->Reason;
            continue;
        }
        // A cancel with no reason ends silently; a cancel with a reason is shown as information
        // rather than as an error.
        if (failure->Fault == TProjectFault::Cancelled && failure->Reason.isEmpty())
            return;
        ShowBox(this,
                failure->Fault == TProjectFault::Cancelled ? QMessageBox::Information
                                                           : QMessageBox::Critical,
                QStringLiteral("TransferFailedBox"),
                failure->Fault == TProjectFault::Cancelled
                    ? failure->Reason
                    : QStringLiteral("Не удалось перенести проект на сервер!\n") + failure->Reason);
        return;
    }
}
