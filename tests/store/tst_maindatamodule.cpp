// The data module over real project files: creation and schema, the identity
// check on opening, pending changes and their undo, saving with its error
// rules, the order of the rows, durability of a save, and exact round trips
// of stored values.

#include "FbConnection.h"
#include "FbStatement.h"
#include "ResultModels.h"
#include "StoreTestSupport.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QUndoStack>

#include <algorithm>
#include <bit>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <limits>
#include <unistd.h>

using namespace storetest;
using DM = TMainDataModule;

namespace {

// Gives the code-page bytes of a text, for values compared as stored bytes.
QByteArray Win1251(const QString& text)
{
    QStringEncoder encoder("windows-1251");
    return encoder.encode(text);
}

// Lines of isql's list output, blanks collapsed: "NAME value".
QStringList ListLines(const QString& output)
{
    QStringList lines;
    for (QString line : output.split('\n')) {
        // simplified() trims the line and turns each run of blanks into one, so padded columns
        // such as "PAGE_SIZE      4096" become "PAGE_SIZE 4096"; blank lines are dropped.
        line = line.simplified();
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

// The keys of the shown rows, in their order.
template <typename Row> std::vector<int32_t> Keys(const TResultTable<Row>& table)
{
    std::vector<int32_t> keys;
    for (const Row& row : table.Rows())
        keys.push_back(row.Key);
    return keys;
}

// The measurement numbers in shown order; the order tests compare these.
template <typename Row> std::vector<int32_t> Numbers(const TResultTable<Row>& table)
{
    std::vector<int32_t> numbers;
    for (const Row& row : table.Rows())
        numbers.push_back(row.Number);
    return numbers;
}

// Declared here because the tests above its definition use it; the definition sits in a later part
// of the same anonymous namespace.
QStringList RowDump(const TMainDataModule& dm);

// Imports readings of stress results only.
void Import(TMainDataModule& dm, std::vector<TTNZResult> rows)
{
    // Vibration rows are always empty here, and the added counts are not returned.
    dm.ImportResults(rows, {});
}

// Child modes of this program, run by the tests in a separate process.
int SaveAndDie(const QString& path)
{
    TMainDataModule dm;
    dm.DatabasePassword = "masterkey";
    if (!dm.OpenDatabase(path))
        return 2;
    Import(dm, {TNZRow(DateTime(2024, 5, 1, 10, 0, 0), 77)});
    // Only the row with number 77 is committed before the kill.
    dm.SaveChanges();
    Import(dm, {TNZRow(DateTime(2024, 5, 1, 10, 0, 1), 78)}); // never saved
    ::raise(SIGKILL);
    // Reached only if the signal fails to end the process; the parent then sees a normal exit
    // instead of a crash.
    return 3;
}

int HoldOpen(const QString& path)
{
    TMainDataModule dm;
    dm.DatabasePassword = "masterkey";
    if (!dm.OpenDatabase(path))
        return 2;
    // std::endl flushes, so the parent's waitForReadyRead returns only once this module has the
    // file open.
    std::cout << "ready" << std::endl;
    std::string line;
    std::getline(std::cin, line); // until the parent closes our input
    return 0;
}

} // namespace

class TestMainDataModule : public QObject
{
    Q_OBJECT

private slots:
    void newProjectHoldsTheSchema();
    void createRefusesWhatItCannotMake_data();
    void createRefusesWhatItCannotMake();
    void quotesInPathAndPassword();
    void openRefusesWhatIsNotAProject_data();
    void openRefusesWhatIsNotAProject();
    void descriptionEditIsAPendingChange();
    void discardedRowsDoNotGiveBackTheirKeys();
    void deleteAllThenDiscardBringsRowsBack();
    void deletedChangedRowComesBackAsRead();
    void failedSaveLeavesEverythingPending_data();
    void failedSaveLeavesEverythingPending();
    void rowsAreShownInOrderOfDateThenNumber();
    void saveSurvivesAKill();
    void unsavedChangesGoWithTheModule();
    void storedValuesComeBackBitForBit();
    void effortUnitRefreshesTheStressRows();
    void memoryAfterSavesIsWhatTheFileHolds();
    void keyBlocksNeverReuseAKey();
    void openShowsRowsInOrder();
    void orderAndUndoThroughChanges_data();
    void orderAndUndoThroughChanges();
    void backgroundOpenGivesTheSameRows();
    void backgroundOpenCanBeAbandoned_data();
    void backgroundOpenCanBeAbandoned();
};

void TestMainDataModule::newProjectHoldsTheSchema()
{
    TProject p;
    {
        // The module lives in this scope only, so it is destroyed and the file is free before isql
        // reads it.
        auto dm = p.CreateAndOpen();
        QVERIFY(dm);
        QVERIFY(dm->IsDatabaseOpen());
        QVERIFY(!dm->IsModified());
        QVERIFY(dm->DescriptionText().isEmpty());
        QVERIFY(dm->IsAllEmpty());
        QCOMPARE(dm->UndoStack()->count(), 0);

        // A Cyrillic vibration mode, to see it stored as it was given.
        QCOMPARE(dm->ImportResults({}, {OSCIRow(DateTime(2024, 1, 2, 3, 4, 5), 1)}).OSCIAdded, 1);
        // The vibration row must be saved to be seen in the file below.
        dm->SaveChanges();
        dm->CloseDatabase();
        QVERIFY(!dm->IsDatabaseOpen());
    }

    // List mode prints each column as NAME value; ListLines turns the output into those lines.
    const QString out = RunIsql(p.Path, R"(SET LIST ON;
SELECT MON$PAGE_SIZE AS PAGE_SIZE, MON$SQL_DIALECT AS DIALECT FROM MON$DATABASE;
SELECT TRIM(RDB$CHARACTER_SET_NAME) AS CHARSET FROM RDB$DATABASE;
SELECT TRIM(RF.RDB$RELATION_NAME) || '.' || TRIM(RF.RDB$FIELD_NAME) || ':' || F.RDB$FIELD_TYPE
  || ':' || COALESCE(F.RDB$CHARACTER_LENGTH, 0) || ':' || COALESCE(F.RDB$FIELD_SUB_TYPE, 0)
  || ':' || COALESCE(F.RDB$SEGMENT_LENGTH, 0) || ':' || COALESCE(RF.RDB$NULL_FLAG, 0) AS COL
  FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE
  JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME
  WHERE R.RDB$SYSTEM_FLAG = 0 ORDER BY RF.RDB$RELATION_NAME, RF.RDB$FIELD_POSITION;
SELECT TRIM(RC.RDB$RELATION_NAME) || '.' || TRIM(S.RDB$FIELD_NAME) AS PK
  FROM RDB$RELATION_CONSTRAINTS RC JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = RC.RDB$INDEX_NAME
  WHERE RC.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' ORDER BY 1;
SELECT TRIM(RDB$GENERATOR_NAME) AS GEN FROM RDB$GENERATORS WHERE RDB$SYSTEM_FLAG = 0 ORDER BY 1;
SELECT TRIM(RDB$TRIGGER_NAME) || ':' || TRIM(RDB$RELATION_NAME) || ':' || RDB$TRIGGER_TYPE || ':'
  || RDB$TRIGGER_SEQUENCE || ':' || COALESCE(RDB$TRIGGER_INACTIVE, 0) AS TRG
  FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG = 0 ORDER BY 1;
SELECT DESC_TABLE_PK || ':[' || DEVICE_NAME || ']:' || DEVICE_DATA_VERSION || ':'
  || IIF(PROJ_DESC IS NULL, 'null', 'set') AS DESCROW FROM DESC_TABLE;
SELECT GEN_ID(DESC_TABLE_GEN, 0) || ':' || GEN_ID(TNZ_RESULT_TABLE_GEN, 0) || ':'
  || GEN_ID(OSCI_RESULT_TABLE_GEN, 0) AS GENS FROM RDB$DATABASE;
SELECT (SELECT COUNT(*) FROM TNZ_RESULT_TABLE) AS TNZROWS FROM RDB$DATABASE;
SELECT '[' || TRIM(MSR_MODE) || ']' AS MODE FROM OSCI_RESULT_TABLE;
)");
    const QStringList lines = ListLines(out);
    // COL lines read table.column:field type code:character length:subtype:segment length:not-null
    // flag, as the SELECT builds them.
    const QStringList expected = {
        "PAGE_SIZE 4096",
        "DIALECT 3",
        "CHARSET WIN1251",
        "COL DESC_TABLE.DESC_TABLE_PK:8:0:0:0:1",
        "COL DESC_TABLE.DEVICE_NAME:14:32:0:0:0",
        "COL DESC_TABLE.DEVICE_DATA_VERSION:8:0:0:0:0",
        "COL DESC_TABLE.PROJ_DESC:261:0:0:256:0",
        "COL OSCI_RESULT_TABLE.OSCI_RESULT_TABLE_PK:8:0:0:0:1",
        "COL OSCI_RESULT_TABLE.MSR_DATE:35:0:0:0:0",
        "COL OSCI_RESULT_TABLE.MSR_TIME:35:0:0:0:0",
        "COL OSCI_RESULT_TABLE.MSR_NUMBER:8:0:0:0:0",
        "COL OSCI_RESULT_TABLE.MSR_MODE:14:64:0:0:0",
        "COL OSCI_RESULT_TABLE.FREQUENCY:10:0:0:0:0",
        "COL OSCI_RESULT_TABLE.NOISE:8:0:0:0:0",
        "COL OSCI_RESULT_TABLE.MSR_PARAM:14:64:0:0:0",
        "COL OSCI_RESULT_TABLE.COMMENT:261:0:0:256:0",
        "COL TNZ_RESULT_TABLE.TNZ_RESULT_TABLE_PK:8:0:0:0:1",
        "COL TNZ_RESULT_TABLE.MSR_DATE:35:0:0:0:0",
        "COL TNZ_RESULT_TABLE.MSR_TIME:35:0:0:0:0",
        "COL TNZ_RESULT_TABLE.MSR_NUMBER:8:0:0:0:0",
        "COL TNZ_RESULT_TABLE.REINF_LENGTH:8:0:0:0:0",
        "COL TNZ_RESULT_TABLE.REINF_DIAMETER:8:0:0:0:0",
        "COL TNZ_RESULT_TABLE.PROJ_EFFORT:8:0:0:0:0",
        "COL TNZ_RESULT_TABLE.MSR_EFFORT:8:0:0:0:0",
        "COL TNZ_RESULT_TABLE.EFFORT_ERROR:10:0:0:0:0",
        "COL TNZ_RESULT_TABLE.DELTA_LENGTH:10:0:0:0:0",
        "COL TNZ_RESULT_TABLE.FREQUENCY:10:0:0:0:0",
        "COL TNZ_RESULT_TABLE.NOISE:8:0:0:0:0",
        "COL TNZ_RESULT_TABLE.COMMENT:261:0:0:256:0",
        "PK DESC_TABLE.DESC_TABLE_PK",
        "PK OSCI_RESULT_TABLE.OSCI_RESULT_TABLE_PK",
        "PK TNZ_RESULT_TABLE.TNZ_RESULT_TABLE_PK",
        "GEN DESC_TABLE_GEN",
        "GEN OSCI_RESULT_TABLE_GEN",
        "GEN TNZ_RESULT_TABLE_GEN",
        // type 1: before insert
        "TRG CREATE_DESC_RECORD:DESC_TABLE:1:0:0",
        "TRG CREATE_OSCI_RESULT_RECORD:OSCI_RESULT_TABLE:1:0:0",
        "TRG CREATE_TNZ_RESULT_RECORD:TNZ_RESULT_TABLE:1:0:0",
        "DESCROW 1:[TNZ-OSCI-2.4 ]:65537:null",
        "GENS 1:0:1",
        "TNZROWS 0",
        "MODE [Виброметр]",
    };
    // Compared as a whole list, so every column, its order and nothing extra are checked.
    QCOMPARE(lines, expected);
}

void TestMainDataModule::createRefusesWhatItCannotMake_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("existing");
    QTest::newRow("file exists") << "project.fdb" << true;
    // The directory does not exist, so the file cannot be made.
    QTest::newRow("no such directory") << "missing/project.fdb" << false;
}

void TestMainDataModule::createRefusesWhatItCannotMake()
{
    QFETCH(QString, fileName);
    QFETCH(bool, existing);
    TProject p;
    const QString path = p.FilePath(fileName);
    // Written first, so the test can prove that a refused create left it untouched.
    const QByteArray content("not a project, and it must stay as it is");
    if (existing) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    TMainDataModule dm;
    // Both cases must refuse without opening anything.
    QVERIFY(!dm.CreateDatabase(path));
    QVERIFY(!dm.IsDatabaseOpen());
    if (existing) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
    }
    // Nothing was left connected: a good file can be made and opened.
    QVERIFY(dm.CreateDatabase(p.FilePath("good.fdb")));
    QVERIFY(dm.OpenDatabase(p.FilePath("good.fdb")));
}

void TestMainDataModule::quotesInPathAndPassword()
{
    TProject p;
    // A directory with Cyrillic letters and a single quote in its name.
    QVERIFY(QDir(p.Dir.path()).mkpath("Проекты/it's"));
    // The file name holds single quotes too, so path text placed in quoted statement text must
    // still come out as this exact path.
    const QString path = p.FilePath("Проекты/it's/мост 'А'.fdb");
    TMainDataModule dm;
    // A password with a single quote, used both for the create and for every later attach.
    dm.DatabasePassword = "pa'ss";
    QVERIFY(dm.CreateDatabase(path));
    QVERIFY(QFile::exists(path));
    QVERIFY(dm.OpenDatabase(path));
    // The password is kept for the background reading too.
    dm.CloseDatabase();
    QVERIFY(dm.BeginOpenDatabase(path));
    // Watches for the end of the background load started on the line above.
    QSignalSpy finished(&dm, &TMainDataModule::LoadingFinished);
    // Waits up to 60 s in the event loop for the background load to finish.
    QVERIFY(finished.wait(60000));
    QVERIFY(dm.IsDatabaseOpen());
}

void TestMainDataModule::openRefusesWhatIsNotAProject_data()
{
    QTest::addColumn<QString>("kind");
    // Fifteen ways a path may fail to be a usable project; each must be refused the same way.
    for (const char* kind :
         {"random bytes", "empty file", "other schema", "DESC_TABLE of other columns",
          "name in other letter case", "name with a leading blank", "null name", "version 65538",
          "null version", "empty DESC_TABLE", "no result tables", "missing file", "directory",
          "read-only file", "held by another process"})
        QTest::newRow(kind) << QString(kind);
}

void TestMainDataModule::openRefusesWhatIsNotAProject()
{
    QFETCH(QString, kind);
    TProject p;
    const QString path = p.FilePath("bad.fdb");

    // A project changed by one statement through a connection of its own.
    auto projectWith = [&](const QString& sql) {
        // A good project is made first; the module then goes out of scope, and one statement
        // through a raw connection breaks one part of it.
        TMainDataModule maker;
        QVERIFY(maker.CreateDatabase(path));
        TFbConnection c;
        c.Attach(path, "SYSDBA", "x", "WIN1251");
        // The statement goes to the connection as UTF-8 bytes.
        c.ExecuteImmediate(sql.toUtf8());
        c.Detach();
    };
    QProcess holder;
    if (kind == "random bytes") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 64 KiB of random bytes from a fixed seed, so each run writes the same file.
        QByteArray bytes(65536, '\0');
        QRandomGenerator gen(42);
        for (char& b : bytes)
            b = char(gen.bounded(256));
        f.write(bytes);
    } else if (kind == "empty file") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (kind == "other schema") {
        TFbConnection c;
        // A valid database file with an unrelated table and none of the project's tables.
        c.CreateDatabase("CREATE DATABASE '" + path.toUtf8() + "' DEFAULT CHARACTER SET WIN1251");
        c.ExecuteImmediate("CREATE TABLE FOO (ID INTEGER)");
        c.Detach();
    } else if (kind == "DESC_TABLE of other columns") {
        TFbConnection c;
        c.CreateDatabase("CREATE DATABASE '" + path.toUtf8() + "'");
        c.ExecuteImmediate("CREATE TABLE DESC_TABLE (DEVICE_NAME CHAR(32), V INTEGER)");
        // Commits the new table's definition so the same connection can insert into it.
        c.CommitRetaining();
        c.ExecuteImmediate("INSERT INTO DESC_TABLE VALUES ('TNZ-OSCI-2.4', 65537)");
        c.Detach();
    } else if (kind == "name in other letter case") {
        // Each of these cases changes exactly one part of an otherwise good project.
        projectWith("UPDATE DESC_TABLE SET DEVICE_NAME = 'tnz-osci-2.4'");
    } else if (kind == "name with a leading blank") {
        projectWith("UPDATE DESC_TABLE SET DEVICE_NAME = ' TNZ-OSCI-2.4'");
    } else if (kind == "null name") {
        projectWith("UPDATE DESC_TABLE SET DEVICE_NAME = NULL");
    } else if (kind == "version 65538") {
        projectWith("UPDATE DESC_TABLE SET DEVICE_DATA_VERSION = 65538");
    } else if (kind == "null version") {
        projectWith("UPDATE DESC_TABLE SET DEVICE_DATA_VERSION = NULL");
    } else if (kind == "empty DESC_TABLE") {
        projectWith("DELETE FROM DESC_TABLE");
    } else if (kind == "no result tables") {
        projectWith("DROP TABLE OSCI_RESULT_TABLE");
    } else if (kind == "missing file") {
        // nothing to make
    } else if (kind == "directory") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == "read-only file") {
        // File permissions do not bind root, so a read-only file would still open and the case
        // cannot be made.
        if (::geteuid() == 0)
            QSKIP("file permissions do not bind root");
        TMainDataModule maker;
        QVERIFY(maker.CreateDatabase(path));
        // Owner read only: the file can be read but not written.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    } else if (kind == "held by another process") {
        TMainDataModule maker;
        QVERIFY(maker.CreateDatabase(path));
        // Runs this same program in HoldOpen mode, so another process keeps the project open.
        holder.start(QCoreApplication::applicationFilePath(), {"--hold", path});
        QVERIFY(holder.waitForReadyRead(30000));
        // Only after "ready" does the child hold the file open.
        QCOMPARE(holder.readLine().trimmed(), QByteArray("ready"));
    }

    TMainDataModule dm;
    dm.DatabasePassword = "masterkey";
    // Each case must end closed and empty, with nothing pending.
    QVERIFY(!dm.OpenDatabase(path));
    QVERIFY(!dm.IsDatabaseOpen());
    QVERIFY(dm.IsAllEmpty());
    QVERIFY(dm.DescriptionText().isEmpty());
    QVERIFY(!dm.IsModified());
    // Nothing can be changed in a project that is not open.
    dm.SetDescription("x");
    QCOMPARE(dm.UndoStack()->count(), 0);

    // Only the held case started the child; closing its input ends its getline, so it exits with
    // 0.
    if (holder.state() != QProcess::NotRunning) {
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(30000));
        QCOMPARE(holder.exitCode(), 0);
    }
    // Everything was closed: the same module opens a good project.
    QVERIFY(dm.CreateDatabase(p.Path));
    QVERIFY(dm.OpenDatabase(p.Path));
}

void TestMainDataModule::descriptionEditIsAPendingChange()
{
    TProject p;
    const QString text = "Мост через реку, пролёт №2";
    {
        auto dm = p.CreateAndOpen();
        QVERIFY(dm);
        QSignalSpy modified(dm.get(), &TMainDataModule::ModifiedChanged);
        dm->SetDescription(text);
        QVERIFY(dm->IsModified());
        // The first change makes the module modified and emits one ModifiedChanged.
        QCOMPARE(modified.count(), 1);
        QCOMPARE(dm->DescriptionText(), text);
        dm->SaveChanges();
        QVERIFY(!dm->IsModified());
        // The save returns the module to unmodified, which emits the second ModifiedChanged.
        QCOMPARE(modified.count(), 2);
        QCOMPARE(dm->DescriptionText(), text);
        // The same text again is no change.
        dm->SetDescription(text);
        QVERIFY(!dm->IsModified());
    }
    // A new module, so the text comes from the file, not from memory.
    auto dm = p.Open();
    QVERIFY(dm);
    QVERIFY(!dm->IsModified());
    QCOMPARE(dm->DescriptionText(), text);

    // An emptied description is NULL in the file, as a new project's.
    dm->SetDescription(QString());
    dm->SaveChanges();
    dm->CloseDatabase();
    // The emptied description must be stored as NULL, not as an empty text.
    QCOMPARE(ListLines(RunIsql(p.Path, "SET LIST ON;\nSELECT IIF(PROJ_DESC IS NULL, 'null', "
                                       "'set') AS D FROM DESC_TABLE;\n")),
             QStringList{"D null"});
}

void TestMainDataModule::discardedRowsDoNotGiveBackTheirKeys()
{
    TProject p;
    {
        auto dm = p.CreateAndOpen();
        QVERIFY(dm);
        Import(*dm, {TNZRow(DateTime(2024, 1, 1), 1), TNZRow(DateTime(2024, 1, 2), 2),
                     TNZRow(DateTime(2024, 1, 3), 3)});
        // The three pending rows took keys 1 to 3 from the generator.
        QCOMPARE(Keys(dm->Stress()), (std::vector<int32_t>{1, 2, 3}));
        QCOMPARE(dm->Stress().At(2).Pending, uint8_t(rpAdded));
        dm->DiscardChanges();
        QVERIFY(dm->IsTNZEmpty());
        QVERIFY(!dm->IsModified());
        Import(*dm, {TNZRow(DateTime(2024, 1, 1), 1), TNZRow(DateTime(2024, 1, 2), 2)});
        // The discarded keys are not given out again: the new rows get 4 and 5.
        QCOMPARE(Keys(dm->Stress()), (std::vector<int32_t>{4, 5}));
        dm->SaveChanges();
    }
    auto dm = p.Open();
    QVERIFY(dm);
    QCOMPARE(Keys(dm->Stress()), (std::vector<int32_t>{4, 5}));
    dm->ImportResults({TNZRow(DateTime(2024, 2, 1), 9)}, {OSCIRow(DateTime(2024, 1, 1), 1)});
    // The new row is third since its date is the latest; vibration keys come from their own
    // generator and start at 1.
    QCOMPARE(dm->Stress().At(2).Key, 6);
    QCOMPARE(dm->Vibration().At(0).Key, 1);
}

void TestMainDataModule::deleteAllThenDiscardBringsRowsBack()
{
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    dm->ImportResults({TNZRow(DateTime(2024, 1, 1), 1), TNZRow(DateTime(2024, 1, 2), 2),
                       TNZRow(DateTime(2024, 1, 3), 3)},
                      {OSCIRow(DateTime(2024, 1, 1), 1)});
    // Comments are saved too, so the discard must bring them back with the rows.
    for (int row = 0; row < 3; ++row)
        dm->SetComment(TResultKind::TNZ, row, QString("заметка %1").arg(row + 1));
    dm->SaveChanges();

    dm->DeleteAllTNZRecords();
    QVERIFY(dm->IsTNZEmpty());
    QVERIFY(dm->IsModified());
    QVERIFY(dm->HasPendingDeletions());
    QCOMPARE(dm->RowCount(TResultKind::OSCI), 1);
    // Deleting all stress rows leaves the vibration rows alone, with no deletion pending there.
    QVERIFY(dm->Vibration().DeletedKeys().empty());

    dm->DiscardChanges();
    QVERIFY(!dm->IsModified());
    QVERIFY(!dm->HasPendingDeletions());
    // Discarding returns all three saved rows in order, with their saved comments and no pending
    // state.
    QCOMPARE(Numbers(dm->Stress()), (std::vector<int32_t>{1, 2, 3}));
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(dm->CommentText(TResultKind::TNZ, row), QString("заметка %1").arg(row + 1));
        QCOMPARE(dm->Stress().At(row).Pending, uint8_t(rpNone));
    }

    // Deleting all and saving empties the table in the file.
    dm->DeleteAllTNZRecords();
    dm->SaveChanges();
    dm->CloseDatabase();
    QVERIFY(dm->OpenDatabase(p.Path));
    // After saving, reopening finds no stress rows, while the vibration row remains.
    QVERIFY(dm->IsTNZEmpty());
    QCOMPARE(dm->RowCount(TResultKind::OSCI), 1);
}

void TestMainDataModule::deletedChangedRowComesBackAsRead()
{
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    Import(*dm, {TNZRow(DateTime(2024, 1, 1), 1)});
    dm->SetComment(TResultKind::TNZ, 0, "as read");
    dm->SaveChanges();

    dm->SetComment(TResultKind::TNZ, 0, "changed");
    // The comment change is pending on a saved row when that row is deleted.
    QCOMPARE(dm->Stress().At(0).Pending, uint8_t(rpCommentChanged));
    dm->DeleteRows(TResultKind::TNZ, {0});
    QVERIFY(dm->IsTNZEmpty());
    // A deleted row no longer counts for the duplicate check.
    QVERIFY(!dm->ResultExists(TResultKind::TNZ, 1, DateTime(2024, 1, 1)));
    dm->DiscardChanges();
    QCOMPARE(dm->RowCount(TResultKind::TNZ), 1);
    // Discarding brings back the comment as last saved, not the pending "changed".
    QCOMPARE(dm->CommentText(TResultKind::TNZ, 0), QString("as read"));
    QCOMPARE(dm->Stress().At(0).Pending, uint8_t(rpNone));
    QVERIFY(!dm->HasPendingDeletions());
    QVERIFY(dm->ResultExists(TResultKind::TNZ, 1, DateTime(2024, 1, 1)));
}

void TestMainDataModule::failedSaveLeavesEverythingPending_data()
{
    QTest::addColumn<bool>("lockedByOther");
    QTest::newRow("key taken by another connection") << false;
    QTest::newRow("row locked by another connection") << true;
}

// A save that fails half-way writes nothing: the file stays as it was, every
// change stays shown and pending, and the same save works once the cause is
// gone.
void TestMainDataModule::failedSaveLeavesEverythingPending()
{
    QFETCH(bool, lockedByOther);
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    Import(*dm, {TNZRow(DateTime(2024, 1, 1), 1), TNZRow(DateTime(2024, 1, 2), 2),
                 TNZRow(DateTime(2024, 1, 3), 3)});
    dm->SaveChanges();

    // Pending: the description, comments of all three stress rows, one new
    // vibration row (key 1), the deletion of the third stress row.
    dm->SetDescription("описание");
    for (int row = 0; row < 3; ++row)
        dm->SetComment(TResultKind::TNZ, row, QString("comment %1").arg(row));
    dm->ImportResults({}, {OSCIRow(DateTime(2024, 1, 1), 1)});
    dm->DeleteRows(TResultKind::TNZ, {2});
    // Six steps: the description, three comments, one reading and one deletion.
    const int steps = dm->UndoStack()->count();
    QCOMPARE(steps, 6);

    TFbConnection other;
    other.Attach(p.Path, "SYSDBA", "x", "WIN1251");
    if (lockedByOther) {
        // Left uncommitted, this update holds a lock on the row with key 2, whose comment the
        // module's save must write.
        other.ExecuteImmediate(
            "UPDATE TNZ_RESULT_TABLE SET NOISE = 99 WHERE TNZ_RESULT_TABLE_PK = 2");
    } else {
        // Committed by the other connection, this row takes vibration key 1, which the module's
        // pending vibration row also has.
        other.ExecuteImmediate("INSERT INTO OSCI_RESULT_TABLE (OSCI_RESULT_TABLE_PK, "
                               "MSR_NUMBER) VALUES (1, 999)");
        other.Commit();
    }
    QSignalSpy modified(dm.get(), &TMainDataModule::ModifiedChanged);
    // The save throws TFbError, and nothing of the module's state may change: no ModifiedChanged,
    // the same steps, every change still pending.
    QVERIFY_THROWS_EXCEPTION(TFbError, dm->SaveChanges());
    QVERIFY(dm->IsModified());
    QCOMPARE(modified.count(), 0);
    QCOMPARE(dm->UndoStack()->count(), steps);
    QVERIFY(!dm->UndoStack()->isClean());
    QCOMPARE(dm->DescriptionText(), QString("описание"));
    QCOMPARE(dm->Stress().At(0).Pending, uint8_t(rpCommentChanged));
    QCOMPARE(dm->Stress().At(1).Pending, uint8_t(rpCommentChanged));
    QCOMPARE(dm->Stress().DeletedKeys(), std::vector<int32_t>{3});
    QCOMPARE(dm->Vibration().At(0).Pending, uint8_t(rpAdded));

    // Nothing of it reached the file.
    if (lockedByOther)
        other.Rollback();
    else
        other.Commit();
    {
        // Counts commented stress rows, all stress rows and set descriptions; expected 0, 3 and 0,
        // since neither the comments, the deletion nor the description was written.
        TFbStatement look(other, "SELECT (SELECT COUNT(*) FROM TNZ_RESULT_TABLE WHERE COMMENT IS "
                                 "NOT NULL), (SELECT COUNT(*) FROM TNZ_RESULT_TABLE), (SELECT "
                                 "COUNT(*) FROM DESC_TABLE WHERE PROJ_DESC IS NOT NULL) FROM "
                                 "RDB$DATABASE");
        look.Open();
        QVERIFY(look.Fetch());
        QCOMPARE(look.Int64(0), 0);
        QCOMPARE(look.Int64(1), 3);
        QCOMPARE(look.Int64(2), 0);
        look.CloseCursor();
    }
    if (!lockedByOther) {
        // Removes the foreign vibration row, so key 1 is free for the retried save.
        other.ExecuteImmediate("DELETE FROM OSCI_RESULT_TABLE");
        other.Commit();
    }
    other.Detach();

    // Undo still works on the steps a failed save left.
    dm->UndoStack()->undo();
    // Undoing the last step, the deletion, shows three rows again; redo then deletes row 3 once
    // more.
    QCOMPARE(dm->RowCount(TResultKind::TNZ), 3);
    dm->UndoStack()->redo();
    dm->SaveChanges();
    QVERIFY(!dm->IsModified());
    QCOMPARE(dm->UndoStack()->count(), 0);
    dm->CloseDatabase();

    QVERIFY(dm->OpenDatabase(p.Path));
    QCOMPARE(dm->DescriptionText(), QString("описание"));
    QCOMPARE(Keys(dm->Stress()), (std::vector<int32_t>{1, 2}));
    for (int row = 0; row < 2; ++row) {
        QCOMPARE(dm->CommentText(TResultKind::TNZ, row), QString("comment %1").arg(row));
        // Noise is still the value the rows were read with; the update to 99 never reached the
        // file.
        QCOMPARE(dm->Stress().At(row).Noise, 7);
    }
    QCOMPARE(Keys(dm->Vibration()), std::vector<int32_t>{1});
    QCOMPARE(dm->Vibration().At(0).Number, 1);
}

void TestMainDataModule::rowsAreShownInOrderOfDateThenNumber()
{
    TProject p;
    // d1 and d2 share a day and differ by an hour; d3 is on the next day.
    const double d1 = DateTime(2024, 3, 1, 8), d2 = DateTime(2024, 3, 1, 9),
                 d3 = DateTime(2024, 3, 2, 8);
    {
        auto dm = p.CreateAndOpen();
        QVERIFY(dm);
        // A reading in any order is shown in order at once.
        Import(*dm, {TNZRow(d2, 1), TNZRow(d1, 5), TNZRow(d3, 1)});
        // d1's row (number 5) first, then d2's and d3's rows with number 1.
        QCOMPARE(Numbers(dm->Stress()), (std::vector<int32_t>{5, 1, 1}));
        Import(*dm, {TNZRow(d1, 9), TNZRow(d1, 2)});
        // The new d1 rows, numbers 2 and 9, fall on either side of 5, ahead of the later dates.
        QCOMPARE(Numbers(dm->Stress()), (std::vector<int32_t>{2, 5, 9, 1, 1}));
        QCOMPARE(dm->Stress().At(3).Date, d2);
        dm->SaveChanges();
    }
    auto dm = p.Open();
    QVERIFY(dm);
    // Reopened, the file's rows show in the same order.
    QCOMPARE(Numbers(dm->Stress()), (std::vector<int32_t>{2, 5, 9, 1, 1}));
    QCOMPARE(dm->Stress().At(3).Date, d2);
}

void TestMainDataModule::saveSurvivesAKill()
{
    TProject p;
    {
        TMainDataModule dm;
        // Only creates the file; the module goes out of scope before the child opens the project.
        QVERIFY(dm.CreateDatabase(p.Path));
    }
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--save-and-die", p.Path});
    QVERIFY(child.waitForFinished(60000));
    // CrashExit confirms the child died by the signal and did not return.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    auto dm = p.Open();
    QVERIFY(dm);
    // Only the row saved before the kill is in the file.
    QCOMPARE(Numbers(dm->Stress()), (std::vector<int32_t>{77}));
    // The generator may hand out the lost row's key again (its step was not
    // on disk yet); no stored row has it, so the next save works.
    Import(*dm, {TNZRow(DateTime(2024, 5, 1, 10, 0, 1), 78)});
    dm->SaveChanges();
    dm->CloseDatabase();
    QVERIFY(dm->OpenDatabase(p.Path));
    QCOMPARE(Numbers(dm->Stress()), (std::vector<int32_t>{77, 78}));
}

void TestMainDataModule::unsavedChangesGoWithTheModule()
{
    TProject p;
    {
        auto dm = p.CreateAndOpen();
        QVERIFY(dm);
        Import(*dm, {TNZRow(DateTime(2024, 1, 1), 1)});
        dm->SaveChanges();
        Import(*dm, {TNZRow(DateTime(2024, 1, 2), 2)});
        dm->SetDescription("never saved");
        dm->SetComment(TResultKind::TNZ, 0, "never saved");
    } // destroyed open: commits what was saved, drops the rest
    auto dm = p.Open();
    QVERIFY(dm);
    QCOMPARE(Numbers(dm->Stress()), (std::vector<int32_t>{1}));
    QVERIFY(dm->DescriptionText().isEmpty());
    QVERIFY(dm->CommentText(TResultKind::TNZ, 0).isEmpty());
}

void TestMainDataModule::storedValuesComeBackBitForBit()
{
    TProject p;
    // Exact bit patterns: a NaN with its quiet bit clear and a payload, and the smallest positive
    // denormal.
    const float signallingNaN = std::bit_cast<float>(0x7F800123u);
    const float denormal = std::bit_cast<float>(0x00000001u);
    const double lastSecond = DateTime(2255, 12, 31, 23, 59, 59);
    const double earliest = DateTime(2000, 1, 1, 1, 0, 0);
    // Every character of the code page (0x98 has none), 70,000 bytes.
    QString comment;
    // Goes round all 256 byte values, skipping 0x98 and NUL, decoding each to its character, until
    // the text has 70,000 characters.
    for (int i = 0; comment.size() < 70000; ++i) {
        const char byte = char(i % 256);
        if (byte != '\x98' && byte != '\0')
            comment += QStringDecoder("windows-1251").decode(QByteArray(1, byte));
    }
    const QByteArray longText = Win1251(QString(70, QChar(0x044F))); // 70 × "я"

    // Upper-bound number and length, missing markers, negative zero and a signalling NaN, all on
    // the latest date-time.
    TTNZResult markers = TNZRow(lastSecond, 65535, 65535);
    markers.MsrEffort = MissingInt;
    markers.Noise = MissingInt;
    markers.EffortError = MissingFloat;
    markers.DeltaLength = -0.0f;
    markers.Frequency = signallingNaN;
    // Zero number and length, a denormal frequency and an infinite error, on the earliest
    // date-time.
    TTNZResult odd = TNZRow(earliest, 0, 0);
    odd.Frequency = denormal;
    odd.EffortError = std::numeric_limits<float>::infinity();
    TOSCIResult vib = OSCIRow(lastSecond, 65535);
    // 70 bytes for a column the schema test shows as 64 characters; read back, only the first 64
    // remain.
    vib.Mode = longText;
    // Blanks on both sides: only the trailing ones are gone when read back (1080).
    vib.Param = QByteArray("  padded  ");
    vib.Frequency = MissingFloat;
    vib.Noise = MissingInt;
    QStringList inMemory;
    {
        auto dm = p.CreateAndOpen();
        QVERIFY(dm);
        dm->ImportResults({markers, odd}, {vib});
        // Preset to true, so the assertion shows that SetComment itself reported no loss: every
        // character fits the code page.
        bool lossy = true;
        dm->SetComment(TResultKind::OSCI, 0, comment, &lossy);
        QVERIFY(!lossy);
        // The in-memory dump from before the save is compared with the one after reopening.
        inMemory = RowDump(*dm);
        dm->SaveChanges();
    }
    auto dm = p.Open();
    QVERIFY(dm);
    // Rows made from a reading hold what the file gives back.
    QCOMPARE(RowDump(*dm), inMemory);
    const TResultTable<TStressRow>& tnz = dm->Stress();
    QCOMPARE(tnz.Count(), 2);
    auto same = [](double a, double b) {
        return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
    };
    // Shown by date: the early row first.
    QVERIFY(same(tnz.At(0).Date, earliest));
    QCOMPARE(std::bit_cast<uint32_t>(tnz.At(0).Frequency), 0x00000001u);
    // 0x7F800000 is the bit pattern of positive infinity.
    QCOMPARE(std::bit_cast<uint32_t>(tnz.At(0).EffortError), 0x7F800000u);
    const TStressRow& last = tnz.At(1);
    QVERIFY(same(last.Date, lastSecond));
    QVERIFY(same(last.Time, lastSecond));
    QCOMPARE(last.MsrEffort, MissingInt);
    QCOMPARE(last.Noise, MissingInt);
    QCOMPARE(last.Length, 65535);
    QCOMPARE(std::bit_cast<uint32_t>(last.EffortError), MissingFloatBits);
    // 0x80000000 is negative zero: its sign survived the round trip.
    QCOMPARE(std::bit_cast<uint32_t>(last.DeltaLength), 0x80000000u);
    // The NaN payload and its quiet bit come back unchanged.
    QCOMPARE(std::bit_cast<uint32_t>(last.Frequency), 0x7F800123u);
    // The markers were stored as values, so no null bit is set.
    QCOMPARE(last.Nulls, uint16_t(0));
    QVERIFY(tnz.Comment(1).isEmpty());

    const TVibrationRow& osci = dm->Vibration().At(0);
    QCOMPARE(osci.Mode, longText.left(64));
    QCOMPARE(osci.Param, QByteArray("  padded"));
    QCOMPARE(std::bit_cast<uint32_t>(osci.Frequency), MissingFloatBits);
    QCOMPARE(osci.Noise, MissingInt);
    QCOMPARE(dm->CommentText(TResultKind::OSCI, 0), comment);
    // Whole seconds read back exactly, also as text.
    TResultModel model(*dm, TResultKind::OSCI);
    // The model's texts for the date and time columns of the vibration row.
    QCOMPARE(model.Text(0, vcDate) + " " + model.Text(0, vcTime), QString("31.12.2255 23:59:59"));
}

void TestMainDataModule::effortUnitRefreshesTheStressRows()
{
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    Import(*dm, {TNZRow(DateTime(2024, 1, 1), 1)});
    TResultModel model(*dm, TResultKind::TNZ);
    QSignalSpy display(dm.get(), &TMainDataModule::DisplayChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Unit 0 shows the stored projected effort as it is.
    QCOMPARE(dm->EffortUnit(), uint16_t(0));
    QCOMPARE(model.Text(0, scProjEffort), QString("1100"));
    // A new unit emits one DisplayChanged and one dataChanged from the model, and the shown text
    // changes.
    dm->SetEffortUnit(1);
    QCOMPARE(display.count(), 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.Text(0, scProjEffort), QString("11216"));
    // Setting the same unit again emits nothing.
    dm->SetEffortUnit(1);
    QCOMPARE(display.count(), 1);
    // Unit 5 is still a change and emits, though the shown text stays that of unit 1.
    dm->SetEffortUnit(5);
    QCOMPARE(display.count(), 2);
    QCOMPARE(model.Text(0, scProjEffort), QString("11216"));
    // Showing otherwise changes nothing to save or undo.
    QCOMPARE(dm->UndoStack()->count(), 1);
    QVERIFY(dm->IsModified());
    QCOMPARE(dm->RowCount(TResultKind::TNZ), 1);

    // The unit can be set with no project open and reads back as set.
    dm->CloseDatabase();
    dm->SetEffortUnit(0);
    QCOMPARE(dm->EffortUnit(), uint16_t(0));
}

namespace {

// Every value of every row, bit for bit, with the comments and the
// description, in the order shown.
QStringList RowDump(const TMainDataModule& dm)
{
    // Floats become 32-bit and doubles 64-bit integers in hex, so NaN payloads and zero signs
    // compare exactly, which == on the values would not.
    const auto bits = [](auto value) {
        return QString::number(
            std::bit_cast<std::conditional_t<sizeof(value) == 4, uint32_t, uint64_t>>(value), 16);
    };
    // The first line is the description as code-page bytes in hex.
    QStringList rows{"description " + QString::fromLatin1(Win1251(dm.DescriptionText()).toHex())};
    const TResultTable<TStressRow>& tnz = dm.Stress();
    for (int i = 0; i < tnz.Count(); ++i) {
        const TStressRow& r = tnz.At(i);
        // Each stress row becomes one line: key, date and time bits, integers, float bits, the
        // null bits in binary and the comment's bytes in hex.
        rows << QStringList{QString::number(r.Key),
                            bits(r.Date),
                            bits(r.Time),
                            QString::number(r.Number),
                            QString::number(r.Length),
                            QString::number(r.Diameter),
                            QString::number(r.ProjEffort),
                            QString::number(r.MsrEffort),
                            bits(r.EffortError),
                            bits(r.DeltaLength),
                            bits(r.Frequency),
                            QString::number(r.Noise),
                            QString::number(r.Nulls, 2),
                            QString::fromLatin1(tnz.Comment(i).toHex())}
                    .join(' ');
    }
    const TResultTable<TVibrationRow>& osci = dm.Vibration();
    for (int i = 0; i < osci.Count(); ++i) {
        const TVibrationRow& r = osci.At(i);
        // Vibration rows follow the same pattern; mode and parameter are compared as raw bytes in
        // hex.
        rows << QStringList{QString::number(r.Key),
                            bits(r.Date),
                            bits(r.Time),
                            QString::number(r.Number),
                            QString::fromLatin1(r.Mode.toHex()),
                            bits(r.Frequency),
                            QString::number(r.Noise),
                            QString::fromLatin1(r.Param.toHex()),
                            QString::number(r.Nulls, 2),
                            QString::fromLatin1(osci.Comment(i).toHex())}
                    .join(' ');
    }
    return rows;
}

// Imports, comments, deletes, undoes, redoes and saves in three rounds;
// returns the rows as memory holds them after the last save.
QStringList EditAndSave(TProject& p)
{
    auto dm = p.CreateAndOpen();
    // A one-line result makes the caller's comparisons fail instead of crashing.
    if (!dm)
        return {"cannot open"};
    TTNZResult odd = TNZRow(DateTime(2024, 4, 1, 12, 0, 0), 3);
    odd.DeltaLength = -0.0f;
    odd.Frequency = std::bit_cast<float>(0x7F800123u);
    odd.EffortError = MissingFloat;
    odd.Noise = MissingInt;
    TOSCIResult vib = OSCIRow(DateTime(2024, 4, 1, 12, 0, 0), 3);
    vib.Mode = Win1251(QString(70, QChar(0x044F))); // cut to the column's 64
    vib.Param = QByteArray("  padded  ");
    std::vector<TTNZResult> tnz{odd};
    // Twenty rows over three days (1 + n % 3), at hour n % 24 and second n, with number n and
    // length 1000 + n.
    for (int n = 1; n <= 20; ++n)
        tnz.push_back(TNZRow(DateTime(2024, 4, 1 + n % 3, n % 24, 0, n), n, 1000 + n));
    // 21 stress rows and 2 vibration rows, all in one reading.
    dm->ImportResults(tnz, {vib, OSCIRow(DateTime(2024, 4, 2), 4)});
    // Comments shown row 4 and saves it, so the next round changes a saved comment.
    dm->SetComment(TResultKind::TNZ, 4, "замечание");
    dm->SaveChanges();

    // Rows of the last save are changed and saved again.
    dm->SetComment(TResultKind::TNZ, 4, "другое");
    dm->SetComment(TResultKind::TNZ, 1, "новое");
    dm->DeleteRows(TResultKind::TNZ, {7});
    dm->SetComment(TResultKind::OSCI, 0, "mm/s ");
    dm->SetDescription("объект");
    dm->UndoStack()->undo(); // the description
    dm->UndoStack()->undo(); // the vibration comment
    // After two undos and one redo the vibration comment is back and the description is not; 1221
    // checks that.
    dm->UndoStack()->redo();
    dm->SaveChanges();

    // Empties a comment that was saved in the previous round.
    dm->SetComment(TResultKind::TNZ, 1, QString());
    // Index 9 is named twice but deletes one row: 21 − 1 − 2 + 1 = 19 stress rows remain after
    // this round.
    dm->DeleteRows(TResultKind::TNZ, {9, 2, 9});
    dm->ImportResults({TNZRow(DateTime(2024, 4, 9), 1)}, {});
    // The new row's date is later than all the others, so it is last.
    dm->SetComment(TResultKind::TNZ, dm->RowCount(TResultKind::TNZ) - 1, "в конце");
    dm->SaveChanges();
    return RowDump(*dm);
}

} // namespace

// What the rows hold after saves, undo and redo is what the file gives back.
void TestMainDataModule::memoryAfterSavesIsWhatTheFileHolds()
{
    TProject p;
    const QStringList rows = EditAndSave(p);
    // One description line, 21 − 3 + 1 = 19 stress rows and 2 vibration rows.
    QCOMPARE(rows.size(), 1 + 21 - 3 + 1 + 2);
    auto dm = p.Open();
    QVERIFY(dm);
    QCOMPARE(RowDump(*dm), rows);
    // The row commented at index 4 is now at 3: deleting row 7 left it in place, and deleting row
    // 2 moved it up one.
    QCOMPARE(dm->CommentText(TResultKind::TNZ, 3), QString("другое"));
    QCOMPARE(dm->CommentText(TResultKind::OSCI, 0), QString("mm/s "));
    QVERIFY(dm->DescriptionText().isEmpty());
    // Row 1's comment was emptied, not undone.
    QVERIFY(dm->Stress().Comment(1).isEmpty());
    dm->CloseDatabase();
    // Emptied comments are NULL, as rows that never had one.
    const QStringList lines = ListLines(RunIsql(p.Path, R"(SET LIST ON;
SELECT COUNT(*) AS WITH_COMMENT FROM TNZ_RESULT_TABLE WHERE COMMENT IS NOT NULL;
SELECT COUNT(*) AS EMPTY_COMMENT FROM TNZ_RESULT_TABLE WHERE OCTET_LENGTH(COMMENT) = 0;
)"));
    // Only "другое" and "в конце" are stored; the emptied comment is NULL like those never set.
    QCOMPARE(lines, (QStringList{"WITH_COMMENT 2", "EMPTY_COMMENT 0"}));
}

// Keys come in one generator block per reading, sized for the rows the
// project lacks; whatever happens to the rows, no key is handed out twice.
void TestMainDataModule::keyBlocksNeverReuseAKey()
{
    TProject p;
    std::vector<int32_t> handedOut;
    // Records each key that was not in the table before the reading, so every key given out is
    // caught even if its row later goes.
    auto import = [&](TMainDataModule& dm, std::vector<TTNZResult> rows) {
        const std::vector<int32_t> before = Keys(dm.Stress());
        Import(dm, rows);
        for (int32_t key : Keys(dm.Stress()))
            if (std::find(before.begin(), before.end(), key) == before.end())
                handedOut.push_back(key);
    };
    // Numbers first to first + count − 1, each on its own second, so equal numbers are equal keys
    // across readings.
    auto reading = [](int first, int count) {
        std::vector<TTNZResult> rows;
        for (int n = first; n < first + count; ++n)
            rows.push_back(TNZRow(DateTime(2024, 6, 1, 0, 0, n), n));
        return rows;
    };
    {
        auto dm = p.CreateAndOpen();
        QVERIFY(dm);
        import(*dm, reading(1, 5));
        dm->SaveChanges();
        import(*dm, reading(1, 8)); // 5 already held: a block of 3
        // Drops the block of 3; its keys stay used.
        dm->DiscardChanges();
        import(*dm, reading(6, 4));
        dm->DeleteRows(TResultKind::TNZ, {8}); // an added row just goes
        dm->UndoStack()->undo();               // and comes back with its key
        dm->UndoStack()->redo();
        import(*dm, reading(20, 2));
        dm->SaveChanges();
    }
    {
        auto dm = p.Open();
        QVERIFY(dm);
        import(*dm, reading(1, 30)); // all but the 10 held are new
        dm->SaveChanges();
    }
    QCOMPARE(handedOut.size(), size_t(5 + 3 + 4 + 2 + 20));
    std::vector<int32_t> sorted = handedOut;
    std::sort(sorted.begin(), sorted.end());
    // No key appears twice among the 34.
    QVERIFY(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
    QCOMPARE(sorted.front(), 1);

    const QStringList lines = ListLines(RunIsql(p.Path, R"(SET LIST ON;
SELECT COUNT(*) AS ROWS_HELD, COUNT(DISTINCT TNZ_RESULT_TABLE_PK) AS KEYS_HELD,
GEN_ID(TNZ_RESULT_TABLE_GEN, 0) AS GENERATOR FROM TNZ_RESULT_TABLE;
)"));
    // 5 + 3 + 4 + 2 + 20 keys, each block exactly as large as its new rows.
    QCOMPARE(lines, (QStringList{"ROWS_HELD 30", "KEYS_HELD 30", "GENERATOR 34"}));
}

namespace {

// A project whose stress rows tie often on (date, number), nulls among them,
// and whose storage order is not the order of their keys.
void MakeTiedProject(TProject& p)
{
    {
        TMainDataModule maker;
        // Made in its own scope, so the module is gone before the raw connection attaches.
        QVERIFY(maker.CreateDatabase(p.Path));
    }
    TFbConnection c;
    c.Attach(p.Path, "SYSDBA", "x", "WIN1251");
    TFbStatement insert(c, "INSERT INTO TNZ_RESULT_TABLE (TNZ_RESULT_TABLE_PK, MSR_DATE, "
                           "MSR_NUMBER, REINF_LENGTH) VALUES (?, ?, ?, ?)");
    QRandomGenerator rng(7);
    const double dates[] = {DateTime(2024, 1, 1), DateTime(2024, 1, 1, 0, 0, 1),
                            DateTime(2023, 12, 31, 23, 59, 59)};
    for (int i = 0; i < 400; ++i) {
        // 1009 is prime and 7919 is not a multiple of it, so i → (i · 7919) mod 1009 never repeats
        // for i < 1009: 400 distinct keys in 1..1009. Example: i = 1 gives 7919 − 7 · 1009 = 856,
        // so key 857.
        insert.SetInt32(0, int32_t((i * 7919) % 1009) + 1); // keys out of order
        // A drawn 3 stands for NULL, so about a quarter of the dates and of the numbers are NULL.
        const quint32 date = rng.bounded(4u), number = rng.bounded(4u);
        if (date == 3)
            insert.SetNull(1);
        else
            insert.SetTimestamp(1, dates[date]);
        if (number == 3)
            insert.SetNull(2);
        else
            insert.SetInt32(2, int32_t(number));
        // The length records i, so the statements below can pick rows by their insertion index.
        insert.SetInt32(3, i);
        insert.Execute();
    }
    // Removes each i divisible by 5: 80 of the 400 rows, leaving 320.
    c.ExecuteImmediate("DELETE FROM TNZ_RESULT_TABLE WHERE MOD(REINF_LENGTH, 5) = 0");
    // Every third row gets a NOISE value, so those rows differ in a column the sort does not use.
    c.ExecuteImmediate("UPDATE TNZ_RESULT_TABLE SET NOISE = 1 WHERE MOD(REINF_LENGTH, 3) = 0");
    c.Commit();
    // One more row after the commit, with NULL date and number and key 5000.
    c.ExecuteImmediate("INSERT INTO TNZ_RESULT_TABLE (TNZ_RESULT_TABLE_PK, MSR_DATE, MSR_NUMBER) "
                       "VALUES (5000, NULL, NULL)");
    // With the generator at 5000, the next key handed out is 5001 (see 1571).
    c.ExecuteImmediate("SET GENERATOR TNZ_RESULT_TABLE_GEN TO 5000");
    c.Detach();
}

// The rows of a project as an independent select and sort give them: keys
// with their (date, number), ordered by date, then number, NULLs first.
struct TShownRow
{
    int32_t Key;
    // NULLs sort first, so each nullable sort field carries its own flag.
    bool DateNull;
    double Date;
    bool NumberNull;
    int32_t Number;
};

std::vector<TShownRow> ShownOrder(const QString& path)
{
    std::vector<TShownRow> rows;
    {
        TFbConnection c;
        c.Attach(path, "SYSDBA", "x", "WIN1251");
        // Keys in ascending order give stable_sort a fixed input.
        TFbStatement select(
            c, "SELECT TNZ_RESULT_TABLE_PK, MSR_DATE, MSR_NUMBER FROM TNZ_RESULT_TABLE ORDER BY 1");
        select.Open();
        while (select.Fetch())
            rows.push_back({select.Int32(0), select.IsNull(1),
                            select.IsNull(1) ? 0 : select.Timestamp(1), select.IsNull(2),
                            select.IsNull(2) ? 0 : select.Int32(2)});
        c.Detach();
    }
    // NULL dates first, then by date; within a date NULL numbers first, then by number. Ties keep
    // key order, but the test compares only the sort fields and the set of keys.
    std::stable_sort(rows.begin(), rows.end(), [](const TShownRow& a, const TShownRow& b) {
        if (a.DateNull != b.DateNull)
            return a.DateNull;
        if (!a.DateNull && a.Date != b.Date)
            return a.Date < b.Date;
        if (a.NumberNull != b.NumberNull)
            return a.NumberNull;
        return !a.NumberNull && a.Number < b.Number;
    });
    return rows;
}

bool WaitLoaded(TMainDataModule& dm)
{
    // The spy is made before IsLoading is asked, so a finish that arrives during the wait is
    // caught.
    QSignalSpy finished(&dm, &TMainDataModule::LoadingFinished);
    // No load under way: the result is simply whether the module is open.
    if (!dm.IsLoading())
        return dm.IsDatabaseOpen();
    // Waits up to 120 s; LoadingFinished's first argument tells whether the load succeeded.
    return finished.wait(120000) && finished.at(0).at(0).toBool();
}

} // namespace

void TestMainDataModule::openShowsRowsInOrder()
{
    TProject p;
    MakeTiedProject(p);
    const std::vector<TShownRow> expected = ShownOrder(p.Path);
    // 400 rows less the 80 deleted, plus the row with key 5000.
    QCOMPARE(expected.size(), size_t(400 - 80 + 1));
    auto dm = p.Open();
    QVERIFY(dm);
    const TResultTable<TStressRow>& tnz = dm->Stress();
    QCOMPARE(size_t(tnz.Count()), expected.size());
    std::vector<int32_t> keys, expectedKeys;
    for (size_t i = 0; i < expected.size(); ++i) {
        const TStressRow& row = tnz.At(int(i));
        const TShownRow& e = expected[i];
        // Tied rows may come in any order; the sort keys may not.
        QCOMPARE(row.IsNull(scDate), e.DateNull);
        QCOMPARE(row.IsNull(scNumber), e.NumberNull);
        QCOMPARE(row.Date, e.Date);
        QCOMPARE(row.Number, e.Number);
        keys.push_back(row.Key);
        expectedKeys.push_back(e.Key);
    }
    // Both key lists sorted: the same rows must be present, whatever their order among ties.
    std::sort(keys.begin(), keys.end());
    std::sort(expectedKeys.begin(), expectedKeys.end());
    QCOMPARE(keys, expectedKeys);
}

namespace {

// What the user sees of the stress rows, pending state included.
QStringList ShownRows(const TMainDataModule& dm)
{
    QStringList rows;
    for (int i = 0; i < dm.Stress().Count(); ++i) {
        const TStressRow& r = dm.Stress().At(i);
        // Key, date to 17 significant digits or "-" for NULL, number or "-", length, pending state
        // and comment.
        rows << QString("%1 %2 %3 %4 %5 %6")
                    .arg(r.Key)
                    .arg(r.IsNull(scDate) ? QString("-") : QString::number(r.Date, 'g', 17))
                    .arg(r.IsNull(scNumber) ? QString("-") : QString::number(r.Number))
                    .arg(r.Length)
                    .arg(int(r.Pending))
                    .arg(dm.CommentText(TResultKind::TNZ, i));
    }
    return rows;
}

} // namespace

void TestMainDataModule::orderAndUndoThroughChanges_data()
{
    // One letter a step: a read a later row, b read a row among equal dates,
    // f read a reading of both kinds of rows in no order, w comment a row,
    // d delete a row, m delete several rows, x delete all, u undo, r redo,
    // c discard, v save.
    QTest::addColumn<QString>("steps");
    QTest::newRow("readings") << "abfab";
    QTest::newRow("readings undone and redone") << "abfuuurrr";
    QTest::newRow("deletions undone") << "dmdmuuuu";
    QTest::newRow("deletions redone") << "dmdmuuuurrrr";
    QTest::newRow("comments") << "wwdwuuu";
    QTest::newRow("delete all, undo, redo") << "axurur";
    QTest::newRow("branching after undo") << "dmuuaburr";
    QTest::newRow("changes discarded") << "abdwmcabdm";
    QTest::newRow("changes saved") << "abdwmvdauu";
    // The full mix, with a save in the middle and new steps after undos.
    QTest::newRow("everything") << "abfdmwxuuuurrrvdmauwcbdmuurr";
}

// Whatever is done, the rows are in order, and undo gives back exactly what
// was shown before the step (redo what was shown after it).
void TestMainDataModule::orderAndUndoThroughChanges()
{
    QFETCH(QString, steps);
    TProject p;
    MakeTiedProject(p);
    auto dm = p.Open();
    QVERIFY(dm);
    QUndoStack* stack = dm->UndoStack();
    // shown[i] is what was shown when the stack index was i.
    std::vector<QStringList> shown{ShownRows(*dm)}; // after each step on the stack
    // Each 'a' moves a later row one day further; 'b' numbers start above 100, never equal to the
    // project's numbers 0 to 2.
    int later = 0, equal = 100;
    for (QChar step : steps) {
        const int count = dm->RowCount(TResultKind::TNZ);
        // The middle row of the current count, a target of 'w', 'd' and 'm'.
        const int middle = count / 2;
        const char letter = step.toLatin1();
        switch (letter) {
        case 'a':
            ++later;
            Import(*dm, {TNZRow(DateTime(2030, 1, later), 1)});
            break;
        case 'b':
            Import(*dm, {TNZRow(DateTime(2024, 1, 1), ++equal)});
            break;
        case 'f':
            dm->ImportResults({TNZRow(DateTime(2031, 1, 2), 1), TNZRow(DateTime(2024, 1, 1), 1),
                               TNZRow(DateTime(2031, 1, 1), 1)},
                              {OSCIRow(DateTime(2024, 1, 1), 1)});
            break;
        case 'w':
            // The stack index makes each comment text distinct.
            dm->SetComment(TResultKind::TNZ, middle, QString("шаг %1").arg(stack->index()));
            dm->EndTyping();
            break;
        case 'd':
            dm->DeleteRows(TResultKind::TNZ, {middle});
            break;
        case 'm':
            // Unsorted indices that may repeat when few rows are left; with 2 rows the list is {1,
            // 0, 1, 1}.
            dm->DeleteRows(TResultKind::TNZ, {count - 1, 0, middle, 1});
            break;
        case 'x':
            dm->DeleteAllTNZRecords();
            break;
        case 'u':
            stack->undo();
            break;
        case 'r':
            stack->redo();
            break;
        case 'c':
            dm->DiscardChanges();
            break;
        case 'v':
            dm->SaveChanges();
            break;
        default:
            QFAIL("unknown step");
        }
        const QString where = QString("after step %1 of %2").arg(letter).arg(steps);
        QVERIFY2(std::is_sorted(dm->Stress().Rows().begin(), dm->Stress().Rows().end(),
                                ShownBefore<TStressRow>),
                 qPrintable(where));
        // The modified state must follow the stack's clean state after every step.
        QCOMPARE(dm->IsModified(), !stack->isClean());
        const int at = stack->index();
        // Undo, redo and discard move to an index already recorded, and the rows must equal that
        // snapshot exactly, pending state and comments included.
        if (letter == 'u' || letter == 'r' || letter == 'c') {
            QVERIFY2(size_t(at) < shown.size(), qPrintable(where));
            const QStringList now = ShownRows(*dm), then = shown[size_t(at)];
            // Logs each differing row before the comparison fails.
            for (qsizetype i = 0; i < std::max(now.size(), then.size()); ++i)
                if (now.value(i) != then.value(i))
                    qWarning() << "row" << i << now.value(i) << "instead of" << then.value(i);
            QVERIFY2(now == then, qPrintable(where));
        } else if (letter == 'v') {
            QCOMPARE(stack->count(), 0);
            // A save empties the stack, so its state becomes the only snapshot, index 0.
            shown = {ShownRows(*dm)};
        } else {
            // A new step drops the steps undone before it.
            shown.resize(size_t(at));
            shown.push_back(ShownRows(*dm));
        }
    }
    // What a last save writes is what was shown.
    dm->SaveChanges();
    QStringList last = ShownRows(*dm);
    dm->CloseDatabase();
    QVERIFY(dm->OpenDatabase(p.Path));
    QStringList reread = ShownRows(*dm);
    // Sorted, since rows tied on date and number may be read back in another order.
    last.sort();
    reread.sort();
    QCOMPARE(reread, last);
}

void TestMainDataModule::backgroundOpenGivesTheSameRows()
{
    TProject p;
    MakeTiedProject(p);
    {
        auto dm = p.Open();
        QVERIFY(dm);
        // Two vibration rows on the same date-time with different numbers, one commented, plus a
        // description, all saved.
        dm->ImportResults({}, {OSCIRow(DateTime(2024, 2, 1), 1), OSCIRow(DateTime(2024, 2, 1), 2)});
        dm->SetComment(TResultKind::OSCI, 0, "вибрация");
        dm->SetDescription("описание");
        dm->SaveChanges();
    }
    QStringList foreground;
    {
        auto dm = p.Open();
        QVERIFY(dm);
        // The dump of a plain open, for comparison with the background load.
        foreground = RowDump(*dm);
    }
    TMainDataModule dm;
    dm.DatabasePassword = "masterkey";
    // Made before the load starts, so no progress signal is missed.
    QSignalSpy progress(&dm, &TMainDataModule::LoadingProgress);
    QVERIFY(dm.BeginOpenDatabase(p.Path));
    QVERIFY(dm.IsLoading());
    QVERIFY(!dm.IsDatabaseOpen());
    QVERIFY(WaitLoaded(dm));
    QVERIFY(!dm.IsLoading());
    QVERIFY(dm.IsDatabaseOpen());
    QVERIFY(!dm.IsModified());
    // Progress must be reported, strictly rising and never above 100.
    QVERIFY(!progress.isEmpty());
    int last = -1;
    for (const QList<QVariant>& percent : progress) {
        QVERIFY(percent.at(0).toInt() > last);
        last = percent.at(0).toInt();
    }
    QVERIFY(last <= 100);
    QCOMPARE(RowDump(dm), foreground);
    QCOMPARE(dm.UndoStack()->count(), 0);

    // The rows work as opened ones do: lookup, keys, changes, saving.
    QVERIFY(dm.ResultExists(TResultKind::OSCI, 2, DateTime(2024, 2, 1)));
    Import(dm, {TNZRow(DateTime(2025, 1, 1), 1)});
    // The next stress key after the project's generator value of 5000.
    QCOMPARE(dm.Stress().At(dm.Stress().Count() - 1).Key, 5001);
    // Row 0 is number 1, so only number 2 remains in the file.
    dm.DeleteRows(TResultKind::OSCI, {0});
    dm.SaveChanges();
    dm.CloseDatabase();
    auto again = p.Open();
    QVERIFY(again);
    // The project's 321 rows plus the one just read.
    QCOMPARE(again->RowCount(TResultKind::TNZ), 322);
    QCOMPARE(Numbers(again->Vibration()), std::vector<int32_t>{2});
}

void TestMainDataModule::backgroundOpenCanBeAbandoned_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("closed while loading") << "close";
    QTest::newRow("another project opened") << "reopen";
    QTest::newRow("module destroyed") << "destroy";
}

// Whatever ends a load, nothing of it turns up later and the file is free.
void TestMainDataModule::backgroundOpenCanBeAbandoned()
{
    QFETCH(QString, how);
    TProject p;
    MakeTiedProject(p);
    TProject other;
    {
        // A second project with one stress row, number 42, for the reopen case.
        auto dm = other.CreateAndOpen();
        QVERIFY(dm);
        Import(*dm, {TNZRow(DateTime(2024, 1, 1), 42)});
        dm->SaveChanges();
    }
    auto dm = std::make_unique<TMainDataModule>();
    dm->DatabasePassword = "masterkey";
    // Counts LoadingFinished from any load; the abandoned one must never emit it.
    QSignalSpy finished(dm.get(), &TMainDataModule::LoadingFinished);
    QVERIFY(dm->BeginOpenDatabase(p.Path));
    if (how == "close") {
        // Closing during the load ends it at once: not loading, not open, no rows.
        dm->CloseDatabase();
        QVERIFY(!dm->IsLoading());
        QVERIFY(!dm->IsDatabaseOpen());
        QVERIFY(dm->IsAllEmpty());
    } else if (how == "reopen") {
        dm->CloseDatabase();
        QVERIFY(dm->BeginOpenDatabase(other.Path));
        // The other project loads fully and shows its one row.
        QVERIFY(WaitLoaded(*dm));
        QCOMPARE(Numbers(dm->Stress()), (std::vector<int32_t>{42}));
        dm->CloseDatabase();
        // The finish of the second load is cleared, so only a late one from the first would count.
        finished.clear();
    } else {
        // The module is destroyed mid-load; later checks then skip the module.
        dm.reset();
    }
    QTest::qWait(50); // a finishing call queued by the abandoned load is dropped
    QCOMPARE(finished.count(), 0);
    if (dm) {
        QVERIFY(!dm->IsDatabaseOpen());
        QCOMPARE(dm->RowCount(TResultKind::TNZ), 0);
    }
    // Nobody holds the file any more: it opens again, rows and all.
    auto again = p.Open();
    QVERIFY(again);
    // A new module opens the same file with all 321 rows.
    QCOMPARE(again->RowCount(TResultKind::TNZ), 321);
}

int main(int argc, char** argv)
{
    // Both child modes and the tests need the application object.
    QCoreApplication app(argc, argv);
    // Exactly two arguments after the program name select a child mode, as started by
    // saveSurvivesAKill and the held-file case.
    if (argc == 3 && QByteArray(argv[1]) == "--save-and-die")
        return SaveAndDie(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && QByteArray(argv[1]) == "--hold")
        return HoldOpen(QString::fromLocal8Bit(argv[2]));
    TestMainDataModule test;
    // Otherwise the arguments go to QTest as usual.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_maindatamodule.moc"
