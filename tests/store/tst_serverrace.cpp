// Two programs on one server project at the same moment, as two engineers'
// programs are: separate processes (store_race_importer) importing the same
// reading and saving together, one of them killed during its save, and the
// server stopped during a save and started again. Nothing is duplicated and
// nothing saved is lost.

#include "FbConnection.h"
#include "FbStatement.h"
#include "FbTestServer.h"
#include "FirebirdEnv.h"
#include "MainDataModule.h"
#include "ServerProject.h"
#include "StoreTestSupport.h"

#include <QProcess>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

// Hang guards only: a step that works ends long before.
constexpr int LineWaitMs = 120000;

// One importer process and its lines.
class TImporter
{
public:
    TImporter(const TServerProject& project, const TFbTestServer::TUser& user, int first, int tnz,
              int osci)
    {
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProcess.start(QStringLiteral(RACE_IMPORTER),
                       {project.Address(), QString::fromLatin1(user.Name),
                        QString::fromLatin1(user.Password), QString::number(first),
                        QString::number(tnz), QString::number(osci)});
    }
    ~TImporter()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(LineWaitMs);
        }
    }
    // The next line the importer prints; empty when it ended without one.
    QString Line()
    {
        while (!FProcess.canReadLine()) {
            if (FProcess.state() == QProcess::NotRunning || !FProcess.waitForReadyRead(LineWaitMs))
                if (!FProcess.canReadLine())
                    return {};
        }
        return QString::fromUtf8(FProcess.readLine()).trimmed();
    }
    void Tell(const char* line)
    {
        FProcess.write(QByteArray(line) + '\n');
        FProcess.waitForBytesWritten(LineWaitMs);
    }
    void Kill() { ::kill(pid_t(FProcess.processId()), SIGKILL); }
    int Finish()
    {
        FProcess.closeWriteChannel();
        FProcess.waitForFinished(LineWaitMs);
        return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
    }

private:
    QProcess FProcess;
};

struct TTableCounts
{
    int Rows = 0;
    int Distinct = 0;
    int InRange = 0; // numbers in [from, to)
};

} // namespace

class TestServerRace : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sameReadingAtTheSameMoment();
    void oneKilledDuringItsSave();
    void serverStoppedDuringASave();
    void hungServerNeverHoldsTheSaveForever();
    void serverRestartedBetweenCommands();
    void serverSaveKeepsEveryValue();

private:
    TServerProject MakeProject(const QString& file);
    TTableCounts Count(const TServerProject& p, const char* table, int from = 0, int to = 0);

    std::unique_ptr<TFbTestServer> Server;
};

void TestServerRace::initTestCase()
{
    EnsureFirebirdLockDirectory();
    if (const QString why = TFbTestServer::Unavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    Server = std::make_unique<TFbTestServer>();
    QString error;
    QVERIFY2(Server->Start(&error), qPrintable(error));
}

TServerProject TestServerRace::MakeProject(const QString& file)
{
    TServerProject p;
    p.Host = Server->Host();
    p.Port = Server->Port();
    p.Database = Server->DataDir() + QLatin1Char('/') + file;
    p.User = QString::fromLatin1(TFbTestServer::Engineer1.Name);
    p.Password = QString::fromLatin1(TFbTestServer::Engineer1.Password);
    TProjectError error;
    if (!CreateServerProject(p, &error))
        qFatal("cannot create %s: %s", qPrintable(p.Address()), qPrintable(error.Reason));
    return p;
}

TTableCounts TestServerRace::Count(const TServerProject& p, const char* table, int from, int to)
{
    TFbConnection c;
    AttachServerProject(c, p);
    TFbStatement st(c, QByteArray("SELECT COUNT(*), (SELECT COUNT(*) FROM (SELECT DISTINCT "
                                  "MSR_DATE, MSR_NUMBER FROM ") +
                           table + ")), (SELECT COUNT(*) FROM " + table +
                           " WHERE MSR_NUMBER >= ? AND MSR_NUMBER < ?) FROM " + table);
    st.SetInt32(0, from);
    st.SetInt32(1, to);
    st.Open();
    TTableCounts counts;
    if (st.Fetch()) {
        counts.Rows = int(st.Int64(0));
        counts.Distinct = int(st.Int64(1));
        counts.InRange = int(st.Int64(2));
        st.CloseCursor();
    }
    c.Detach();
    return counts;
}

// Both read the same results and save at once, 20 times over: each result is
// in the project once, and what one left out the other saved.
void TestServerRace::sameReadingAtTheSameMoment()
{
    const TServerProject p = MakeProject(QStringLiteral("race.fdb"));
    constexpr int Tnz = 300, Osci = 30, Rounds = 20;
    for (int round = 0; round < Rounds; ++round) {
        const int first = 1 + round * 1000;
        TImporter a(p, TFbTestServer::Engineer1, first, Tnz, Osci);
        TImporter b(p, TFbTestServer::Engineer2, first, Tnz, Osci);
        QCOMPARE(a.Line(), QString("ready"));
        QCOMPARE(b.Line(), QString("ready"));
        a.Tell("go");
        b.Tell("go");
        QStringList saved;
        for (TImporter* importer : {&a, &b}) {
            QString line = importer->Line();
            if (line == "writing")
                line = importer->Line();
            QVERIFY2(line.startsWith("saved "), qPrintable(line));
            saved << line;
            QCOMPARE(importer->Finish(), 0);
        }
        // One of them wrote everything, the other left everything out.
        const QStringList all = QStringList{QStringLiteral("saved 0 0"),
                                            QStringLiteral("saved %1 %2").arg(Tnz).arg(Osci)};
        saved.sort();
        QCOMPARE(saved, all);
    }
    const TTableCounts tnz = Count(p, "TNZ_RESULT_TABLE");
    QCOMPARE(tnz.Distinct, Tnz * Rounds);
    QCOMPARE(tnz.Rows, Tnz * Rounds);
    const TTableCounts osci = Count(p, "OSCI_RESULT_TABLE");
    QCOMPARE(osci.Distinct, Osci * Rounds);
    QCOMPARE(osci.Rows, Osci * Rounds);
}

// One program is killed while its save writes; the other saves a reading
// that overlaps it. The other's results are all there, once; of the killed
// one's, all or none.
void TestServerRace::oneKilledDuringItsSave()
{
    const TServerProject p = MakeProject(QStringLiteral("killed.fdb"));
    constexpr int Big = 20000;
    TImporter killed(p, TFbTestServer::Engineer1, 1, Big, 0);
    TImporter other(p, TFbTestServer::Engineer2, Big - 100, 300, 0);
    QCOMPARE(killed.Line(), QString("ready"));
    QCOMPARE(other.Line(), QString("ready"));
    killed.Tell("go");
    QCOMPARE(killed.Line(), QString("writing"));
    killed.Kill();
    QCOMPARE(killed.Finish(), -1);
    other.Tell("go");
    QString line = other.Line();
    if (line == "writing")
        line = other.Line();
    QVERIFY2(line.startsWith("saved "), qPrintable(line));
    QCOMPARE(other.Finish(), 0);

    const TTableCounts counts = Count(p, "TNZ_RESULT_TABLE", 1, Big - 100);
    QCOMPARE(counts.Rows, counts.Distinct);
    // The other's 300 results, and the killed one's before them all or none.
    QVERIFY2(counts.InRange == 0 || counts.InRange == Big - 101,
             qPrintable(QString::number(counts.InRange)));
    QCOMPARE(counts.Rows, counts.InRange + 300);
}

// The server goes while a save writes: the save fails with nothing of it in
// the project, and once the server is back the same program saves again,
// through a new attachment, everything once.
void TestServerRace::serverStoppedDuringASave()
{
    const TServerProject p = MakeProject(QStringLiteral("restart.fdb"));
    constexpr int Rows = 20000;
    TImporter importer(p, TFbTestServer::Engineer1, 1, Rows, 10);
    QCOMPARE(importer.Line(), QString("ready"));
    importer.Tell("go");
    QCOMPARE(importer.Line(), QString("writing"));
    // A server that ends at once, as at a power cut or a crash (a stop by
    // TERM lets the save under way finish first).
    ::kill(pid_t(Server->ProcessId()), SIGKILL);
    Server->Stop();
    QString line = importer.Line();
    QVERIFY2(line.startsWith("failed "), qPrintable(line));
    QString error;
    QVERIFY2(Server->Start(&error), qPrintable(error));
    QCOMPARE(Count(p, "TNZ_RESULT_TABLE").Rows, 0);
    importer.Tell("retry");
    line = importer.Line();
    if (line == "writing")
        line = importer.Line();
    QCOMPARE(line, QString("saved 0 0"));
    QCOMPARE(importer.Finish(), 0);
    const TTableCounts tnz = Count(p, "TNZ_RESULT_TABLE");
    QCOMPARE(tnz.Rows, Rows);
    QCOMPARE(tnz.Distinct, Rows);
    QCOMPARE(Count(p, "OSCI_RESULT_TABLE").Rows, 10);
}

// A server that stops answering in the middle of a save (frozen, or the
// network gone): the save is cancelled on the server and given up after the
// stall time, the window's waiter sees it end, every change stays pending, and
// once the server answers again the next save attaches anew and writes
// everything once.
void TestServerRace::hungServerNeverHoldsTheSaveForever()
{
    TServerProject p = MakeProject(QStringLiteral("hung.fdb"));
    TMainDataModule dm;
    TProjectError error;
    QVERIFY2(dm.OpenOnServer(p, &error), qPrintable(error.Reason));
    constexpr int Rows = 20000;
    std::vector<TTNZResult> rows;
    for (int i = 1; i <= Rows; ++i)
        rows.push_back(storetest::TNZRow(storetest::DateTime(2026, 3, 3) + i / 86400.0, i));
    dm.ImportResults(rows, {});
    dm.SetSaveLimits(TMainDataModule::SaveLockWaitMs, 1000);
    const pid_t server = pid_t(Server->ProcessId());
    bool frozen = false;
    int waits = 0;
    dm.SetSaveWaiter(
        [&](const std::function<bool()>& finished, const std::function<int()>& percent) {
            ++waits;
            while (!finished()) {
                if (!frozen && percent() > 0) {
                    ::kill(server, SIGSTOP);
                    frozen = true;
                }
                QTest::qWait(1);
            }
        });
    bool failed = false;
    try {
        dm.SaveChanges();
    } catch (const TFbError& e) {
        failed = true;
        qInfo("The save ended with: %s", e.what());
    }
    ::kill(server, SIGCONT);
    QVERIFY(frozen);
    QVERIFY(failed);
    QCOMPARE(waits, 1);
    QVERIFY(dm.IsModified());
    QVERIFY(dm.HasPendingAdditions());
    QCOMPARE(dm.RowCount(TResultKind::TNZ), Rows);

    frozen = true; // no second freeze
    dm.SetSaveLimits(TMainDataModule::SaveLockWaitMs, TMainDataModule::DefaultSaveStallMs);
    const TSaveReport report = dm.SaveChanges();
    QCOMPARE(report.TNZSkipped, 0);
    QVERIFY(!dm.IsModified());
    const TTableCounts counts = Count(p, "TNZ_RESULT_TABLE");
    QCOMPARE(counts.Rows, Rows);
    QCOMPARE(counts.Distinct, Rows);
}

// The server went and came back while the project stayed open: reading the
// meter, saving and «Обновить» attach again by themselves.
void TestServerRace::serverRestartedBetweenCommands()
{
    TServerProject p = MakeProject(QStringLiteral("comeback.fdb"));
    TMainDataModule dm;
    TProjectError error;
    QVERIFY2(dm.OpenOnServer(p, &error), qPrintable(error.Reason));
    const double day = storetest::DateTime(2026, 3, 3);
    dm.ImportResults({storetest::TNZRow(day, 1)}, {});
    dm.SaveChanges();

    ::kill(pid_t(Server->ProcessId()), SIGKILL);
    Server->Stop();
    QString why;
    QVERIFY2(Server->Start(&why), qPrintable(why));

    QCOMPARE(dm.ImportResults({storetest::TNZRow(day + 1, 2)}, {}).TNZAdded, 1);
    dm.SaveChanges();
    QVERIFY(!dm.IsModified());
    QCOMPARE(dm.Refresh().TNZAfter, 2);
    QCOMPARE(Count(p, "TNZ_RESULT_TABLE").Rows, 2);
}

// A save on a server writes rows in blocks: every value of every row, and
// the comments, read back as they were shown, whatever the count of rows
// (whole blocks and the rest).
void TestServerRace::serverSaveKeepsEveryValue()
{
    TServerProject p = MakeProject(QStringLiteral("values.fdb"));
    TMainDataModule dm;
    TProjectError error;
    QVERIFY2(dm.OpenOnServer(p, &error), qPrintable(error.Reason));
    std::vector<TTNZResult> tnz;
    std::vector<TOSCIResult> osci;
    const double day = storetest::DateTime(2026, 3, 3, 7, 30, 15);
    for (int i = 0; i < 70; ++i) {
        TTNZResult r = storetest::TNZRow(day + i / 1440.0, i + 1, 1000 + i);
        r.EffortError = -1.5f * float(i) + 0.1f;
        r.MsrEffort = 900 + i;
        tnz.push_back(r);
    }
    for (int i = 0; i < 33; ++i) {
        TOSCIResult r = storetest::OSCIRow(day + i / 1440.0, i + 1);
        r.Frequency = 100.25f + float(i);
        osci.push_back(r);
    }
    dm.ImportResults(tnz, osci);
    dm.SetComment(TResultKind::TNZ, 0, QStringLiteral("первый"));
    dm.SetComment(TResultKind::TNZ, 33, QStringLiteral("в середине блока"));
    dm.SetComment(TResultKind::TNZ, 69, QStringLiteral("последний"));
    dm.SetComment(TResultKind::OSCI, 32, QStringLiteral("вибрация"));
    dm.SaveChanges();
    const QStringList shown = storetest::EveryValue(dm);
    QCOMPARE(shown.size(), 103);

    TMainDataModule again;
    QVERIFY2(again.OpenOnServer(p, &error), qPrintable(error.Reason));
    QCOMPARE(storetest::EveryValue(again), shown);
}

QTEST_GUILESS_MAIN(TestServerRace)
#include "tst_serverrace.moc"
