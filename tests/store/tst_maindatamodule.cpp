// The data module over real project files: creation and schema, the identity
// check on opening, pending changes, saving with its error rules, sorting,
// durability of a save, and exact round trips of stored values.

#include "FbConnection.h"
#include "FbStatement.h"
#include "StoreTestSupport.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringDecoder>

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
        line = line.simplified();
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

std::vector<int32_t> Keys(const TDataset* ds, int keyField)
{
    std::vector<int32_t> keys;
    for (int row = 0; row < ds->RecordCount(); ++row)
        keys.push_back(ds->AsInteger(row, keyField));
    return keys;
}

std::vector<int32_t> Numbers(const TDataset* ds)
{
    std::vector<int32_t> numbers;
    for (int row = 0; row < ds->RecordCount(); ++row)
        numbers.push_back(ds->AsInteger(row, DM::TNZMsrNumber));
    return numbers;
}

int RowOfNumber(const TDataset* ds, int32_t number)
{
    for (int row = 0; row < ds->RecordCount(); ++row)
        if (ds->AsInteger(row, DM::TNZMsrNumber) == number)
            return row;
    return -1;
}

// Child modes of this program, run by the tests in a separate process.
int SaveAndDie(const QString& path)
{
    TMainDataModule dm;
    dm.DatabasePassword = "masterkey";
    if (!dm.OpenDatabase(path))
        return 2;
    dm.AddTNZResult(TNZRow(DateTime(2024, 5, 1, 10, 0, 0), 77));
    dm.SaveChanges();
    dm.AddTNZResult(TNZRow(DateTime(2024, 5, 1, 10, 0, 1), 78)); // never saved
    ::raise(SIGKILL);
    return 3;
}

int HoldOpen(const QString& path)
{
    TMainDataModule dm;
    dm.DatabasePassword = "masterkey";
    if (!dm.OpenDatabase(path))
        return 2;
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
    void discardKeepsAnUnpostedEdit();
    void discardedRowsDoNotGiveBackTheirKeys();
    void deleteAllThenDiscardBringsRowsBack();
    void deletedModifiedRowComesBackAsRead();
    void saveStopsAtTheFailingRow_data();
    void saveStopsAtTheFailingRow();
    void sortOrdersByDateThenNumber();
    void saveSurvivesAKill();
    void unsavedChangesGoWithTheModule();
    void storedValuesComeBackBitForBit();
    void effortUnitRefreshesTheStressRows();
    void saveWithoutRereadWritesTheSameFile();
    void keyBlocksNeverReuseAKey();
    void openOrdersTiesAsTheSelectDoes();
    void openTellsTheRowCountFirst();
    void sortAfterChangesIsAWholeSort_data();
    void sortAfterChangesIsAWholeSort();
    void backgroundOpenGivesTheSameRows();
    void backgroundOpenCanBeAbandoned_data();
    void backgroundOpenCanBeAbandoned();
};

void TestMainDataModule::newProjectHoldsTheSchema()
{
    TProject p;
    {
        auto dm = p.CreateAndOpen();
        QVERIFY(dm);
        QVERIFY(dm->IsDatabaseOpen());
        QVERIFY(!dm->IsModified());
        QCOMPARE(dm->dsetDesc->RecordCount(), 1);
        QCOMPARE(dm->dsetDesc->AsInteger(0, DM::DescKey), 1);
        QCOMPARE(dm->dsetDesc->AsBytes(0, DM::DescDeviceName), QByteArray("TNZ-OSCI-2.4"));
        QCOMPARE(dm->dsetDesc->AsInteger(0, DM::DescDeviceDataVersion), 65537);
        QVERIFY(dm->dsetDesc->IsNull(0, DM::DescProjDesc));
        QVERIFY(dm->IsAllEmpty());

        // A Cyrillic vibration mode, to see it stored as it was given.
        QVERIFY(dm->AddOSCIResult(OSCIRow(DateTime(2024, 1, 2, 3, 4, 5), 1)));
        dm->SaveChanges();
        dm->CloseDatabase();
        QVERIFY(!dm->IsDatabaseOpen());
    }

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
    QCOMPARE(lines, expected);
}

void TestMainDataModule::createRefusesWhatItCannotMake_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("existing");
    QTest::newRow("file exists") << "project.fdb" << true;
    QTest::newRow("no such directory") << "missing/project.fdb" << false;
}

void TestMainDataModule::createRefusesWhatItCannotMake()
{
    QFETCH(QString, fileName);
    QFETCH(bool, existing);
    TProject p;
    const QString path = p.FilePath(fileName);
    const QByteArray content("not a project, and it must stay as it is");
    if (existing) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    TMainDataModule dm;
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
    QVERIFY(QDir(p.Dir.path()).mkpath("Проекты/it's"));
    const QString path = p.FilePath("Проекты/it's/мост 'А'.fdb");
    TMainDataModule dm;
    dm.DatabasePassword = "pa'ss";
    QVERIFY(dm.CreateDatabase(path));
    QVERIFY(QFile::exists(path));
    QVERIFY(dm.OpenDatabase(path));
    QCOMPARE(dm.dsetDesc->AsBytes(0, DM::DescDeviceName), QByteArray("TNZ-OSCI-2.4"));
}

void TestMainDataModule::openRefusesWhatIsNotAProject_data()
{
    QTest::addColumn<QString>("kind");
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
        TMainDataModule maker;
        QVERIFY(maker.CreateDatabase(path));
        TFbConnection c;
        c.Attach(path, "SYSDBA", "x", "WIN1251");
        c.ExecuteImmediate(sql.toUtf8());
        c.Detach();
    };
    QProcess holder;
    if (kind == "random bytes") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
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
        c.CreateDatabase("CREATE DATABASE '" + path.toUtf8() + "' DEFAULT CHARACTER SET WIN1251");
        c.ExecuteImmediate("CREATE TABLE FOO (ID INTEGER)");
        c.Detach();
    } else if (kind == "DESC_TABLE of other columns") {
        TFbConnection c;
        c.CreateDatabase("CREATE DATABASE '" + path.toUtf8() + "'");
        c.ExecuteImmediate("CREATE TABLE DESC_TABLE (DEVICE_NAME CHAR(32), V INTEGER)");
        c.CommitRetaining();
        c.ExecuteImmediate("INSERT INTO DESC_TABLE VALUES ('TNZ-OSCI-2.4', 65537)");
        c.Detach();
    } else if (kind == "name in other letter case") {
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
        if (::geteuid() == 0)
            QSKIP("file permissions do not bind root");
        TMainDataModule maker;
        QVERIFY(maker.CreateDatabase(path));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    } else if (kind == "held by another process") {
        TMainDataModule maker;
        QVERIFY(maker.CreateDatabase(path));
        holder.start(QCoreApplication::applicationFilePath(), {"--hold", path});
        QVERIFY(holder.waitForReadyRead(30000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("ready"));
    }

    TMainDataModule dm;
    dm.DatabasePassword = "masterkey";
    QVERIFY(!dm.OpenDatabase(path));
    QVERIFY(!dm.IsDatabaseOpen());
    for (TDataset* ds : {dm.dsetDesc, dm.dsetTNZ, dm.dsetOSCI})
        QVERIFY(!ds->Active());
    QVERIFY(!dm.IsModified());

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
        dm->dsetDesc->SetFieldValue(DM::DescProjDesc, text);
        QVERIFY(dm->IsModified());
        QVERIFY(!dm->dsetDesc->UpdatesPending());
        dm->PostEdits();
        QVERIFY(dm->IsModified());
        QVERIFY(dm->dsetDesc->UpdatesPending());
        QCOMPARE(dm->dsetDesc->RowState(0), TRowState::Modified);
        dm->SaveChanges();
        QVERIFY(!dm->IsModified());
        QCOMPARE(dm->dsetDesc->RowState(0), TRowState::Unchanged);
        QCOMPARE(dm->dsetDesc->AsBytes(0, DM::DescProjDesc), Win1251(text));
    }
    auto dm = p.Open();
    QVERIFY(dm);
    QVERIFY(!dm->IsModified());
    QCOMPARE(dm->dsetDesc->AsBytes(0, DM::DescProjDesc), Win1251(text));
    QCOMPARE(dm->dsetDesc->PlainText(0, DM::DescProjDesc), text);
}

void TestMainDataModule::discardKeepsAnUnpostedEdit()
{
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    QVERIFY(dm->AddTNZResult(TNZRow(DateTime(2024, 1, 1), 1)));
    dm->dsetDesc->SetFieldValue(DM::DescProjDesc, QString("typed, not yet posted"));
    dm->DiscardChanges();
    QVERIFY(dm->IsTNZEmpty());
    QCOMPARE(dm->dsetDesc->Mode(), TDatasetMode::Edit);
    QVERIFY(dm->IsModified());
    dm->PostEdits();
    dm->DiscardChanges();
    QVERIFY(!dm->IsModified());
    QVERIFY(dm->dsetDesc->IsNull(0, DM::DescProjDesc));
}

void TestMainDataModule::discardedRowsDoNotGiveBackTheirKeys()
{
    TProject p;
    {
        auto dm = p.CreateAndOpen();
        QVERIFY(dm);
        for (int n = 1; n <= 3; ++n)
            QVERIFY(dm->AddTNZResult(TNZRow(DateTime(2024, 1, n), n)));
        QCOMPARE(Keys(dm->dsetTNZ, DM::TNZKey), (std::vector<int32_t>{1, 2, 3}));
        QCOMPARE(dm->dsetTNZ->RowState(2), TRowState::Inserted);
        QVERIFY(dm->dsetTNZ->IsNull(2, DM::TNZComment));
        QCOMPARE(dm->dsetTNZ->RecNo(), 2);
        dm->DiscardChanges();
        QVERIFY(dm->IsTNZEmpty());
        QVERIFY(!dm->IsModified());
        for (int n = 1; n <= 2; ++n)
            QVERIFY(dm->AddTNZResult(TNZRow(DateTime(2024, 1, n), n)));
        QCOMPARE(Keys(dm->dsetTNZ, DM::TNZKey), (std::vector<int32_t>{4, 5}));
        dm->SaveChanges();
    }
    auto dm = p.Open();
    QVERIFY(dm);
    QCOMPARE(Keys(dm->dsetTNZ, DM::TNZKey), (std::vector<int32_t>{4, 5}));
    QVERIFY(dm->AddOSCIResult(OSCIRow(DateTime(2024, 1, 1), 1)));
    QVERIFY(dm->AddTNZResult(TNZRow(DateTime(2024, 2, 1), 9)));
    QCOMPARE(dm->dsetTNZ->AsInteger(2, DM::TNZKey), 6);
    QCOMPARE(dm->dsetOSCI->AsInteger(0, DM::OSCIKey), 1);
}

void TestMainDataModule::deleteAllThenDiscardBringsRowsBack()
{
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    for (int n = 1; n <= 3; ++n) {
        QVERIFY(dm->AddTNZResult(TNZRow(DateTime(2024, 1, n), n)));
        dm->dsetTNZ->SetFieldValue(DM::TNZComment, QString("заметка %1").arg(n));
    }
    QVERIFY(dm->AddOSCIResult(OSCIRow(DateTime(2024, 1, 1), 1)));
    dm->SaveChanges();

    dm->DeleteAllTNZRecords();
    QVERIFY(dm->IsTNZEmpty());
    QVERIFY(dm->IsModified());
    QVERIFY(dm->dsetTNZ->Eof());
    QCOMPARE(dm->dsetOSCI->RecordCount(), 1);
    QVERIFY(!dm->dsetOSCI->UpdatesPending());

    dm->DiscardChanges();
    QVERIFY(!dm->IsModified());
    QCOMPARE(Numbers(dm->dsetTNZ), (std::vector<int32_t>{1, 2, 3}));
    for (int row = 0; row < 3; ++row)
        QCOMPARE(dm->dsetTNZ->PlainText(row, DM::TNZComment), QString("заметка %1").arg(row + 1));

    // Deleting all and saving empties the table in the file.
    dm->DeleteAllTNZRecords();
    dm->SaveChanges();
    dm->CloseDatabase();
    QVERIFY(dm->OpenDatabase(p.Path));
    QVERIFY(dm->IsTNZEmpty());
    QCOMPARE(dm->dsetOSCI->RecordCount(), 1);
}

void TestMainDataModule::deletedModifiedRowComesBackAsRead()
{
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    QVERIFY(dm->AddTNZResult(TNZRow(DateTime(2024, 1, 1), 1)));
    dm->dsetTNZ->SetFieldValue(DM::TNZComment, QString("as read"));
    dm->SaveChanges();

    dm->dsetTNZ->SetFieldValue(DM::TNZComment, QString("changed"));
    dm->dsetTNZ->SetFieldValue(DM::TNZMsrNumber, 5);
    dm->PostEdits();
    QVERIFY(!dm->ResultExists(dm->dsetTNZ, 1, DateTime(2024, 1, 1)));
    dm->dsetTNZ->Delete();
    QVERIFY(dm->IsTNZEmpty());
    dm->DiscardChanges();
    QCOMPARE(dm->dsetTNZ->RecordCount(), 1);
    QCOMPARE(dm->dsetTNZ->PlainText(0, DM::TNZComment), QString("as read"));
    QCOMPARE(dm->dsetTNZ->AsInteger(0, DM::TNZMsrNumber), 1);
    QCOMPARE(dm->dsetTNZ->RowState(0), TRowState::Unchanged);
    QVERIFY(dm->ResultExists(dm->dsetTNZ, 1, DateTime(2024, 1, 1)));
    QVERIFY(!dm->ResultExists(dm->dsetTNZ, 5, DateTime(2024, 1, 1)));
}

void TestMainDataModule::saveStopsAtTheFailingRow_data()
{
    QTest::addColumn<bool>("lockedByOther");
    QTest::newRow("key clash") << false;
    QTest::newRow("row locked by another connection") << true;
}

void TestMainDataModule::saveStopsAtTheFailingRow()
{
    QFETCH(bool, lockedByOther);
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    for (int n = 1; n <= 3; ++n)
        QVERIFY(dm->AddTNZResult(TNZRow(DateTime(2024, 1, n), n)));
    dm->SaveChanges();
    TDataset* tnz = dm->dsetTNZ;

    // Pending: the description, all three stress rows, one new vibration row.
    dm->dsetDesc->SetFieldValue(DM::DescProjDesc, QString("описание"));
    for (int row = 0; row < 3; ++row) {
        tnz->SetRecNo(row);
        tnz->SetFieldValue(DM::TNZComment, QString("comment %1").arg(row));
    }
    TFbConnection other;
    if (lockedByOther) {
        other.Attach(p.Path, "SYSDBA", "x", "WIN1251");
        other.ExecuteImmediate(
            "UPDATE TNZ_RESULT_TABLE SET NOISE = 99 WHERE TNZ_RESULT_TABLE_PK = 2");
    } else {
        tnz->SetRecNo(1);
        tnz->SetFieldValue(DM::TNZKey, 3); // the key of the next row
    }
    QVERIFY(dm->AddOSCIResult(OSCIRow(DateTime(2024, 1, 1), 1)));
    tnz->SetRecNo(2);

    dm->PostEdits(); // as the save command does
    QVERIFY_THROWS_EXCEPTION(TFbError, dm->SaveChanges());
    QVERIFY(!dm->dsetDesc->UpdatesPending());
    QCOMPARE(dm->dsetDesc->RowState(0), TRowState::Unchanged);
    QCOMPARE(tnz->RowState(0), TRowState::Unchanged);
    QCOMPARE(tnz->RowState(1), TRowState::Modified);
    QCOMPARE(tnz->RowState(2), TRowState::Modified);
    QVERIFY(tnz->UpdatesPending());
    QCOMPARE(dm->dsetOSCI->RowState(0), TRowState::Inserted);
    QVERIFY(dm->dsetOSCI->UpdatesPending());
    QVERIFY(dm->IsModified());
    QVERIFY(dm->ControlsEnabled());
    QCOMPARE(tnz->RecNo(), 2);

    if (lockedByOther) {
        other.Rollback();
        other.Detach();
    } else {
        tnz->SetRecNo(1);
        tnz->SetFieldValue(DM::TNZKey, 2);
        dm->PostEdits();
    }
    dm->SaveChanges();
    QVERIFY(!dm->IsModified());
    dm->CloseDatabase();

    QVERIFY(dm->OpenDatabase(p.Path));
    QCOMPARE(dm->dsetDesc->PlainText(0, DM::DescProjDesc), QString("описание"));
    QCOMPARE(Keys(tnz, DM::TNZKey), (std::vector<int32_t>{1, 2, 3}));
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(tnz->PlainText(row, DM::TNZComment), QString("comment %1").arg(row));
        QCOMPARE(tnz->AsInteger(row, DM::TNZNoise), 7);
    }
    QCOMPARE(dm->dsetOSCI->RecordCount(), 1);
}

void TestMainDataModule::sortOrdersByDateThenNumber()
{
    TProject p;
    const double d1 = DateTime(2024, 3, 1, 8), d2 = DateTime(2024, 3, 1, 9),
                 d3 = DateTime(2024, 3, 2, 8);
    {
        auto dm = p.CreateAndOpen();
        QVERIFY(dm);
        TDataset* tnz = dm->dsetTNZ;
        for (auto [date, number] : {std::pair{d2, 1}, {d1, 5}, {d1, 2}, {d3, 1}, {d1, 9}})
            QVERIFY(dm->AddTNZResult(TNZRow(date, number)));
        tnz->SetRecNo(2); // (d1, 2)
        dm->SortResults();
        QCOMPARE(Numbers(tnz), (std::vector<int32_t>{2, 5, 9, 1, 1}));
        QCOMPARE(tnz->AsDouble(3, DM::TNZMsrDate), d2);
        QCOMPARE(tnz->RecNo(), 0);
        QCOMPARE(tnz->RowState(0), TRowState::Inserted);
        dm->SaveChanges();
        QVERIFY(!tnz->UpdatesPending());
        dm->SortResults();
        QVERIFY(!tnz->UpdatesPending());
    }
    auto dm = p.Open();
    QVERIFY(dm);
    TDataset* tnz = dm->dsetTNZ;
    // The select returns equal dates by number descending; the sort on
    // opening puts them ascending.
    QCOMPARE(Numbers(tnz), (std::vector<int32_t>{2, 5, 9, 1, 1}));

    // A row without a date comes first; the current row stays current.
    tnz->SetRecNo(RowOfNumber(tnz, 9));
    tnz->SetFieldValue(DM::TNZMsrDate, QVariant());
    tnz->SetRecNo(RowOfNumber(tnz, 5));
    dm->SortResults();
    QCOMPARE(Numbers(tnz), (std::vector<int32_t>{9, 2, 5, 1, 1}));
    QCOMPARE(tnz->RecNo(), 2);
    QCOMPARE(tnz->RowState(0), TRowState::Modified);
}

void TestMainDataModule::saveSurvivesAKill()
{
    TProject p;
    {
        TMainDataModule dm;
        QVERIFY(dm.CreateDatabase(p.Path));
    }
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--save-and-die", p.Path});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    auto dm = p.Open();
    QVERIFY(dm);
    QCOMPARE(Numbers(dm->dsetTNZ), (std::vector<int32_t>{77}));
    // The generator may hand out the lost row's key again (its step was not
    // on disk yet); no stored row has it, so the next save works.
    QVERIFY(dm->AddTNZResult(TNZRow(DateTime(2024, 5, 1, 10, 0, 1), 78)));
    dm->SaveChanges();
    QCOMPARE(Numbers(dm->dsetTNZ), (std::vector<int32_t>{77, 78}));
}

void TestMainDataModule::unsavedChangesGoWithTheModule()
{
    TProject p;
    {
        auto dm = p.CreateAndOpen();
        QVERIFY(dm);
        QVERIFY(dm->AddTNZResult(TNZRow(DateTime(2024, 1, 1), 1)));
        dm->SaveChanges();
        QVERIFY(dm->AddTNZResult(TNZRow(DateTime(2024, 1, 2), 2)));
        dm->dsetDesc->SetFieldValue(DM::DescProjDesc, QString("never saved"));
    } // destroyed open: commits what was saved, drops the rest
    auto dm = p.Open();
    QVERIFY(dm);
    QCOMPARE(Numbers(dm->dsetTNZ), (std::vector<int32_t>{1}));
    QVERIFY(dm->dsetDesc->IsNull(0, DM::DescProjDesc));
}

void TestMainDataModule::storedValuesComeBackBitForBit()
{
    TProject p;
    const float signallingNaN = std::bit_cast<float>(0x7F800123u);
    const float denormal = std::bit_cast<float>(0x00000001u);
    const double lastSecond = DateTime(2255, 12, 31, 23, 59, 59);
    const double earliest = DateTime(2000, 1, 1, 1, 0, 0);
    QByteArray comment;
    for (int i = 0; i < 70000; ++i)
        comment.append(char(i % 256));
    const QByteArray longText = Win1251(QString(70, QChar(0x044F))); // 70 × "я"

    TTNZResult markers = TNZRow(lastSecond, 65535, 65535);
    markers.MsrEffort = MissingInt;
    markers.Noise = MissingInt;
    markers.EffortError = MissingFloat;
    markers.DeltaLength = -0.0f;
    markers.Frequency = signallingNaN;
    TTNZResult odd = TNZRow(earliest, 0, 0);
    odd.Frequency = denormal;
    odd.EffortError = std::numeric_limits<float>::infinity();
    TOSCIResult vib = OSCIRow(lastSecond, 65535);
    vib.Mode = longText;
    vib.Param = QByteArray("  padded  ");
    vib.Frequency = MissingFloat;
    vib.Noise = MissingInt;
    {
        auto dm = p.CreateAndOpen();
        QVERIFY(dm);
        QVERIFY(dm->AddTNZResult(markers));
        QVERIFY(dm->AddTNZResult(odd));
        QVERIFY(dm->AddOSCIResult(vib));
        dm->dsetOSCI->SetFieldValue(DM::OSCIComment, comment);
        dm->SaveChanges();
    }
    auto dm = p.Open();
    QVERIFY(dm);
    TDataset* tnz = dm->dsetTNZ;
    QCOMPARE(tnz->RecordCount(), 2);
    auto bits = [&](int row, int field) {
        return std::bit_cast<uint32_t>(tnz->AsFloat(row, field));
    };
    // Sorted by date: the early row first.
    auto same = [](double a, double b) {
        return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
    };
    QVERIFY(same(tnz->AsDouble(0, DM::TNZMsrDate), earliest));
    QCOMPARE(bits(0, DM::TNZFrequency), 0x00000001u);
    QCOMPARE(bits(0, DM::TNZEffortError), 0x7F800000u);
    QVERIFY(same(tnz->AsDouble(1, DM::TNZMsrDate), lastSecond));
    QVERIFY(same(tnz->AsDouble(1, DM::TNZMsrTime), lastSecond));
    QCOMPARE(tnz->AsInteger(1, DM::TNZMsrEffort), MissingInt);
    QCOMPARE(tnz->AsInteger(1, DM::TNZNoise), MissingInt);
    QCOMPARE(tnz->AsInteger(1, DM::TNZReinfLength), 65535);
    QCOMPARE(bits(1, DM::TNZEffortError), MissingFloatBits);
    QCOMPARE(bits(1, DM::TNZDeltaLength), 0x80000000u);
    QCOMPARE(bits(1, DM::TNZFrequency), 0x7F800123u);
    QVERIFY(tnz->IsNull(1, DM::TNZComment));

    TDataset* osci = dm->dsetOSCI;
    QCOMPARE(osci->AsBytes(0, DM::OSCIMsrMode), longText.left(64));
    QCOMPARE(osci->AsBytes(0, DM::OSCIMsrParam), QByteArray("  padded"));
    QCOMPARE(std::bit_cast<uint32_t>(osci->AsFloat(0, DM::OSCIFrequency)), MissingFloatBits);
    QCOMPARE(osci->AsInteger(0, DM::OSCINoise), MissingInt);
    QCOMPARE(osci->AsBytes(0, DM::OSCIComment), comment);
    // Whole seconds read back exactly, also as text.
    QCOMPARE(osci->PlainText(0, DM::OSCIMsrDate), QString("31.12.2255 23:59:59"));
}

void TestMainDataModule::effortUnitRefreshesTheStressRows()
{
    TProject p;
    auto dm = p.CreateAndOpen();
    QVERIFY(dm);
    QVERIFY(dm->AddTNZResult(TNZRow(DateTime(2024, 1, 1), 1)));
    QSignalSpy tnzReset(dm->dsetTNZ, &TDataset::ValuesChanged);
    QSignalSpy osciReset(dm->dsetOSCI, &TDataset::ValuesChanged);
    QCOMPARE(dm->EffortUnit(), uint16_t(0));
    dm->SetEffortUnit(1);
    QCOMPARE(tnzReset.count(), 1);
    dm->SetEffortUnit(1);
    QCOMPARE(tnzReset.count(), 1);
    dm->SetEffortUnit(5);
    QCOMPARE(tnzReset.count(), 2);
    QCOMPARE(osciReset.count(), 0);
    QVERIFY(dm->IsModified()); // refreshing does not touch pending rows
    QCOMPARE(dm->dsetTNZ->RecordCount(), 1);

    dm->CloseDatabase();
    tnzReset.clear();
    dm->SetEffortUnit(0);
    QCOMPARE(tnzReset.count(), 0);
    QCOMPARE(dm->EffortUnit(), uint16_t(0));
}

namespace {

// Every value of every row, bit for bit, in the dataset's order.
QStringList RowDump(const TDataset* ds)
{
    QStringList rows;
    for (int row = 0; row < ds->RecordCount(); ++row) {
        QStringList values;
        for (int f = 0; f < ds->FieldCount(); ++f) {
            if (ds->IsNull(row, f)) {
                values << "null";
                continue;
            }
            switch (ds->Field(f).Type) {
            case TFieldType::Float:
                values << QString::number(std::bit_cast<uint32_t>(ds->AsFloat(row, f)), 16);
                break;
            case TFieldType::Timestamp:
                values << QString::number(std::bit_cast<uint64_t>(ds->AsDouble(row, f)), 16);
                break;
            case TFieldType::Integer:
                values << QString::number(ds->AsInteger(row, f));
                break;
            default:
                values << QString::fromLatin1(ds->AsBytes(row, f).toHex());
            }
        }
        rows << values.join(' ');
    }
    return rows;
}

// Imports, edits, deletes and saves in three rounds, re-reading written rows
// or not; returns the rows as memory holds them after the last save.
QStringList EditAndSave(TProject& p, bool reread)
{
    auto dm = p.CreateAndOpen();
    if (!dm)
        return {"cannot open"};
    for (TDataset* ds : {dm->dsetDesc, dm->dsetTNZ, dm->dsetOSCI})
        ds->SetRereadWrittenRows(reread);
    TTNZResult odd = TNZRow(DateTime(2024, 4, 1, 12, 0, 0), 3);
    odd.DeltaLength = -0.0f;
    odd.Frequency = std::bit_cast<float>(0x7F800123u);
    odd.EffortError = MissingFloat;
    odd.Noise = MissingInt;
    TOSCIResult vib = OSCIRow(DateTime(2024, 4, 1, 12, 0, 0), 3);
    vib.Mode = Win1251(QString(70, QChar(0x044F))); // cut to the column's 64
    vib.Param = QByteArray("  padded  ");
    std::vector<TTNZResult> tnz{odd};
    for (int n = 1; n <= 20; ++n)
        tnz.push_back(TNZRow(DateTime(2024, 4, 1 + n % 3, n % 24, 0, n), n, 1000 + n));
    std::vector<TOSCIResult> osci{vib, OSCIRow(DateTime(2024, 4, 2), 4)};
    dm->PrepareImport(tnz, osci);
    for (const TTNZResult& row : tnz)
        dm->AddTNZResult(row);
    for (const TOSCIResult& row : osci)
        dm->AddOSCIResult(row);
    dm->SortResults();
    TDataset* t = dm->dsetTNZ;
    t->SetRecNo(4);
    t->SetFieldValue(DM::TNZComment, QString("замечание"));
    dm->PostEdits();
    dm->SaveChanges();

    // Rows written without a re-read are edited and saved again.
    t->SetRecNo(1);
    t->SetFieldValue(DM::TNZMsrNumber, 500);
    t->SetFieldValue(DM::TNZFrequency, QVariant::fromValue(-0.0f));
    t->SetRecNo(4);
    t->SetFieldValue(DM::TNZComment, QString("другое"));
    t->SetRecNo(7);
    t->Delete();
    dm->dsetOSCI->SetRecNo(0);
    dm->dsetOSCI->SetFieldValue(DM::OSCIMsrParam, QString("mm/s "));
    dm->dsetDesc->SetFieldValue(DM::DescProjDesc, QString("объект"));
    dm->PostEdits();
    dm->SaveChanges();

    t->SetRecNo(1);
    t->SetFieldValue(DM::TNZMsrNumber, 501);
    t->SetRecNo(9);
    t->Delete();
    dm->PostEdits();
    dm->SaveChanges();
    return RowDump(dm->dsetDesc) + RowDump(t) + RowDump(dm->dsetOSCI);
}

QString DumpFile(const QString& path)
{
    return RunIsql(path, R"(SET LIST ON;
SELECT DESC_TABLE_PK, DEVICE_NAME, DEVICE_DATA_VERSION, OCTET_LENGTH(PROJ_DESC) L, HASH(PROJ_DESC) H
FROM DESC_TABLE ORDER BY 1;
SELECT TNZ_RESULT_TABLE_PK, MSR_DATE, MSR_TIME, MSR_NUMBER, REINF_LENGTH, REINF_DIAMETER,
PROJ_EFFORT, MSR_EFFORT, EFFORT_ERROR, DELTA_LENGTH, FREQUENCY, NOISE,
OCTET_LENGTH(COMMENT) L, HASH(COMMENT) H FROM TNZ_RESULT_TABLE ORDER BY 1;
SELECT OSCI_RESULT_TABLE_PK, MSR_DATE, MSR_TIME, MSR_NUMBER, MSR_MODE, FREQUENCY, NOISE,
MSR_PARAM, OCTET_LENGTH(COMMENT) L, HASH(COMMENT) H FROM OSCI_RESULT_TABLE ORDER BY 1;
SELECT GEN_ID(TNZ_RESULT_TABLE_GEN, 0) T, GEN_ID(OSCI_RESULT_TABLE_GEN, 0) O FROM RDB$DATABASE;
)");
}

} // namespace

// Rows are re-read after writing only where the file may hold them otherwise
// (BLOBs); the file and the rows in memory must be the same as after a save
// that re-reads everything.
void TestMainDataModule::saveWithoutRereadWritesTheSameFile()
{
    TProject lean, full;
    const QStringList leanRows = EditAndSave(lean, false);
    const QStringList fullRows = EditAndSave(full, true);
    QCOMPARE(leanRows, fullRows);
    QCOMPARE(leanRows.size(), 1 + 19 + 2);

    // Memory after the save is what the file gives back.
    {
        auto dm = lean.Open();
        QVERIFY(dm);
        QCOMPARE(RowDump(dm->dsetDesc) + RowDump(dm->dsetTNZ) + RowDump(dm->dsetOSCI), leanRows);
    }
    const QString leanFile = DumpFile(lean.Path);
    QVERIFY2(leanFile.contains("MSR_NUMBER") && leanFile.contains("501"), qPrintable(leanFile));
    QCOMPARE(leanFile, DumpFile(full.Path));
}

// Keys come in one generator block per reading, sized for the rows the
// project lacks; whatever happens to the rows, no key is handed out twice.
void TestMainDataModule::keyBlocksNeverReuseAKey()
{
    TProject p;
    std::vector<int32_t> handedOut;
    auto import = [&](TMainDataModule& dm, std::vector<TTNZResult> rows) {
        dm.PrepareImport(rows, {});
        for (const TTNZResult& row : rows)
            if (dm.AddTNZResult(row))
                handedOut.push_back(dm.dsetTNZ->AsInteger(dm.dsetTNZ->RecNo(), DM::TNZKey));
    };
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
        dm->DiscardChanges();
        import(*dm, reading(6, 4));
        dm->dsetTNZ->Delete(); // an inserted row just goes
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
        insert.SetInt32(0, int32_t((i * 7919) % 1009) + 1); // keys out of order
        const quint32 date = rng.bounded(4u), number = rng.bounded(4u);
        if (date == 3)
            insert.SetNull(1);
        else
            insert.SetTimestamp(1, dates[date]);
        if (number == 3)
            insert.SetNull(2);
        else
            insert.SetInt32(2, int32_t(number));
        insert.SetInt32(3, i);
        insert.Execute();
    }
    c.ExecuteImmediate("DELETE FROM TNZ_RESULT_TABLE WHERE MOD(REINF_LENGTH, 5) = 0");
    c.ExecuteImmediate("UPDATE TNZ_RESULT_TABLE SET NOISE = 1 WHERE MOD(REINF_LENGTH, 3) = 0");
    c.Commit();
    c.ExecuteImmediate("INSERT INTO TNZ_RESULT_TABLE (TNZ_RESULT_TABLE_PK, MSR_DATE, MSR_NUMBER) "
                       "VALUES (5000, NULL, NULL)");
    c.ExecuteImmediate("SET GENERATOR TNZ_RESULT_TABLE_GEN TO 5000");
    c.Detach();
}

// The keys in the order the project's rows are shown: the engine's select,
// then the stable sort by date and number ascending, nulls first.
std::vector<int32_t> ShownOrder(const QString& path)
{
    struct TRow
    {
        int32_t Key;
        bool DateNull;
        double Date;
        bool NumberNull;
        int32_t Number;
    };
    std::vector<TRow> rows;
    {
        TFbConnection c;
        c.Attach(path, "SYSDBA", "x", "WIN1251");
        // The very select of the program: the engine orders ties by how its
        // sort runs, and that depends on the columns selected.
        TFbStatement select(c,
                            "SELECT * FROM TNZ_RESULT_TABLE\nORDER BY MSR_DATE, MSR_NUMBER DESC");
        int key = -1, date = -1, number = -1;
        for (int i = 0; i < select.ColumnCount(); ++i) {
            if (select.ColumnName(i) == "TNZ_RESULT_TABLE_PK")
                key = i;
            else if (select.ColumnName(i) == "MSR_DATE")
                date = i;
            else if (select.ColumnName(i) == "MSR_NUMBER")
                number = i;
        }
        select.Open();
        while (select.Fetch())
            rows.push_back({select.Int32(key), select.IsNull(date),
                            select.IsNull(date) ? 0 : select.Timestamp(date), select.IsNull(number),
                            select.IsNull(number) ? 0 : select.Int32(number)});
        c.Detach();
    }
    std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) {
        if (a.DateNull != b.DateNull)
            return a.DateNull;
        if (!a.DateNull && a.Date != b.Date)
            return a.Date < b.Date;
        if (a.NumberNull != b.NumberNull)
            return a.NumberNull;
        return !a.NumberNull && a.Number < b.Number;
    });
    std::vector<int32_t> keys;
    for (const TRow& r : rows)
        keys.push_back(r.Key);
    return keys;
}

bool WaitLoaded(TMainDataModule& dm)
{
    QSignalSpy finished(&dm, &TMainDataModule::LoadingFinished);
    if (!dm.IsLoading())
        return dm.IsDatabaseOpen();
    return finished.wait(120000) && finished.at(0).at(0).toBool();
}

} // namespace

void TestMainDataModule::openOrdersTiesAsTheSelectDoes()
{
    TProject p;
    MakeTiedProject(p);
    const std::vector<int32_t> expected = ShownOrder(p.Path);
    QCOMPARE(expected.size(), size_t(400 - 80 + 1));
    auto dm = p.Open();
    QVERIFY(dm);
    QCOMPARE(Keys(dm->dsetTNZ, DM::TNZKey), expected);
}

void TestMainDataModule::openTellsTheRowCountFirst()
{
    TProject p;
    MakeTiedProject(p); // deleted and updated rows leave old versions behind
    auto dm = p.Open();
    QVERIFY(dm);
    TDataset* tnz = dm->dsetTNZ;
    const int rows = tnz->RecordCount();
    tnz->Close();
    std::vector<int64_t> totals;
    QVERIFY(tnz->Open([&](int64_t fetched, int64_t total) {
        if (fetched == 0)
            totals.push_back(total);
        return true;
    }));
    QCOMPARE(totals, std::vector<int64_t>{rows});
    QCOMPARE(tnz->RecordCount(), rows);
}

namespace {

// The order a stable sort by date, then number (nulls first) gives the rows
// as they are shown now.
std::vector<int32_t> WholeSortOrder(const TDataset* ds, const std::vector<int>& fields)
{
    std::vector<int> rows(size_t(ds->RecordCount()));
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = int(i);
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
        for (int f : fields) {
            const bool na = ds->IsNull(a, f), nb = ds->IsNull(b, f);
            if (na != nb)
                return na;
            if (!na && ds->AsDouble(a, f) != ds->AsDouble(b, f))
                return ds->AsDouble(a, f) < ds->AsDouble(b, f);
        }
        return false;
    });
    std::vector<int32_t> keys;
    for (int row : rows)
        keys.push_back(ds->AsInteger(row, DM::TNZKey));
    return keys;
}

} // namespace

void TestMainDataModule::sortAfterChangesIsAWholeSort_data()
{
    // One letter a step: s sort and check, a append a later row, b append a
    // row equal to shown ones, n append a row without a date, e edit the date
    // of a sorted row, k edit another field of one, x append and cancel,
    // i delete an appended row, d delete a sorted row, c discard, v save,
    // o sort by another field and check.
    QTest::addColumn<QString>("steps");
    QTest::newRow("appended later") << "sasaas";
    QTest::newRow("appended among equal rows") << "sbsbbs";
    QTest::newRow("appended without a date") << "sns";
    QTest::newRow("sorted row edited") << "sesas";
    QTest::newRow("other field edited") << "sksbs";
    QTest::newRow("appends cancelled and deleted") << "saxsaisbis";
    QTest::newRow("sorted row deleted") << "sdsbs";
    QTest::newRow("changes discarded") << "sabcsbsecsbs";
    QTest::newRow("changes saved") << "sabvsbsevsas";
    QTest::newRow("sorted by another field between") << "sasobs";
    QTest::newRow("everything") << "sabnexdiksbcsabvsosbkeds";
}

// However rows came and went since the last sort, sorting gives the order
// that one stable sort of all rows gives.
void TestMainDataModule::sortAfterChangesIsAWholeSort()
{
    QFETCH(QString, steps);
    TProject p;
    MakeTiedProject(p);
    auto dm = p.Open();
    QVERIFY(dm);
    TDataset* tnz = dm->dsetTNZ;
    const std::vector<int> byDate{DM::TNZMsrDate, DM::TNZMsrNumber};
    int later = 0;
    for (QChar step : steps) {
        const int middle = tnz->RecordCount() / 2;
        switch (step.toLatin1()) {
        case 's': {
            const std::vector<int32_t> expected = WholeSortOrder(tnz, byDate);
            dm->SortResults();
            QCOMPARE(Keys(tnz, DM::TNZKey), expected);
            break;
        }
        case 'o': {
            const std::vector<int32_t> expected = WholeSortOrder(tnz, {DM::TNZReinfLength});
            tnz->Sort({DM::TNZReinfLength});
            QCOMPARE(Keys(tnz, DM::TNZKey), expected);
            break;
        }
        case 'a':
            ++later;
            tnz->AppendRecord({{DM::TNZMsrDate, DateTime(2030, 1, later)}, {DM::TNZMsrNumber, 1}});
            break;
        case 'b':
            tnz->AppendRecord({{DM::TNZMsrDate, DateTime(2024, 1, 1)}, {DM::TNZMsrNumber, 1}});
            break;
        case 'n':
            tnz->AppendRecord({{DM::TNZMsrNumber, 2}});
            break;
        case 'e':
            tnz->SetRecNo(middle);
            tnz->SetFieldValue(DM::TNZMsrDate, DateTime(2023, 12, 31, 23, 59, 59));
            tnz->Post();
            break;
        case 'k':
            tnz->SetRecNo(middle);
            tnz->SetFieldValue(DM::TNZReinfLength, 7777);
            tnz->Post();
            break;
        case 'x':
            tnz->Append();
            tnz->SetFieldValue(DM::TNZMsrDate, DateTime(2020, 1, 1));
            tnz->Cancel();
            break;
        case 'i':
            tnz->Last();
            QCOMPARE(tnz->RowState(tnz->RecNo()), TRowState::Inserted);
            tnz->Delete();
            break;
        case 'd':
            tnz->SetRecNo(middle);
            tnz->Delete();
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
    }
}

void TestMainDataModule::backgroundOpenGivesTheSameRows()
{
    TProject p;
    MakeTiedProject(p);
    {
        auto dm = p.Open();
        QVERIFY(dm);
        QVERIFY(dm->AddOSCIResult(OSCIRow(DateTime(2024, 2, 1), 1)));
        dm->dsetOSCI->SetFieldValue(DM::OSCIComment, QString("вибрация"));
        QVERIFY(dm->AddOSCIResult(OSCIRow(DateTime(2024, 2, 1), 2)));
        dm->SaveChanges();
    }
    QStringList foreground;
    {
        auto dm = p.Open();
        QVERIFY(dm);
        foreground = RowDump(dm->dsetTNZ) + RowDump(dm->dsetOSCI);
    }
    TMainDataModule dm;
    dm.DatabasePassword = "masterkey";
    QSignalSpy progress(&dm, &TMainDataModule::LoadingProgress);
    QVERIFY(dm.BeginOpenDatabase(p.Path));
    QVERIFY(dm.IsLoading());
    QVERIFY(!dm.IsDatabaseOpen());
    QVERIFY(WaitLoaded(dm));
    QVERIFY(!dm.IsLoading());
    QVERIFY(dm.IsDatabaseOpen());
    QVERIFY(!dm.IsModified());
    QVERIFY(!progress.isEmpty());
    QCOMPARE(RowDump(dm.dsetTNZ) + RowDump(dm.dsetOSCI), foreground);

    // The rows work as opened ones do: lookup, keys, saving.
    QVERIFY(dm.ResultExists(dm.dsetOSCI, 2, DateTime(2024, 2, 1)));
    QVERIFY(dm.AddTNZResult(TNZRow(DateTime(2025, 1, 1), 1)));
    QCOMPARE(dm.dsetTNZ->AsInteger(dm.dsetTNZ->RecNo(), DM::TNZKey), 5001);
    dm.SaveChanges();
    dm.CloseDatabase();
    auto again = p.Open();
    QVERIFY(again);
    QCOMPARE(again->dsetTNZ->RecordCount(), 322);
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
        auto dm = other.CreateAndOpen();
        QVERIFY(dm);
        QVERIFY(dm->AddTNZResult(TNZRow(DateTime(2024, 1, 1), 42)));
        dm->SaveChanges();
    }
    auto dm = std::make_unique<TMainDataModule>();
    dm->DatabasePassword = "masterkey";
    QSignalSpy finished(dm.get(), &TMainDataModule::LoadingFinished);
    QVERIFY(dm->BeginOpenDatabase(p.Path));
    if (how == "close") {
        dm->CloseDatabase();
        QVERIFY(!dm->IsLoading());
        QVERIFY(!dm->IsDatabaseOpen());
        QVERIFY(!dm->dsetDesc->Active());
    } else if (how == "reopen") {
        dm->CloseDatabase();
        QVERIFY(dm->BeginOpenDatabase(other.Path));
        QVERIFY(WaitLoaded(*dm));
        QCOMPARE(Numbers(dm->dsetTNZ), (std::vector<int32_t>{42}));
        dm->CloseDatabase();
        finished.clear();
    } else {
        dm.reset();
    }
    QTest::qWait(50); // a finishing call queued by the abandoned load is dropped
    QCOMPARE(finished.count(), 0);
    if (dm) {
        QVERIFY(!dm->IsDatabaseOpen());
        QCOMPARE(dm->dsetTNZ->RecordCount(), 0);
    }
    // Nobody holds the file any more: it opens again, rows and all.
    auto again = p.Open();
    QVERIFY(again);
    QCOMPARE(again->dsetTNZ->RecordCount(), 321);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--save-and-die")
        return SaveAndDie(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && QByteArray(argv[1]) == "--hold")
        return HoldOpen(QString::fromLocal8Bit(argv[2]));
    TestMainDataModule test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_maindatamodule.moc"
