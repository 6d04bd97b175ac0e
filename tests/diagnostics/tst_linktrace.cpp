// The link trace: what a user sends when a meter misbehaves must hold every
// byte that went over the line, both ways, with its time, and nothing at all
// must be written while the trace is off.

#include "CommEngine.h"
#include "IniFile.h"
#include "InstrumentSimulator.h"
#include "LinkTrace.h"
#include "PseudoTerminal.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;
// Registering the byte vector as a metatype is what lets QTest::addColumn<Bytes> and QFETCH carry
// whole replies as data rows.
Q_DECLARE_METATYPE(Bytes)

namespace {

// The simulated meter's name reply: one byte before "TNZ-OSCI-2.4".
constexpr uint8_t NameReplySize = 13;

// The trace's lines without the header each run starts with.
QStringList TraceLines(const QString& path)
{
    QFile file(path);
    // An unreadable or missing file gives an empty list, so the size checks in the tests fail
    // instead of indexing past the end.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    // Splitting on '\n' leaves an empty last piece after the final newline; the test below skips
    // it together with the "---" header lines.
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty() && !line.startsWith("---"))
            lines << QString::fromLatin1(line);
    return lines;
}

// The time stamp at the head of a line.
QDateTime StampOf(const QString& line)
{
    // A line whose first 23 characters do not match the pattern yields an invalid QDateTime, and
    // the range checks on it then fail.
    return QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// An engine on COM1, which is the slave of a fresh pseudo-terminal.
struct TLine
{
    TPseudoTerminal Pty;
    TCommEngine Engine;

    bool Connect(const std::string& path)
    {
        // The resolver ignores the port number and always answers with the captured path, so port
        // 1 opens this device; cleanup() removes the resolver again.
        TCommPort::SetPortPathResolver([path](int) { return path; });
        return Engine.Connect(1, 9600);
    }
    // The && matters: SlavePath() is only asked for once Open() has succeeded.
    bool Connect() { return Pty.Open() && Connect(Pty.SlavePath()); }
};

// An engine on COM1 and the simulated meter behind it.
struct TMeterLine
{
    TInstrumentSimulator Sim;
    TLine Line;
    uint8_t Name[NameReplySize] = {};

    bool Connect()
    {
        // An empty path means the simulator did not start, and no connection is tried then.
        const std::string path = Sim.Start();
        return !path.empty() && Line.Connect(path);
    }
    bool AskName()
    {
        return Line.Engine.Exchange(cmdGetDeviceName, nullptr, 0, Name, sizeof Name,
                                    ReplyTimeoutMs);
    }
};

} // namespace

class TestLinkTrace : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(FDir.isValid()); }
    void cleanup();

    void framesBothWays_data();
    void framesBothWays();
    void exchangeWithTheMeter();
    void offWritesNothing();
    void fileIsBoundedWithOneRotation();
    void unwritableFileLeavesTheLinkWorking();
    void settingTurnsTheTraceOn_data();
    void settingTurnsTheTraceOn();

private:
    QString TracePath() const { return FDir.filePath(QStringLiteral("trace/link-trace.log")); }

    QTemporaryDir FDir;
};

// Resets the process-wide state that the tests set: trace sink, port resolver and logging rules.
// It then deletes the trace folder, so the next test or data row counts only its own lines and can
// check that no folder was made.
void TestLinkTrace::cleanup()
{
    SetFrameTrace(nullptr);
    TCommPort::SetPortPathResolver(nullptr);
    QLoggingCategory::setFilterRules(QString());
    QDir(QFileInfo(TracePath()).absolutePath()).removeRecursively();
}

void TestLinkTrace::framesBothWays_data()
{
    QTest::addColumn<Bytes>("reply");
    QTest::addColumn<bool>("hangUp");
    QTest::addColumn<QString>("received");
    using B = Bytes;
    // The reply frame is nine bytes, matching the three-byte payload asked for below; it arrives
    // whole and is accepted.
    QTest::newRow("whole reply") << B{0xB8, 0xB8, 0x06, 0x01, 0x11, 0x22, 0x33, 0x9A, 0xB6} << false
                                 << "COM1 received 9/9: B8 B8 06 01 11 22 33 9A B6";
    QTest::newRow("wrong checksum") << B{0xB8, 0xB8, 0x06, 0x01, 0x11, 0x22, 0x33, 0x9A, 0xB7}
                                    << false << "COM1 rejected 9/9: B8 B8 06 01 11 22 33 9A B7";
    // The same frame as "whole reply" except its fourth and last bytes, so it is read in full and
    // still rejected.
    QTest::newRow("reply to another command")
        << B{0xB8, 0xB8, 0x06, 0x02, 0x11, 0x22, 0x33, 0x9A, 0xF8} << false
        << "COM1 rejected 9/9: B8 B8 06 02 11 22 33 9A F8";
    // Four of nine bytes arrive and then nothing, so the 100 ms wait ends with "timed out 4/9".
    QTest::newRow("cut short") << B{0xB8, 0xB8, 0x06, 0x01} << false
                               << "COM1 timed out 4/9: B8 B8 06 01";
    QTest::newRow("silence") << B{} << false << "COM1 timed out 0/9:";
    // Closing the terminal makes the read fail outright, which is traced differently from silence.
    QTest::newRow("meter gone") << B{} << true << "COM1 read failed 0/9:";
}

void TestLinkTrace::framesBothWays()
{
    QFETCH(Bytes, reply);
    QFETCH(bool, hangUp);
    QFETCH(QString, received);
    EnableLinkTraceCategory();
    TLinkTraceLog log(TracePath());
    SetFrameTrace(&log);
    TLine line;
    QVERIFY(line.Connect());

    // The one-millisecond margin on each side lets stamps that are cut to whole milliseconds still
    // fall inside [before, after].
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    QVERIFY(line.Engine.SendFrame(cmdGetStatus, nullptr, 0));
    // Reading the six sent bytes on the terminal's side shows the frame left the engine before the
    // reply is written.
    QCOMPARE(line.Pty.Read(6, 500).size(), std::size_t{6});
    if (hangUp)
        line.Pty.Close();
    else if (!reply.empty())
        QVERIFY(line.Pty.Write(reply));
    uint8_t payload[3] = {};
    const bool ok = line.Engine.ReceiveFrameTimeout(cmdGetStatus, payload, 3, 100);
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);
    // Only rows whose expected line says "received" should make the receive succeed.
    QCOMPARE(ok, received.contains(QLatin1String(" received ")));

    const QStringList lines = TraceLines(TracePath());
    QCOMPARE(lines.size(), 2);
    // mid(24) drops the 23-character stamp and the space after it.
    QCOMPARE(lines[0].mid(24), QStringLiteral("COM1 sent 6/6: A4 A4 03 01 9A AB"));
    QCOMPARE(lines[1].mid(24), received);
    for (const QString& l : lines) {
        const QDateTime stamp = StampOf(l);
        QVERIFY2(stamp >= before && stamp <= after, qPrintable(l));
    }
    QVERIFY(StampOf(lines[0]) <= StampOf(lines[1]));
}

void TestLinkTrace::exchangeWithTheMeter()
{
    // The download's and the screen picture's path: Exchange on the
    // simulated meter, with the category turned on by the rules as the
    // environment would.
    QLoggingCategory::setFilterRules(QStringLiteral("tnz.link.debug=true"));
    // The setting is off here, so only the filter rules turn the category on; the trace must still
    // be written.
    std::unique_ptr<TLinkTraceLog> log = InstallLinkTrace(false, TracePath());
    TMeterLine meter;
    QVERIFY(meter.Connect());
    QVERIFY(meter.AskName());

    const QStringList lines = TraceLines(TracePath());
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].mid(24), QStringLiteral("COM1 sent 6/6: A4 A4 03 02 9A FE"));
    QVERIFY2(
        lines[1].mid(24).startsWith(QLatin1String("COM1 received 19/19: B8 B8 10 02 01 54 4E 5A ")),
        qPrintable(lines[1]));
    // The bytes traced are the bytes the engine handed on.
    const QByteArray hex = lines[1].section(QLatin1String(": "), 1).toLatin1();
    // The hex after ": " is decoded back, and the 13 name bytes at offset 4 of the 19-byte frame
    // must equal what AskName stored.
    const QByteArray frame = QByteArray::fromHex(hex);
    QCOMPARE(frame.size(), 19);
    QCOMPARE(frame.mid(4, 13),
             QByteArray(reinterpret_cast<const char*>(meter.Name), sizeof meter.Name));
}

void TestLinkTrace::offWritesNothing()
{
    std::unique_ptr<TLinkTraceLog> log = InstallLinkTrace(false, TracePath());
    // With the setting off and no rules, the category must stay off before any traffic.
    QVERIFY(!lcLink().isDebugEnabled());
    TMeterLine meter;
    QVERIFY(meter.Connect());
    QVERIFY(meter.AskName());
    // A status request with a one-byte buffer and a 30 ms limit is expected to fail, so a failed
    // exchange is covered too.
    QVERIFY(!meter.Line.Engine.Exchange(cmdGetStatus, nullptr, 0, meter.Name, 1, 30));
    QVERIFY(!QFileInfo::exists(TracePath()));
    QVERIFY(!QFileInfo::exists(QFileInfo(TracePath()).absolutePath()));
}

void TestLinkTrace::fileIsBoundedWithOneRotation()
{
    // Each name exchange traces about 160 bytes (a 56-character sent line and a 101-character
    // received line). Twelve exchanges come to roughly 1900 bytes, several times this bound, so
    // the file rotates more than once; still only a single ".1" file may exist.
    constexpr qint64 bound = 400;
    EnableLinkTraceCategory();
    TLinkTraceLog log(TracePath(), bound);
    SetFrameTrace(&log);
    TMeterLine meter;
    QVERIFY(meter.Connect());
    for (int i = 0; i < 12; ++i)
        QVERIFY(meter.AskName());
    // The last frame is sent without waiting for a reply, so the newest line in the file is known
    // exactly.
    QVERIFY(meter.Line.Engine.SendFrame(cmdBeginRead, nullptr, 0));

    const QString older = TracePath() + QStringLiteral(".1");
    QVERIFY(QFileInfo::exists(older));
    QVERIFY(!QFileInfo::exists(TracePath() + QStringLiteral(".2")));
    QVERIFY(QFileInfo(TracePath()).size() <= bound);
    QVERIFY(QFileInfo(older).size() <= bound);
    // The newest frame is in the file, the ones before it in the older one.
    const QStringList lines = TraceLines(TracePath());
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.last().mid(24), QStringLiteral("COM1 sent 6/6: A4 A4 03 03 9A 3A"));
    QVERIFY(!TraceLines(older).isEmpty());
}

void TestLinkTrace::unwritableFileLeavesTheLinkWorking()
{
    // Not even root can make a folder under /proc.
    const QString path = QStringLiteral("/proc/self/tnz-trace/link-trace.log");
    EnableLinkTraceCategory();
    TLinkTraceLog log(path);
    SetFrameTrace(&log);
    TMeterLine meter;
    QVERIFY(meter.Connect());
    // QTest fails the test if a warning matching this is never seen; the exchanges must still
    // succeed.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("Link trace not written: cannot open")));
    for (int i = 0; i < 3; ++i)
        QVERIFY(meter.AskName());
    QVERIFY(!QFileInfo::exists(path));
}

void TestLinkTrace::settingTurnsTheTraceOn_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("on");
    QTest::newRow("no section") << QByteArray("[Communication]\nPortNumber=1\n") << false;
    QTest::newRow("LinkTrace=1") << QByteArray("[Diagnostics]\nLinkTrace=1\n") << true;
    QTest::newRow("LinkTrace=0") << QByteArray("[Diagnostics]\nLinkTrace=0\n") << false;
    // The section and key match in any case, with CRLF line ends and spaces around '='.
    QTest::newRow("any case, CRLF") << QByteArray("[diagnostics]\r\nlinktrace = 1\r\n") << true;
    // A value that is not a number leaves the trace off.
    QTest::newRow("not a number") << QByteArray("[Diagnostics]\nLinkTrace=yes\n") << false;
}

void TestLinkTrace::settingTurnsTheTraceOn()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, on);
    const QString file = FDir.filePath(QStringLiteral("tnzosci24.ini"));
    {
        QFile ini(file);
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(settings);
    }
    QCOMPARE(LinkTraceWanted(TIniFile(file)), on);
    std::unique_ptr<TLinkTraceLog> log = InstallLinkTrace(on, TracePath());
    // InstallLinkTrace turns the category on exactly when asked to.
    QCOMPARE(lcLink().isDebugEnabled(), on);
    QCOMPARE(FrameTrace(), log.get());
    // Destroying the returned log clears the installed trace sink.
    log.reset();
    QCOMPARE(FrameTrace(), nullptr);
}

QTEST_GUILESS_MAIN(TestLinkTrace)
#include "tst_linktrace.moc"
