// Projects on a server through the real main window: the server dialog, the
// passwords in a keyring (a store in memory here: a real keyring may prompt
// and wait), the wait for a server with «Отмена», the title and status bar,
// the server projects offered again, and the copy of a local project.

#include "AppPaths.h"
#include "FbConnection.h"
#include "FbStatement.h"
#include "FbTestServer.h"
#include "FirebirdEnv.h"
#include "IniFile.h"
#include "MainDataModule.h"
#include "MainForm.h"
#include "ModalDriver.h"
#include "PasswordStore.h"
#include "RecentProjects.h"
#include "ServerProject.h"
#include "ServerProjectForm.h"
#include "SilentPort.h"
#include "StatusPanel.h"
#include "StoreTestSupport.h"
#include "TriggerAction.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>

namespace {

// A keyring in memory; "locked" answers every call with the error a desktop
// without a keyring service gives.
class TFakePasswordStore : public TPasswordStore
{
public:
    std::map<QString, QString> Kept;
    bool Unavailable = false;
    int Reads = 0;

    void Read(const QString& key, TReadDone done) override
    {
        ++Reads;
        // The lambda copies the key and the callback, so both outlive this call. Kept is searched
        // only when the timer fires. Because of that, a password a test puts into Kept after Read
        // has been called, but before the event loop runs, is still found.
        QTimer::singleShot(0, this, [this, key, done] {
            if (Unavailable)
                done(std::nullopt, QStringLiteral("No keyring service"));
            else if (auto it = Kept.find(key); it != Kept.end())
                done(it->second, {});
            else
                done(std::nullopt, {});
        });
    }
    // Like Read, Write answers from the event loop after it returns. When Unavailable is set, it
    // reports the error text and stores nothing. Otherwise it stores the password, replacing any
    // earlier entry under the same key, and reports an empty error.
    void Write(const QString& key, const QString& password, TWriteDone done) override
    {
        QTimer::singleShot(0, this, [this, key, password, done] {
            if (Unavailable) {
                done(QStringLiteral("No keyring service"));
                return;
            }
            Kept[key] = password;
            done({});
        });
    }
    // Remove acts at once and ignores Unavailable. Erasing a key that is not kept does nothing.
    void Remove(const QString& key) override { Kept.erase(key); }
};

// Fills the server dialog and presses its button.
TModalDriver::TStep FillServerForm(const TServerProject& server, bool remember,
                                   QString* problem = nullptr)
{
    // The step captures the server details, the remember flag and the problem pointer by value.
    // The string that problem points to must therefore still exist when the dialog appears, which
    // is after the call that opens it.
    return [=](QWidget* modal) {
        auto* form = qobject_cast<TServerProjectForm*>(modal);
        // A failed QVERIFY returns from the step, and the failure message names the class of
        // whatever window appeared instead.
        QVERIFY2(form, modal->metaObject()->className());
        // The problem label is read before any field is changed, so it records what the dialog
        // showed as it opened. A hidden label gives an empty string.
        if (problem) {
            auto* label = form->findChild<QLabel*>(QStringLiteral("lblProblem"));
            *problem = label->isVisible() ? label->text() : QString();
        }
        form->findChild<QLineEdit*>(QStringLiteral("edServer"))->setText(server.Host);
        form->findChild<QLineEdit*>(QStringLiteral("edPort"))
            ->setText(server.Port ? QString::number(server.Port) : QString());
        form->findChild<QLineEdit*>(QStringLiteral("edDatabase"))->setText(server.Database);
        form->findChild<QLineEdit*>(QStringLiteral("edUser"))->setText(server.User);
        form->findChild<QLineEdit*>(QStringLiteral("edPassword"))->setText(server.Password);
        form->findChild<QCheckBox*>(QStringLiteral("cbRememberPassword"))->setChecked(remember);
        auto* ok = form->findChild<QPushButton*>(QStringLiteral("btnOk"));
        // Filling every field must enable the button. Otherwise the test fails here instead of
        // waiting on a dialog that never closes.
        QVERIFY(ok->isEnabled());
        // The click is queued, so it runs after this step returns, from the dialog's own event
        // loop.
        QMetaObject::invokeMethod(ok, &QAbstractButton::click, Qt::QueuedConnection);
    };
}

} // namespace

// The Firebird test server and team.fdb, which holds one TNZ row, are made once for the whole
// class. Each test then builds a new main window in a new temporary directory.
class TestServerWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<TFbTestServer> Server;
    // The directory is created in init and removed in cleanup. That way the settings file, local
    // projects and the recent lists of one test never reach the next.
    std::unique_ptr<QTemporaryDir> FDir;
    // Start sets this pointer to a new store for each window. After that window is destroyed it
    // must not be used until the next Start.
    TFakePasswordStore* Passwords = nullptr; // owned by the window

    // Builds the details for a file in the server's data directory, signed in as one of the
    // server's fixed test users. The user name and password are converted as Latin-1.
    TServerProject Project(const QString& file, const TFbTestServer::TUser& user) const
    {
        TServerProject p;
        p.Host = Server->Host();
        p.Port = Server->Port();
        p.Database = Server->DataDir() + QLatin1Char('/') + file;
        p.User = QString::fromLatin1(user.Name);
        p.Password = QString::fromLatin1(user.Password);
        return p;
    }

    // The program file is placed in the temporary directory. This is why the settings land in
    // tnzosci24.ini next to it, the file checked in openRememberThenOpenAgainWithoutAsking. Each
    // call gives the new window an empty password store.
    std::unique_ptr<TMainForm> Start()
    {
        TAppPaths::SetProgramFile(FDir->path() + QStringLiteral("/tnzosci24"));
        auto form = std::make_unique<TMainForm>();
        Passwords = new TFakePasswordStore;
        form->SetPasswordStore(Passwords);
        form->show();
        // Lets the work queued by show() run before the test drives the window.
        QCoreApplication::processEvents();
        return form;
    }

    // Polls, with events processed, for up to 60 seconds, because loading from the server runs
    // while the event loop turns.
    static void WaitLoaded(TMainForm& form)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!form.MainDataModule().IsLoading(), 60000);
    }

    // Returns the panel's text and tooltip joined by '|'. If the panel is missing or hidden it
    // returns an empty string, so a contains() check on the result fails when the panel is not
    // shown.
    static QString ServerPanelText(TMainForm& form)
    {
        auto* panel = form.findChild<QLabel*>(QStringLiteral("ServerPanel"));
        return panel && panel->isVisibleTo(&form)
                   ? panel->text() + QLatin1Char('|') + panel->toolTip()
                   : QString();
    }

private slots:
    void initTestCase()
    {
        EnsureFirebirdLockDirectory();
        // A non-empty reason skips every test of the class.
        if (const QString why = TFbTestServer::Unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        Server = std::make_unique<TFbTestServer>();
        QString error;
        QVERIFY2(Server->Start(&error), qPrintable(error));
        TProjectError made;
        // The project is created as Engineer1. Most tests open it as Engineer2, so they open a
        // project that belongs to someone else.
        QVERIFY2(CreateServerProject(Project("team.fdb", TFbTestServer::Engineer1), &made),
                 qPrintable(made.Reason));
        TMainDataModule dm;
        QVERIFY(dm.OpenOnServer(Project("team.fdb", TFbTestServer::Engineer1)));
        // This single row is the RowCount of 1 that openRememberThenOpenAgainWithoutAsking
        // expects.
        dm.ImportResults({storetest::TNZRow(storetest::DateTime(2026, 3, 3, 10, 0), 17)}, {});
        dm.SaveChanges();
    }
    void init() { FDir = std::make_unique<QTemporaryDir>(); }
    void cleanup() { FDir.reset(); }

    // Two starts share one settings file. The first opens through the dialog with the password
    // remembered. The second opens from the recent list with no dialog at all.
    void openRememberThenOpenAgainWithoutAsking()
    {
        const TServerProject team = Project("team.fdb", TFbTestServer::Engineer2);
        {
            // The inner block closes and destroys the first window before the settings file is
            // read below.
            std::unique_ptr<TMainForm> form = Start();
            TModalDriver driver;
            // The wait window is ignored, so the queued step is kept for the server dialog.
            driver.Ignore(QStringLiteral("ServerWaitProgress"));
            driver.Then(FillServerForm(team, true));
            QVERIFY(Trigger(*form, QStringLiteral("OpenOnServerAction")));
            // A pending count of 0 means the queued step was used, so the dialog did appear.
            QCOMPARE(driver.Pending(), 0);
            WaitLoaded(*form);
            QVERIFY(form->MainDataModule().IsDatabaseOpen());
            QCOMPARE(form->MainDataModule().RowCount(TResultKind::TNZ), 1);
            QVERIFY2(form->windowTitle().contains(QStringLiteral("сервер ") + team.Address()),
                     qPrintable(form->windowTitle()));
            QVERIFY(ServerPanelText(*form).contains(team.Address()));
            QVERIFY(ServerPanelText(*form).contains(team.User));
            // To look at: TNZ_DIALOG_SHOTS=<folder> keeps a picture of the window.
            if (const QString shots = qEnvironmentVariable("TNZ_DIALOG_SHOTS"); !shots.isEmpty())
                form->grab().save(QDir(shots).filePath(QStringLiteral("server-window.png")));
            // With remember set, the password is kept under the key for this project and user.
            QCOMPARE(Passwords->Kept[PasswordKey(team)], team.Password);
            // A server keeps its own backups; restore points are of files.
            QVERIFY(!form->findChild<QAction*>(QStringLiteral("BackupProjectAction"))->isEnabled());
            QVERIFY(
                !form->findChild<QAction*>(QStringLiteral("TransferToServerAction"))->isEnabled());
            form->close();
        }
        // The settings remember the project and the user, never the password.
        const QString settings = FDir->path() + QStringLiteral("/tnzosci24.ini");
        QFile ini(settings);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray text = ini.readAll();
        QVERIFY(text.contains(team.Address().toUtf8()));
        QVERIFY(!text.contains(team.Password.toUtf8()));

        // The next start offers it; the keyring gives the password.
        std::unique_ptr<TMainForm> form = Start();
        // The new window has an empty store again, so the password is put back before the project
        // is opened from the recent list.
        Passwords->Kept[PasswordKey(team)] = team.Password;
        QCOMPARE(form->RecentServers().Projects().size(), 1);
        TServerProject recent = form->RecentServers().Projects().constFirst();
        QCOMPARE(recent.Address(), team.Address());
        QCOMPARE(recent.User, team.User);
        // The recent entry comes from the settings file, which never held the password.
        QVERIFY(recent.Password.isEmpty());
        TModalDriver driver;
        driver.Ignore(QStringLiteral("ServerWaitProgress"));
        form->OpenServerProject(recent);
        WaitLoaded(*form);
        // No server dialog was seen, so the password came from the store.
        QVERIFY(driver.Seen().filter(QStringLiteral("TServerProjectForm")).isEmpty());
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        // One read for one open.
        QCOMPARE(Passwords->Reads, 1);
    }

    // The dialog opened from the menu is filled from the last recent server project. The password
    // field is left empty even though the store keeps one.
    void openOnServerOffersTheLastProject()
    {
        const TServerProject team = Project("team.fdb", TFbTestServer::Engineer2);
        std::unique_ptr<TMainForm> form = Start();
        form->RecentServers().Add(team);
        Passwords->Kept[PasswordKey(team)] = team.Password;
        TModalDriver driver;
        driver.Ignore(QStringLiteral("ServerWaitProgress"));
        QStringList shown;
        driver.Then([&](QWidget* modal) {
            auto* dialog = qobject_cast<TServerProjectForm*>(modal);
            QVERIFY2(dialog, modal->metaObject()->className());
            for (const char* name : {"edServer", "edPort", "edDatabase", "edUser", "edPassword"})
                shown << dialog->findChild<QLineEdit*>(QString::fromLatin1(name))->text();
            // Accepting with the password field empty makes the window read the store, which the
            // single read checked below shows.
            dialog->accept(); // the password left empty: the keyring's is taken
        });
        QVERIFY(Trigger(*form, QStringLiteral("OpenOnServerAction")));
        QCOMPARE(driver.Pending(), 0);
        WaitLoaded(*form);
        // The port appears as decimal text, and the password field stays empty.
        QCOMPARE(shown, QStringList({team.Host, QString::number(team.Port), team.Database,
                                     team.User, QString()}));
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        QCOMPARE(Passwords->Reads, 1);
    }

    void startPageOffersServerProjectsAsTheMenuDoes_data()
    {
        // When this is false, the store is empty and the dialog must ask.
        QTest::addColumn<bool>("kept"); // the keyring keeps the password
        QTest::newRow("password in the keyring") << true;
        QTest::newRow("password asked") << false;
    }

    void startPageOffersServerProjectsAsTheMenuDoes()
    {
        QFETCH(bool, kept);
        const TServerProject team = Project("team.fdb", TFbTestServer::Engineer2);
        const TServerProject other = Project("other.fdb", TFbTestServer::Engineer1);
        // A database path of more than 200 characters is there to check that it does not widen the
        // window.
        TServerProject far = other;
        far.Database = QStringLiteral("/srv/firebird/") + QString(200, QLatin1Char('x')) +
                       QStringLiteral("/site.fdb");
        // An empty file is created, so the local recent entry points at a file that exists.
        const QString file = FDir->filePath(QStringLiteral("site.fdb"));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        std::unique_ptr<TMainForm> form = Start();
        form->RecentProjects().Add(file);
        form->RecentServers().Add(far);
        form->RecentServers().Add(other);
        // Four entries in all: the local file, plus the three server projects with team added
        // last.
        form->RecentServers().Add(team);
        if (kept)
            Passwords->Kept[PasswordKey(team)] = team.Password;

        // The links in the page's order, and the menu's entries in its own.
        auto* page = form->findChild<QWidget*>(QStringLiteral("StartPage"));
        // With no project open, the start page is shown.
        QVERIFY(page && page->isVisible());
        // Lets the layout settle before the links' positions are read.
        QCoreApplication::processEvents();
        QList<QLabel*> links;
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->objectName().startsWith(QStringLiteral("lnkRecent")) && label->isVisible())
                links << label;
        // Sorting by vertical position gives the order the user sees, whatever order findChildren
        // returns.
        std::sort(links.begin(), links.end(), [page](QLabel* a, QLabel* b) {
            return a->mapTo(page, QPoint()).y() < b->mapTo(page, QPoint()).y();
        });
        QStringList pageTips;
        for (QLabel* link : links)
            pageTips << link->toolTip();
        auto* menu = form->findChild<QMenu*>(QStringLiteral("miRecentProjects"));
        QVERIFY(menu);
        // Emitting aboutToShow makes the menu fill its entries without being opened.
        emit menu->aboutToShow();
        QStringList menuTips;
        for (QAction* entry : menu->actions())
            if (entry->objectName().startsWith(QStringLiteral("RecentProject")) ||
                entry->objectName().startsWith(QStringLiteral("RecentServerProject")))
                menuTips << entry->statusTip();
        QCOMPARE(pageTips, menuTips);
        // One local file plus three server projects.
        QCOMPARE(pageTips.size(), 4);
        // A long path on the server does not widen the window.
        QCOMPARE(form->minimumSize(), QSize(640, 480));

        // Recognisable as on a server and whose, never with a password.
        auto* link = form->findChild<QLabel*>(QStringLiteral("lnkRecentServer1"));
        QVERIFY(link);
        // The second link from the top is the one for team.
        QCOMPARE(links.value(1), link);
        QVERIFY2(link->text().contains(QStringLiteral("сервер ") + team.Host),
                 qPrintable(link->text()));
        QVERIFY2(link->toolTip().contains(team.Address()), qPrintable(link->toolTip()));
        // Both the link text and the tooltip must name the user, and neither may contain the
        // password.
        for (const QString& shown : {link->text(), link->toolTip()}) {
            QVERIFY2(shown.contains(team.User), qPrintable(shown));
            QVERIFY2(!shown.contains(team.Password), qPrintable(shown));
        }

        // A click opens it as the menu does: the keyring's password, or asked.
        TModalDriver driver;
        driver.Ignore(QStringLiteral("ServerWaitProgress"));
        QStringList asked;
        // A dialog is expected only when the store keeps nothing. This step records the fields the
        // dialog was filled with, then fills and confirms it without remembering.
        if (!kept)
            driver.Then([&](QWidget* modal) {
                auto* dialog = qobject_cast<TServerProjectForm*>(modal);
                QVERIFY2(dialog, modal->metaObject()->className());
                for (const char* name : {"edDatabase", "edUser", "edPassword"})
                    asked << dialog->findChild<QLineEdit*>(QString::fromLatin1(name))->text();
                // Runs a FillServerForm step directly, inside this one.
                FillServerForm(team, false)(modal);
            });
        // Clicks 4 pixels from the left edge at half the link's height, inside the link's text.
        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(4, link->height() / 2));
        QCOMPARE(driver.Pending(), 0);
        WaitLoaded(*form);
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        QCOMPARE(form->MainDataModule().ServerProject()->Address(), team.Address());
        QCOMPARE(form->MainDataModule().ServerProject()->User, team.User);
        // Once a project is open, the start page is hidden.
        QVERIFY(!page->isVisible());
        // In both rows the store is read exactly once, before the window decides whether to ask.
        QCOMPARE(Passwords->Reads, 1);
        if (kept)
            QVERIFY(driver.Seen().filter(QStringLiteral("TServerProjectForm")).isEmpty());
        else
            QCOMPARE(asked, QStringList({team.Database, team.User, QString()}));
    }

    // With the store unavailable, the password is asked on every open and never kept, and the
    // status bar says it was not remembered.
    void withoutKeyringAskedEachTime()
    {
        const TServerProject team = Project("team.fdb", TFbTestServer::Engineer1);
        std::unique_ptr<TMainForm> form = Start();
        Passwords->Unavailable = true;
        TServerProject recent = team;
        recent.Password.clear();
        // Two rounds. If the first round had kept the password, the second would show no dialog
        // and its step would stay pending.
        for (int time = 0; time < 2; ++time) {
            TModalDriver driver;
            driver.Ignore(QStringLiteral("ServerWaitProgress"));
            driver.Then(FillServerForm(team, true));
            form->OpenServerProject(recent);
            QCOMPARE(driver.Pending(), 0);
            WaitLoaded(*form);
            QVERIFY(form->MainDataModule().IsDatabaseOpen());
            // The failed write answers from the event loop, so the status text can arrive after
            // loading has finished.
            QTRY_VERIFY(form->findChild<TStatusPanel*>(QStringLiteral("StatusPanel0"))
                            ->FullText()
                            .contains(QStringLiteral("Пароль не запомнен")));
        }
        QVERIFY(Passwords->Kept.empty());
    }

    void refusedPasswordAskedAgainAndForgotten()
    {
        const TServerProject team = Project("team.fdb", TFbTestServer::Engineer1);
        std::unique_ptr<TMainForm> form = Start();
        // A wrong password is kept, so the first connect is refused.
        Passwords->Kept[PasswordKey(team)] = QStringLiteral("an old password");
        TServerProject recent = team;
        recent.Password.clear();
        QString problem;
        TModalDriver driver;
        driver.Ignore(QStringLiteral("ServerWaitProgress"));
        driver.Then(FillServerForm(team, false, &problem));
        form->OpenServerProject(recent);
        QCOMPARE(driver.Pending(), 0);
        WaitLoaded(*form);
        // After the refusal the dialog opens with "не принял" in its problem label.
        QVERIFY2(problem.contains(QStringLiteral("не принял")), qPrintable(problem));
        // The project opens with the password typed into the dialog.
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        // With remember off, the refused password is removed from the store and not replaced.
        QVERIFY(Passwords->Kept.find(PasswordKey(team)) == Passwords->Kept.end());
    }

    void deadServerAnswersAndCancelStopsTheWait_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("nothing on the port") << false;
        QTest::newRow("a server that never answers") << true;
    }

    void deadServerAnswersAndCancelStopsTheWait()
    {
        QFETCH(bool, silent);
        // The silent port is made in both rows but used only when silent is set.
        TSilentPort port;
        TServerProject dead = Project("team.fdb", TFbTestServer::Engineer1);
        // The silent row uses a port that accepts and never answers. The other row uses
        // ClosedPort(), where nothing listens.
        dead.Port = silent ? port.Port() : ClosedPort();
        dead.ConnectTimeout = 2;
        std::unique_ptr<TMainForm> form = Start();
        // Complete with its password: no dialog, straight to the connect.
        TModalDriver driver;
        QString text;
        if (silent) {
            // The wait shows and the user gives it up.
            driver.ThenWhen([](QWidget* modal) {
                if (modal->objectName() != QStringLiteral("ServerWaitProgress"))
                    return false;
                QMetaObject::invokeMethod(modal, "cancel", Qt::QueuedConnection);
                return true;
            });
        } else {
            // With nothing on the port the wait window is passed over, and the message box that
            // follows is confirmed with its text captured.
            driver.Ignore(QStringLiteral("ServerWaitProgress"));
            driver.Then(TModalDriver::Button(QMessageBox::Ok, &text));
        }
        form->OpenServerProject(dead);
        // Either way exactly one step was used and nothing was opened.
        QCOMPARE(driver.Pending(), 0);
        QVERIFY(!form->MainDataModule().IsDatabaseOpen());
        if (!silent)
            QVERIFY2(text.contains(QStringLiteral("не отвечает")), qPrintable(text));
    }

    void createOnServerAsksAboutTheOpenProjectFirst_data()
    {
        // An empty string means no project was open before creating.
        QTest::addColumn<QString>("open");     // "", "saved" or "changed": the project open before
        // 0 means the save question is not expected, so no step is queued for it.
        QTest::addColumn<int>("answer");       // to the save question, when asked
        QTest::addColumn<QStringList>("seen"); // the windows, in order
        QTest::addColumn<bool>("created");
        // When there are changes to answer for, the save question comes before the server dialog.
        const QStringList both{"SaveQuestion", "ServerProjectForm"};
        QTest::newRow("nothing open") << "" << 0 << QStringList{"ServerProjectForm"} << true;
        QTest::newRow("a project without changes")
            << "saved" << 0 << QStringList{"ServerProjectForm"} << true;
        QTest::newRow("changes saved first") << "changed" << int(QMessageBox::Yes) << both << true;
        QTest::newRow("changes dropped") << "changed" << int(QMessageBox::No) << both << true;
        QTest::newRow("cancelled at the question")
            << "changed" << int(QMessageBox::Cancel) << QStringList{"SaveQuestion"} << false;
    }

    void createOnServerAsksAboutTheOpenProjectFirst()
    {
        QFETCH(QString, open);
        QFETCH(int, answer);
        QFETCH(QStringList, seen);
        QFETCH(bool, created);
        // The counter gives each data row its own file, fresh1.fdb, fresh2.fdb and so on, on the
        // shared server. This matters because the file's existence is what the test checks.
        static int made = 0;
        const TServerProject fresh =
            Project(QStringLiteral("fresh%1.fdb").arg(++made), TFbTestServer::Engineer1);
        storetest::TProject local;
        QVERIFY(local.CreateAndOpen());
        std::unique_ptr<TMainForm> form = Start();
        // The password for opening the local project.
        form->MainDataModule().DatabasePassword = QStringLiteral("masterkey");
        if (!open.isEmpty()) {
            form->OpenProject(local.Path, false);
            QVERIFY(form->MainDataModule().IsDatabaseOpen());
        }
        if (open == QStringLiteral("changed"))
            form->MainDataModule().SetDescription(QStringLiteral("Мост через Сож"));

        TModalDriver driver;
        driver.Ignore(QStringLiteral("ServerWaitProgress"));
        // Seen records windows by object name, such as "SaveQuestion", instead of the driver's
        // default description.
        driver.SetDescriber([](QWidget* window) { return window->objectName(); });
        if (answer)
            driver.Then(TModalDriver::Button(QMessageBox::StandardButton(answer)));
        // In the row that cancels, no server dialog step is queued, because none may appear.
        if (created)
            driver.Then(FillServerForm(fresh, false));
        QVERIFY(Trigger(*form, QStringLiteral("CreateOnServerAction")));
        QCOMPARE(driver.Pending(), 0);
        WaitLoaded(*form);
        QStringList shown = driver.Seen();
        // The wait window may or may not appear, so it is removed before the comparison.
        shown.removeAll(QStringLiteral("ServerWaitProgress"));
        QCOMPARE(shown, seen);
        QCOMPARE(QFileInfo::exists(fresh.Database), created);
        // Cancelling leaves the local project open and modified. The changes are then dropped.
        if (!created) {
            // Left as it was, changes and all.
            QCOMPARE(form->GetProjectName(), local.Path);
            QVERIFY(form->MainDataModule().IsModified());
            form->MainDataModule().DiscardChanges();
            return;
        }
        // The new project is open and, like a new file, has nothing to save.
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        QCOMPARE(form->MainDataModule().ServerProject()->Address(), fresh.Address());
        QVERIFY(!form->MainDataModule().IsModified());
        QVERIFY2(!form->windowTitle().endsWith(QStringLiteral(" *")),
                 qPrintable(form->windowTitle()));
        // A driver with no steps. An empty Seen list proves that closing the new project asked
        // nothing.
        TModalDriver closing;
        QVERIFY(Trigger(*form, QStringLiteral("CloseProjectAction")));
        QCOMPARE(closing.Seen(), QStringList());
        QVERIFY(!form->MainDataModule().IsDatabaseOpen());
        // Reopens the local file in a separate module. The description is there only when the
        // answer was Yes.
        if (open == QStringLiteral("changed")) {
            // What the answer said happened to the changes.
            TMainDataModule dm;
            dm.DatabasePassword = QStringLiteral("masterkey");
            QVERIFY(dm.OpenDatabase(local.Path));
            QCOMPARE(dm.DescriptionText(),
                     answer == QMessageBox::Yes ? QStringLiteral("Мост через Сож") : QString());
        }
    }

    void failedLoadSaysWhatOfTheServer_data()
    {
        // Run as Engineer1, who owns the project, before Engineer2 opens it.
        QTest::addColumn<QString>("statement"); // run by the project's owner
        QTest::addColumn<QString>("says");
        QTest::addColumn<bool>("offeredAgain"); // still among the recent projects
        // Revoking reading rights fails the load but leaves the project offered in the recent
        // list.
        QTest::newRow("rows not readable")
            << "REVOKE ALL ON OSCI_RESULT_TABLE FROM PUBLIC"
            << "Не удалось прочитать результаты измерений с сервера." << true;
        // A project whose device name differs is said not to be a project of this program, and it
        // is dropped from the recent list.
        QTest::newRow("another meter's project")
            << "UPDATE DESC_TABLE SET DEVICE_NAME = 'OTHER-METER'"
            << "не является проектом ТНЗ-ОСЦИ-2.4 (прибор «OTHER-METER»" << false;
    }

    void failedLoadSaysWhatOfTheServer()
    {
        QFETCH(QString, statement);
        QFETCH(QString, says);
        QFETCH(bool, offeredAgain);
        // The counter gives each row its own file, unreadable1.fdb and unreadable2.fdb.
        static int made = 0;
        const QString file = QStringLiteral("unreadable%1.fdb").arg(++made);
        const TServerProject owner = Project(file, TFbTestServer::Engineer1);
        TProjectError error;
        QVERIFY2(CreateServerProject(owner, &error), qPrintable(error.Reason));
        {
            TFbConnection c;
            AttachServerProject(c, owner);
            c.ExecuteImmediate(statement.toUtf8());
            c.Commit();
            c.Detach();
        }
        // Another engineer: the checks at the connect pass, the load fails.
        const TServerProject other = Project(file, TFbTestServer::Engineer2);
        std::unique_ptr<TMainForm> form = Start();
        TModalDriver driver;
        driver.Ignore(QStringLiteral("ServerWaitProgress"));
        QString text;
        driver.Then(TModalDriver::Button(QMessageBox::Ok, &text));
        form->OpenServerProject(other);
        // The message comes only after the load has run, which can take a while, hence the
        // 60-second poll.
        QTRY_COMPARE_WITH_TIMEOUT(driver.Pending(), 0, 60000);
        QVERIFY2(text.contains(says), qPrintable(text));
        // The message must not use the wording about a file.
        QVERIFY2(!text.contains(QStringLiteral("из файла")), qPrintable(text));
        QVERIFY(!form->MainDataModule().IsDatabaseOpen());
        QVERIFY2(!form->windowTitle().contains(other.Address()), qPrintable(form->windowTitle()));
        const QList<TServerProject> recent = form->RecentServers().Projects();
        // The check matches by SameProject against Engineer2's details, and the result must agree
        // with the row's offeredAgain.
        const bool listed = std::any_of(recent.cbegin(), recent.cend(),
                                        [&](const auto& p) { return p.SameProject(other); });
        QCOMPARE(listed, offeredAgain);
    }

    void saveWaitingForAnotherEngineerSaysSo()
    {
        const TServerProject team = Project("team.fdb", TFbTestServer::Engineer2);
        std::unique_ptr<TMainForm> form = Start();
        {
            TModalDriver driver;
            driver.Ignore(QStringLiteral("ServerWaitProgress"));
            form->OpenServerProject(team);
            WaitLoaded(*form);
        }
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        form->MainDataModule().SetSaveLimits(300, TMainDataModule::DefaultSaveStallMs);
        // The description change gives the save something to write.
        form->MainDataModule().SetDescription(QStringLiteral("Опора 3"));
        // Another engineer's save holds the lock every save takes.
        TFbConnection other;
        AttachServerProject(other, Project("team.fdb", TFbTestServer::Engineer1));
        other.EnsureTransaction();
        TFbStatement lock(other, "SELECT DESC_TABLE_PK FROM DESC_TABLE WITH LOCK");
        lock.Open();
        while (lock.Fetch()) {
        }
        TModalDriver driver;
        // The save's progress window is passed over, so the step waits for the message box.
        driver.Ignore(QStringLiteral("SavingProgress"));
        QString text;
        driver.Then(TModalDriver::Button(QMessageBox::Ok, &text));
        QVERIFY(Trigger(*form, QStringLiteral("SaveProjectAction")));
        QTRY_COMPARE_WITH_TIMEOUT(driver.Pending(), 0, 30000);
        // The lock is released only after the message has been read.
        other.Rollback();
        QVERIFY2(text.contains(QStringLiteral("заняты другим пользователем")), qPrintable(text));
        // The message must speak of another user, not of another program.
        QVERIFY2(!text.contains(QStringLiteral("другой программ")), qPrintable(text));
        // Nothing lost: the change is still there to save.
        QVERIFY(form->MainDataModule().IsModified());
        QCOMPARE(form->MainDataModule().DescriptionText(), QStringLiteral("Опора 3"));
        // Drops the unsaved change once the checks are done.
        form->MainDataModule().DiscardChanges();
    }

    void transferLocalProject()
    {
        storetest::TProject local;
        {
            std::unique_ptr<TMainDataModule> dm = local.CreateAndOpen();
            QVERIFY(dm);
            dm->ImportResults({storetest::TNZRow(storetest::DateTime(2025, 1, 1), 1),
                               storetest::TNZRow(storetest::DateTime(2025, 1, 2), 2)},
                              {});
            dm->SaveChanges();
        }
        std::unique_ptr<TMainForm> form = Start();
        form->MainDataModule().DatabasePassword = QStringLiteral("masterkey");
        form->OpenProject(local.Path, false);
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        const TServerProject target = Project("copied.fdb", TFbTestServer::Engineer1);
        TModalDriver driver;
        driver.Ignore(QStringLiteral("ServerWaitProgress"));
        // The server dialog comes first, then the question, which is answered Yes with its text
        // captured.
        driver.Then(FillServerForm(target, true));
        QString question;
        driver.Then(TModalDriver::Button(QMessageBox::Yes, &question));
        QVERIFY(Trigger(*form, QStringLiteral("TransferToServerAction")));
        QCOMPARE(driver.Pending(), 0);
        WaitLoaded(*form);
        QVERIFY2(question.contains(QStringLiteral("перенесён")), qPrintable(question));
        QCOMPARE(form->MainDataModule().ServerProject()->Address(), target.Address());
        // Both local rows arrive in the server project now open.
        QCOMPARE(form->MainDataModule().RowCount(TResultKind::TNZ), 2);
    }
};

QTEST_MAIN(TestServerWindow)
#include "tst_serverwindow.moc"
