// Backups of an open project, restore points taken before a save, and key
// triggers compiled by another engine: against real project files.

#include "BackupRestore.h"
#include "FbConnection.h"
#include "FbStatement.h"
#include "ProjectCheck.h"
#include "RestorePoints.h"
#include "ResultModels.h"
#include "StoreTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <ibase.h>

using namespace storetest;

namespace {

// One password for every attach, backup, restore and data module in these tests, so each tool
// opens the same project files.
const QByteArray Password = "masterkey";

// Lists plain and hidden files, without "." and "..", sorted by name, so a test can compare a
// folder's whole contents with an exact list; subfolders are not listed.
QStringList FilesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A saved project of stress and vibration rows, each with a comment.
std::unique_ptr<TMainDataModule> ProjectWithRows(TProject& p, int stress, int vibration)
{
    // A failed create gives null, and each caller's QVERIFY(dm) then stops its test.
    auto dm = p.CreateAndOpen();
    if (!dm)
        return nullptr;
    std::vector<TTNZResult> tnz;
    std::vector<TOSCIResult> osci;
    // Each row's first value grows by 0.01, so rows differ: n = 250 gives 45002.5.
    for (int n = 1; n <= stress; ++n)
        tnz.push_back(TNZRow(45000 + n / 100.0, n));
    for (int n = 1; n <= vibration; ++n)
        osci.push_back(OSCIRow(45000 + n / 100.0, n));
    dm->ImportResults(tnz, osci);
    // Saving here leaves the rows in the file with nothing pending, so later edits are the only
    // changes the tests look at.
    dm->SaveChanges();
    return dm;
}

// Counts through its own connection. The cursor is closed and the connection detached before
// returning, so the file is free for the next tool. The table name goes into the SQL as written,
// so callers pass fixed names.
int Rows(const QString& path, const char* table)
{
    TFbConnection c;
    c.Attach(path, "SYSDBA", Password, "WIN1251");
    TFbStatement q(c, QByteArray("SELECT COUNT(*) FROM ") + table);
    q.Execute();
    // COUNT(*) comes back as a 64-bit value and is narrowed for comparison with int literals.
    const int n = int(q.Int64(0));
    q.CloseCursor();
    c.Detach();
    return n;
}

// SHA-256 of the whole file. A file that cannot be opened gives an empty array.
QByteArray Digest(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

} // namespace

class TestRestorePoints : public QObject
{
    Q_OBJECT
private slots:
    void pendingDeletionsAndAdditions_data();
    void pendingDeletionsAndAdditions();
    void pointHoldsTheProjectAsBeforeTheSave_data();
    void pointHoldsTheProjectAsBeforeTheSave();
    void backupOfAnOpenProjectRestoresToTheSameRows();
    void failedBackupLeavesNothing();
    void cancelledBackupLeavesNothing();
    void newestPointsAreKept();
    void damagedPointRestoresNothing();
    void keyTriggersOfAnotherCompilation_data();
    void keyTriggersOfAnotherCompilation();
};

// edit is a list of steps separated by spaces and run in order. deletes and adds are the expected
// answers of HasPendingDeletions and HasPendingAdditions afterwards. The "add delete" row expects
// that deleting an unsaved row cancels its addition instead of counting as a deletion.
void TestRestorePoints::pendingDeletionsAndAdditions_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("deletes");
    QTest::addColumn<bool>("adds");
    QTest::newRow("nothing") << "" << false << false;
    QTest::newRow("a comment") << "comment" << false << false;
    QTest::newRow("one row deleted") << "delete" << true << false;
    QTest::newRow("all vibration rows deleted") << "delete all osci" << true << false;
    QTest::newRow("a reading's rows") << "add" << false << true;
    QTest::newRow("a new row deleted again") << "add delete" << false << false;
    QTest::newRow("deleted and added") << "delete add" << true << true;
    QTest::newRow("deletions discarded") << "delete discard" << false << false;
}

void TestRestorePoints::pendingDeletionsAndAdditions()
{
    QFETCH(QString, edit);
    QFETCH(bool, deletes);
    QFETCH(bool, adds);
    TProject p;
    auto dm = ProjectWithRows(p, 5, 3);
    QVERIFY(dm);
    // Splitting on spaces turns "delete all osci" into the steps delete, all and osci. "all" is
    // what runs DeleteAllOSCIRecords, and a step that matches no branch does nothing. The empty
    // edit gives no steps.
    for (const QString& step : edit.split(' ', Qt::SkipEmptyParts)) {
        if (step == "comment") {
            dm->SetComment(TResultKind::TNZ, 2, QStringLiteral("трещина"));
        } else if (step == "delete") {
            // Deletes the last stress row by its index in the in-memory table, which holds 5 rows
            // at first.
            dm->DeleteRows(TResultKind::TNZ, {dm->Stress().Count() - 1});
        } else if (step == "delete all osci" || step == "all") {
            dm->DeleteAllOSCIRecords();
        } else if (step == "add") {
            // ImportResults reports how many rows it took; 1 shows the row was new.
            QCOMPARE(dm->ImportResults({TNZRow(46000, 1)}, {}).TNZAdded, 1);
        } else if (step == "discard") {
            dm->DiscardChanges();
        }
    }
    QCOMPARE(dm->HasPendingDeletions(), deletes);
    QCOMPARE(dm->HasPendingAdditions(), adds);
}

void TestRestorePoints::pointHoldsTheProjectAsBeforeTheSave_data()
{
    QTest::addColumn<bool>("deleteAll");
    QTest::addColumn<bool>("hold");
    // Held: the backup waits while the save runs. Not held: the two run at
    // once, and only the snapshot keeps the save out of the point.
    QTest::newRow("all deleted, backup held") << true << true;
    QTest::newRow("all deleted, backup running alongside") << true << false;
    QTest::newRow("reading added, backup held") << false << true;
    QTest::newRow("reading added, backup running alongside") << false << false;
}

void TestRestorePoints::pointHoldsTheProjectAsBeforeTheSave()
{
    QFETCH(bool, deleteAll);
    QFETCH(bool, hold);
    TProject p;
    // 3000 stress and 40 vibration rows are saved. The edits below stay pending until SaveChanges,
    // after the point's snapshot.
    auto dm = ProjectWithRows(p, 3000, 40);
    QVERIFY(dm);
    if (deleteAll) {
        dm->DeleteAllTNZRecords();
        dm->DeleteAllOSCIRecords();
    } else {
        std::vector<TTNZResult> rows;
        for (int n = 1; n <= 2000; ++n)
            rows.push_back(TNZRow(46000 + n / 100.0, n));
        // After the save the file holds 3000 + 2000 = 5000 stress rows, as checked below.
        QCOMPARE(dm->ImportResults(rows, {}).TNZAdded, 2000);
    }
    // newestPointsAreKept shows this folder differs for two projects of one file name.
    const QString folder = RestorePointFolder(p.FilePath("points"), p.Path);
    // The last argument looks like a cap on how many points the folder keeps: newestPointsAreKept
    // makes three points with 2 here and finds two.
    TRestorePointMaker maker(p.Path, folder, Password, QStringLiteral("Перед удалением"), 10);
    maker.Start();
    // The save must wait until the snapshot is taken (up to 60 s); only then does the point hold
    // the project as it was before the save.
    QVERIFY(maker.WaitForSnapshot(60000));
    maker.Hold(hold);
    dm->SaveChanges();
    // Hold is released before Wait in both cases, so a held maker is let go before the test waits
    // for it.
    maker.Hold(false);
    maker.Wait();
    // An empty Result means success; otherwise its Reason is printed.
    QVERIFY2(!maker.Result(), maker.Result() ? qPrintable(maker.Result()->Reason) : "");
    // The module closes before Rows attaches on its own, and the file shows the save: 0 rows, or
    // 5000.
    dm->CloseDatabase();
    QCOMPARE(Rows(p.Path, "TNZ_RESULT_TABLE"), deleteAll ? 0 : 5000);

    const std::vector<TRestorePoint> points = ListRestorePoints(folder);
    QCOMPARE(points.size(), size_t(1));
    QCOMPARE(points[0].Reason, QStringLiteral("Перед удалением"));
    // The point has the counts from before the save, whichever edit the save then wrote.
    QCOMPARE(points[0].StressRows, 3000);
    QCOMPARE(points[0].VibrationRows, 40);
    QCOMPARE(points[0].Project, QFileInfo(p.Path).absoluteFilePath());
    // Nothing but the point and its description stays behind.
    QCOMPARE(FilesIn(folder).size(), 2);

    const QString back = p.FilePath("back.fdb");
    // Restores into a new file beside the project, not over it.
    TRestorePointRestore restore(points[0].File, back, Password);
    const std::optional<TProjectError> failed = restore.Run();
    QVERIFY2(!failed, failed ? qPrintable(failed->Reason) : "");
    QCOMPARE(Rows(back, "TNZ_RESULT_TABLE"), 3000);
    QCOMPARE(Rows(back, "OSCI_RESULT_TABLE"), 40);
    TMainDataModule reopened;
    reopened.DatabasePassword = Password;
    // Opening the restored file checks that the module accepts it as a project.
    QVERIFY(reopened.OpenDatabase(back));
}

void TestRestorePoints::backupOfAnOpenProjectRestoresToTheSameRows()
{
    TProject p;
    auto dm = ProjectWithRows(p, 200, 30);
    QVERIFY(dm);
    dm->SetComment(TResultKind::OSCI, 4, QStringLiteral("опора №5"));
    dm->SaveChanges();
    // A change not saved is not in the backup: it holds the project as saved.
    dm->DeleteAllTNZRecords();

    const QString fbk = p.FilePath("копия.fbk");
    TProjectBackup backup(p.Path, fbk, Password);
    // 230 = 200 stress + 30 vibration rows. A Percent of exactly 100 at the end shows the progress
    // reached this total.
    backup.SetExpectedRows(230);
    backup.Start();
    backup.Wait();
    QVERIFY2(!backup.Result(), backup.Result() ? qPrintable(backup.Result()->Reason) : "");
    QCOMPARE(backup.Percent(), 100);
    // Only the project and the backup are left; no work files remain.
    QCOMPARE(FilesIn(p.Dir.path()), (QStringList{"project.fdb", "копия.fbk"}));
    // Brings back the pending-deleted stress rows, so dm again matches the saved state held by the
    // backup.
    dm->DiscardChanges();

    const QString back = p.FilePath("back.fdb");
    TBackupRestore restore(fbk, back, Password);
    QVERIFY(!restore.Run());
    TMainDataModule copy;
    copy.DatabasePassword = Password;
    QVERIFY(copy.OpenDatabase(back));
    for (TResultKind kind : {TResultKind::TNZ, TResultKind::OSCI}) {
        // Compares the two files cell by cell through the grid models' texts, plus each row's
        // comment.
        const TResultModel mine(*dm, kind), theirs(copy, kind);
        QCOMPARE(theirs.rowCount(), mine.rowCount());
        for (int row = 0; row < mine.rowCount(); ++row) {
            for (int column = 0; column < mine.columnCount(); ++column)
                QCOMPARE(theirs.Text(row, column), mine.Text(row, column));
            QCOMPARE(copy.CommentText(kind, row), dm->CommentText(kind, row));
        }
    }
}

void TestRestorePoints::failedBackupLeavesNothing()
{
    TProject p;
    auto dm = ProjectWithRows(p, 10, 0);
    QVERIFY(dm);
    // The target's folder is a file: the engine cannot create the backup.
    const QString notAFolder = p.FilePath("plain");
    QFile file(notAFolder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The backup's folder is a plain file, so the engine has nowhere to write.
    TProjectBackup backup(p.Path, notAFolder + QStringLiteral("/x.fbk"), Password);
    backup.Start();
    // Here the backup fails before any snapshot, so the wait returns false and does not time out.
    QVERIFY(!backup.WaitForSnapshot(60000));
    backup.Wait();
    QVERIFY(backup.Result());
    // Only the blocking file and the project are left; no partial backup.
    QCOMPARE(FilesIn(p.Dir.path()), (QStringList{"plain", "project.fdb"}));
    // The project is as it was and still saves.
    QCOMPARE(dm->ImportResults({TNZRow(47000, 1)}, {}).TNZAdded, 1);
    dm->SaveChanges();
}

void TestRestorePoints::cancelledBackupLeavesNothing()
{
    TProject p;
    auto dm = ProjectWithRows(p, 2000, 0);
    QVERIFY(dm);
    const QString fbk = p.FilePath("old.fbk");
    QFile before(fbk);
    QVERIFY(before.open(QIODevice::WriteOnly));
    // A file already has the target's name; cancelling must neither replace nor remove it.
    before.write("an older backup of that name");
    before.close();
    TProjectBackup backup(p.Path, fbk, Password);
    backup.Start();
    QVERIFY(backup.WaitForSnapshot(60000));
    backup.Cancel();
    backup.Wait();
    QVERIFY(backup.Result());
    // The fault enum is compared as ints.
    QCOMPARE(int(backup.Result()->Fault), int(TProjectFault::Cancelled));
    // The file of that name is as it was, and nothing else is left.
    QCOMPARE(FilesIn(p.Dir.path()), (QStringList{"old.fbk", "project.fdb"}));
    QVERIFY(before.open(QIODevice::ReadOnly));
    QCOMPARE(before.readAll(), QByteArray("an older backup of that name"));
}

void TestRestorePoints::newestPointsAreKept()
{
    TProject p;
    auto dm = ProjectWithRows(p, 5, 0);
    QVERIFY(dm);
    const QString folder = RestorePointFolder(p.FilePath("points"), p.Path);
    // What a killed program left: removed once old, kept while it may still
    // be in the making.
    QVERIFY(QDir().mkpath(folder));
    // Leftover hidden work files: .old.fbk is dated two hours back and .new.fbk is current. Making
    // points removes only the old one.
    for (const char* name : {".old.fbk", ".new.fbk"}) {
        QFile f(folder + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (name == QByteArray(".old.fbk"))
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-7200),
                                  QFileDevice::FileModificationTime));
    }
    for (int n = 1; n <= 3; ++n) {
        TRestorePointMaker maker(p.Path, folder, Password, QStringLiteral("№%1").arg(n), 2);
        // Run works in the calling thread; an empty result means success. With a cap of 2, three
        // runs leave the last two points.
        QVERIFY(!maker.Run());
        QThread::msleep(5); // points of one millisecond would share a name
    }
    // A point that never got its description is no point.
    QFile unfinished(folder + QStringLiteral("/20000101-000000-000.fbk.gz"));
    // An empty point file without its description file; ListRestorePoints must skip it.
    QVERIFY(unfinished.open(QIODevice::WriteOnly));
    unfinished.close();

    const std::vector<TRestorePoint> points = ListRestorePoints(folder);
    QCOMPARE(points.size(), size_t(2));
    // Points come newest first.
    QCOMPARE(points[0].Reason, QStringLiteral("№3"));
    QCOMPARE(points[1].Reason, QStringLiteral("№2"));
    QVERIFY(points[0].When >= points[1].When);
    QVERIFY(!QFile::exists(folder + QStringLiteral("/.old.fbk")));
    QVERIFY(QFile::exists(folder + QStringLiteral("/.new.fbk")));
    // Two projects of one name keep apart.
    QVERIFY(RestorePointFolder(p.FilePath("points"), p.FilePath("sub/project.fdb")) != folder);
}

void TestRestorePoints::damagedPointRestoresNothing()
{
    TProject p;
    auto dm = ProjectWithRows(p, 300, 0);
    QVERIFY(dm);
    const QString folder = RestorePointFolder(p.FilePath("points"), p.Path);
    TRestorePointMaker maker(p.Path, folder, Password, QStringLiteral("x"), 10);
    QVERIFY(!maker.Run());
    dm->CloseDatabase();
    const QString point = ListRestorePoints(folder).at(0).File;
    QFile file(point);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Cutting the point file to half its size makes it unreadable as a backup.
    QVERIFY(file.resize(file.size() / 2));
    file.close();

    // The restore targets the project file itself. Its digest before and after shows that a failed
    // restore leaves the project byte for byte as it was.
    const QByteArray before = Digest(p.Path);
    TRestorePointRestore restore(point, p.Path, Password);
    const std::optional<TProjectError> failed = restore.Run();
    QVERIFY(failed);
    QCOMPARE(Digest(p.Path), before);
    // Nothing else is left behind, not even a partial restored file.
    QCOMPARE(FilesIn(p.Dir.path()), QStringList{"project.fdb"});
}

void TestRestorePoints::keyTriggersOfAnotherCompilation_data()
{
    QTest::addColumn<int>("patch"); // where in the compiled trigger, from its start
    QTest::addColumn<char>("value");
    // The compiled key trigger of the stress table: version, begin, label 0,
    // begin, begin, if, missing, field 1 <key>, assignment, gen_id <gen>,
    // literal long 0 <1>, ...
    QTest::newRow("an older engine's version of the code") << 0 << char(blr_version4);
    QTest::newRow("other code under our text (step 2)")
        << 11 + 19 + 2 + 1 + 20 + 3 << char(2); // the generator step 1 becomes 2
}

void TestRestorePoints::keyTriggersOfAnotherCompilation()
{
    QFETCH(int, patch);
    QFETCH(char, value);
    TProject p;
    {
        // dm is destroyed at the closing brace, so no module holds the project while it is backed
        // up and restored.
        auto dm = ProjectWithRows(p, 3, 0);
        QVERIFY(dm);
    }
    // A backup whose key trigger code differs from what our engine compiles,
    // restored by gbak as it is: a file restored elsewhere.
    const QString fbk = p.FilePath("old.fbk");
    TProjectBackup backup(p.Path, fbk, Password);
    QVERIFY(!backup.Run());
    QFile file(fbk);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    QByteArray code;
    // The opening of the key trigger up to its field name. 19 is the name's length byte and
    // matches the 19 characters appended next.
    for (int b : std::initializer_list<int>{blr_version5, blr_begin, blr_label, 0, blr_begin,
                                            blr_begin, blr_if, blr_missing, blr_field, 1, 19})
        code.append(char(b));
    code.append("TNZ_RESULT_TABLE_PK");
    const qsizetype at = bytes.indexOf(code);
    QVERIFY(at > 0);
    // The pattern must be found exactly once, so the patch changes only this trigger.
    QVERIFY(bytes.indexOf(code, at + 1) < 0);
    bytes[at + patch] = value;
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const QString old = p.FilePath("old.fdb");
    EnsureFirebirdLockDirectory();
    // gbak -c creates a new database from the patched backup. Exit code 0 shows gbak took the
    // changed code as it was.
    QCOMPARE(QProcess::execute("gbak", {"-c", "-user", "SYSDBA", fbk, old}), 0);

    // Refused, with the reason that offers the rebuild; refusing changes no
    // code, so the next open says the same.
    for (int attempt = 0; attempt < 2; ++attempt) {
        TMainDataModule dm;
        dm.DatabasePassword = Password;
        TProjectError error;
        // The module refuses with OldKeyTriggerCode and stays closed. The second pass shows that
        // refusing left the file unchanged.
        QVERIFY(!dm.OpenDatabase(old, &error));
        QCOMPARE(int(error.Fault), int(TProjectFault::OldKeyTriggerCode));
        QVERIFY(!dm.IsDatabaseOpen());
    }
    // An empty result from RebuildKeyTriggers means success. Afterwards the file opens with its 3
    // rows.
    QVERIFY(!RebuildKeyTriggers(old, Password));
    TMainDataModule dm;
    dm.DatabasePassword = Password;
    QVERIFY(dm.OpenDatabase(old));
    QCOMPARE(dm.Stress().Count(), 3);
    dm.CloseDatabase();
    // The rebuilt trigger is ours: a row without a key gets the next one.
    TFbConnection c;
    c.Attach(old, "SYSDBA", Password, "WIN1251");
    // No key is given, so the trigger must fill it. With 3 rows keyed 1 to 3 and a generator step
    // of 1 again, the new key is 4.
    c.ExecuteImmediate("INSERT INTO TNZ_RESULT_TABLE (MSR_NUMBER) VALUES (99)");
    TFbStatement q(c, "SELECT TNZ_RESULT_TABLE_PK FROM TNZ_RESULT_TABLE WHERE MSR_NUMBER = 99");
    q.Execute();
    QCOMPARE(q.Int64(0), 4);
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestRestorePoints)
#include "tst_restorepoints.moc"
