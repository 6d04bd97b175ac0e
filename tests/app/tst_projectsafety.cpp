// Keeping measurements through the real window: backups on demand, restore
// points before risky saves and going back to one, the plain message of a
// failed save, the last project kept over a crash, a failed open from the
// dialog, and key triggers compiled by another engine.

#include "AppPaths.h"
#include "BackupRestore.h"
#include "FbConnection.h"
#include "FbError.h"
#include "FbStatement.h"
#include "MainDataModule.h"
#include "MainForm.h"
#include "ModalDriver.h"
#include "ProjectSafety.h"
#include "RestorePoints.h"
#include "StoreTestSupport.h"
#include "TriggerAction.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <cerrno>
#include <ibase.h>
#include <memory>

namespace {

// Clicks a button of the dialog by its object name (queued: the click may
// open another modal window).
TModalDriver::TStep Click(const char* name)
{
    // QVERIFY2 fails the test and returns from the lambda when the button is missing, and the
    // button's name is the failure message.
    return [name](QWidget* modal) {
        auto* button = modal->findChild<QPushButton*>(QLatin1String(name));
        QVERIFY2(button, name);
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    };
}

} // namespace

// Each slot starts from a fresh temporary folder and drives a real main window. Modal dialogs are
// answered by TModalDriver steps, and the results are checked through the data module, the
// settings file and restore-point listings.
class TestProjectSafety : public QObject
{
    Q_OBJECT

private:
    // Created in init and dropped in cleanup, so every test starts without settings, projects or
    // restore points left by another test.
    std::unique_ptr<QTemporaryDir> FDir;

    QString Dir() const { return FDir->path(); }
    QString SettingsFile() const { return Dir() + QStringLiteral("/tnzosci24.ini"); }

    // The program file is pointed into the current test folder first, so settings and restore
    // points land there. The driver lives only until return, so the given steps can answer only
    // modals raised while the window is built, shown and loaded. processEvents lets queued
    // start-up work begin before the wait for loading.
    std::unique_ptr<TMainForm> Start(std::vector<TModalDriver::TStep> steps = {})
    {
        TAppPaths::SetProgramFile(Dir() + QStringLiteral("/tnzosci24"));
        TModalDriver driver;
        for (auto& step : steps)
            driver.Then(step);
        auto form = std::make_unique<TMainForm>();
        form->show();
        QCoreApplication::processEvents();
        WaitLoaded(*form);
        return form;
    }

    // Polls until loading ends, for at most 120000 ms, that is, two minutes.
    static void WaitLoaded(TMainForm& form)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!form.MainDataModule().IsLoading(), 120000);
    }

    // The given steps answer any modals raised by closing. The window must end up hidden, with
    // every step used, before it is destroyed.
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

    // The action is triggered directly, and its result is not checked here. The returned path is
    // what callers compare the project name against.
    QString CreateProject(TMainForm& form, const QString& name)
    {
        TModalDriver driver;
        const QString path = Dir() + QStringLiteral("/projects/") + name;
        driver.Then(TModalDriver::FileName(path));
        Action(form, "CreateNewProjectAction")->trigger();
        return path;
    }

    QByteArray ReadSettings()
    {
        QFile file(SettingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Row n gets 45000 + n/10 and the number n; for example, n = 3 gives 45000.3 and 3. Every row
    // must be counted as an added TNZ result.
    static void AddRows(TMainForm& form, int count)
    {
        std::vector<TTNZResult> rows;
        for (int n = 1; n <= count; ++n)
            rows.push_back(storetest::TNZRow(45000 + n / 10.0, n));
        QCOMPARE(form.MainDataModule().ImportResults(rows, {}).TNZAdded, count);
    }

private slots:
    void init() { FDir = std::make_unique<QTemporaryDir>(); }
    void cleanup() { FDir.reset(); }

    void mistakenDeleteAndSaveIsUndoneFromARestorePoint()
    {
        auto form = Start();
        const QString path = CreateProject(*form, QStringLiteral("мост.fdb"));
        AddRows(*form, 30);
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        // Switches to the second tab before the delete action is triggered.
        Control<QTabWidget>(*form, "PageControl")->setCurrentIndex(1);
        {
            // «Удалить все записи», «Да», «Сохранить»: the rows are gone.
            TModalDriver driver;
            driver.Then(TModalDriver::Button(QMessageBox::Yes));
            QVERIFY(Trigger(*form, "DeleteAllRecordsAction"));
            QCOMPARE(driver.Pending(), 0);
        }
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        QVERIFY(form->MainDataModule().IsTNZEmpty());

        QStringList listed;
        {
            TModalDriver driver;
            // Progress windows from making and applying the point are skipped, so the steps meet
            // only the point list and the confirmation.
            for (const char* progress :
                 {"RestorePointWait", "RestorePointProgress", "RestoreProgress"})
                driver.Ignore(QLatin1String(progress));
            driver.Then([&](QWidget* modal) {
                auto* list = modal->findChild<QTreeWidget*>(QStringLiteral("RestorePointList"));
                QVERIFY(list);
                // Each entry is recorded as column 1, a slash and column 2; the expected list
                // below pairs a reason with a row count.
                for (int i = 0; i < list->topLevelItemCount(); ++i)
                    listed << list->topLevelItem(i)->text(1) + QLatin1Char('/') +
                                  list->topLevelItem(i)->text(2);
                // The click is queued, so this step returns before the confirmation opens, and the
                // next step can answer it.
                Click("RestoreOverProjectButton")(modal);
            });
            driver.Then(TModalDriver::Button(QMessageBox::Yes)); // replace the project?
            QVERIFY(Trigger(*form, "RestoreFromPointAction"));
            QCOMPARE(driver.Pending(), 0);
        }
        // Newest first: before the deletion (30 rows), before the first save
        // (none yet).
        QCOMPARE(listed, (QStringList{QStringLiteral("Перед удалением записей/30"),
                                      QStringLiteral("Перед добавлением результатов/0")}));
        WaitLoaded(*form);
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        QCOMPARE(form->GetProjectName(), path);
        QCOMPARE(form->MainDataModule().Stress().Count(), 30);
        // The state it replaced became a point of its own.
        const QString folder = RestorePointFolder(Dir() + QStringLiteral("/restore-points"), path);
        const std::vector<TRestorePoint> points = ListRestorePoints(folder);
        QCOMPARE(points.size(), size_t(3));
        QCOMPARE(points[0].Reason, QStringLiteral("Перед восстановлением из копии"));
        QCOMPARE(points[0].StressRows, 0);
        Leave(form);
    }

    // Saves 12 rows, then a 13th, so there are points from before each save. Restoring into a new
    // file must give 12 rows in the copy while the project keeps 13.
    void restorePointIntoANewFile()
    {
        auto form = Start();
        const QString path = CreateProject(*form, QStringLiteral("сваи.fdb"));
        AddRows(*form, 12);
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        QCOMPARE(form->MainDataModule().ImportResults({storetest::TNZRow(46000, 13)}, {}).TNZAdded,
                 1);
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        const QString copy = Dir() + QStringLiteral("/сваи до 13-й.fdb");
        {
            TModalDriver driver;
            for (const char* progress : {"RestorePointWait", "RestoreProgress"})
                driver.Ignore(QLatin1String(progress));
            // No point is selected before the click; the expected 12 rows mean the point taken is
            // the one made before the second save.
            driver.Then(Click("RestoreToNewFileButton"));
            driver.Then(TModalDriver::FileName(copy));
            QVERIFY(Trigger(*form, "RestoreFromPointAction"));
            QCOMPARE(driver.Pending(), 0);
        }
        WaitLoaded(*form);
        QCOMPARE(form->GetProjectName(), copy);
        QCOMPARE(form->MainDataModule().Stress().Count(), 12);
        Leave(form);
        // The project itself keeps what was saved last.
        TMainDataModule check;
        QVERIFY(check.OpenDatabase(path));
        QCOMPARE(check.Stress().Count(), 13);
    }

    // A plain file takes the restore-point folder's place, so no point can be made. The save must
    // still finish, mark the project unmodified and store all 7 rows, with a message that names
    // the restore point.
    void restorePointThatCannotBeMadeNeverStopsTheSave()
    {
        // Where the points would go is a file, not a folder.
        QFile blocker(Dir() + QStringLiteral("/restore-points"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto form = Start();
        const QString path = CreateProject(*form, QStringLiteral("без точек.fdb"));
        AddRows(*form, 7);
        QString told;
        {
            TModalDriver driver;
            driver.Then(TModalDriver::Button(QMessageBox::Ok, &told));
            QVERIFY(Trigger(*form, "SaveProjectAction"));
            // Polled for up to 60 s, because the message may appear after the trigger has
            // returned.
            QTRY_COMPARE_WITH_TIMEOUT(driver.Pending(), 0, 60000);
        }
        QVERIFY2(told.contains(QStringLiteral("Точка восстановления")), qPrintable(told));
        QVERIFY(!form->MainDataModule().IsModified());
        Leave(form);
        TMainDataModule check;
        QVERIFY(check.OpenDatabase(path));
        QCOMPARE(check.Stress().Count(), 7);
    }

    void backupMadeByTheProgramRestoresToTheSameRows()
    {
        auto form = Start();
        CreateProject(*form, QStringLiteral("опоры.fdb"));
        AddRows(*form, 25);
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        // A folder and file name with spaces and Cyrillic letters.
        const QString fbk = Dir() + QStringLiteral("/копии/опоры в декабре.fbk");
        QVERIFY(QDir().mkpath(QFileInfo(fbk).absolutePath()));
        {
            TModalDriver driver;
            driver.Ignore(QStringLiteral("BackupProgress"));
            driver.Then(TModalDriver::FileName(fbk));
            QVERIFY(Trigger(*form, "BackupProjectAction"));
            QCOMPARE(driver.Pending(), 0);
        }
        // Hidden files are listed too, so any leftover temporary file beside the backup would fail
        // this comparison.
        QCOMPARE(QDir(QFileInfo(fbk).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(fbk).fileName()});
        {
            TModalDriver driver;
            driver.Ignore(QStringLiteral("RestoreProgress"));
            driver.Then(TModalDriver::FileName(fbk));
            QVERIFY(Trigger(*form, "OpenProjectAction"));
            QCOMPARE(driver.Pending(), 0);
        }
        WaitLoaded(*form);
        // Opening a .fbk restores it into a .fdb with the same base name in the same folder, and
        // that file becomes the project.
        QCOMPARE(form->GetProjectName(), Dir() + QStringLiteral("/копии/опоры в декабре.fdb"));
        const TResultTable<TStressRow>& rows = form->MainDataModule().Stress();
        QCOMPARE(rows.Count(), 25);
        // The rows must come back in order, numbered 1 to 25.
        for (int row = 0; row < 25; ++row)
            QCOMPARE(rows.At(row).Number, row + 1);
        Leave(form);
    }

    void failedSaveSaysSoPlainlyAndKeepsTheChanges()
    {
        auto form = Start();
        CreateProject(*form, QStringLiteral("ключи.fdb"));
        AddRows(*form, 3);
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        // The generator handed out again: the next save runs into a key the
        // file holds.
        form->MainDataModule().ExecSQL(QStringLiteral("SET GENERATOR TNZ_RESULT_TABLE_GEN TO 0"));
        QCOMPARE(form->MainDataModule().ImportResults({storetest::TNZRow(46000, 99)}, {}).TNZAdded,
                 1);
        QString message;
        TModalDriver driver;
        driver.Then(TModalDriver::Button(QMessageBox::Ok, &message));
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        QCOMPARE(driver.Pending(), 0);
        // The first line is a fixed plain sentence, and the database's own text comes later under
        // its own heading.
        QCOMPARE(message.section('\n', 0, 0), QStringLiteral("Не удалось сохранить проект."));
        QVERIFY2(message.contains(QStringLiteral("Сообщение базы данных:")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("Изменения не потеряны")), qPrintable(message));
        QVERIFY(form->MainDataModule().IsModified());
        // The failed save keeps the fourth row in memory and the project marked modified.
        QCOMPARE(form->MainDataModule().Stress().Count(), 4);
        // The unsaved row is dropped, and then the window is closed with no prepared answers.
        form->MainDataModule().DiscardChanges();
        Leave(form);
    }

    // One row per cause. osError is the errno attached to an I/O error, or 0 for a lock conflict;
    // server selects the wording used when the database is reached through a server.
    void saveFailureReasons_data()
    {
        QTest::addColumn<int>("osError"); // of an I/O error; 0: a lock the save waited for
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("todo");
        QTest::newRow("disk full") << ENOSPC << false << "нет места"
                                   << "Освободите место";
        QTest::newRow("device gone") << EIO << false << "носитель отключён"
                                     << "Подключите носитель";
        QTest::newRow("write protected") << EROFS << false << "только для чтения"
                                         << "Разрешите запись";
        QTest::newRow("records held, file") << 0 << false << "заняты другой программой"
                                            << "Закройте другую программу";
        QTest::newRow("records held, server")
            << 0 << true << "заняты другим пользователем (идёт его сохранение)"
            << "ещё раз через минуту";
    }

    void saveFailureReasons()
    {
        QFETCH(int, osError);
        QFETCH(bool, server);
        QFETCH(QString, reason);
        QFETCH(QString, todo);
        // A nonzero osError builds a write I/O error with that errno; 0 builds a lock conflict
        // with deadlock.
        const TFbError error =
            osError
                ? TFbError("I/O error during \"write\" operation for file \"/media/usb/x.fdb\"\n"
                           "-Error while trying to write to file",
                           {isc_io_error, isc_io_write_err}, osError)
                : TFbError("lock conflict on no wait transaction\n-deadlock",
                           {isc_lock_conflict, isc_deadlock});
        const QString text = SaveFailureText(error, server);
        QCOMPARE(text.section('\n', 0, 0), QStringLiteral("Не удалось сохранить проект."));
        QVERIFY2(text.contains(reason), qPrintable(text));
        QVERIFY2(text.contains(todo), qPrintable(text));
        // The engine's own first line must not appear, so the user sees only the plain wording.
        QVERIFY2(!text.contains(error.Text().section('\n', 0, 0)), qPrintable(text));
        // Another engineer is no program to close.
        QCOMPARE(text.contains(QStringLiteral("другой программ")), !osError && !server);
    }

    // The database is closed and the window destroyed without close(), as if the program had died.
    // On restart, the last project must open again, which works only because the settings were
    // written before that.
    void lastProjectSurvivesACrash()
    {
        auto form = Start();
        const QString path = CreateProject(*form, QStringLiteral("авария.fdb"));
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        // LastProject is written as the UTF-8 path as soon as the project is created, not only on
        // exit.
        QVERIFY2(ReadSettings().contains("LastProject=" + path.toUtf8()), ReadSettings());
        // Gone without closing its window: nothing more is written.
        form->MainDataModule().CloseDatabase();
        form.reset();
        form = Start();
        // The window comes up first and opens the last project then.
        QTRY_COMPARE(form->GetProjectName(), path);
        QTRY_VERIFY(form->MainDataModule().IsDatabaseOpen());
        Leave(form);
    }

    void failedOpenFromTheDialogLeavesTheLastProject()
    {
        auto form = Start();
        const QString first = CreateProject(*form, QStringLiteral("первый.fdb"));
        const QString held = Dir() + QStringLiteral("/занят.fdb");
        {
            // The maker module goes out of scope, so it releases the new file before isql opens
            // it.
            TMainDataModule maker;
            QVERIFY(maker.CreateDatabase(held));
        }
        // Another program holds the file open.
        EnsureFirebirdLockDirectory();
        QProcess holder;
        holder.setProcessChannelMode(QProcess::MergedChannels);
        holder.start("isql-fb", {"-user", "SYSDBA", "-q", held});
        QVERIFY(holder.waitForStarted(30000));
        // The query text contains only 'is' || 'ready', so the echoed command cannot match; only
        // the result row holds the joined word, which proves the connection is open.
        holder.write("SELECT 'is' || 'ready' FROM RDB$DATABASE;\n");
        QByteArray seen;
        while (!seen.contains("isready") && holder.waitForReadyRead(30000))
            seen += holder.readAll();
        QVERIFY(seen.contains("isready"));

        QString message;
        {
            TModalDriver driver;
            driver.Then(TModalDriver::FileName(held));
            driver.Then(TModalDriver::Button(QMessageBox::Ok, &message));
            QVERIFY(Trigger(*form, "OpenProjectAction"));
            QCOMPARE(driver.Pending(), 0);
        }
        QVERIFY2(message.contains(QStringLiteral("открыт другой программой")), qPrintable(message));
        // After the failed open no database is open, yet LastProject still names the first
        // project, both now and after closing.
        QVERIFY(!form->MainDataModule().IsDatabaseOpen());
        QVERIFY2(ReadSettings().contains("LastProject=" + first.toUtf8()), ReadSettings());
        Leave(form);
        QVERIFY2(ReadSettings().contains("LastProject=" + first.toUtf8()), ReadSettings());
        // Closing isql's input lets it end and release the file.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(30000));
    }

    void keyTriggersOfAnotherEngineAreRebuiltOnlyWhenAsked()
    {
        // A project whose stress key trigger was compiled by an older engine
        // (its code's version byte), as gbak restores it elsewhere.
        const QString made = Dir() + QStringLiteral("/made.fdb");
        {
            TMainDataModule maker;
            QVERIFY(maker.CreateDatabase(made));
        }
        const QString fbk = Dir() + QStringLiteral("/old.fbk");
        // The backup is made with the program's own class; a Run result that tests false counts as
        // success.
        TProjectBackup backup(made, fbk, "x");
        QVERIFY(!backup.Run());
        QFile file(fbk);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        QByteArray code;
        for (int b : std::initializer_list<int>{blr_version5, blr_begin, blr_label, 0, blr_begin,
                                                blr_begin, blr_if, blr_missing, blr_field, 1, 19})
            code.append(char(b));
        // The byte sequence followed by the trigger's name locates that trigger's compiled code in
        // the backup. Its first byte, the version, is then overwritten with blr_version4, and at
        // must be positive for the sequence to have been found.
        const qsizetype at = bytes.indexOf(code + "TNZ_RESULT_TABLE_PK");
        QVERIFY(at > 0);
        bytes[at] = char(blr_version4);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const QString old = Dir() + QStringLiteral("/из архива.fdb");
        EnsureFirebirdLockDirectory();
        // gbak restores the altered backup into a new project file, and its exit code must be 0.
        QCOMPARE(QProcess::execute("gbak", {"-c", "-user", "SYSDBA", fbk, old}), 0);

        auto form = Start();
        // Both opens must ask the question. The refusal comes first, so the file still carries the
        // old triggers when the agreeing answer is given.
        for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
            QString question;
            TModalDriver driver;
            driver.Then(TModalDriver::FileName(old));
            driver.Then(TModalDriver::Button(answer, &question));
            if (answer == QMessageBox::No)
                driver.Then(TModalDriver::Button(QMessageBox::Ok)); // not opened
            QVERIFY(Trigger(*form, "OpenProjectAction"));
            QCOMPARE(driver.Pending(), 0);
            QVERIFY2(question.contains(QStringLiteral("скомпилированы другой версией Firebird")),
                     qPrintable(question));
            WaitLoaded(*form);
            QCOMPARE(form->MainDataModule().IsDatabaseOpen(), answer == QMessageBox::Yes);
        }
        // After the agreeing answer, the altered project is the one open in the window.
        QCOMPARE(form->GetProjectName(), old);
        Leave(form);
    }
};

QTEST_MAIN(TestProjectSafety)
#include "tst_projectsafety.moc"
