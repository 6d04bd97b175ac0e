// The simulated instrument answered through the real link: every command,
// every fault, busy state, hang-ups, reopening, junk input, pacing, and the
// tnz-sim program itself.

#include "CommEngine.h"
#include "InstrumentSimulator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <cstring>
#include <memory>

namespace {

// Reads four bytes low byte first. For example, 0D 00 00 00 gives 13. The tests use it for the
// leading word of status and record replies.
uint32_t U32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// A simulator on COM1 and an engine connected to it.
struct TBench
{
    // 30 tnz records, 20 osci records, seed 7. The tests compare every reply against this member.
    TSimArchive Archive = GenerateArchive(30, 20, 7);
    std::unique_ptr<TInstrumentSimulator> Sim;
    TCommEngine Engine;

    // The bench's archive replaces any archive already set in the options, so every bench serves
    // the same records.
    explicit TBench(TSimOptions options = {})
    {
        options.Archive = Archive;
        Sim = std::make_unique<TInstrumentSimulator>(std::move(options));
    }
    // Start returns the simulator's port path, or an empty string on failure. The resolver maps
    // every port number to that path, so Connect(1, 9600) reaches the simulator.
    bool Start()
    {
        const std::string path = Sim->Start();
        if (path.empty())
            return false;
        TCommPort::SetPortPathResolver([path](int) { return path; });
        return Engine.Connect(1, 9600);
    }
    bool Status(uint8_t (&status)[20])
    {
        return Engine.Exchange(cmdGetStatus, nullptr, 0, status, 20, ReplyTimeoutMs);
    }
    // Fetches record i of a kind; false when the exchange failed.
    bool Record(uint8_t cmd, uint16_t i, uint8_t* out)
    {
        // The record index goes out low byte first. The reply is 22 bytes for a tnz record and 28
        // for any other kind.
        const uint8_t request[2] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
        const uint8_t size = cmd == cmdGetTNZResult ? 22 : 28;
        return Engine.Exchange(cmd, request, 2, out, size, ReplyTimeoutMs);
    }
};

} // namespace

class TestSimulator : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this after every test. The resolver is reset so no test reaches the path of an
    // earlier test's simulator.
    void cleanup() { TCommPort::SetPortPathResolver(nullptr); }

    void answersEveryCommand();
    void faults_data();
    void faults();
    void wrongIndex();
    void busyFromRecord();
    void busyAfterRecords();
    void otherDeviceName();
    void hangUpAfter();
    void survivesReopening();
    void dropsJunkInput();
    void promptRepliesAreNeverLost();
    void shortReplyIsRefused();
    void lateReplyIsDropped();
    void recoversFromAPauseInAReply_data();
    void recoversFromAPauseInAReply();
    void pacedAtLineRate();
    void program();
    void programRefusesBadArguments_data();
    void programRefusesBadArguments();
};

// Status is checked first. Its first word is 13, which matches the 13-byte name reply: one leading
// byte and twelve characters. Bytes 12-13 and 14-15 hold the tnz and osci counts, and bit 1 of
// byte 16 is the busy flag.
void TestSimulator::answersEveryCommand()
{
    TBench bench;
    QVERIFY(bench.Start());

    uint8_t status[20];
    QVERIFY(bench.Status(status));
    QCOMPARE(U32(status), 13u);
    QCOMPARE(status[12] | (status[13] << 8), 30);
    QCOMPARE(status[14] | (status[15] << 8), 20);
    QCOMPARE(status[16] & 0x02, 0);

    uint8_t name[13];
    QVERIFY(bench.Engine.Exchange(cmdGetDeviceName, nullptr, 0, name, 13, ReplyTimeoutMs));
    QCOMPARE(std::string(reinterpret_cast<char*>(name + 1), 12), std::string("TNZ-OSCI-2.4"));
    QVERIFY(bench.Engine.Exchange(cmdBeginRead, nullptr, 0, nullptr, 0, ReplyTimeoutMs));

    for (uint16_t i = 0; i < 30; ++i) {
        uint8_t record[22];
        QVERIFY(bench.Record(cmdGetTNZResult, i, record));
        QVERIFY(std::memcmp(record, bench.Archive.Tnz[i].data(), 22) == 0);
    }
    for (uint16_t i = 0; i < 20; ++i) {
        uint8_t record[28];
        QVERIFY(bench.Record(cmdGetOSCIResult, i, record));
        QVERIFY(std::memcmp(record, bench.Archive.Osci[i].data(), 28) == 0);
    }
    // The screen is served as four blocks of 98 bytes. Block b is bytes b * 98 onward of the
    // archive's screen.
    for (uint8_t b = 0; b < 4; ++b) {
        uint8_t block[98];
        QVERIFY(bench.Engine.Exchange(cmdGetScreenBlock, &b, 1, block, 98, ReplyTimeoutMs));
        QVERIFY(std::memcmp(block, bench.Archive.Screen.data() + b * 98, 98) == 0);
    }
    // Beyond the archive, an unknown block or command: no answer.
    uint8_t record[28];
    QVERIFY(!bench.Record(cmdGetTNZResult, 30, record));
    const uint8_t block = 4;
    QVERIFY(!bench.Engine.Exchange(cmdGetScreenBlock, &block, 1, record, 98, ReplyTimeoutMs));
    QVERIFY(!bench.Engine.Exchange(9, nullptr, 0, nullptr, 0, ReplyTimeoutMs));

    const TSimCounters c = bench.Sim->Counters();
    // The total is status, name, begin-read, 30 tnz, 20 osci, 4 blocks and the 3 unanswered
    // requests, which makes 59. The tnz count is 31 because it includes the request for record 30.
    QCOMPARE(c.Requests, uint64_t{1 + 1 + 1 + 30 + 20 + 4 + 3});
    QCOMPARE(c.ByCommand[cmdGetTNZResult], uint64_t{31});
    QCOMPARE(c.ByCommand[0], uint64_t{1});
    QCOMPARE(c.Unanswered, uint64_t{3});
    QCOMPARE(bench.Sim->RequestsServed(), c.Requests - 3);
    QCOMPARE(c.DiscardedBytes, uint64_t{0});
    QCOMPARE(c.WrongLineSettings, uint64_t{0});
    // The simulator records the port settings the engine last applied, and these must be the
    // instrument's own settings.
    termios line{};
    QVERIFY(bench.Sim->LastLineSettings(line));
    QVERIFY(IsInstrumentLineSetting(line));
}

void TestSimulator::faults_data()
{
    QTest::addColumn<QString>("fault");
    // Records 0 to 5 are read in turn. With every third reply faulty, the third and sixth reads
    // fail.
    QTest::addColumn<QString>("outcomes"); // one character an exchange: + passed, - failed
    QTest::newRow("drop every 3rd") << "drop"
                                    << "++-++-";
    QTest::newRow("corrupt every 3rd") << "corrupt"
                                       << "++-++-";
    QTest::newRow("truncate every 3rd") << "truncate"
                                        << "++-++-";
    // Trailing bytes stay in the input and are dropped before the next request.
    QTest::newRow("garbage after every reply") << "garbage"
                                               << "++++++";
}

void TestSimulator::faults()
{
    QFETCH(QString, fault);
    QFETCH(QString, outcomes);
    TBench bench;
    QVERIFY(bench.Start());
    TSimFaults f;
    if (fault == "drop")
        f.DropEvery = 3;
    else if (fault == "corrupt")
        f.CorruptChecksumEvery = 3;
    else if (fault == "truncate")
        f.TruncateEvery = 3;
    else
        f.GarbageEvery = 1;
    bench.Sim->SetFaults(f);

    QString seen;
    // A record is compared only when its exchange passed. A failed read leaves the buffer
    // unchecked.
    for (uint16_t i = 0; i < outcomes.size(); ++i) {
        uint8_t record[22];
        const bool ok = bench.Record(cmdGetTNZResult, i, record);
        if (ok)
            QVERIFY(std::memcmp(record, bench.Archive.Tnz[i].data(), 22) == 0);
        seen += ok ? '+' : '-';
    }
    QCOMPARE(seen, outcomes);
    // Six requests with every third dropped gives exactly two drops.
    if (fault == "drop")
        QCOMPARE(bench.Sim->Counters().Dropped, uint64_t{2});
}

void TestSimulator::wrongIndex()
{
    TBench bench;
    QVERIFY(bench.Start());
    TSimFaults f;
    f.WrongIndexEvery = 2; // counts record replies only
    bench.Sim->SetFaults(f);
    // Only record replies are counted, so this status request does not shift the pattern: replies
    // for records 1 and 3 come back with index i + 1.
    uint8_t status[20];
    QVERIFY(bench.Status(status));
    uint8_t record[28];
    for (uint16_t i = 0; i < 4; ++i) {
        // The frame is sound; only the index inside is wrong.
        QVERIFY(bench.Record(cmdGetOSCIResult, i, record));
        QCOMPARE(U32(record), i % 2 == 1 ? i + 1u : i);
        QVERIFY(std::memcmp(record + 4, bench.Archive.Osci[i].data() + 4, 24) == 0);
    }
}

// Busy is set to begin at osci record 2. All 30 tnz reads pass although indices 2 and higher are
// read, because the phase is osci.
void TestSimulator::busyFromRecord()
{
    TSimOptions options;
    options.Faults.BusyFromRecord = 2;
    options.Faults.BusyPhase = TSimPhase::Osci;
    TBench bench(options);
    QVERIFY(bench.Start());

    uint8_t record[28], status[20];
    for (uint16_t i = 0; i < 30; ++i)
        QVERIFY(bench.Record(cmdGetTNZResult, i, record));
    QVERIFY(bench.Record(cmdGetOSCIResult, 0, record));
    QVERIFY(bench.Record(cmdGetOSCIResult, 1, record));
    QVERIFY(bench.Status(status));
    QCOMPARE(status[16] & 0x02, 0);

    QVERIFY(!bench.Record(cmdGetOSCIResult, 2, record));
    QVERIFY(bench.Status(status));
    QCOMPARE(status[16] & 0x02, 0x02);
    // Busy stays until cleared, for every kind of record.
    QVERIFY(!bench.Record(cmdGetTNZResult, 0, record));
    QVERIFY(bench.Sim->Busy());

    // Both the fault and the busy state are cleared before reading again. The status bit then
    // drops, and record 2 is served.
    bench.Sim->SetFaults(TSimFaults{});
    bench.Sim->SetBusy(false);
    QVERIFY(bench.Status(status));
    QCOMPARE(status[16] & 0x02, 0);
    QVERIFY(bench.Record(cmdGetOSCIResult, 2, record));

    // SetBusy(true) alone, with no fault, refuses records and raises the status bit.
    bench.Sim->SetBusy(true);
    QVERIFY(bench.Status(status));
    QCOMPARE(status[16] & 0x02, 0x02);
    QVERIFY(!bench.Record(cmdGetOSCIResult, 3, record));
}

// Counted in replies, not indices: a reading from the newest record down
// meets the busy instrument in the middle as well, and a refused request does
// not count.
void TestSimulator::busyAfterRecords()
{
    TSimOptions options;
    options.Faults.BusyAfterRecords = 3;
    TBench bench(options);
    QVERIFY(bench.Start());

    // Counted replies are tnz 29, tnz 28 and osci 19. Tnz 30 is refused and does not count. The
    // fourth record request, osci 18, meets the busy state.
    uint8_t record[28], status[20];
    QVERIFY(bench.Record(cmdGetTNZResult, 29, record));
    QVERIFY(!bench.Record(cmdGetTNZResult, 30, record)); // beyond the archive
    QVERIFY(bench.Record(cmdGetTNZResult, 28, record));
    QVERIFY(bench.Record(cmdGetOSCIResult, 19, record));
    QVERIFY(bench.Status(status));
    QCOMPARE(status[16] & 0x02, 0);

    QVERIFY(!bench.Record(cmdGetOSCIResult, 18, record));
    QVERIFY(bench.Status(status));
    QCOMPARE(status[16] & 0x02, 0x02);
    QVERIFY(!bench.Record(cmdGetTNZResult, 0, record));
}

// A 13-character name turns the status word into 14. Reading the name with the former length of 13
// fails, so the reply length must match exactly.
void TestSimulator::otherDeviceName()
{
    TBench bench;
    QVERIFY(bench.Start());
    TSimFaults f;
    f.DeviceName = "TNZ-OSCI-2.4 "; // a trailing space: another instrument
    bench.Sim->SetFaults(f);
    uint8_t status[20];
    QVERIFY(bench.Status(status));
    QCOMPARE(U32(status), 14u);
    uint8_t name[14];
    QVERIFY(bench.Engine.Exchange(cmdGetDeviceName, nullptr, 0, name, 14, ReplyTimeoutMs));
    QCOMPARE(std::string(reinterpret_cast<char*>(name + 1), 13), f.DeviceName);
    QVERIFY(!bench.Engine.Exchange(cmdGetDeviceName, nullptr, 0, name, 13, ReplyTimeoutMs));
}

// The first three requests are answered, and then the simulator hangs up.
void TestSimulator::hangUpAfter()
{
    TSimOptions options;
    options.Faults.HangUpAfter = 3;
    TBench bench(options);
    QVERIFY(bench.Start());
    uint8_t status[20];
    for (int i = 0; i < 3; ++i)
        QVERIFY(bench.Status(status));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!bench.Status(status));
    QVERIFY(clock.elapsed() < 1000); // the read fails at once, no time-out
    // Polls, by default for up to five seconds, until the simulator has stopped after the hang-up.
    QTRY_VERIFY(!bench.Sim->IsRunning());
}

// Each round closes the bench's port and opens and closes a second engine on the same path before
// reconnecting the bench. The 30 ms waits let the simulator notice each close.
void TestSimulator::survivesReopening()
{
    TBench bench;
    QVERIFY(bench.Start());
    uint8_t status[20];
    QVERIFY(bench.Status(status));
    for (int round = 0; round < 3; ++round) {
        QVERIFY(bench.Engine.Port().ClosePort());
        QTest::qWait(30);
        TCommEngine engine;
        QVERIFY(engine.Connect(1, 9600));
        QVERIFY(engine.Exchange(cmdGetStatus, nullptr, 0, status, 20, ReplyTimeoutMs));
        QVERIFY(engine.Port().ClosePort());
        QTest::qWait(30);
        QVERIFY(bench.Engine.Connect(1, 9600));
        QVERIFY(bench.Status(status));
    }
    QVERIFY(bench.Sim->IsRunning());
    // Each round closes the port twice, so six closes happen in all. At least three of them must
    // have been seen as hang-ups.
    QVERIFY(bench.Sim->Counters().HangUpsSeen >= 3);
    QCOMPARE(bench.Sim->Counters().WrongLineSettings, uint64_t{0});
}

void TestSimulator::dropsJunkInput()
{
    TBench bench;
    QVERIFY(bench.Start());
    // Junk, including frame starts that announce more than ever comes.
    std::vector<uint8_t> junk;
    // Bytes of i * 37 modulo 256, followed by 50 truncated frame starts and a final bare start.
    for (int i = 0; i < 6000; ++i)
        junk.push_back(static_cast<uint8_t>(i * 37));
    for (int i = 0; i < 50; ++i)
        junk.insert(junk.end(), {0xA4, 0xA4, 0xFF, 0x04, 0x01});
    junk.insert(junk.end(), {0xA4, 0xA4, 0xFF});
    uint32_t written = 0;
    QVERIFY(
        bench.Engine.Port().WriteData(junk.data(), static_cast<uint32_t>(junk.size()), written));
    // Gives the simulator time to read and discard the junk before the first real request.
    QTest::qWait(50);
    // The next request is answered although the junk before it never completed.
    uint8_t record[22];
    for (uint16_t i = 0; i < 3; ++i)
        QVERIFY(bench.Record(cmdGetTNZResult, i, record));
    // The junk is 6000 + 250 + 3 = 6253 bytes. At least 5995 of them must be counted as discarded.
    QVERIFY(bench.Sim->Counters().DiscardedBytes >= junk.size() - 258);
}

void TestSimulator::promptRepliesAreNeverLost()
{
    // A reply may come back before write() has returned; the input purge must
    // not be able to throw it away.
    TBench bench;
    QVERIFY(bench.Start());
    int failed = 0;
    uint8_t record[22];
    // 3000 reads cycle through records 0 to 29, and not a single one may fail.
    for (int i = 0; i < 3000; ++i)
        failed += !bench.Record(cmdGetTNZResult, static_cast<uint16_t>(i % 30), record);
    QCOMPARE(failed, 0);
}

void TestSimulator::shortReplyIsRefused()
{
    TBench bench;
    QVERIFY(bench.Start());
    uint8_t record[28];
    // A full read of record 5 first, so the truncated reply that follows carries the same bytes.
    QVERIFY(bench.Record(cmdGetOSCIResult, 5, record));
    TSimFaults f;
    f.TruncateEvery = 1;
    bench.Sim->SetFaults(f);
    // The first half of the same reply, the rest still in the receive buffer
    // from before: refused all the same.
    QVERIFY(!bench.Record(cmdGetOSCIResult, 5, record));
}

void TestSimulator::lateReplyIsDropped()
{
    TBench bench;
    QVERIFY(bench.Start());
    // With a 250 ms delay, this read must fail on its time-out.
    bench.Sim->SetReplyDelay(250);
    uint8_t record[22];
    QVERIFY(!bench.Record(cmdGetTNZResult, 3, record));
    QTest::qWait(150); // the late reply arrives meanwhile
    bench.Sim->SetReplyDelay(0);
    // The next read must return index 4, so the late reply for record 3 was not taken as its
    // answer.
    QVERIFY(bench.Record(cmdGetTNZResult, 4, record));
    QCOMPARE(U32(record), 4u);
}

void TestSimulator::recoversFromAPauseInAReply_data()
{
    // The same recovery is checked with and without line-rate pacing.
    QTest::addColumn<bool>("paced");
    QTest::newRow("unpaced") << false;
    QTest::newRow("paced") << true;
}

void TestSimulator::recoversFromAPauseInAReply()
{
    // A reply stops for longer than the interval time-out; its rest arrives
    // while the next exchange runs. The link must get back in step instead
    // of reading the tail of each reply as the head of the next.
    QFETCH(bool, paced);
    TSimOptions options;
    options.Paced = paced;
    TBench bench(options);
    QVERIFY(bench.Start());
    TSimFaults f;
    f.PauseEvery = 1;
    bench.Sim->SetFaults(f);
    uint8_t record[22];
    // With every reply paused, the first read fails. The faults are then removed so the following
    // reads can test recovery.
    QVERIFY(!bench.Record(cmdGetTNZResult, 0, record));
    bench.Sim->SetFaults(TSimFaults{});

    QString seen;
    for (uint16_t i = 1; i <= 10; ++i)
        seen += bench.Record(cmdGetTNZResult, i, record) ? '+' : '-';
    // At most one of the ten reads may fail, and the last eight must all pass. So the link is back
    // in step within two exchanges.
    QVERIFY2(seen.count('-') <= 1 && seen.endsWith("++++++++"), qPrintable(seen));
}

void TestSimulator::pacedAtLineRate()
{
    TSimOptions options;
    options.Paced = true;
    TBench bench(options);
    QVERIFY(bench.Start());
    uint8_t record[28];
    QElapsedTimer clock;
    clock.start();
    for (uint16_t i = 0; i < 5; ++i)
        QVERIFY(bench.Record(cmdGetOSCIResult, i, record));
    // 8 bytes out and 34 back, 11 bits each at 9600 baud: 48.1 ms an exchange.
    QVERIFY2(clock.elapsed() >= 5 * 48, QByteArray::number(clock.elapsed()));
}

// Starts tnz-sim with 4 tnz and 2 osci records from seed 3 behind a symbolic link. The program
// prints the device path it serves as its first output line.
void TestSimulator::program()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("meter");
    QProcess sim;
    sim.start(TNZ_SIM_PROGRAM,
              {"--generate", "4,2", "--seed", "3", "--link", link, "--name", "TNZ-OSCI-2.4"});
    QVERIFY(sim.waitForStarted());
    QTRY_VERIFY(sim.canReadLine());
    const QString slave = QString::fromUtf8(sim.readLine()).trimmed();
    QVERIFY(slave.startsWith("/dev/"));
    QCOMPARE(QFileInfo(link).symLinkTarget(), slave);

    {
        TCommPort::SetPortPathResolver([link](int) { return link.toStdString(); });
        TCommEngine engine;
        QVERIFY(engine.Connect(1, 9600));
        uint8_t status[20];
        QVERIFY(engine.Exchange(cmdGetStatus, nullptr, 0, status, 20, ReplyTimeoutMs));
        QCOMPARE(status[12], uint8_t{4});
        QCOMPARE(status[14], uint8_t{2});
        const uint8_t index[2] = {3, 0};
        uint8_t record[22];
        QVERIFY(engine.Exchange(cmdGetTNZResult, index, 2, record, 22, ReplyTimeoutMs));
        // The program's record 3 must equal the library's generator output for the same counts and
        // seed.
        QVERIFY(std::memcmp(record, GenerateArchive(4, 2, 3).Tnz[3].data(), 22) == 0);
    }

    ::kill(static_cast<pid_t>(sim.processId()), SIGTERM);
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    // exists() follows the link, so a dangling link would pass it. isSymLink() catches that case.
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
}

// 70000 does not fit the two-byte record counts of the status reply.
void TestSimulator::programRefusesBadArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no archive") << QStringList{};
    QTest::newRow("two archives") << QStringList{"--demo", "--generate", "1,1"};
    QTest::newRow("bad counts") << QStringList{"--generate", "5"};
    QTest::newRow("too many") << QStringList{"--generate", "70000,1"};
    QTest::newRow("missing file") << QStringList{"--archive", "/nonexistent/archive.txt"};
    QTest::newRow("bad busy phase") << QStringList{"--demo", "--busy-from", "all:3"};
    QTest::newRow("unknown option") << QStringList{"--demo", "--fast"};
}

// Every row must make the program exit with code 2 within five seconds, with nothing on standard
// output and a message on standard error.
void TestSimulator::programRefusesBadArguments()
{
    QFETCH(QStringList, arguments);
    QProcess sim;
    sim.start(TNZ_SIM_PROGRAM, arguments);
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 2);
    QVERIFY(sim.readAllStandardOutput().isEmpty());
    QVERIFY(!sim.readAllStandardError().isEmpty());
}

// Creates a QCoreApplication instead of a GUI application and runs every test slot.
QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"
