// The serial port over a pseudo-terminal: line settings and their restore,
// exclusive open, port-number mapping, read time-outs, open error hints.

#include "CommPort.h"
#include "PortErrorText.h"
#include "PseudoTerminal.h"

#include <QElapsedTimer>
#include <QTest>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Maps only number to path and returns an empty string for any other number. PortPath then uses
// its default device for that number, as the COM4 row of portPath shows.
void MapPort(int number, const std::string& path)
{
    TCommPort::SetPortPathResolver(
        [number, path](int n) { return n == number ? path : std::string(); });
}

// Compares the four flag words, the control characters and both speeds, which are the fields an
// open or a restore can change.
bool SameSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Settings no program would leave on a line by chance: 4800 7O1, cooked, echo.
termios Distinctive(const termios& base)
{
    termios t = base;
    // Clears the size and two-stop-bit fields before setting 7 bits with odd parity, so no
    // leftover size bits mix with CS7.
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | CSTOPB)) | CS7 | PARENB | PARODD;
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_iflag |= ICRNL | IXON;
    t.c_oflag |= OPOST | ONLCR;
    // VMIN 5 and VTIME 3 differ from the 1 and 0 that an open sets, so a restore that skips c_cc
    // is caught.
    t.c_cc[VMIN] = 5;
    t.c_cc[VTIME] = 3;
    cfsetispeed(&t, B4800);
    cfsetospeed(&t, B4800);
    return t;
}

} // namespace

class TestCommPort : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test, so MapPort's mapping does not outlive its pseudo-terminal.
    void cleanup() { TCommPort::SetPortPathResolver(nullptr); }

    void portPath_data();
    void portPath();
    void charTime_data();
    void charTime();
    void openSetsLineAndTimeouts();
    void closeRestoresSettings();
    void reopenRestoresFormerPort();
    void secondOpenIsRefused();
    void openErrors_data();
    void openErrors();
    void closedPortRefusesEverything();
    void readTimeouts_data();
    void readTimeouts();
    void readFailsWhenLineGoesAway();
    void senderGapEndsRead();
    void lateReaderTakesBufferedBytes();
    void errorHints_data();
    void errorHints();
};

void TestCommPort::portPath_data()
{
    QTest::addColumn<bool>("withResolver");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("expected");
    // Without a resolver, COMn maps to /dev/ttyS followed by n - 1: COM1 gives ttyS0 and COM10
    // gives ttyS9.
    QTest::newRow("COM1 default") << false << 1 << "/dev/ttyS0";
    QTest::newRow("COM10 default") << false << 10 << "/dev/ttyS9";
    QTest::newRow("COM3 resolved") << true << 3 << "/dev/serial/by-id/usb-meter";
    // The resolver answers only for 3, so 4 falls back to the default path.
    QTest::newRow("COM4 not known to the resolver") << true << 4 << "/dev/ttyS3";
}

void TestCommPort::portPath()
{
    QFETCH(bool, withResolver);
    QFETCH(int, number);
    QFETCH(QString, expected);
    if (withResolver)
        MapPort(3, "/dev/serial/by-id/usb-meter");
    QCOMPARE(QString::fromStdString(TCommPort::PortPath(number)), expected);
}

void TestCommPort::charTime_data()
{
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<uint>("baud");
    QTest::addColumn<double>("seconds");
    // Bits per character are start + data + parity + stop: 1 + 8 + 0 + 2 = 11 for 8N2, and 10 for
    // 8N1.
    QTest::newRow("9600 8N2") << int{TLineSettings::TwoStopBits} << 0 << 9600u << 11.0 / 9600;
    QTest::newRow("9600 8N1") << int{TLineSettings::OneStopBit} << 0 << 9600u << 10.0 / 9600;
    // Here one and a half stop bits count as two, and parity 2 adds one bit: 1 + 8 + 1 + 2 = 12.
    QTest::newRow("9600 8E1.5") << int{TLineSettings::One5StopBits} << 2 << 9600u << 12.0 / 9600;
    // A rate of 0 must give 0 seconds instead of dividing by zero.
    QTest::newRow("baud 0") << int{TLineSettings::TwoStopBits} << 0 << 0u << 0.0;
}

void TestCommPort::charTime()
{
    QFETCH(int, stopBits);
    QFETCH(int, parity);
    QFETCH(uint, baud);
    QFETCH(double, seconds);
    TLineSettings s{baud, 8, static_cast<uint8_t>(parity), static_cast<uint8_t>(stopBits)};
    QCOMPARE(TCommPort::CharTime(s), seconds);
}

void TestCommPort::openSetsLineAndTimeouts()
{
    TPseudoTerminal pty;
    QVERIFY(pty.Open());
    MapPort(7, pty.SlavePath());

    TCommPort port;
    // Before any open the port number is -1.
    QCOMPARE(port.PortNumber(), -1);
    QVERIFY(port.OpenPort(7, 9600));
    QVERIFY(port.IsOpen());
    QCOMPARE(port.PortNumber(), 7);
    QCOMPARE(port.LastOpenError(), 0);

    termios seen{};
    QVERIFY(pty.GetSlaveSettings(seen));
    // With VMIN 1 and VTIME 0, a terminal read returns as soon as one byte is there. All timing is
    // then left to the port's own time-outs checked below.
    QVERIFY(IsInstrumentLineSetting(seen));
    QCOMPARE(seen.c_cc[VMIN], cc_t{1});
    QCOMPARE(seen.c_cc[VTIME], cc_t{0});

    const TCommTimeouts& t = port.Timeouts();
    // The defaults are 20 ms between bytes and 4 ms per wanted byte, with a constant of 0.
    // readTimeouts passes its total constant through SetReadTimeout.
    QCOMPARE(t.ReadIntervalTimeout, 20u);
    QCOMPARE(t.ReadTotalTimeoutMultiplier, 4u);
    QCOMPARE(t.ReadTotalTimeoutConstant, 0u);
    QCOMPARE(t.WriteTotalTimeoutMultiplier, 0u);
    QCOMPARE(t.WriteTotalTimeoutConstant, 0u);

    QVERIFY(port.SetReadTimeout(100));
    QCOMPARE(port.GetReadTimeout(), 100u);
}

void TestCommPort::closeRestoresSettings()
{
    TPseudoTerminal pty;
    QVERIFY(pty.Open());
    termios base{};
    QVERIFY(pty.GetSlaveSettings(base));
    // Puts distinctive settings on the line first, so the open must change them and the close must
    // bring back these exact settings, not some default.
    QVERIFY(pty.SetSlaveSettings(Distinctive(base)));
    termios before{};
    QVERIFY(pty.GetSlaveSettings(before));
    MapPort(2, pty.SlavePath());

    TCommPort port;
    QVERIFY(port.OpenPort(2, 9600));
    termios during{};
    QVERIFY(pty.GetSlaveSettings(during));
    // Shows the open really changed the line; otherwise the restore check below would pass
    // trivially.
    QVERIFY(!SameSettings(during, before));

    QVERIFY(port.ClosePort());
    QVERIFY(!port.IsOpen());
    // The number of the last port stays known after the close.
    QCOMPARE(port.PortNumber(), 2);
    termios after{};
    QVERIFY(pty.GetSlaveSettings(after));
    QVERIFY(SameSettings(after, before));

    // Closing a port that is already closed reports failure.
    QVERIFY(!port.ClosePort());
}

void TestCommPort::reopenRestoresFormerPort()
{
    TPseudoTerminal first, second;
    QVERIFY(first.Open() && second.Open());
    termios base{};
    QVERIFY(first.GetSlaveSettings(base));
    QVERIFY(first.SetSlaveSettings(Distinctive(base)));
    termios before{};
    QVERIFY(first.GetSlaveSettings(before));
    const std::string a = first.SlavePath(), b = second.SlavePath();
    // Port 1 resolves to the first pseudo-terminal and every other number to the second.
    TCommPort::SetPortPathResolver([a, b](int n) { return n == 1 ? a : b; });

    TCommPort port;
    QVERIFY(port.OpenPort(1, 9600));
    // Opening another port on an open object must first close the old one, restore its settings
    // and let it go.
    QVERIFY(port.OpenPort(2, 9600));
    QCOMPARE(port.PortNumber(), 2);
    termios after{};
    QVERIFY(first.GetSlaveSettings(after));
    QVERIFY(SameSettings(after, before));
    // The first device is free again.
    TCommPort other;
    // The earlier hold on the first device is gone, so another object can open it.
    QVERIFY(other.OpenPort(1, 9600));
}

void TestCommPort::secondOpenIsRefused()
{
    TPseudoTerminal pty;
    QVERIFY(pty.Open());
    MapPort(5, pty.SlavePath());

    TCommPort first, second;
    QVERIFY(first.OpenPort(5, 9600));
    // first still holds the device, so the second open must be refused.
    QVERIFY(!second.OpenPort(5, 9600));
    QVERIFY(!second.IsOpen());
    // A failed open leaves the number at -1, not at the refused number.
    QCOMPARE(second.PortNumber(), -1);
    const int err = second.LastOpenError();
    // Either errno counts as busy, and the hint below must cover both.
    QVERIFY2(err == EBUSY || err == EWOULDBLOCK, std::strerror(err));
    QVERIFY(QString::fromStdString(PortOpenErrorHint(err)).contains("занят"));

    QVERIFY(first.ClosePort());
    // Once first has closed, second opens and its last error goes back to 0.
    QVERIFY(second.OpenPort(5, 9600));
    QCOMPARE(second.LastOpenError(), 0);
}

void TestCommPort::openErrors_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<uint>("baud");
    QTest::addColumn<int>("error");
    // A missing node gives ENOENT, and /dev/null opens but is not a terminal, which gives ENOTTY.
    QTest::newRow("no such device") << "/dev/ttyNoSuchPort42" << 9600u << ENOENT;
    QTest::newRow("not a terminal") << "/dev/null" << 9600u << ENOTTY;
    // An empty path means the pseudo-terminal slave itself, so the only fault is the rate 12345,
    // which is not a supported speed.
    QTest::newRow("unsupported rate") << "" << 12345u << EINVAL;
}

void TestCommPort::openErrors()
{
    QFETCH(QString, path);
    QFETCH(uint, baud);
    QFETCH(int, error);
    TPseudoTerminal pty;
    QVERIFY(pty.Open());
    // Port 9 maps to the row's path, or to the slave when the row gives none.
    MapPort(9, path.isEmpty() ? pty.SlavePath() : path.toStdString());

    TCommPort port;
    QVERIFY(!port.OpenPort(9, baud));
    QVERIFY(!port.IsOpen());
    QCOMPARE(port.PortNumber(), -1);
    QCOMPARE(port.LastOpenError(), error);
    if (path.isEmpty()) {
        // The refused open left the device free.
        TCommPort other;
        // A refused rate must not leave the device held.
        QVERIFY(other.OpenPort(9, 9600));
    }
}

void TestCommPort::closedPortRefusesEverything()
{
    TPseudoTerminal pty;
    QVERIFY(pty.Open());
    MapPort(1, pty.SlavePath());
    TCommPort port;
    QVERIFY(port.OpenPort(1, 9600));
    // Sets a known value before the close, to show below that a refused set keeps it.
    QVERIFY(port.SetReadTimeout(55));
    QVERIFY(port.ClosePort());

    uint8_t buffer[8] = {};
    uint32_t count = 99;
    // count is set to 0 even when the read is refused, so the caller never sees the old 99.
    QVERIFY(!port.ReadData(buffer, sizeof buffer, count));
    QCOMPARE(count, 0u);
    QVERIFY(!port.WriteData(buffer, sizeof buffer, count));
    QVERIFY(!port.SetReadTimeout(100));
    // The refused set leaves the earlier 55 in place.
    QCOMPARE(port.GetReadTimeout(), 55u);
    QVERIFY(!port.PurgeInput());
    QVERIFY(!port.PurgeOutput());
    QVERIFY(!port.PurgeAll());
    QVERIFY(!port.DrainInput(20, 100));
}

void TestCommPort::readTimeouts_data()
{
    QTest::addColumn<int>("arrived"); // bytes waiting before the read
    QTest::addColumn<uint>("wanted");
    QTest::addColumn<uint>("constant"); // total time-out constant, ms
    QTest::addColumn<uint>("expected");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");
    // 4 ms a byte: 10 bytes allow 40 ms, plus the constant.
    QTest::newRow("silence, multiplier only") << 0 << 10u << 0u << 0u << 38 << 1000;
    QTest::newRow("silence, with constant") << 0 << 10u << 100u << 0u << 138 << 1500;
    // Three bytes come at once, then silence. The 20 ms interval ends the read long before the 10
    // × 4 + 3000 ms total.
    QTest::newRow("some bytes, then the interval") << 3 << 10u << 3000u << 3u << 15 << 2000;
    // When the wanted count is already waiting the read returns at once, and with 15 waiting it
    // still takes only 10.
    QTest::newRow("all bytes at once") << 10 << 10u << 3000u << 10u << 0 << 2000;
    QTest::newRow("more than wanted") << 15 << 10u << 3000u << 10u << 0 << 2000;
}

void TestCommPort::readTimeouts()
{
    QFETCH(int, arrived);
    QFETCH(uint, wanted);
    QFETCH(uint, constant);
    QFETCH(uint, expected);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    TPseudoTerminal pty;
    QVERIFY(pty.Open());
    MapPort(1, pty.SlavePath());
    TCommPort port;
    QVERIFY(port.OpenPort(1, 9600));
    QVERIFY(port.SetReadTimeout(constant));

    std::vector<uint8_t> bytes(static_cast<std::size_t>(arrived));
    for (int i = 0; i < arrived; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i + 1);
    QVERIFY(pty.Write(bytes));
    QTest::qWait(20); // let the bytes reach the slave

    uint8_t buffer[64] = {};
    uint32_t got = 0;
    QElapsedTimer clock;
    clock.start();
    // A read that times out still succeeds; got tells how many bytes arrived.
    QVERIFY(port.ReadData(buffer, wanted, got));
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(got, expected);
    for (uint32_t i = 0; i < got; ++i)
        QCOMPARE(buffer[i], static_cast<uint8_t>(i + 1));
    // The elapsed time is printed when it falls outside the row's range.
    QVERIFY2(elapsed >= minMs && elapsed <= maxMs, QByteArray::number(elapsed));
}

void TestCommPort::readFailsWhenLineGoesAway()
{
    TPseudoTerminal pty;
    QVERIFY(pty.Open());
    MapPort(1, pty.SlavePath());
    TCommPort port;
    QVERIFY(port.OpenPort(1, 9600));
    QVERIFY(port.SetReadTimeout(5000));
    // A time-out is no loss of the device.
    uint8_t buffer[10];
    uint32_t got = 0;
    QVERIFY(port.SetReadTimeout(10));
    // With nothing on the line, a 10 ms read ends in a time-out, returns true and does not count
    // as a lost device.
    QVERIFY(port.ReadData(buffer, sizeof buffer, got));
    QVERIFY(!port.DeviceLost());
    // Sets a long constant again, so a read below that returns quickly can only have ended through
    // the hang-up.
    QVERIFY(port.SetReadTimeout(5000));
    // Closing the master hangs up the slave that the port holds open.
    pty.Close();

    QElapsedTimer clock;
    clock.start();
    QVERIFY(!port.ReadData(buffer, sizeof buffer, got));
    // The read must fail well under the 5000 ms constant.
    QVERIFY(clock.elapsed() < 2000);
    // The reading that follows ends instead of retrying a dead line.
    QVERIFY(port.DeviceLost());
    const uint8_t request[2] = {1, 2};
    // Writes fail too once the device is lost.
    QVERIFY(!port.WriteData(request, sizeof request, got));

    // The next open starts afresh.
    TPseudoTerminal again;
    QVERIFY(again.Open());
    MapPort(1, again.SlavePath());
    // Reopening the same object on a new pseudo-terminal clears DeviceLost.
    QVERIFY(port.OpenPort(1, 9600));
    QVERIFY(!port.DeviceLost());
}

// At 9600 baud the inter-byte time-out is 20 ms. A sender that falls silent
// for 30 ms in the middle of a frame has made a real gap: the read ends with
// the bytes before it.
void TestCommPort::senderGapEndsRead()
{
    TPseudoTerminal pty;
    QVERIFY(pty.Open());
    MapPort(1, pty.SlavePath());
    TCommPort port;
    QVERIFY(port.OpenPort(1, 9600));
    // With a 1000 ms constant the total limit is 28 × 4 + 1000 ms, so it cannot be what ends this
    // read.
    QVERIFY(port.SetReadTimeout(1000));

    const std::vector<uint8_t> head(14, 0x11), tail(14, 0x22);
    QVERIFY(pty.Write(head));
    QTest::qWait(20); // the head is waiting when the read starts
    // The sender waits for this flag, so its 30 ms start just before ReadData and not while the
    // head is still being written.
    std::atomic<bool> reading{false};
    std::thread sender([&] {
        while (!reading.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The tail arrives 30 ms after the read started, which is past the 20 ms interval that
        // follows the head.
        pty.Write(tail);
    });
    uint8_t buffer[28] = {};
    uint32_t got = 0;
    reading = true;
    const bool ok = port.ReadData(buffer, sizeof buffer, got);
    sender.join();
    QVERIFY(ok);
    // Only the head arrived, because the gap ended the read.
    QCOMPARE(got, 14u);
}

// A reader that is descheduled for 30 ms while the rest of the frame arrives
// on time has seen no gap on the line: it must take the whole frame. The
// reader runs in a child process that is stopped mid-read.
void TestCommPort::lateReaderTakesBufferedBytes()
{
    TPseudoTerminal pty;
    QVERIFY(pty.Open());
    MapPort(1, pty.SlavePath());
    // The child writes one byte here once its port is open, so the parent sends nothing before the
    // reader exists. If the child exits first, the parent's read sees end of file and childReady
    // is false.
    int ready[2];
    QVERIFY(::pipe(ready) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // In the child, exit codes 100 to 103 tell which step failed; otherwise the exit status is the
    // byte count. _exit skips the Qt and test shutdown that fork copied from the parent.
    if (child == 0) {
        ::close(ready[0]);
        TCommPort port;
        if (!port.OpenPort(1, 9600) || !port.SetReadTimeout(1000))
            ::_exit(100);
        const char one = 1;
        if (::write(ready[1], &one, 1) != 1)
            ::_exit(101);
        uint8_t buffer[28] = {};
        uint32_t got = 0;
        // With a 1000 ms constant, only the 20 ms interval or the full 28 bytes can end this read.
        if (!port.ReadData(buffer, sizeof buffer, got))
            ::_exit(102);
        // The bytes must be 0, 1, 2 and so on, in the order the parent writes them.
        for (uint32_t i = 0; i < got; ++i)
            if (buffer[i] != static_cast<uint8_t>(i))
                ::_exit(103);
        ::_exit(static_cast<int>(got));
    }
    ::close(ready[1]);
    char one = 0;
    const bool childReady = ::read(ready[0], &one, 1) == 1;
    ::close(ready[0]);
    if (childReady) {
        // The frame goes out at the line rate, 1.15 ms a byte; the reader is
        // stopped for 30 ms from the middle of it.
        for (uint8_t i = 0; i < 28; ++i) {
            // The child is stopped after 14 bytes. The other 14 arrive in about 16 ms while it
            // cannot run, and 30 ms more pass before SIGCONT. On resuming, it finds the rest
            // waiting and must not count the stopped time as a gap.
            if (i == 14) {
                ::kill(child, SIGSTOP);
            }
            pty.Write(&i, 1);
            // 1146 µs is 11 bits at 9600 baud, the 8N2 character time that charTime checks.
            std::this_thread::sleep_for(std::chrono::microseconds(1146));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ::kill(child, SIGCONT);
    }
    int status = 0;
    // Waits for the child even when it never signalled, so no child is left behind.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(childReady);
    QVERIFY(WIFEXITED(status));
    // 28 means every byte came in one read and in order.
    QCOMPARE(WEXITSTATUS(status), 28);
}

void TestCommPort::errorHints_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QStringList>("words");
    // Each errno's hint must contain these words; for EIO the hint must carry the system's own
    // text for that error.
    QTest::newRow("ENOENT") << ENOENT << QStringList{"устройства", "кабель", "номер порта"};
    QTest::newRow("ENODEV") << ENODEV << QStringList{"кабель", "адаптер"};
    QTest::newRow("ENXIO") << ENXIO << QStringList{"кабель"};
    QTest::newRow("EACCES") << EACCES << QStringList{"доступа", "dialout", "войти"};
    QTest::newRow("EPERM") << EPERM << QStringList{"dialout"};
    QTest::newRow("EBUSY") << EBUSY << QStringList{"занят другой программой"};
    QTest::newRow("EWOULDBLOCK") << EWOULDBLOCK << QStringList{"занят"};
    QTest::newRow("EIO") << EIO << QStringList{QString::fromLocal8Bit(std::strerror(EIO))};
}

void TestCommPort::errorHints()
{
    QFETCH(int, error);
    QFETCH(QStringList, words);
    const QString hint = QString::fromStdString(PortOpenErrorHint(error));
    // Each hint must fit on one line.
    QVERIFY(!hint.contains('\n'));
    for (const QString& word : words)
        QVERIFY2(hint.contains(word), qPrintable(hint));
}

// Supplies main with a QCoreApplication, since no GUI is needed.
QTEST_GUILESS_MAIN(TestCommPort)
#include "tst_commport.moc"
