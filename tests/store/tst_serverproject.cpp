// Projects on a Firebird server: addresses, creating and opening as an
// ordinary user of the server, the reasons of failures, and foreign metadata.

#include "ChangeWatcher.h"
#include "FbConnection.h"
#include "FbStatement.h"
#include "FbTestServer.h"
#include "MainDataModule.h"
#include "ServerProject.h"
#include "ServerTransfer.h"
#include "SilentPort.h"
#include "StoreTestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace storetest;

class TestServerProject : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void addresses_data();
    void addresses();
    void createThenOpenAsAnotherEngineer();
    void openInBackground();
    void backgroundOpenReadsTheDescriptionWithTheRows_data();
    void backgroundOpenReadsTheDescriptionWithTheRows();
    void failures_data();
    void failures();
    void silentServerEndsAfterTimeout();
    void createFailures_data();
    void createFailures();
    void foreignCodeIsRefusedAndNeverRuns_data();
    void foreignCodeIsRefusedAndNeverRuns();
    void foreignCodeRefusedForOtherEngineers();
    void serverStoppedThenStartedAgain();
    void watcherComesBackAfterTheServer();
    void serverSaveWritesWhatAFileSaveWrites_data();
    void serverSaveWritesWhatAFileSaveWrites();
    void transferCopiesAndLeavesTheFile();
    void transferRefusals_data();
    void transferRefusals();
    void cancelledTransferLeavesNothing();

private:
    // Both helpers build the project on the shared test server; only MakeProject creates the
    // database.
    TServerProject Project(const QString& file, const TFbTestServer::TUser& user) const;
    // A project made by the first engineer, with SYSDBA's statements run on
    // it afterwards.
    TServerProject MakeProject(const QString& file, const QStringList& statements = {});

    // Started once for the whole class. Tests that stop it start it again before their checks can
    // end them early.
    std::unique_ptr<TFbTestServer> Server;
};

void TestServerProject::initTestCase()
{
    // Done before anything asks whether a server is available.
    EnsureFirebirdLockDirectory();
    // With no server available every test is skipped, and the reason is given.
    if (const QString why = TFbTestServer::Unavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    Server = std::make_unique<TFbTestServer>();
    QString error;
    QVERIFY2(Server->Start(&error), qPrintable(error));
}

// The database path lies inside the server's data folder, so each test names only a file.
TServerProject TestServerProject::Project(const QString& file,
                                          const TFbTestServer::TUser& user) const
{
    TServerProject p;
    p.Host = Server->Host();
    p.Port = Server->Port();
    p.Database = Server->DataDir() + QLatin1Char('/') + file;
    p.User = QString::fromLatin1(user.Name);
    p.Password = QString::fromLatin1(user.Password);
    // A short connect timeout keeps failing connections from holding up the run.
    p.ConnectTimeout = 5;
    return p;
}

TServerProject TestServerProject::MakeProject(const QString& file, const QStringList& statements)
{
    TServerProject p = Project(file, TFbTestServer::Engineer1);
    TProjectError error;
    // Every caller depends on the project existing, so a failed creation ends the whole run.
    if (!CreateServerProject(p, &error))
        qFatal("cannot create %s: %s", qPrintable(p.Address()), qPrintable(error.Reason));
    // The extra statements run as SYSDBA, each committed on its own. A generator is therefore
    // created and committed before a trigger that uses it.
    if (!statements.isEmpty()) {
        TFbConnection c;
        TServerProject admin = Project(file, TFbTestServer::Sysdba);
        c.Attach(admin.Address(), TFbTestServer::Sysdba.Name, TFbTestServer::Sysdba.Password,
                 "WIN1251");
        for (const QString& sql : statements) {
            c.ExecuteImmediate(sql.toUtf8());
            c.Commit();
        }
        c.Detach();
    }
    return p;
}

void TestServerProject::addresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");
    // A port that is not given reads as 0.
    QTest::newRow("alias") << "office:measurements" << true << "office" << 0 << "measurements";
    QTest::newRow("port and path") << "10.0.0.5/3051:/srv/fb/site 12.fdb" << true << "10.0.0.5"
                                   << 3051 << "/srv/fb/site 12.fdb";
    QTest::newRow("windows path on a server")
        << "srv:C:\\Base\\p.fdb" << true << "srv" << 0 << "C:\\Base\\p.fdb";
    // A bracketed IPv6 host keeps its brackets, so the colons inside do not split it.
    QTest::newRow("ipv6") << "[::1]/3050:proj" << true << "[::1]" << 3050 << "proj";
    QTest::newRow("local path") << "/home/ivanov/p.fdb" << false << "" << 0 << "";
    // Text starting with a path separator is a local path even when it contains a colon.
    QTest::newRow("local path with a colon") << "/home/a:b/p.fdb" << false << "" << 0 << "";
    // A single letter before the colon reads as a drive letter, not a host.
    QTest::newRow("drive letter") << "C:\\p.fdb" << false << "" << 0 << "";
    // 70000 does not fit a port number, so the text is refused.
    QTest::newRow("bad port") << "srv/70000:p" << false << "" << 0 << "";
    QTest::newRow("port not a number") << "srv/x:p" << false << "" << 0 << "";
    QTest::newRow("no database") << "srv:" << false << "" << 0 << "";
    QTest::newRow("no host") << ":p" << false << "" << 0 << "";
}

void TestServerProject::addresses()
{
    QFETCH(QString, text);
    QFETCH(bool, server);
    const std::optional<TServerProject> p = TServerProject::FromAddress(text);
    QCOMPARE(p.has_value(), server);
    if (!server)
        return;
    QTEST(p->Host, "host");
    QTEST(int(p->Port), "port");
    QTEST(p->Database, "database");
    // The address written back equals the text it was read from, character for character.
    QCOMPARE(p->Address(), text);
}

void TestServerProject::createThenOpenAsAnotherEngineer()
{
    const TServerProject mine = MakeProject(QStringLiteral("shared.fdb"));
    {
        TMainDataModule dm;
        TProjectError error;
        QVERIFY2(dm.OpenOnServer(mine, &error), qPrintable(error.Reason));
        // ServerProject is set only while a server project is open; closing clears it.
        QVERIFY(dm.ServerProject());
        QCOMPARE(dm.ServerProject()->Address(), mine.Address());
        dm.SetDescription(QStringLiteral("Мост через Волгу, опора 3"));
        dm.ImportResults({TNZRow(DateTime(2026, 3, 3, 10, 15), 17)},
                         {OSCIRow(DateTime(2026, 3, 3, 11, 0), 4)});
        dm.SaveChanges();
        dm.CloseDatabase();
        QVERIFY(!dm.ServerProject());
    }
    // The other engineer neither made nor owns it, and reads and writes it.
    const TServerProject theirs = Project(QStringLiteral("shared.fdb"), TFbTestServer::Engineer2);
    TMainDataModule dm;
    TProjectError error;
    QVERIFY2(dm.OpenOnServer(theirs, &error), qPrintable(error.Reason));
    QCOMPARE(dm.DescriptionText(), QStringLiteral("Мост через Волгу, опора 3"));
    QCOMPARE(dm.RowCount(TResultKind::TNZ), 1);
    QCOMPARE(dm.RowCount(TResultKind::OSCI), 1);
    // The mode bytes read from the server equal those OSCIRow builds, so the Win1251 text survives
    // the round trip.
    QCOMPARE(dm.Vibration().At(0).Mode, OSCIRow(0, 0).Mode);
    dm.ImportResults({TNZRow(DateTime(2026, 3, 4, 9, 0), 18)}, {});
    dm.SaveChanges();
    dm.CloseDatabase();
    QVERIFY2(dm.OpenOnServer(mine, &error), qPrintable(error.Reason));
    // The first engineer sees the second engineer's row next to their own.
    QCOMPARE(dm.RowCount(TResultKind::TNZ), 2);
}

void TestServerProject::openInBackground()
{
    const TServerProject p = MakeProject(QStringLiteral("background.fdb"));
    {
        TMainDataModule dm;
        QVERIFY(dm.OpenOnServer(p));
        std::vector<TTNZResult> rows;
        for (int i = 0; i < 500; ++i)
            rows.push_back(TNZRow(DateTime(2026, 1, 1) + i / 1440.0, i + 1));
        dm.ImportResults(rows, {});
        dm.SaveChanges();
    }
    TProjectError error;
    // The connection is checked here, in the calling thread, and then handed over to the
    // background open.
    std::unique_ptr<TFbConnection> checked = ConnectServerProject(p, &error);
    QVERIFY2(checked, qPrintable(error.Reason));
    TMainDataModule dm;
    QSignalSpy finished(&dm, &TMainDataModule::LoadingFinished);
    // BeginOpenOnServer takes ownership of the connection and returns before loading ends.
    // LoadingFinished reports success in its first argument.
    QVERIFY(dm.BeginOpenOnServer(std::move(checked), p, &error));
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QVERIFY(dm.IsDatabaseOpen());
    QCOMPARE(dm.RowCount(TResultKind::TNZ), 500);
}

void TestServerProject::backgroundOpenReadsTheDescriptionWithTheRows_data()
{
    QTest::addColumn<QString>("case_");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("says"); // part of the load's refusal; empty: none known
    QTest::newRow("a project") << "" << true << "";
    // The window's thread takes the checked attachment without a word to the
    // server: one that has gone by then fails the load, not the call.
    QTest::newRow("the server gone after the check") << "stopped" << false << "";
    QTest::newRow("another meter's description")
        << "other meter" << false
        << QStringLiteral("База данных на сервере не является проектом ТНЗ-ОСЦИ-2.4 (прибор "
                          "«OTHER-METER");
}

void TestServerProject::backgroundOpenReadsTheDescriptionWithTheRows()
{
    QFETCH(QString, case_);
    QFETCH(bool, loaded);
    QFETCH(QString, says);
    // The counter gives each data row its own file, since databases stay on the server between
    // rows.
    static int made = 0;
    const QString file = QStringLiteral("head%1.fdb").arg(++made);
    // For the other-meter case SYSDBA overwrites the device name in the description table after
    // creation.
    const TServerProject p =
        MakeProject(file, case_ == "other meter"
                              ? QStringList{"UPDATE DESC_TABLE SET DEVICE_NAME = 'OTHER-METER'"}
                              : QStringList{});
    if (case_ != "other meter") {
        TMainDataModule dm;
        QVERIFY(dm.OpenOnServer(p));
        dm.SetDescription(QStringLiteral("Мост через Сож"));
        dm.ImportResults({TNZRow(DateTime(2026, 3, 3, 10, 0), 17)}, {});
        dm.SaveChanges();
    }
    TProjectError error;
    std::unique_ptr<TFbConnection> checked = ConnectServerProject(p, &error);
    QVERIFY2(checked, qPrintable(error.Reason));
    // Stopping after the check means the background open starts with a connection whose server is
    // gone.
    if (case_ == "stopped")
        Server->Stop();
    TMainDataModule dm;
    QSignalSpy finished(&dm, &TMainDataModule::LoadingFinished);
    const bool begun = dm.BeginOpenOnServer(std::move(checked), p, &error);
    if (begun)
        QVERIFY(finished.wait(30000));
    // The server is started again before any check that could end the test, so later tests still
    // have it.
    if (case_ == "stopped") {
        QString why;
        QVERIFY2(Server->Start(&why), qPrintable(why));
    }
    QVERIFY2(begun, qPrintable(error.Reason));
    QCOMPARE(finished.at(0).at(0).toBool(), loaded);
    QCOMPARE(dm.IsDatabaseOpen(), loaded);
    // A load failure with a reason is recorded only when the refusal is known; a lost server fails
    // the load without one.
    QCOMPARE(dm.LoadFailure().has_value(), !says.isEmpty());
    if (!says.isEmpty()) {
        QCOMPARE(int(dm.LoadFailure()->Fault), int(TProjectFault::OtherDatabase));
        QVERIFY2(dm.LoadFailure()->Reason.contains(says), qPrintable(dm.LoadFailure()->Reason));
    }
    if (!loaded)
        return;
    QCOMPARE(dm.DescriptionText(), QStringLiteral("Мост через Сож"));
    QCOMPARE(dm.RowCount(TResultKind::TNZ), 1);
    // Loading by itself leaves the project unmodified.
    QVERIFY(!dm.IsModified());
    // The description row read with the rows is the one a save writes.
    dm.SetDescription(QStringLiteral("Мост через Сож, опора 2"));
    dm.SaveChanges();
    dm.CloseDatabase();
    // Reopening shows the changed description, so the save updated the row read during the
    // background load.
    QVERIFY(dm.OpenOnServer(p));
    QCOMPARE(dm.DescriptionText(), QStringLiteral("Мост через Сож, опора 2"));
}

void TestServerProject::failures_data()
{
    QTest::addColumn<QString>("case_");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("says");
    // A login failure names the user it was tried for.
    QTest::newRow("wrong password") << "password" << int(TProjectFault::LoginFailed) << "IVANOV";
    QTest::newRow("unknown user") << "user" << int(TProjectFault::LoginFailed) << "NOBODY";
    // A missing database or alias reports its name.
    QTest::newRow("unknown database") << "database" << int(TProjectFault::Missing) << "nothing.fdb";
    QTest::newRow("unknown alias") << "alias" << int(TProjectFault::Missing) << "no_such_alias";
    QTest::newRow("no server on the port") << "port" << int(TProjectFault::NoServer) << "порт";
    QTest::newRow("not a project") << "foreign" << int(TProjectFault::OtherDatabase) << "";
}

void TestServerProject::failures()
{
    QFETCH(QString, case_);
    QFETCH(int, fault);
    QFETCH(QString, says);
    // Each data row creates the project again, and the end of the test removes it.
    MakeProject(QStringLiteral("failures.fdb"));
    TServerProject p = Project(QStringLiteral("failures.fdb"), TFbTestServer::Engineer1);
    if (case_ == "password") {
        p.Password = QStringLiteral("wrong");
    } else if (case_ == "user") {
        p.User = QStringLiteral("NOBODY");
    } else if (case_ == "database") {
        p.Database = Server->DataDir() + QStringLiteral("/nothing.fdb");
    } else if (case_ == "alias") {
        p.Database = QStringLiteral("no_such_alias");
    } else if (case_ == "port") {
        // The closed port has nothing listening, which is reported as no server.
        p.Port = ClosedPort();
    } else if (case_ == "foreign") {
        // A database of the server that is not a project.
        p.Database = Server->DataDir() + QStringLiteral("/ping.fdb");
        p.User = QString::fromLatin1(TFbTestServer::Sysdba.Name);
        p.Password = QString::fromLatin1(TFbTestServer::Sysdba.Password);
    }
    TMainDataModule dm;
    TProjectError error;
    QVERIFY(!dm.OpenOnServer(p, &error));
    QVERIFY(!dm.IsDatabaseOpen());
    QVERIFY(!dm.ServerProject());
    QVERIFY2(int(error.Fault) == fault, qPrintable(error.Reason));
    QVERIFY2(error.Reason.contains(says), qPrintable(error.Reason));
    // The same open works once the fault is gone: nothing was left half open.
    QVERIFY(dm.OpenOnServer(Project(QStringLiteral("failures.fdb"), TFbTestServer::Engineer1)));
    // Removing the file lets the next data row create the project again; creation fails on an
    // existing file.
    QFile::remove(Server->DataDir() + QStringLiteral("/failures.fdb"));
}

void TestServerProject::silentServerEndsAfterTimeout()
{
    TSilentPort silent;
    QVERIFY(silent.Port());
    TServerProject p = Project(QStringLiteral("any.fdb"), TFbTestServer::Engineer1);
    p.Port = silent.Port();
    // A one-unit timeout keeps the wait short. The elapsed time is only logged, not checked.
    p.ConnectTimeout = 1;
    QElapsedTimer timer;
    timer.start();
    TProjectError error;
    QVERIFY(!ConnectServerProject(p, &error));
    qInfo("a silent server gave up after %lld ms", timer.elapsed());
    QVERIFY2(error.Fault == TProjectFault::NoServer, qPrintable(error.Reason));
    QVERIFY2(error.Reason.contains(QStringLiteral("не отвечает")), qPrintable(error.Reason));
    p.Database = QStringLiteral("new.fdb");
    // Creating a project on the same port fails the same way.
    QVERIFY(!CreateServerProject(p, &error));
    QVERIFY2(error.Fault == TProjectFault::NoServer, qPrintable(error.Reason));
}

void TestServerProject::createFailures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("says");
    QTest::newRow("file exists") << "exists.fdb" << int(TProjectFault::Other) << "уже есть";
    QTest::newRow("no folder") << "no/such/folder.fdb" << int(TProjectFault::Missing)
                               << "нет папки";
}

void TestServerProject::createFailures()
{
    QFETCH(QString, file);
    QFETCH(int, fault);
    QFETCH(QString, says);
    const QString existing = Server->DataDir() + QStringLiteral("/exists.fdb");
    // A four-byte file is written where one case will try to create its project.
    QFile exists(existing);
    QVERIFY(exists.open(QIODevice::WriteOnly));
    exists.write("data");
    exists.close();
    const TServerProject p = Project(file, TFbTestServer::Engineer2);
    TProjectError error;
    QVERIFY(!CreateServerProject(p, &error));
    QVERIFY2(int(error.Fault) == fault, qPrintable(error.Reason));
    QVERIFY2(error.Reason.contains(says), qPrintable(error.Reason));
    // The failed creation left the existing file at its four bytes.
    QCOMPARE(QFileInfo(existing).size(), qint64(4));
}

void TestServerProject::foreignCodeIsRefusedAndNeverRuns_data()
{
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<QString>("named");
    // Each bit of code, if it ever ran, would count in the generator RAN.
    const QString gen = "CREATE GENERATOR RAN";
    QTest::newRow("trigger on connect")
        << QStringList{gen, "CREATE TRIGGER HANG ON CONNECT AS DECLARE I INTEGER; BEGIN I = "
                            "GEN_ID(RAN, 1); END"}
        << "HANG";
    QTest::newRow("trigger on transaction start")
        << QStringList{gen, "CREATE TRIGGER TX ON TRANSACTION START AS DECLARE I INTEGER; BEGIN "
                            "I = GEN_ID(RAN, 1); END"}
        << "TX";
    QTest::newRow("trigger on a result table")
        << QStringList{gen, "CREATE TRIGGER SPY FOR TNZ_RESULT_TABLE BEFORE INSERT AS DECLARE I "
                            "INTEGER; BEGIN I = GEN_ID(RAN, 1); END"}
        << "SPY";
    // A table has no code, yet any object the project does not define is refused and named.
    QTest::newRow("extra table") << QStringList{gen, "CREATE TABLE MORE (ID INTEGER)"} << "MORE";
}

void TestServerProject::foreignCodeIsRefusedAndNeverRuns()
{
    QFETCH(QStringList, statements);
    QFETCH(QString, named);
    static int serial = 0;
    // Each row gets a fresh file, so objects from an earlier row cannot interfere.
    const QString file = QStringLiteral("foreign%1.fdb").arg(++serial);
    // The owner may switch the database's triggers off, and the program does.
    const TServerProject p = MakeProject(file, statements);
    TMainDataModule dm;
    TProjectError error;
    QVERIFY(!dm.OpenOnServer(p, &error));
    QVERIFY(!dm.IsDatabaseOpen());
    QVERIFY2(error.Fault == TProjectFault::ForeignCode, qPrintable(error.Reason));
    // The reason names the object that caused the refusal.
    QVERIFY2(error.Reason.contains(named), qPrintable(error.Reason));

    TFbConnection c;
    c.Attach(Project(file, TFbTestServer::Sysdba).Address(), TFbTestServer::Sysdba.Name,
             TFbTestServer::Sysdba.Password, "WIN1251");
    // GEN_ID with step 0 reads the generator without changing it. Zero means no trigger ran while
    // the open was refused, not even on connect or transaction start.
    TFbStatement ran(c, "SELECT GEN_ID(RAN, 0) FROM RDB$DATABASE");
    ran.Execute();
    QCOMPARE(ran.Int64(0), int64_t(0));
}

void TestServerProject::foreignCodeRefusedForOtherEngineers()
{
    // The server runs database triggers for anyone but SYSDBA and the owner;
    // the project is refused all the same, before a row is read.
    MakeProject(QStringLiteral("foreign-other.fdb"),
                {"CREATE GENERATOR RAN", "CREATE TRIGGER TX ON TRANSACTION START AS DECLARE I "
                                         "INTEGER; BEGIN I = GEN_ID(RAN, 1); END"});
    TMainDataModule dm;
    TProjectError error;
    // The second engineer neither created nor owns the database.
    QVERIFY(!dm.OpenOnServer(Project(QStringLiteral("foreign-other.fdb"), TFbTestServer::Engineer2),
                             &error));
    QVERIFY2(error.Fault == TProjectFault::ForeignCode, qPrintable(error.Reason));
    QVERIFY2(error.Reason.contains("TX"), qPrintable(error.Reason));
}

void TestServerProject::serverStoppedThenStartedAgain()
{
    const TServerProject p = MakeProject(QStringLiteral("restart.fdb"));
    // The port is kept so the restarted server can be checked to listen on the same one, keeping
    // the address valid.
    const uint16_t port = Server->Port();
    Server->Stop();
    QVERIFY(!Server->IsRunning());
    TMainDataModule dm;
    TProjectError error;
    QVERIFY(!dm.OpenOnServer(p, &error));
    QVERIFY2(error.Fault == TProjectFault::NoServer, qPrintable(error.Reason));
    QString why;
    QVERIFY2(Server->Start(&why), qPrintable(why));
    QCOMPARE(Server->Port(), port);
    // The same module opens once the server is back; the failure left nothing that blocks it.
    QVERIFY2(dm.OpenOnServer(p, &error), qPrintable(error.Reason));
}

// The watcher's attachment fails with the server: it says so, attaches
// again once the server is back, and still compares with the versions the
// window knew before (a comment changed meanwhile is another's change).
void TestServerProject::watcherComesBackAfterTheServer()
{
    const TServerProject p = MakeProject(QStringLiteral("watched.fdb"));
    TMainDataModule mine;
    QVERIFY(mine.OpenOnServer(p));
    mine.ImportResults({TNZRow(DateTime(2026, 3, 3, 10), 17)}, {});
    mine.SaveChanges();
    TChangeWatcher watcher;
    QSignalSpy looked(&watcher, &TChangeWatcher::Looked);
    QSignalSpy unreachable(&watcher, &TChangeWatcher::Unreachable);
    // Every attachment the watcher makes goes through this callback, including the ones after the
    // server returns.
    watcher.Start([&](TFbConnection& c) { AttachServerProject(c, p); }, 50);
    QTRY_VERIFY_WITH_TIMEOUT(!looked.isEmpty(), 60000);
    // With nothing changed since this window's save, Looked reports 1 in its first argument and
    // false in its third.
    QCOMPARE(looked.last()[0].toLongLong(), 1);
    QCOMPARE(looked.last()[2].toBool(), false);
    // The window closes its own connection before the server stops.
    mine.CloseDatabase();

    Server->Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!unreachable.isEmpty(), 60000);
    QString why;
    QVERIFY2(Server->Start(&why), qPrintable(why));
    // The tick count is taken after the restart. Its increase shows the watcher is looking again.
    const qint64 ticks = watcher.Stats().Ticks;
    QTRY_VERIFY_WITH_TIMEOUT(watcher.Stats().Ticks > ticks, 60000);

    TMainDataModule theirs;
    QVERIFY(theirs.OpenOnServer(Project(QStringLiteral("watched.fdb"), TFbTestServer::Engineer2)));
    // The other engineer comments the only stress row and saves.
    theirs.SetComment(TResultKind::TNZ, 0, QStringLiteral("их"));
    theirs.SaveChanges();
    // Only the other engineer's save turns the third argument true, while the first stays 1.
    QTRY_VERIFY_WITH_TIMEOUT(looked.last()[2].toBool(), 60000);
    QCOMPARE(looked.last()[0].toLongLong(), 1);
    watcher.Stop();
    QVERIFY(!watcher.IsRunning());
}

namespace {

// A local project with rows of both kinds, a comment and a description.
void FillLocal(TProject& local, int rows)
{
    std::unique_ptr<TMainDataModule> dm = local.CreateAndOpen();
    QVERIFY(dm);
    std::vector<TTNZResult> tnz;
    std::vector<TOSCIResult> osci;
    for (int i = 0; i < rows; ++i) {
        // Stress rows one minute apart with a length of 1000 + i; every tenth row also adds a
        // vibration row, so 3000 rows give 300 more.
        tnz.push_back(TNZRow(DateTime(2025, 6, 1) + i / 1440.0, i + 1, 1000 + i));
        if (i % 10 == 0)
            osci.push_back(OSCIRow(DateTime(2025, 6, 2) + i / 1440.0, i + 1));
    }
    dm->ImportResults(tnz, osci);
    dm->SetDescription(QStringLiteral("Объект № 5, секция Б"));
    // One comment on stress row 3 lets a copy be checked for comments as well.
    dm->SetComment(TResultKind::TNZ, 3, QStringLiteral("повторить замер"));
    dm->SaveChanges();
}

// Everything a project shows, as text: two projects that show the same read
// the same.
QString Contents(TMainDataModule& dm)
{
    QString text = dm.DescriptionText() + QLatin1Char('\n');
    for (int i = 0; i < dm.RowCount(TResultKind::TNZ); ++i) {
        const TStressRow& r = dm.Stress().At(i);
        text += QStringLiteral("%1 %2 %3 %4 %5|%6\n")
                    .arg(r.Date, 0, 'g', 17)
                    .arg(r.Number)
                    .arg(r.Length)
                    .arg(double(r.EffortError), 0, 'g', 9)
                    .arg(r.Noise)
                    .arg(dm.CommentText(TResultKind::TNZ, i));
    }
    for (int i = 0; i < dm.RowCount(TResultKind::OSCI); ++i) {
        const TVibrationRow& r = dm.Vibration().At(i);
        text += QStringLiteral("%1 %2 %3 %4\n")
                    .arg(r.Date, 0, 'g', 17)
                    .arg(r.Number)
                    .arg(QString::fromLatin1(r.Mode.toHex()))
                    .arg(QString::fromLatin1(r.Param.toHex()));
    }
    return text;
}

} // namespace

// The rows of a reading and what the user does to them before saving.
struct TSaveCase
{
    std::vector<TTNZResult> Stress;
    std::vector<TOSCIResult> Vibration;
    int DeleteEvery = 0;  // deletes every n-th new stress and vibration row
    int CommentEvery = 0; // comments every n-th new row
};
// Registered so a whole case can be one column of the data table.
Q_DECLARE_METATYPE(TSaveCase)

void TestServerProject::serverSaveWritesWhatAFileSaveWrites_data()
{
    // Long enough for several blocks of rows and a tail.
    const double day = DateTime(2026, 3, 3, 9, 0);
    const double minute = 1.0 / 1440;
    const auto reading = [&](int count, auto number) {
        TSaveCase c;
        for (int i = 0; i < count; ++i) {
            TTNZResult stress = TNZRow(day + i * minute, number(i), 1000 + i);
            // From row 5, every 17th row (5, 22, 39, …) has no G and no e.
            if (i % 17 == 5) {
                stress.MsrEffort = MissingInt;
                stress.EffortError = MissingFloat;
            }
            c.Stress.push_back(stress);
            // Only even rows get a vibration row, so 300 stress rows give 150.
            if (i % 2 == 0) {
                TOSCIResult vibration = OSCIRow(day + i * minute, number(i));
                // Thirds give frequencies that are not exact in binary, so a block that rounds
                // them would show.
                vibration.Frequency = float(i) / 3;
                c.Vibration.push_back(vibration);
            }
        }
        return c;
    };
    QTest::addColumn<TSaveCase>("save");
    QTest::newRow("a reading numbered in a run") << reading(300, [](int i) { return i + 1; });
    QTest::newRow("numbers out of order, repeated and missing") << reading(300, [](int i) {
        // Rows 0, 41, 82, … have no number, other multiples of 3 all get 7, and the rest fall as
        // 5000 − 2i, for example 4998 for row 1.
        return i % 41 == 0 ? MissingInt : i % 3 == 0 ? 7 : 5000 - 2 * i;
    });
    TSaveCase edited = reading(300, [](int i) { return i + 1; });
    edited.DeleteEvery = 9;
    edited.CommentEvery = 13;
    QTest::newRow("new rows deleted and commented before the save") << edited;
    // Twenty rows do not fill one block, so only a tail is sent.
    QTest::newRow("fewer rows than a block") << reading(20, [](int i) { return i + 1; });
}

// A server save sends new rows in blocks, leaving out what the block's other
// values give; the file a local save writes row by row is the measure.
void TestServerProject::serverSaveWritesWhatAFileSaveWrites()
{
    QFETCH(TSaveCase, save);
    // The same edits are made in both projects. Comments go on rows 0, 13, 26, … before deletions
    // remove rows 1, 10, 19, …, and the values are read before any save.
    const auto apply = [&save](TMainDataModule& dm) {
        dm.ImportResults(save.Stress, save.Vibration);
        for (const TResultKind kind : {TResultKind::TNZ, TResultKind::OSCI}) {
            if (save.CommentEvery > 0)
                for (int row = 0; row < dm.RowCount(kind); row += save.CommentEvery)
                    dm.SetComment(kind, row, QStringLiteral("опора %1").arg(row));
            if (save.DeleteEvery > 0) {
                std::vector<int> rows;
                for (int row = 1; row < dm.RowCount(kind); row += save.DeleteEvery)
                    rows.push_back(row);
                dm.DeleteRows(kind, rows);
            }
        }
        return EveryValue(dm);
    };

    TProject file;
    QStringList inWindow;
    {
        auto dm = file.CreateAndOpen();
        QVERIFY(dm);
        inWindow = apply(*dm);
        dm->SaveChanges();
    }
    auto local = file.Open();
    QVERIFY(local);
    const QStringList inFile = EveryValue(*local);
    // The local file holds after the save what the window showed before it.
    QCOMPARE(inFile, inWindow);

    static int project = 0;
    const TServerProject p = MakeProject(QStringLiteral("values%1.fdb").arg(++project));
    TProjectError error;
    {
        TMainDataModule dm;
        QVERIFY2(dm.OpenOnServer(p, &error), qPrintable(error.Reason));
        // The server project shows the same values before its save as the local one did.
        QCOMPARE(apply(dm), inWindow);
        dm.SaveChanges();
    }
    TMainDataModule onServer;
    QVERIFY2(onServer.OpenOnServer(p, &error), qPrintable(error.Reason));
    const QStringList fromServer = EveryValue(onServer);
    // Comparing item by item first makes a failure name the first value that differs; only then
    // are the lengths compared.
    for (int i = 0; i < std::min(fromServer.size(), inFile.size()); ++i)
        QCOMPARE(fromServer[i], inFile[i]);
    QCOMPARE(fromServer.size(), inFile.size());
}

void TestServerProject::transferCopiesAndLeavesTheFile()
{
    TProject local;
    FillLocal(local, 3000);
    QString before;
    {
        std::unique_ptr<TMainDataModule> dm = local.Open();
        QVERIFY(dm);
        // Taken from a separate open, before the copy starts.
        before = Contents(*dm);
    }
    // The program keeps the project open while it copies it.
    std::unique_ptr<TMainDataModule> open = local.Open();
    QVERIFY(open);
    const TServerProject target = Project(QStringLiteral("moved.fdb"), TFbTestServer::Engineer1);
    TServerTransfer transfer(local.Path, "masterkey", target);
    // 3000 stress and 300 vibration rows make 3300, so the copy ends at 100 percent.
    transfer.SetExpectedRows(3300);
    const std::optional<TProjectError> failed = transfer.Run();
    QVERIFY2(!failed, failed ? qPrintable(failed->Reason) : "");
    QCOMPARE(transfer.Percent(), 100);
    // The module held open during the copy still shows exactly what it had.
    QCOMPARE(Contents(*open), before);
    open.reset();
    {
        std::unique_ptr<TMainDataModule> dm = local.Open();
        QVERIFY(dm);
        QCOMPARE(Contents(*dm), before);
    }
    // The other engineer works on the copy too.
    TMainDataModule dm;
    TProjectError error;
    QVERIFY2(
        dm.OpenOnServer(Project(QStringLiteral("moved.fdb"), TFbTestServer::Engineer2), &error),
        qPrintable(error.Reason));
    QCOMPARE(Contents(dm), before);
    // The other engineer can also write to the copy.
    dm.ImportResults({TNZRow(DateTime(2026, 1, 1), 99999)}, {});
    dm.SaveChanges();
}

void TestServerProject::transferRefusals_data()
{
    QTest::addColumn<QString>("case_");
    QTest::addColumn<int>("fault");
    QTest::newRow("project exists there") << "exists" << int(TProjectFault::Other);
    QTest::newRow("wrong password") << "password" << int(TProjectFault::LoginFailed);
    QTest::newRow("no server") << "port" << int(TProjectFault::NoServer);
}

void TestServerProject::transferRefusals()
{
    QFETCH(QString, case_);
    QFETCH(int, fault);
    TProject local;
    FillLocal(local, 10);
    const QString file = QStringLiteral("refused-%1.fdb").arg(case_);
    TServerProject target = Project(file, TFbTestServer::Engineer1);
    // For "exists" an empty project is created first. The wrong password gives a login failure,
    // and a closed port gives no server.
    if (case_ == "exists")
        MakeProject(file);
    else if (case_ == "password")
        target.Password = QStringLiteral("wrong");
    else
        target.Port = ClosedPort();
    TServerTransfer transfer(local.Path, "masterkey", target);
    const std::optional<TProjectError> failed = transfer.Run();
    QVERIFY(failed);
    QVERIFY2(int(failed->Fault) == fault, qPrintable(failed->Reason));
    // An existing project is left as it was, and opens.
    TMainDataModule dm;
    TProjectError error;
    const bool opened = dm.OpenOnServer(Project(file, TFbTestServer::Engineer1), &error);
    // Only the project that already existed opens; the other refusals left no database.
    QCOMPARE(opened, case_ == "exists");
    if (opened)
        QCOMPARE(dm.RowCount(TResultKind::TNZ), 0);
}

void TestServerProject::cancelledTransferLeavesNothing()
{
    TProject local;
    // 30000 stress rows and 3000 vibration rows match the 33000 expected.
    FillLocal(local, 30000);
    // Cancelling at 0 stops right after the start, and at 40 once the copy reports 40 percent or
    // has finished.
    for (const int cancelAt : {0, 40}) {
        const QString file = QStringLiteral("cancelled%1.fdb").arg(cancelAt);
        const TServerProject target = Project(file, TFbTestServer::Engineer1);
        TServerTransfer transfer(local.Path, "masterkey", target);
        transfer.SetExpectedRows(33000);
        transfer.Start();
        while (!transfer.Finished() && transfer.Percent() < cancelAt)
            QThread::msleep(5);
        transfer.Cancel();
        transfer.Wait();
        const std::optional<TProjectError> result = transfer.Result();
        // A copy that finished before the cancel leaves nothing to check for that case.
        if (!result) {
            qInfo("the copy ended before the cancel at %d %%", cancelAt);
            continue;
        }
        QVERIFY2(result->Fault == TProjectFault::Cancelled, qPrintable(result->Reason));
        // A cancelled copy reports its fault with an empty reason.
        QVERIFY2(result->Reason.isEmpty(), qPrintable(result->Reason));
        TProjectError error;
        // After a cancel the target cannot be connected because it is missing, and its file is
        // gone from the data folder.
        QVERIFY(!ConnectServerProject(target, &error));
        QVERIFY2(error.Fault == TProjectFault::Missing, qPrintable(error.Reason));
        QVERIFY(!QFileInfo::exists(Server->DataDir() + QLatin1Char('/') + file));
    }
}

// The test server and the background loading need only a core application and its event loop.
QTEST_GUILESS_MAIN(TestServerProject)
#include "tst_serverproject.moc"
