// Frames and their checks, with a pseudo-terminal playing the instrument by
// hand: every byte on the line is the test's own.

#include "CRCUnit.h"
#include "CommEngine.h"
#include "PseudoTerminal.h"

#include <QTest>

#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;
Q_DECLARE_METATYPE(Bytes)

namespace {

// Builds an instrument reply as the engine should see it. BuildFrame fills a buffer of the payload
// size plus 6 bytes, so a 20-byte status becomes a 26-byte frame whose payload starts at offset 4.
// The end marker is a parameter so that one case can show the engine does not check it.
Bytes Reply(uint8_t cmd, const Bytes& payload, uint8_t endMarker = 0x9A)
{
    Bytes frame(payload.size() + 6);
    BuildFrame(0xB8, cmd, payload.data(), payload.size(), endMarker, frame.data());
    return frame;
}

// Makes a recognisable record of size bytes. Byte i holds 0x30 + i, then index overwrites the
// first four bytes, least significant first, so Record(5, 22) begins 05 00 00 00 34 35 and ends
// with 45.
Bytes Record(uint32_t index, std::size_t size)
{
    Bytes r(size);
    for (std::size_t i = 0; i < size; ++i)
        r[i] = static_cast<uint8_t>(0x30 + i);
    for (int i = 0; i < 4; ++i)
        r[static_cast<std::size_t>(i)] = static_cast<uint8_t>(index >> (8 * i));
    return r;
}

// An engine connected to COM1, which is the slave of a fresh pseudo-terminal.
struct TLine
{
    // Declared before Engine, so it is destroyed after it and the engine's port closes while the
    // pseudo-terminal still exists.
    TPseudoTerminal Pty;
    TCommEngine Engine;

    bool Connect()
    {
        if (!Pty.Open())
            return false;
        const std::string path = Pty.SlavePath();
        // The lambda ignores the number, so the 1 passed to Connect reaches this slave; cleanup
        // clears the resolver again.
        TCommPort::SetPortPathResolver([path](int) { return path; });
        return Engine.Connect(1, 9600);
    }
    // What the engine has sent, up to count bytes.
    Bytes Sent(std::size_t count) { return Pty.Read(count, 500); }
};

} // namespace

class TestCommEngine : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function, so a resolver that captured one pseudo-terminal's path never
    // carries into the next test.
    void cleanup() { TCommPort::SetPortPathResolver(nullptr); }

    void crc();
    void requestFrames_data();
    void requestFrames();
    void tooLongPayloadIsRefused();
    void replyChecks_data();
    void replyChecks();
    void shortReplyIsNotCompletedByAnEarlierOne();
    void staleInputIsNotTakenForTheReply();
    void readTimeoutIsRestored();
    void closedEngineFails();
};

void TestCommEngine::crc()
{
    const char digits[] = "123456789";
    // The nine ASCII digits are a common check input; a zero-length block must give 0, the
    // starting value.
    QCOMPARE(CalcCRC8(digits, 9), uint8_t{0xA1});
    QCOMPARE(CalcCRC8(digits, 0), uint8_t{0});
    // Compares the first sixteen table entries one by one, so a damaged entry is caught even where
    // the two sums happen to agree.
    const uint8_t firstRow[16] = {0x00, 0x5E, 0xBC, 0xE2, 0x61, 0x3F, 0xDD, 0x83,
                                  0xC2, 0x9C, 0x7E, 0x20, 0xA3, 0xFD, 0x1F, 0x41};
    for (int i = 0; i < 16; ++i)
        QCOMPARE(CRC8Table[static_cast<std::size_t>(i)], firstRow[i]);
    // A block followed by its checksum checks to zero: what replies rely on.
    uint8_t block[10];
    std::copy(digits, digits + 9, block);
    // With the checksum appended, a receiver can check a whole block in one pass and look for
    // zero.
    block[9] = CalcCRC8(block, 9);
    QCOMPARE(CalcCRC8(block, 10), uint8_t{0});
}

void TestCommEngine::requestFrames_data()
{
    QTest::addColumn<int>("cmd");
    QTest::addColumn<Bytes>("payload");
    QTest::addColumn<Bytes>("frame");
    using B = Bytes;
    // The rows show the request layout: two 0xA4 start bytes, a length byte equal to the payload
    // size plus 3, the command, the payload, the end marker 0x9A and a checksum. An empty payload
    // gives 6 bytes and a two-byte index gives 8.
    QTest::newRow("status") << 1 << B{} << B{0xA4, 0xA4, 0x03, 0x01, 0x9A, 0xAB};
    QTest::newRow("device name") << 2 << B{} << B{0xA4, 0xA4, 0x03, 0x02, 0x9A, 0xFE};
    QTest::newRow("begin read") << 3 << B{} << B{0xA4, 0xA4, 0x03, 0x03, 0x9A, 0x3A};
    QTest::newRow("stress record 0")
        << 4 << B{0, 0} << B{0xA4, 0xA4, 0x05, 0x04, 0x00, 0x00, 0x9A, 0x61};
    QTest::newRow("stress record 1")
        << 4 << B{1, 0} << B{0xA4, 0xA4, 0x05, 0x04, 0x01, 0x00, 0x9A, 0xCA};
    QTest::newRow("vibration record 0")
        << 5 << B{0, 0} << B{0xA4, 0xA4, 0x05, 0x05, 0x00, 0x00, 0x9A, 0xEE};
    QTest::newRow("screen block 0") << 6 << B{0} << B{0xA4, 0xA4, 0x04, 0x06, 0x00, 0x9A, 0xBE};
    QTest::newRow("screen block 1") << 6 << B{1} << B{0xA4, 0xA4, 0x04, 0x06, 0x01, 0x9A, 0x7A};
    QTest::newRow("screen block 2") << 6 << B{2} << B{0xA4, 0xA4, 0x04, 0x06, 0x02, 0x9A, 0x2F};
    QTest::newRow("screen block 3") << 6 << B{3} << B{0xA4, 0xA4, 0x04, 0x06, 0x03, 0x9A, 0xEB};
}

void TestCommEngine::requestFrames()
{
    QFETCH(int, cmd);
    QFETCH(Bytes, payload);
    QFETCH(Bytes, frame);
    TLine line;
    QVERIFY(line.Connect());
    QVERIFY(line.Engine.SendFrame(static_cast<uint8_t>(cmd), payload.data(),
                                  static_cast<uint8_t>(payload.size())));
    // Reads exactly as many bytes as the expected frame holds, so a shorter send fails the
    // compare.
    QCOMPARE(line.Sent(frame.size()), frame);
    // Nothing may follow the frame, so a second short read must find the line empty.
    QVERIFY(line.Pty.Read(1, 30).empty());
}

void TestCommEngine::tooLongPayloadIsRefused()
{
    TLine line;
    QVERIFY(line.Connect());
    const Bytes payload(253, 0x11);
    // 253 would need a length byte of 256, so the send is refused before anything reaches the
    // line.
    QVERIFY(!line.Engine.SendFrame(4, payload.data(), 253));
    QVERIFY(line.Pty.Read(1, 50).empty());
    // A null payload with a nonzero length is refused.
    QVERIFY(!line.Engine.SendFrame(4, nullptr, 2));
    // 252 is the most the length byte can announce.
    QVERIFY(line.Engine.SendFrame(4, payload.data(), 252));
    // 252 + 3 = 255 still fits the length byte, and the frame is 252 + 6 = 258 bytes.
    QCOMPARE(line.Sent(258).size(), std::size_t{258});
}

void TestCommEngine::replyChecks_data()
{
    QTest::addColumn<int>("cmd");
    QTest::addColumn<int>("length");
    QTest::addColumn<Bytes>("reply");
    QTest::addColumn<bool>("accepted");

    // Each row sends a request for cmd and writes reply back. The row then says whether a receive
    // for cmd with length payload bytes must succeed.
    const Bytes status(20, 0x42);
    const Bytes good = Reply(1, status);
    QTest::newRow("valid status") << 1 << 20 << good << true;
    // A frame with 0x00 in the end-marker place still passes, so the marker is not checked.
    QTest::newRow("any end marker") << 1 << 20 << Reply(1, status, 0x00) << true;
    QTest::newRow("empty payload") << 3 << 0 << Reply(3, {}) << true;
    // With nothing on the line the receive must time out and fail, even when no payload is
    // expected.
    QTest::newRow("empty payload, no reply") << 3 << 0 << Bytes{} << false;
    QTest::newRow("other command") << 1 << 20 << Reply(2, status) << false;
    // The payload length must match the requested length exactly, whether the reply is one byte
    // longer or one byte shorter.
    QTest::newRow("longer than asked") << 1 << 20 << Reply(1, Bytes(21, 0x42)) << false;
    QTest::newRow("shorter than asked") << 1 << 20 << Reply(1, Bytes(19, 0x42)) << false;
    Bytes badCrc = good;
    // Flips the lowest bit of the checksum byte.
    badCrc.back() ^= 0x01;
    QTest::newRow("bad checksum") << 1 << 20 << badCrc << false;
    Bytes badPayload = good;
    // Offset 10 is payload byte 6; after the flip the checksum no longer matches.
    badPayload[10] ^= 0x80;
    QTest::newRow("damaged payload") << 1 << 20 << badPayload << false;
    Bytes badStart = good;
    // Changing only the second start byte must be enough to reject the frame.
    badStart[1] = 0xB9;
    QTest::newRow("bad start byte") << 1 << 20 << badStart << false;
    Bytes request = good;
    // A request frame echoed back must not pass as a reply.
    request[0] = request[1] = 0xA4;
    QTest::newRow("request start bytes") << 1 << 20 << request << false;
    // Frames cut to 12 and to 6 of their 26 bytes must fail once the time-out runs out.
    QTest::newRow("cut short") << 1 << 20 << Bytes(good.begin(), good.begin() + 12) << false;
    QTest::newRow("six bytes only") << 1 << 20 << Bytes(good.begin(), good.begin() + 6) << false;
    QTest::newRow("nothing") << 1 << 20 << Bytes{} << false;
    Bytes shifted{0x00};
    shifted.insert(shifted.end(), good.begin(), good.end());
    // One leading stray byte shifts every field, and the frame must then be rejected, not found by
    // skipping ahead.
    QTest::newRow("one stray byte before") << 1 << 20 << shifted << false;
}

void TestCommEngine::replyChecks()
{
    QFETCH(int, cmd);
    QFETCH(int, length);
    QFETCH(Bytes, reply);
    QFETCH(bool, accepted);
    TLine line;
    QVERIFY(line.Connect());
    // The request carries no payload, whatever cmd is; only the handling of the reply is under
    // test.
    QVERIFY(line.Engine.SendFrame(static_cast<uint8_t>(cmd), nullptr, 0));
    QVERIFY(line.Pty.Write(reply));

    // The buffer is one byte longer than length, and every byte is 0xEE, so any write past the
    // payload, or any write after a failure, can be seen.
    Bytes payload(static_cast<std::size_t>(length) + 1, 0xEE);
    const bool ok = line.Engine.ReceiveFrameTimeout(static_cast<uint8_t>(cmd), payload.data(),
                                                    static_cast<uint8_t>(length), ReplyTimeoutMs);
    QCOMPARE(ok, accepted);
    if (accepted) {
        // The payload must equal the reply from offset 4 onward, which is past the start bytes,
        // the length byte and the command.
        QVERIFY(std::equal(payload.begin(), payload.end() - 1, reply.begin() + 4));
        QCOMPARE(payload.back(), uint8_t{0xEE}); // nothing beyond the payload is written
    } else {
        // A rejected reply must leave the caller's buffer untouched, not partly filled.
        QVERIFY(std::all_of(payload.begin(), payload.end(), [](uint8_t b) { return b == 0xEE; }));
    }
}

void TestCommEngine::shortReplyIsNotCompletedByAnEarlierOne()
{
    TLine line;
    QVERIFY(line.Connect());
    const uint8_t index[2] = {5, 0};
    // A 22-byte payload makes a 28-byte frame, so the second write below sends 14 bytes.
    const Bytes reply = Reply(4, Record(5, 22));
    Bytes record(22);

    QVERIFY(line.Engine.SendFrame(4, index, 2));
    QVERIFY(line.Pty.Write(reply));
    QVERIFY(line.Engine.ReceiveFrameTimeout(4, record.data(), 22, ReplyTimeoutMs));

    // The same request again; only the first half of the same reply arrives.
    // The receive buffer still holds the whole earlier reply.
    QVERIFY(line.Engine.SendFrame(4, index, 2));
    QVERIFY(line.Pty.Write(reply.data(), reply.size() / 2));
    // The 14 new bytes alone are not a frame. Completing them from the earlier reply would give a
    // false success, so the receive must fail.
    QVERIFY(!line.Engine.ReceiveFrameTimeout(4, record.data(), 22, ReplyTimeoutMs));
}

void TestCommEngine::staleInputIsNotTakenForTheReply()
{
    TLine line;
    QVERIFY(line.Connect());
    // A late reply to an earlier request lies in the input...
    QVERIFY(line.Pty.Write(Reply(4, Record(3, 22))));
    // Gives the stale reply time to reach the engine's side before the request goes out.
    QTest::qWait(20);
    // ...when the next request goes out; its own reply comes after it.
    const uint8_t index[2] = {4, 0};
    QVERIFY(line.Engine.SendFrame(4, index, 2));
    // The request with a two-byte index is 2 + 6 = 8 bytes. Reading it first makes the second
    // reply follow the request.
    QCOMPARE(line.Sent(8).size(), std::size_t{8});
    QVERIFY(line.Pty.Write(Reply(4, Record(4, 22))));
    Bytes record(22);
    QVERIFY(line.Engine.ReceiveFrameTimeout(4, record.data(), 22, ReplyTimeoutMs));
    // The record carries index 4, so the stale reply to index 3 was not taken.
    QCOMPARE(record, Record(4, 22));
}

void TestCommEngine::readTimeoutIsRestored()
{
    TLine line;
    QVERIFY(line.Connect());
    TCommPort& port = line.Engine.Port();
    // The port's read time-out is 0 right after Connect.
    QCOMPARE(port.GetReadTimeout(), 0u);
    // The exchange gets no reply and fails. ReplyTimeoutMs applies only during the call, and the
    // former 0 must come back.
    QVERIFY(!line.Engine.Exchange(cmdGetStatus, nullptr, 0, nullptr, 20, ReplyTimeoutMs));
    QCOMPARE(port.GetReadTimeout(), 0u);

    // Setting 37 first checks the restore on a successful receive too: 37 must survive a receive
    // that used ReplyTimeoutMs.
    QVERIFY(port.SetReadTimeout(37));
    QVERIFY(line.Engine.SendFrame(cmdBeginRead, nullptr, 0));
    QVERIFY(line.Pty.Write(Reply(cmdBeginRead, {})));
    QVERIFY(line.Engine.ReceiveFrameTimeout(cmdBeginRead, nullptr, 0, ReplyTimeoutMs));
    QCOMPARE(port.GetReadTimeout(), 37u);
}

void TestCommEngine::closedEngineFails()
{
    // The engine is never connected, so each call must fail.
    TCommEngine engine;
    QVERIFY(!engine.SendFrame(cmdGetStatus, nullptr, 0));
    QVERIFY(!engine.ReceiveFrame(cmdGetStatus, nullptr, 20));
    QVERIFY(!engine.Exchange(cmdGetStatus, nullptr, 0, nullptr, 20, ReplyTimeoutMs));
}

// Supplies main with a QCoreApplication, since no GUI is needed.
QTEST_GUILESS_MAIN(TestCommEngine)
#include "tst_commengine.moc"
