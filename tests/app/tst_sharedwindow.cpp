// The window on a project another program saves into at the same time (a
// second attachment of the same file here, as a second program on a server
// project is): «Обновить» brings the other's rows in, and a comment both
// changed is asked about with both texts in view.

#include "AppPaths.h"
#include "ChangeWatcher.h"
#include "CommentConflictForm.h"
#include "FbTestServer.h"
#include "MainDataModule.h"
#include "MainForm.h"
#include "ModalDriver.h"
#include "PasswordStore.h"
#include "ServerProject.h"
#include "SharedProjectUi.h"
#include "StoreTestSupport.h"
#include "TriggerAction.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <memory>

namespace {

// Passwords kept in memory: no real keyring is ever asked.
class TMemoryPasswords : public TPasswordStore
{
public:
    using TPasswordStore::TPasswordStore;
    // The lookup happens at once, but the answer is queued, so the callback runs from the event
    // loop after Read returns. A missing key gives an empty optional with no error text.
    void Read(const QString& key, TReadDone done) override
    {
        std::optional<QString> kept;
        if (FKept.contains(key))
            kept = FKept.value(key);
        QMetaObject::invokeMethod(
            this, [done, kept] { done(kept, QString()); }, Qt::QueuedConnection);
    }
    // Stores at once, replacing any earlier password under the key. Success is always reported,
    // and queued in the same way.
    void Write(const QString& key, const QString& password, TWriteDone done) override
    {
        FKept.insert(key, password);
        QMetaObject::invokeMethod(
            this, [done] { done(QString()); }, Qt::QueuedConnection);
    }
    void Remove(const QString& key) override { FKept.remove(key); }

private:
    // Each window gets its own store, so the two windows in twoWindowsOnOneServerProject share no
    // passwords.
    QHash<QString, QString> FKept;
};

} // namespace

// Before each test, init makes a local project holding three TNZ rows numbered 17, 18 and 19,
// dated 03.03.2026 at 9:01 to 9:03. The tests open it in a window and a second time through a
// separate data module.
class TestSharedWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> FDir;
    QString FProject;

    // The window opens the project made by init. This window has no password store set.
    std::unique_ptr<TMainForm> Start()
    {
        TAppPaths::SetProgramFile(FDir->filePath(QStringLiteral("tnzosci24")));
        auto form = std::make_unique<TMainForm>(nullptr, TRunOptions());
        form->show();
        QCoreApplication::processEvents();
        form->OpenProject(FProject, false);
        return form;
    }

    // The other program: the same project through a data module of its own.
    std::unique_ptr<TMainDataModule> Other()
    {
        auto other = std::make_unique<TMainDataModule>();
        other->DatabasePassword = QStringLiteral("plumbtide");
        // Returns null when the file cannot be opened, which every caller checks with QVERIFY.
        return other->OpenDatabase(FProject) ? std::move(other) : nullptr;
    }

    // Searches Stress() for the row with this number and returns its index, or -1 if it is absent.
    // Tests look rows up by number because refreshing can move them.
    static int RowOf(const TMainDataModule& dm, int32_t number)
    {
        for (int i = 0; i < dm.Stress().Count(); ++i)
            if (dm.Stress().At(i).Number == number)
                return i;
        return -1;
    }

    // The driver is made before close, so the save question that a modified project raises is
    // answered No. The form is then destroyed.
    static void Leave(std::unique_ptr<TMainForm>& form)
    {
        TModalDriver driver;
        if (form->MainDataModule().IsModified())
            driver.Then(TModalDriver::Button(QMessageBox::No));
        form->close();
        form.reset();
    }

private slots:
    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        // Settings go to the temporary directory, and cleanup clears this before the directory is
        // removed.
        TAppPaths::SetSettingsFileOverride(FDir->filePath(QStringLiteral("tnzosci24.ini")));
        FProject = FDir->filePath(QStringLiteral("shared.fdb"));
        TMainDataModule module;
        module.DatabasePassword = QStringLiteral("plumbtide");
        QVERIFY(module.CreateDatabase(FProject) && module.OpenDatabase(FProject));
        std::vector<TTNZResult> rows;
        // Numbers 16+k give 17, 18 and 19.
        for (int k = 1; k <= 3; ++k)
            rows.push_back(storetest::TNZRow(storetest::DateTime(2026, 3, 3, 9, k), 16 + k));
        module.ImportResults(rows, {});
        module.SaveChanges();
    }
    void cleanup()
    {
        TAppPaths::SetSettingsFileOverride(QString());
        FDir.reset();
    }

    // What the other saves comes in with «Обновить»; one's own new row stays
    // pending, and the step history is said to be reset.
    void refreshBringsTheOthersRows()
    {
        auto form = Start();
        TMainDataModule& dm = form->MainDataModule();
        QCOMPARE(dm.RowCount(TResultKind::TNZ), 3);
        auto other = Other();
        QVERIFY(other);
        // The other saves rows 40 and 41 while the window keeps its own three.
        other->ImportResults({storetest::TNZRow(storetest::DateTime(2026, 3, 4), 40),
                              storetest::TNZRow(storetest::DateTime(2026, 3, 5), 41)},
                             {});
        other->SaveChanges();

        QVERIFY(Trigger(*form, QStringLiteral("RefreshAction")));
        QCOMPARE(dm.RowCount(TResultKind::TNZ), 5);
        // Bringing rows in does not mark the project modified.
        QVERIFY(!dm.IsModified());

        // Row 50 stays pending in the window while the other deletes row 40 and saves.
        dm.ImportResults({storetest::TNZRow(storetest::DateTime(2026, 3, 6), 50)}, {});
        other->DeleteRows(TResultKind::TNZ, {RowOf(*other, 40)});
        other->SaveChanges();
        TModalDriver driver;
        QString text;
        // With changes pending, refreshing shows a message that the step history can no longer be
        // undone.
        driver.Then(TModalDriver::Button(QMessageBox::Ok, &text));
        QVERIFY(Trigger(*form, QStringLiteral("RefreshAction")));
        QCOMPARE(driver.Pending(), 0);
        QVERIFY2(text.contains(QStringLiteral("отменить их по шагам уже нельзя")),
                 qPrintable(text));
        // The count is 3 + 40 + 41 − 40 + 50, which is 5 rows.
        QCOMPARE(dm.RowCount(TResultKind::TNZ), 5);
        QCOMPARE(RowOf(dm, 40), -1);
        QVERIFY(RowOf(dm, 50) >= 0);
        QVERIFY(dm.IsModified());
        QVERIFY(!Action(*form, QStringLiteral("UndoAction"))->isEnabled());
        Leave(form);
    }

    void conflictShowsBothTexts_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("kept");
        QTest::newRow("keep mine") << "KeepMineButton"
                                   << "мой текст";
        QTest::newRow("take theirs") << "TakeTheirsButton"
                                     << "их текст";
    }

    // The question names the result and shows both texts; the button chosen
    // decides what the project keeps, and the save's message says so.
    void conflictShowsBothTexts()
    {
        QFETCH(QString, button);
        QFETCH(QString, kept);
        auto form = Start();
        TMainDataModule& dm = form->MainDataModule();
        auto other = Other();
        QVERIFY(other);
        // The other saves a comment on row 17 first. The window then changes the same comment
        // without refreshing, so its save meets a conflict.
        other->SetComment(TResultKind::TNZ, RowOf(*other, 17), QStringLiteral("их текст"));
        other->SaveChanges();
        dm.SetComment(TResultKind::TNZ, RowOf(dm, 17), QStringLiteral("мой текст"));

        TModalDriver driver;
        QString heading, mine, theirs, report;
        // Reads the heading and both texts, then clicks the chosen button from the event loop.
        driver.Then([&](QWidget* modal) {
            auto* form = qobject_cast<TCommentConflictForm*>(modal);
            QVERIFY2(form, modal->metaObject()->className());
            heading = form->findChild<QLabel*>(QStringLiteral("Heading"))->text();
            mine = form->findChild<QPlainTextEdit*>(QStringLiteral("MineText"))->toPlainText();
            theirs = form->findChild<QPlainTextEdit*>(QStringLiteral("TheirsText"))->toPlainText();
            QPushButton* choice = form->findChild<QPushButton*>(button);
            QVERIFY(choice);
            QMetaObject::invokeMethod(choice, &QPushButton::click, Qt::QueuedConnection);
        });
        // After the conflict is resolved, the save's own message is captured.
        driver.Then(TModalDriver::Button(QMessageBox::Ok, &report));
        QVERIFY(Trigger(*form, QStringLiteral("SaveProjectAction")));
        QCOMPARE(driver.Pending(), 0);
        // Number 17 and the date 03.03.2026 come from the row made by init.
        QVERIFY2(heading.startsWith(QStringLiteral("Комментарий к результату № 17 от 03.03.2026 "
                                                   "изменил другой пользователь")),
                 qPrintable(heading));
        QCOMPARE(mine, QStringLiteral("мой текст"));
        QCOMPARE(theirs, QStringLiteral("их текст"));
        QVERIFY2(report.contains(QStringLiteral("другого пользователя")), qPrintable(report));
        QVERIFY(!dm.IsModified());
        QCOMPARE(dm.CommentText(TResultKind::TNZ, RowOf(dm, 17)), kept);
        // Reopening gives a fresh module, which reads what was actually saved.
        other.reset();
        other = Other();
        QVERIFY(other);
        QCOMPARE(other->CommentText(TResultKind::TNZ, RowOf(*other, 17)), kept);
        Leave(form);
    }

    // Two windows, as two engineers' programs, on one project on a server:
    // each sees what the other saved after «Обновить», and the status bar
    // says when there is something to bring in.
    void twoWindowsOnOneServerProject()
    {
        // Needs the Firebird test server, so the test is skipped without one.
        if (const QString why = TFbTestServer::Unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        TFbTestServer server;
        QString why;
        QVERIFY2(server.Start(&why), qPrintable(why));
        TServerProject p;
        p.Host = server.Host();
        p.Port = server.Port();
        p.Database = server.DataDir() + QStringLiteral("/team.fdb");
        p.User = QString::fromLatin1(TFbTestServer::Engineer1.Name);
        p.Password = QString::fromLatin1(TFbTestServer::Engineer1.Password);
        TProjectError error;
        QVERIFY2(CreateServerProject(p, &error), qPrintable(error.Reason));
        // Engineer2 opens the same database that Engineer1 created.
        TServerProject q = p;
        q.User = QString::fromLatin1(TFbTestServer::Engineer2.Name);
        q.Password = QString::fromLatin1(TFbTestServer::Engineer2.Password);

        TAppPaths::SetProgramFile(FDir->filePath(QStringLiteral("tnzosci24")));
        std::unique_ptr<TMainForm> windows[2];
        const TServerProject* projects[2] = {&p, &q};
        for (int i = 0; i < 2; ++i) {
            windows[i] = std::make_unique<TMainForm>(nullptr, TRunOptions());
            windows[i]->SetPasswordStore(new TMemoryPasswords);
            // Looks follow one another quickly: the test waits for them by
            // count, never by time.
            windows[i]->findChild<TSharedProjectUi*>()->SetWatchInterval(50);
            windows[i]->show();
            windows[i]->OpenServerProject(*projects[i]);
            TMainDataModule& dm = windows[i]->MainDataModule();
            // Each window must finish opening before the next one is made.
            QTRY_VERIFY_WITH_TIMEOUT(dm.IsDatabaseOpen() && !dm.IsLoading(), 60000);
        }
        TMainDataModule& a = windows[0]->MainDataModule();
        TMainDataModule& b = windows[1]->MainDataModule();
        // Window A saves TNZ rows 17 and 18 and one OSCI row.
        a.ImportResults({storetest::TNZRow(storetest::DateTime(2026, 3, 3, 10), 17),
                         storetest::TNZRow(storetest::DateTime(2026, 3, 3, 11), 18)},
                        {storetest::OSCIRow(storetest::DateTime(2026, 3, 3, 12), 1)});
        QVERIFY(Trigger(*windows[0], QStringLiteral("SaveProjectAction")));
        QVERIFY(!a.IsModified());

        auto* note = windows[1]->findChild<QLabel*>(QStringLiteral("ServerChangesPanel"));
        QVERIFY(note);
        // B's watcher notices A's save and shows the panel.
        QTRY_VERIFY_WITH_TIMEOUT(!note->isHidden(), 60000);
        QVERIFY(Trigger(*windows[1], QStringLiteral("RefreshAction")));
        QCOMPARE(b.RowCount(TResultKind::TNZ), 2);
        QCOMPARE(b.RowCount(TResultKind::OSCI), 1);
        // Refreshing hides the panel again.
        QVERIFY(note->isHidden());

        // A comment alone changes no count: the other window notes it all
        // the same, and the window that saved it notes nothing.
        b.SetComment(TResultKind::TNZ, RowOf(b, 18), QStringLiteral("проверено"));
        QVERIFY(Trigger(*windows[1], QStringLiteral("SaveProjectAction")));
        QVERIFY(!b.IsModified());
        auto* noteA = windows[0]->findChild<QLabel*>(QStringLiteral("ServerChangesPanel"));
        QVERIFY(noteA);
        QTRY_VERIFY_WITH_TIMEOUT(!noteA->isHidden(), 60000);
        // Waits until B's watcher has looked at least three more times after B's own save. The
        // panel still being hidden then shows that B does not flag its own change.
        const TChangeWatcher* watcherB = windows[1]->findChild<TSharedProjectUi*>()->Watcher();
        const qint64 ticks = watcherB->Stats().Ticks;
        QTRY_VERIFY_WITH_TIMEOUT(watcherB->Stats().Ticks >= ticks + 3, 60000);
        QCoreApplication::processEvents();
        QVERIFY(note->isHidden());
        QVERIFY(Trigger(*windows[0], QStringLiteral("RefreshAction")));
        QCOMPARE(a.CommentText(TResultKind::TNZ, RowOf(a, 18)), QStringLiteral("проверено"));
        // After A refreshes, its panel is hidden again.
        QVERIFY(noteA->isHidden());
        // Closes both windows, answering No if either still has changes.
        for (auto& window : windows)
            Leave(window);
    }
};

QTEST_MAIN(TestSharedWindow)
#include "tst_sharedwindow.moc"
