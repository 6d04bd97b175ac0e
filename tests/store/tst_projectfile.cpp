// Files that are not plain projects of this program: each is refused with
// its reason before any of its code can run, an old-format file is left byte
// for byte as it was, and backups restore into projects (or leave nothing).

#include "BackupRestore.h"
#include "FbConnection.h"
#include "ProjectCheck.h"
#include "StoreTestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>

#include <csignal>
#include <iostream>
#include <sys/resource.h>

using namespace storetest;

namespace {

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    // Returns an empty array when the file cannot be opened, so a missing file and an empty one
    // compare equal.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // Truncates first, so afterwards the file holds exactly bytes; a short write fails the test.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A new project changed by some statements through a connection of its own.
void MakeProject(const QString& path, const QStringList& statements = {})
{
    TMainDataModule maker;
    // The module's CreateDatabase writes the program's schema. The statements then change the file
    // beyond what the program itself writes.
    QVERIFY(maker.CreateDatabase(path));
    if (statements.isEmpty())
        return;
    TFbConnection c;
    c.Attach(path, "SYSDBA", "x", "WIN1251");
    for (const QString& sql : statements) {
        c.ExecuteImmediate(sql.toUtf8());
        // Committing after each statement lets a later statement use what an earlier one made,
        // such as a trigger using the generator RAN or a column of the domain D.
        c.CommitRetaining();
    }
    c.Detach();
}

// A project with a few rows of both kinds, comments included.
void MakeProjectWithRows(const QString& path, int rows)
{
    TMainDataModule dm;
    dm.DatabasePassword = "x";
    QVERIFY(dm.CreateDatabase(path));
    QVERIFY(dm.OpenDatabase(path));
    std::vector<TTNZResult> tnz;
    std::vector<TOSCIResult> osci;
    for (int n = 1; n <= rows; ++n) {
        // The day 1 + n % 28, the hour n % 24 and the number n keep every row distinct; n = 1
        // gives 2 March 2024 at 01:00 with number 1. The counts below require every row to be
        // added.
        tnz.push_back(TNZRow(DateTime(2024, 3, 1 + n % 28, n % 24), n, 1000 + n));
        osci.push_back(OSCIRow(DateTime(2024, 4, 1 + n % 28), n));
    }
    const TImportCounts added = dm.ImportResults(tnz, osci);
    QCOMPARE(added.TNZAdded, rows);
    QCOMPARE(added.OSCIAdded, rows);
    // Row 0 gets a Cyrillic comment, so backups and restores have non-ASCII text to carry.
    dm.SetComment(TResultKind::TNZ, 0, QString("замечание к первой записи"));
    dm.SaveChanges();
    dm.CloseDatabase();
}

bool RunTool(const QString& program, const QStringList& args, QString* output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Each tool gets two minutes. A timeout counts as failure, and the output is then left unread.
    if (!p.waitForFinished(120000))
        return false;
    if (output)
        *output = QString::fromUtf8(p.readAll());
    // Success only on a normal exit with code 0. Because the channels are merged, error text lands
    // in output too.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString Dump(const QString& path)
{
    // Dumps the description row, both result tables in key order and both generator values. Two
    // projects compare equal only if their rows and next keys match.
    return RunIsql(path, "SET LIST ON;\n"
                         "SELECT * FROM DESC_TABLE;\n"
                         "SELECT * FROM TNZ_RESULT_TABLE ORDER BY 1;\n"
                         "SELECT * FROM OSCI_RESULT_TABLE ORDER BY 1;\n"
                         "SELECT GEN_ID(TNZ_RESULT_TABLE_GEN, 0), GEN_ID(OSCI_RESULT_TABLE_GEN, 0) "
                         "FROM RDB$DATABASE;\n");
}

QStringList FilesIn(const QString& dir)
{
    // Hidden files are listed too and the names are sorted, so temporary files a restore leaves
    // behind show up in comparisons.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Runs in a child process started with --hold. It keeps the project open so that another open
// finds it locked.
int HoldOpen(const QString& path)
{
    TMainDataModule dm;
    dm.DatabasePassword = "x";
    // Exits with code 2, without printing "ready", when the open fails.
    if (!dm.OpenDatabase(path))
        return 2;
    // "ready" tells the parent the file is open. The child then waits for a line or for end of
    // input on stdin; the parent supplies it by closing the channel.
    std::cout << "ready" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    return 0;
}

} // namespace

class TestProjectFile : public QObject
{
    Q_OBJECT
private slots:
    void foreignCodeIsRefusedAndNeverRuns_data();
    void foreignCodeIsRefusedAndNeverRuns();
    void reasons_data();
    void reasons();
    void oldFormatStaysByteForByte_data();
    void oldFormatStaysByteForByte();
    void pageSizesOfTheEngineOpen_data();
    void pageSizesOfTheEngineOpen();
    void backupRestoresToIdenticalRows();
    void restoreReplacesOnlyOnSuccess();
    void badBackupsLeaveNothing_data();
    void badBackupsLeaveNothing();
    void cancelLeavesNothing();
};

void TestProjectFile::foreignCodeIsRefusedAndNeverRuns_data()
{
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<QString>("named");
    // Each bit of code, if it ever ran, would count in the generator RAN.
    const QString gen = "CREATE GENERATOR RAN";
    // An endless loop in an on-connect trigger. If opening the file fired it, the open would never
    // return.
    QTest::newRow("endless trigger on connect")
        << QStringList{gen, "CREATE TRIGGER HANG ON CONNECT AS DECLARE I INTEGER; BEGIN I = "
                            "GEN_ID(RAN, 1); WHILE (1 = 1) DO I = I + 1; END"}
        << "HANG";
    QTest::newRow("trigger on a result table")
        << QStringList{gen, "CREATE TRIGGER SPY FOR TNZ_RESULT_TABLE BEFORE INSERT AS DECLARE I "
                            "INTEGER; BEGIN I = GEN_ID(RAN, 1); END"}
        << "SPY";
    QTest::newRow("trigger on transaction start")
        << QStringList{gen, "CREATE TRIGGER TX ON TRANSACTION START AS DECLARE I INTEGER; BEGIN "
                            "I = GEN_ID(RAN, 1); END"}
        << "TX";
    // Triggers that keep the program's own names but have another body, or are made inactive,
    // count as foreign code too.
    QTest::newRow("key trigger with another body")
        << QStringList{gen, "ALTER TRIGGER CREATE_OSCI_RESULT_RECORD AS BEGIN "
                            "NEW.OSCI_RESULT_TABLE_PK = GEN_ID(RAN, 1); END"}
        << "CREATE_OSCI_RESULT_RECORD";
    QTest::newRow("key trigger made inactive")
        << QStringList{gen, "ALTER TRIGGER CREATE_DESC_RECORD INACTIVE"} << "CREATE_DESC_RECORD";
    QTest::newRow("procedure")
        << QStringList{gen, "CREATE PROCEDURE P AS DECLARE I INTEGER; BEGIN I = GEN_ID(RAN, 1); "
                            "END"}
        << "P";
    QTest::newRow("function")
        << QStringList{gen, "CREATE FUNCTION F RETURNS INTEGER AS BEGIN RETURN GEN_ID(RAN, 1); "
                            "END"}
        << "F";
    QTest::newRow("package")
        << QStringList{gen, "CREATE PACKAGE PK AS BEGIN PROCEDURE Q; END",
                       "CREATE PACKAGE BODY PK AS BEGIN PROCEDURE Q AS DECLARE I INTEGER; BEGIN "
                       "I = GEN_ID(RAN, 1); END END"}
        << "PK";
    QTest::newRow("view") << QStringList{gen, "CREATE VIEW V AS SELECT * FROM DESC_TABLE"} << "V";
    QTest::newRow("computed column")
        << QStringList{gen, "ALTER TABLE TNZ_RESULT_TABLE ADD C COMPUTED BY (GEN_ID(RAN, 1))"}
        << "TNZ_RESULT_TABLE.C";
    QTest::newRow("checked column")
        << QStringList{gen, "CREATE DOMAIN D AS INTEGER CHECK (VALUE = GEN_ID(RAN, 1))",
                       "ALTER TABLE OSCI_RESULT_TABLE ADD X D"}
        << "OSCI_RESULT_TABLE.X";
    QTest::newRow("extra column") << QStringList{gen, "ALTER TABLE DESC_TABLE ADD EXTRA INTEGER"}
                                  << "DESC_TABLE.EXTRA";
    QTest::newRow("extra table") << QStringList{gen, "CREATE TABLE MORE (ID INTEGER)"} << "MORE";
    // The constraint is named CK, but the reason is expected to contain CHECK_.
    QTest::newRow("check constraint")
        << QStringList{gen, "ALTER TABLE TNZ_RESULT_TABLE ADD CONSTRAINT CK CHECK (NOISE < "
                            "GEN_ID(RAN, 1))"}
        << "CHECK_";
    // The one row whose code does not touch RAN; it is checked only through the name in the
    // reason.
    QTest::newRow("expression index")
        << QStringList{gen, "CREATE INDEX IX ON TNZ_RESULT_TABLE COMPUTED BY (NOISE + 1)"} << "IX";
}

void TestProjectFile::foreignCodeIsRefusedAndNeverRuns()
{
    QFETCH(QStringList, statements);
    QFETCH(QString, named);
    TProject p;
    MakeProject(p.Path, statements);

    TMainDataModule dm;
    TProjectError error;
    QElapsedTimer timer;
    timer.start();
    // The open must fail and leave nothing open; the time it took is logged.
    QVERIFY(!dm.OpenDatabase(p.Path, &error));
    qInfo("refused in %lld ms", timer.elapsed());
    QVERIFY(!dm.IsDatabaseOpen());
    QVERIFY2(error.Fault == TProjectFault::ForeignCode, qPrintable(error.Reason));
    QVERIFY2(error.Reason.contains(named), qPrintable(error.Reason));
    dm.CloseDatabase();

    // Look from outside without firing the file's own triggers.
    QString out;
    QTemporaryDir dir;
    const QString script = dir.filePath("q.sql");
    WriteBytes(script, "SET LIST ON; SELECT GEN_ID(RAN, 0) AS RAN FROM RDB$DATABASE;");
    // -nodbtriggers keeps isql from firing the file's database triggers, so reading RAN cannot run
    // the code under test. A value of 0 shows that nothing ever incremented it.
    QVERIFY(
        RunTool("isql-fb", {"-user", "SYSDBA", "-nodbtriggers", "-q", "-i", script, p.Path}, &out));
    QCOMPARE(out.simplified(), QString("RAN 0"));
}

void TestProjectFile::reasons_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("phrase");
    QTest::newRow("random bytes") << "random bytes" << int(TProjectFault::NotDatabase)
                                  << "не является базой данных";
    QTest::newRow("empty file") << "empty file" << int(TProjectFault::NotDatabase) << "пуст";
    QTest::newRow("other schema") << "other schema" << int(TProjectFault::OtherDatabase)
                                  << "другой программы";
    // The device name written into DESC_TABLE must appear in the reason.
    QTest::newRow("other device") << "other device" << int(TProjectFault::OtherDatabase)
                                  << "прибор «ABC»";
    QTest::newRow("locked") << "locked" << int(TProjectFault::Locked) << "открыт другой";
    QTest::newRow("read-only database")
        << "read-only database" << int(TProjectFault::ReadOnly) << "только для чтения";
    QTest::newRow("missing") << "missing" << int(TProjectFault::Missing) << "не найден";
    QTest::newRow("damaged") << "damaged" << int(TProjectFault::Damaged) << "повреждён";
}

void TestProjectFile::reasons()
{
    QFETCH(QString, kind);
    QFETCH(int, fault);
    QFETCH(QString, phrase);
    TProject p;
    QProcess holder;
    if (kind == "random bytes") {
        // 64 KiB from a fixed seed, so the bytes are the same on every run.
        QByteArray bytes(65536, '\0');
        QRandomGenerator gen(7);
        for (char& b : bytes)
            b = char(gen.bounded(256));
        WriteBytes(p.Path, bytes);
    } else if (kind == "empty file") {
        WriteBytes(p.Path, {});
    } else if (kind == "other schema") {
        TFbConnection c;
        // A database created directly through the engine, holding a table of its own and none of
        // the program's schema.
        c.CreateDatabase("CREATE DATABASE '" + p.Path.toUtf8() + "'");
        c.ExecuteImmediate("CREATE TABLE CUSTOMERS (ID INTEGER)");
        c.Detach();
    } else if (kind == "other device") {
        MakeProject(p.Path, {"UPDATE DESC_TABLE SET DEVICE_NAME = 'ABC'"});
    } else if (kind == "locked") {
        MakeProject(p.Path);
        // Starts this same test program in hold mode and waits up to 30 s for its "ready".
        holder.start(QCoreApplication::applicationFilePath(), {"--hold", p.Path});
        QVERIFY(holder.waitForReadyRead(30000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("ready"));
    } else if (kind == "read-only database") {
        MakeProject(p.Path);
        // gfix puts the database into read-only mode before the open is tried.
        QVERIFY(RunTool("gfix", {"-user", "SYSDBA", "-mode", "read_only", p.Path}));
    } else if (kind == "damaged") {
        // A sound header over pages that are not what it says.
        MakeProject(p.Path);
        QByteArray bytes = FileBytes(p.Path);
        QRandomGenerator gen(11);
        // The first 4096 bytes stay as written; everything after them is replaced with seeded
        // random bytes.
        for (qsizetype i = 4096; i < bytes.size(); ++i)
            bytes[i] = char(gen.bounded(256));
        WriteBytes(p.Path, bytes);
    }
    // Taken before the open. For the missing row nothing was written, so FileBytes gives an empty
    // array.
    const QByteArray before = FileBytes(p.Path);

    TMainDataModule dm;
    TProjectError error;
    QVERIFY(!dm.OpenDatabase(p.Path, &error));
    QVERIFY(!dm.IsDatabaseOpen());
    QVERIFY2(int(error.Fault) == fault, qPrintable(error.Reason));
    QVERIFY2(error.Reason.contains(phrase), qPrintable(error.Reason));
    // Only for these two kinds is the file checked to keep the same bytes after the refused open.
    if (kind == "random bytes" || kind == "empty file")
        QCOMPARE(FileBytes(p.Path), before);
    if (holder.state() != QProcess::NotRunning) {
        // Closing the child's stdin ends the wait in HoldOpen, so the child exits and releases the
        // file.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(30000));
    }
}

void TestProjectFile::oldFormatStaysByteForByte_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("phrase");
    QTest::newRow("ODS 11.2") << 11 << 2 << "старой версией Firebird (ODS 11.2)";
    QTest::newRow("ODS 10.1") << 10 << 1 << "старой версией Firebird (ODS 10.1)";
    QTest::newRow("ODS 13.0") << 13 << 0 << "более новой версией Firebird (ODS 13.0)";
}

void TestProjectFile::oldFormatStaysByteForByte()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QString, phrase);
    TProject p;
    MakeProject(p.Path);
    // The structure version as an older engine writes it into the header page.
    QByteArray bytes = FileBytes(p.Path);
    // For major 11, ods is 0x800B, written low byte first: byte 18 gets 0x0B and byte 19 gets
    // 0x80.
    const unsigned ods = 0x8000u | unsigned(major);
    bytes[18] = char(ods & 0xFF);
    bytes[19] = char(ods >> 8);
    // The minor sits at offset 64 from major 12 on and at 62 below that, as two bytes with a zero
    // high byte. ODS 10.1 thus puts 1 at offset 62 and 0 at 63.
    const int minorAt = major >= 12 ? 64 : 62;
    bytes[minorAt] = char(minor);
    bytes[minorAt + 1] = 0;
    WriteBytes(p.Path, bytes);
    // Taken after the write, so any later change in bytes or time means the refused open touched
    // the file.
    const QDateTime modified = QFileInfo(p.Path).lastModified();

    TMainDataModule dm;
    TProjectError error;
    QVERIFY(!dm.OpenDatabase(p.Path, &error));
    QVERIFY2(error.Reason.contains(phrase), qPrintable(error.Reason));
    // Only formats below 12 are OldFormat and carry the gbak backup hint; ODS 13.0 is checked by
    // its phrase alone.
    if (major < 12) {
        QCOMPARE(error.Fault, TProjectFault::OldFormat);
        QVERIFY(error.Reason.contains("gbak -b проект.fdb проект.fbk"));
    }
    QCOMPARE(FileBytes(p.Path), bytes);
    QCOMPARE(QFileInfo(p.Path).lastModified(), modified);
}

void TestProjectFile::pageSizesOfTheEngineOpen_data()
{
    QTest::addColumn<int>("pageSize");
    QTest::newRow("4096") << 4096;
    QTest::newRow("8192") << 8192;
}

void TestProjectFile::pageSizesOfTheEngineOpen()
{
    // A project written by the same engine elsewhere (Firebird 3 on Windows
    // writes the same little-endian structure 12), whatever its page size: a
    // backup restored with that page size stands in for it.
    QFETCH(int, pageSize);
    TProject p;
    MakeProjectWithRows(p.Path, 5);
    const QString fbk = p.FilePath("p.fbk");
    const QString other = p.FilePath("other.fdb");
    QVERIFY(RunTool("gbak", {"-b", "-user", "SYSDBA", p.Path, fbk}));
    QVERIFY(RunTool(
        "gbak", {"-c", "-page_size", QString::number(pageSize), "-user", "SYSDBA", fbk, other}));
    TMainDataModule dm;
    TProjectError error;
    QVERIFY2(dm.OpenDatabase(other, &error), qPrintable(error.Reason));
    QCOMPARE(dm.Stress().Count(), 5);
    dm.CloseDatabase();
    // Compared after CloseDatabase, so the dump reads the file as the module left it.
    QCOMPARE(Dump(other), Dump(p.Path));
}

void TestProjectFile::backupRestoresToIdenticalRows()
{
    TProject p;
    MakeProjectWithRows(p.Path, 300);
    const QString fbk = p.FilePath("мост 1.fbk");
    QVERIFY(RunTool("gbak", {"-b", "-user", "SYSDBA", p.Path, fbk}));
    const QString target = p.FilePath("мост 1.fdb");

    // Runs in the background after Start. Percent is polled every 5 ms, must stay within 0 to 99
    // until Finished, and reads 100 afterwards.
    TBackupRestore restore(fbk, target, "x");
    restore.Start();
    int lastPercent = 0;
    while (!restore.Finished()) {
        QVERIFY(restore.Percent() >= 0 && restore.Percent() <= 99);
        lastPercent = restore.Percent();
        QThread::msleep(5);
    }
    restore.Wait();
    Q_UNUSED(lastPercent);
    const std::optional<TProjectError> result = restore.Result();
    // An empty result means success; otherwise its Reason goes into the failure message.
    QVERIFY2(!result, result ? qPrintable(result->Reason) : "");
    QCOMPARE(restore.Percent(), 100);
    // Only the source, the backup and the target remain, with no temporary files beside them, even
    // though the names contain a space and Cyrillic letters.
    QCOMPARE(FilesIn(p.Dir.path()), (QStringList{"project.fdb", "мост 1.fbk", "мост 1.fdb"}));

    const QString restored = Dump(target);
    // Checked before the equality, so two empty dumps cannot pass as equal.
    QVERIFY(restored.contains("TNZ-OSCI-2.4"));
    QCOMPARE(restored, Dump(p.Path));
    TMainDataModule dm;
    QVERIFY(dm.OpenDatabase(target));
    QCOMPARE(dm.Stress().Count(), 300);
}

void TestProjectFile::restoreReplacesOnlyOnSuccess()
{
    TProject p;
    MakeProjectWithRows(p.Path, 3);
    const QString fbk = p.FilePath("p.fbk");
    QVERIFY(RunTool("gbak", {"-b", "-user", "SYSDBA", p.Path, fbk}));
    const QString target = p.FilePath("old.fdb");
    WriteBytes(target, "an older file of that name");

    // A failing restore leaves the existing file as it was...
    const QString broken = p.FilePath("broken.fbk");
    // The first 600 bytes of a good backup: too little to restore.
    WriteBytes(broken, FileBytes(fbk).left(600));
    // Run returns a set optional here, meaning an error, and the older target must stay untouched.
    QVERIFY(TBackupRestore(broken, target, "x").Run());
    QCOMPARE(FileBytes(target), QByteArray("an older file of that name"));
    // ...a good one replaces it.
    QVERIFY(!TBackupRestore(fbk, target, "x").Run());
    QCOMPARE(Dump(target), Dump(p.Path));
}

void TestProjectFile::badBackupsLeaveNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("fault");
    QTest::newRow("only the name") << "only the name" << int(TProjectFault::NotBackup);
    QTest::newRow("truncated") << "truncated" << int(TProjectFault::NotBackup);
    QTest::newRow("another program's database")
        << "another program's database" << int(TProjectFault::OtherDatabase);
    QTest::newRow("project with foreign code") << "foreign code" << int(TProjectFault::ForeignCode);
    QTest::newRow("larger than the free space") << "no space" << int(TProjectFault::NoSpace);
}

void TestProjectFile::badBackupsLeaveNothing()
{
    QFETCH(QString, kind);
    QFETCH(int, fault);
    TProject p;
    QTemporaryDir work;
    const QString fbk = work.filePath("in.fbk");
    if (kind == "only the name") {
        // Only the name ends in .fbk; the content is plain text.
        WriteBytes(fbk, "Это текстовый файл, а не резервная копия.\n");
    } else if (kind == "truncated" || kind == "no space") {
        MakeProjectWithRows(p.Path, 2000);
        QVERIFY(RunTool("gbak", {"-b", "-user", "SYSDBA", p.Path, fbk}));
        if (kind == "truncated")
            WriteBytes(fbk, FileBytes(fbk).left(int(QFileInfo(fbk).size() / 2)));
    } else if (kind == "another program's database") {
        TFbConnection c;
        c.CreateDatabase("CREATE DATABASE '" + p.Path.toUtf8() + "'");
        c.ExecuteImmediate("CREATE TABLE CUSTOMERS (ID INTEGER)");
        c.Detach();
        QVERIFY(RunTool("gbak", {"-b", "-user", "SYSDBA", p.Path, fbk}));
    } else if (kind == "foreign code") {
        MakeProject(p.Path, {"CREATE PROCEDURE P AS BEGIN END"});
        QVERIFY(RunTool("gbak", {"-b", "-user", "SYSDBA", p.Path, fbk}));
    }
    // Taken with in.fbk already present. Afterwards the folder must hold exactly the same files,
    // with no in.fdb and no temporary file left.
    const QStringList before = FilesIn(work.path());
    const QString target = work.filePath("in.fdb");

    std::optional<TProjectError> result;
    if (kind == "no space") {
        // The file system refuses to let the new file grow past 1 MB.
        struct rlimit old
        {
        };
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit small = old;
        // Limits file size to 1 MiB (1 << 20 bytes) for this process; processes it starts inherit
        // the limit.
        small.rlim_cur = 1 << 20;
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
        // process.
        std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The old limit is restored right after this run, before any check can end the test early.
        result = TBackupRestore(fbk, target, "x").Run();
        ::setrlimit(RLIMIT_FSIZE, &old);
    } else {
        result = TBackupRestore(fbk, target, "x").Run();
    }
    QVERIFY(result);
    QVERIFY2(int(result->Fault) == fault, qPrintable(result->Reason));
    QVERIFY(!result->Reason.isEmpty());
    QCOMPARE(FilesIn(work.path()), before);
}

void TestProjectFile::cancelLeavesNothing()
{
    TProject p;
    MakeProjectWithRows(p.Path, 3000);
    QTemporaryDir work;
    const QString fbk = work.filePath("big.fbk");
    QVERIFY(RunTool("gbak", {"-b", "-user", "SYSDBA", p.Path, fbk}));
    TBackupRestore restore(fbk, work.filePath("big.fdb"), "x");
    restore.Start();
    // Cancel once the engine is at work (the work file exists by then).
    QTRY_VERIFY_WITH_TIMEOUT(!restore.LastLine().isEmpty() || restore.Finished(), 60000);
    // Cancel is issued once the restore has printed a line or has already finished; the 60 s
    // timeout covers a slow start.
    restore.Cancel();
    restore.Wait();
    QVERIFY(restore.Finished());
    QVERIFY(restore.Result());
    QCOMPARE(restore.Result()->Fault, TProjectFault::Cancelled);
    // Only the backup remains. The check is repeated after 300 ms to catch files that the stopped
    // restore writes late.
    QCOMPARE(FilesIn(work.path()).join(","), QString("big.fbk"));
    QThread::msleep(300); // and nothing comes back later
    QCOMPARE(FilesIn(work.path()).join(","), QString("big.fbk"));
    // The engine is free for the next restore of the same backup.
    QVERIFY(!TBackupRestore(fbk, work.filePath("big.fdb"), "x").Run());
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Started as "--hold <path>", the program holds the project open for the locked case instead
    // of running tests. The QCoreApplication is created first either way.
    if (argc == 3 && QByteArray(argv[1]) == "--hold")
        return HoldOpen(QString::fromLocal8Bit(argv[2]));
    TestProjectFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_projectfile.moc"
