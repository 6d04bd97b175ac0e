// «Файл → Недавние проекты» and files opened from outside the file dialog:
// the list itself, its menu in the main window, and the window's entry point
// for a file given by the command line, a later start or the list.

#include "AppPaths.h"
#include "FirebirdEnv.h"
#include "IniFile.h"
#include "MainDataModule.h"
#include "MainForm.h"
#include "ModalDriver.h"
#include "RecentProjects.h"
#include "ResultWidgets.h"
#include "StoreTestSupport.h"
#include "TriggerAction.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Sends one key event per character, with Key_unknown and the character as text. The widget takes
// it as typed text whatever the key, so Cyrillic works too.
void TypeText(QWidget* widget, const QString& text)
{
    widget->setFocus();
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// True only when the file opens and every byte is written. QFile closes on destruction.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// init and cleanup give each test function its own temporary folder. Settings files and projects
// therefore never carry over from one test to the next.
class TestRecentProjects : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;

    QString Dir() const { return FDir->path(); }
    QString SettingsFile() const { return Dir() + QStringLiteral("/tnzosci24.ini"); }

    // Sets the program file into the test folder first, so the window reads that folder's settings
    // file. It then shows the window and waits for any loading to end.
    std::unique_ptr<TMainForm> Start()
    {
        TAppPaths::SetProgramFile(Dir() + QStringLiteral("/tnzosci24"));
        auto form = std::make_unique<TMainForm>();
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            qWarning("main window not exposed");
        // Lets queued startup work begin, so that the loading check in WaitLoaded sees it.
        QCoreApplication::processEvents();
        WaitLoaded(*form);
        return form;
    }

    static void WaitLoaded(TMainForm& form)
    {
        // Polls until loading ends, failing the test after 120 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!form.MainDataModule().IsLoading(), 120000);
    }

    // Closes the window while a driver holds the given steps for any questions raised on close.
    // Zero pending proves each step was used, and the reset makes the next Start build a new
    // window.
    void Leave(std::unique_ptr<TMainForm>& form, std::vector<TModalDriver::TStep> steps = {})
    {
        TModalDriver driver;
        for (auto& step : steps)
            driver.Then(step);
        form->close();
        QVERIFY(!form->isVisible());
        QCOMPARE(driver.Pending(), 0);
        form.reset();
    }

    // A project with one stress row, made and closed outside the window.
    QString MakeProject(const QString& name)
    {
        // Built through TMainDataModule alone, so the file on disk already holds one saved stress
        // row before any window opens it. qFatal stops the whole run if it cannot be made.
        const QString path = Dir() + QLatin1Char('/') + name;
        TMainDataModule module;
        module.DatabasePassword = QStringLiteral("plumbtide");
        if (!module.CreateDatabase(path) || !module.OpenDatabase(path))
            qFatal("cannot make %s", qPrintable(path));
        module.ImportResults({storetest::TNZRow(45000, 1)}, {});
        module.SaveChanges();
        module.CloseDatabase();
        return path;
    }

    // The recent projects' menu as it opens: entry texts in order.
    static QStringList MenuEntries(TMainForm& form)
    {
        // Emitting aboutToShow rebuilds the menu as opening it would. Only actions named
        // RecentProject… are kept, which leaves out the RecentEmpty, RemoveMissingRecent and
        // ClearRecent items.
        auto* menu = Control<QMenu>(form, QStringLiteral("miRecentProjects"));
        emit menu->aboutToShow();
        QStringList entries;
        for (QAction* action : menu->actions())
            if (action->objectName().startsWith(QLatin1String("RecentProject")))
                entries << action->text();
        return entries;
    }

    static QAction* MenuAction(TMainForm& form, const QString& name)
    {
        // Finds an item by object name among the menu's children. Call it after MenuEntries so the
        // menu reflects the current list.
        return Control<QAction>(*Control<QMenu>(form, QStringLiteral("miRecentProjects")), name);
    }

private slots:
    void init() { FDir = std::make_unique<QTemporaryDir>(); }
    void cleanup() { FDir.reset(); }

    void newestFirstEachFileOnceAtMostEight()
    {
        TRecentProjects recent;
        int changes = 0;
        // Counts Changed signals: three adds plus one move make 4, and an add that changes nothing
        // emits none.
        connect(&recent, &TRecentProjects::Changed, this, [&] { ++changes; });
        recent.Add(QStringLiteral("/p/a.fdb"));
        recent.Add(QStringLiteral("/p/b.fdb"));
        recent.Add(QStringLiteral("/p/c.fdb"));
        // Another spelling of a listed file moves it up instead of adding it.
        recent.Add(QStringLiteral("/p/sub/../a.fdb"));
        QCOMPARE(recent.Paths(), QStringList({"/p/a.fdb", "/p/c.fdb", "/p/b.fdb"}));
        QCOMPARE(changes, 4);
        recent.Add(QStringLiteral("/p/a.fdb")); // already first: no change
        QCOMPARE(changes, 4);
        // After ten more adds the list holds MaxCount entries, from /q/9 down to /q/2. /q/1, /q/0
        // and the /p files have been pushed out.
        for (int i = 0; i < 10; ++i)
            recent.Add(QStringLiteral("/q/%1.fdb").arg(i));
        QCOMPARE(recent.Paths().size(), TRecentProjects::MaxCount);
        QCOMPARE(recent.Paths().first(), QStringLiteral("/q/9.fdb"));
        QCOMPARE(recent.Paths().last(), QStringLiteral("/q/2.fdb"));
        // Remove and Clear both take effect at once, with no save step needed.
        recent.Remove(QStringLiteral("/q/5.fdb"));
        QVERIFY(!recent.Paths().contains(QStringLiteral("/q/5.fdb")));
        recent.Clear();
        QVERIFY(recent.Paths().isEmpty());
    }

    void settingsKeepTheList_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QStringList>("read");
        // Rows cover: no section, a plain list, a lower-case section and keys with gaps and a
        // repeated file (first place wins), and keys past File8, which are not read.
        QTest::newRow("none") << QByteArray("[General]\nPortNumber=1\n") << QStringList{};
        QTest::newRow("in order") << QByteArray("[RecentProjects]\nFile1=/a.fdb\nFile2=/b.fdb\n")
                                  << QStringList{"/a.fdb", "/b.fdb"};
        QTest::newRow("gaps and twice")
            << QByteArray("[recentprojects]\nfile2=/b.fdb\nFile5=/c.fdb\nFile7=/b.fdb\n")
            << QStringList{"/b.fdb", "/c.fdb"};
        QTest::newRow("past the eighth")
            << QByteArray("[RecentProjects]\nFile8=/h.fdb\nFile9=/i.fdb\n")
            << QStringList{"/h.fdb"};
    }

    void settingsKeepTheList()
    {
        QFETCH(QByteArray, written);
        QFETCH(QStringList, read);
        QVERIFY(WriteFile(SettingsFile(), written));
        TRecentProjects recent;
        recent.Read(TIniFile(SettingsFile()));
        QCOMPARE(recent.Paths(), read);

        // A longer list written before leaves nothing behind a shorter one.
        TRecentProjects longer;
        // Adding /long/8 down to /long/1 leaves a full list with /long/1 first.
        for (int i = 8; i >= 1; --i)
            longer.Add(QStringLiteral("/long/%1.fdb").arg(i));
        {
            // Both lists are written through one TIniFile, and the block ends its life before the
            // file is read again.
            TIniFile ini(SettingsFile());
            longer.Write(ini);
            recent.Write(ini);
        }
        TRecentProjects again;
        again.Read(TIniFile(SettingsFile()));
        // Reading back gives only the shorter list, so Write removed the longer list's extra keys.
        QCOMPARE(again.Paths(), read);
    }

    // Opened projects come first in the menu, and choosing one opens it; the
    // list outlives the run.
    void menuOpensRecentProjects()
    {
        const QString bridge = MakeProject(QStringLiteral("мост.fdb"));
        // The "&" in "R&D" must show doubled in the menu, so it is not taken as a shortcut mark,
        // while "&1" and "&2" stay as shortcut numbers.
        const QString tunnel = MakeProject(QStringLiteral("R&D.fdb"));
        auto form = Start();
        QCOMPARE(MenuEntries(*form), QStringList{});
        // With an empty list, only the disabled placeholder is shown.
        QVERIFY(!MenuAction(*form, QStringLiteral("RecentEmpty"))->isEnabled());
        form->OpenFile(bridge);
        WaitLoaded(*form);
        form->OpenFile(tunnel);
        WaitLoaded(*form);
        QCOMPARE(MenuEntries(*form), QStringList({"&1 R&&D.fdb", "&2 мост.fdb"}));
        // The menu text shows only the file name. The status tip holds the full path in native
        // separators.
        QCOMPARE(MenuAction(*form, QStringLiteral("RecentProject2"))->statusTip(),
                 QDir::toNativeSeparators(bridge));

        // Choosing the second entry opens that project and moves it to the top.
        QVERIFY(Trigger(MenuAction(*form, QStringLiteral("RecentProject2"))));
        QTRY_COMPARE(form->GetProjectName(), bridge);
        WaitLoaded(*form);
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        QCOMPARE(MenuEntries(*form), QStringList({"&1 мост.fdb", "&2 R&&D.fdb"}));
        Leave(form);

        // A new window reads the list written when the last one closed, in the same order.
        form = Start();
        QCOMPARE(MenuEntries(*form), QStringList({"&1 мост.fdb", "&2 R&&D.fdb"}));
        Leave(form);
    }

    // A file that is gone is shown as such; choosing it offers to take it off
    // the list instead of failing to open it. Two files of one name are told
    // apart by their folders.
    void missingProjectsAreMarkedAndRemovable()
    {
        const QString kept = MakeProject(QStringLiteral("a.fdb"));
        QVERIFY(QDir(Dir()).mkdir(QStringLiteral("old")));
        const QString gone = Dir() + QStringLiteral("/old/a.fdb");
        const QString goneToo = Dir() + QStringLiteral("/b.fdb");
        // The list is written straight into the settings file: a missing a.fdb in old, the kept
        // a.fdb, and a missing b.fdb.
        QVERIFY(WriteFile(SettingsFile(), "[RecentProjects]\nFile1=" + gone.toUtf8() +
                                              "\nFile2=" + kept.toUtf8() +
                                              "\nFile3=" + goneToo.toUtf8() + "\n"));
        auto form = Start();
        const QStringList entries = MenuEntries(*form);
        QCOMPARE(entries.size(), 3);
        // The two a.fdb entries share a name, so both get their folder after a dash. b.fdb is
        // unique and gets none. Missing files carry the "(нет файла)" mark.
        QCOMPARE(entries[0], QStringLiteral("&1 a.fdb — ") + QDir::toNativeSeparators(Dir()) +
                                 QStringLiteral("/old (нет файла)"));
        QCOMPARE(entries[1], QStringLiteral("&2 a.fdb — ") + QDir::toNativeSeparators(Dir()));
        QCOMPARE(entries[2], QStringLiteral("&3 b.fdb (нет файла)"));
        // Enabled because the list holds at least one missing file.
        QVERIFY(MenuAction(*form, QStringLiteral("RemoveMissingRecent"))->isEnabled());

        {
            QString question;
            TModalDriver driver;
            driver.Then(TModalDriver::Button(QMessageBox::Yes, &question));
            // Choosing a missing entry asks about removing it. Yes removes just that path and
            // opens no project.
            QVERIFY(Trigger(MenuAction(*form, QStringLiteral("RecentProject1"))));
            // QTRY waits for the question to be shown and answered, as it may come after Trigger
            // returns.
            QTRY_COMPARE(driver.Pending(), 0);
            QVERIFY(question.contains(QDir::toNativeSeparators(gone)));
        }
        QTRY_COMPARE(form->RecentProjects().Paths(), QStringList({kept, goneToo}));
        QVERIFY(!form->MainDataModule().IsDatabaseOpen());

        // Rebuilding the menu updates whether RemoveMissingRecent is enabled.
        MenuEntries(*form);
        // Removes the remaining missing file, b.fdb, and keeps the existing one.
        QVERIFY(Trigger(MenuAction(*form, QStringLiteral("RemoveMissingRecent"))));
        QCOMPARE(form->RecentProjects().Paths(), QStringList{kept});
        MenuEntries(*form);
        QVERIFY(!MenuAction(*form, QStringLiteral("RemoveMissingRecent"))->isEnabled());
        QVERIFY(Trigger(MenuAction(*form, QStringLiteral("ClearRecent"))));
        QVERIFY(form->RecentProjects().Paths().isEmpty());
        Leave(form);
    }

    // A file from outside: the save question first, as for «Открыть»; the
    // open project is kept when the user cancels, when the file is gone, and
    // when it is the open project itself.
    void fileFromOutsideAsksFirst()
    {
        const QString first = MakeProject(QStringLiteral("first.fdb"));
        const QString second = MakeProject(QStringLiteral("second.fdb"));
        auto form = Start();
        form->OpenFile(first);
        WaitLoaded(*form);
        // Typing into the description marks the project modified, so opening another file must ask
        // about saving first.
        TypeText(Control<TProjectTextEdit>(*form, "dbmemoDesc"), QStringLiteral("draft"));

        {
            TModalDriver driver;
            // Cancel keeps the first project open and still modified.
            driver.Then(TModalDriver::Button(QMessageBox::Cancel));
            form->OpenFile(second);
            QCOMPARE(driver.Pending(), 0);
        }
        QCOMPARE(form->GetProjectName(), first);
        QVERIFY(form->MainDataModule().IsModified());
        {
            QString text;
            TModalDriver driver;
            driver.Then(TModalDriver::Button(QMessageBox::Ok, &text));
            form->OpenFile(Dir() + QStringLiteral("/gone.fdb"));
            QCOMPARE(driver.Pending(), 0);
            QVERIFY(text.startsWith(QStringLiteral("Не удалось открыть проект!")));
            // A file that is gone gets only the error box, with no save question before it.
            QCOMPARE(driver.Seen().size(), 1); // no save question before it
        }
        {
            TModalDriver driver;
            // Another spelling of the open project's path shows no dialog and changes nothing.
            form->OpenFile(Dir() + QStringLiteral("/sub/../first.fdb"));
            QVERIFY(driver.Seen().isEmpty());
        }
        QCOMPARE(form->GetProjectName(), first);
        QVERIFY(form->MainDataModule().IsModified());
        {
            TModalDriver driver;
            // No discards the draft and opens the second project.
            driver.Then(TModalDriver::Button(QMessageBox::No));
            form->OpenFile(second);
            QCOMPARE(driver.Pending(), 0);
        }
        WaitLoaded(*form);
        QCOMPARE(form->GetProjectName(), second);
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        Leave(form);
    }

    // A backup from outside is restored beside itself and opened, and the
    // project made of it becomes the newest recent one.
    void backupFromOutsideIsRestored()
    {
        // The project is backed up with gbak and then deleted, so opening the .fbk must restore a
        // .fdb of the same name beside it.
        const QString fdb = MakeProject(QStringLiteral("из windows.fdb"));
        const QString fbk = Dir() + QStringLiteral("/из windows.fbk");
        // Called before gbak runs.
        EnsureFirebirdLockDirectory();
        // execute returns gbak's exit code, and 0 means the backup succeeded.
        QCOMPARE(QProcess::execute(QStringLiteral("gbak"),
                                   {QStringLiteral("-b"), QStringLiteral("-user"),
                                    QStringLiteral("SYSDBA"), fdb, fbk}),
                 0);
        QVERIFY(QFile::remove(fdb));
        auto form = Start();
        {
            TModalDriver driver;
            // The restore's progress window passes without using a step.
            driver.Ignore(QStringLiteral("RestoreProgress"));
            form->OpenFile(fbk);
            QCOMPARE(driver.Pending(), 0);
        }
        WaitLoaded(*form);
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        QCOMPARE(form->GetProjectName(), fdb);
        // The restored project is the newest entry in the list.
        QCOMPARE(form->RecentProjects().Paths().value(0), fdb);
        Leave(form);
    }

    // A file handed over while a dialog waits for the user is opened once the
    // dialog has closed, not in the middle of its command.
    void handedFileWaitsForTheOpenDialog()
    {
        const QString handed = MakeProject(QStringLiteral("handed.fdb"));
        auto form = Start();
        // A later start without a file only brings the window forward.
        form->showMinimized();
        {
            TModalDriver driver;
            // An empty name with the window minimized brings it forward without any dialog and
            // opens nothing.
            form->OpenFromOutside(QString());
            QCoreApplication::processEvents();
            QVERIFY(driver.Seen().isEmpty());
        }
        QVERIFY(!form->isMinimized());
        QVERIFY(form->GetProjectName().isEmpty());
        form->showMinimized();
        bool stillWaiting = false;
        {
            TModalDriver driver;
            // Runs while the open dialog is modal. It hands over the file and waits 300 ms with
            // the dialog still open. It then records whether the project is still unopened before
            // rejecting the dialog.
            driver.Then([&](QWidget* modal) {
                form->OpenFromOutside(handed);
                QTest::qWait(300);
                stillWaiting = form->GetProjectName().isEmpty();
                qobject_cast<QDialog*>(modal)->reject();
            });
            QVERIFY(Trigger(*form, "OpenProjectAction"));
            QCOMPARE(driver.Pending(), 0);
        }
        // The handed file was not opened during the dialog's command. Once the dialog closed, the
        // window came forward and opened it.
        QVERIFY(stillWaiting);
        QVERIFY(!form->isMinimized()); // it came forward
        QTRY_COMPARE(form->GetProjectName(), handed);
        WaitLoaded(*form);
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        Leave(form);
    }
};

QTEST_MAIN(TestRecentProjects)
#include "tst_recentprojects.moc"
