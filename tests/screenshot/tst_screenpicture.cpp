// Decoding the instrument's blocks into the framed picture, the retry rule of
// a reading, painting and the bitmap file.

#include "ScreenPicture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include <sys/resource.h>

using TDot = std::pair<int, int>;
using TDots = std::set<TDot>;
// Lets a set of dots be a column of test data and be read with QFETCH.
Q_DECLARE_METATYPE(TDots)

namespace {
// The outermost ring of pixels.
bool IsFrame(int x, int y)
{
    return x == 0 || y == 0 || x == PictureWidth - 1 || y == PictureHeight - 1;
}
// The dots the blocks decode into: x 2 to 99 and y 2 to 33, 98 by 32 dots.
bool IsContent(int x, int y)
{
    return x >= 2 && x <= 99 && y >= 2 && y <= 33;
}

// Set dots outside the content area are not collected.
TDots SetContentDots(const TPicturePixels& pixels)
{
    TDots dots;
    for (int x = 0; x < PictureWidth; ++x)
        for (int y = 0; y < PictureHeight; ++y)
            if (IsContent(x, y) && pixels[PixelIndex(x, y)])
                dots.insert({x, y});
    return dots;
}
} // namespace

class TestScreenPicture : public QObject
{
    Q_OBJECT
private slots:
    void clearedPictureIsFrameOnly();
    void decodeSingleBytes_data();
    void decodeSingleBytes();
    void decodeLeavesFrameAndGapAndOverwritesContent_data();
    void decodeLeavesFrameAndGapAndOverwritesContent();
    void retryRule_data();
    void retryRule();
    void paintsPenAndBackground();
    void bitmapFileReadsBackAsPicture();
    void bitmapFileFailureKeepsOldFile();
};

void TestScreenPicture::clearedPictureIsFrameOnly()
{
    TPicturePixels pixels;
    // All dots set first, so the clearing must also turn dots off.
    pixels.fill(1);
    ClearPicture(pixels);
    for (int x = 0; x < PictureWidth; ++x)
        for (int y = 0; y < PictureHeight; ++y)
            QCOMPARE(pixels[PixelIndex(x, y)], uint8_t(IsFrame(x, y) ? 1 : 0));
}

void TestScreenPicture::decodeSingleBytes_data()
{
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("value");
    QTest::addColumn<TDots>("expected");

    // Each byte is a column of eight dots: bit 0 at the top, here dot (2, 2), bit 7 at the bottom,
    // (2, 9).
    QTest::newRow("top dot of first strip") << 0 << 0 << 0x01 << TDots{{2, 2}};
    QTest::newRow("bottom dot of first strip") << 0 << 0 << 0x80 << TDots{{2, 9}};
    // Byte 97 is column 2 + 97 = 99, block 3 covers rows 26 to 33, bit 7 is row 33.
    QTest::newRow("last dot of last block") << 3 << 97 << 0x80 << TDots{{99, 33}};
    // Each block is one strip eight dots high, so block 1 starts at row 10.
    QTest::newRow("first dot of block 1") << 1 << 0 << 0x01 << TDots{{2, 10}};
    // 0x05 sets bits 0 and 2: in block 2, rows 18 and 20, column 12.
    QTest::newRow("bit order within strip") << 2 << 10 << 0x05 << TDots{{12, 18}, {12, 20}};
    QTest::newRow("all clear") << 0 << 0 << 0x00 << TDots{};
}

void TestScreenPicture::decodeSingleBytes()
{
    QFETCH(int, block);
    QFETCH(int, byte);
    QFETCH(int, value);
    QFETCH(TDots, expected);

    // All blocks zero except the one byte under test.
    TScreenBlocks blocks{};
    // Blocks lie one after the other, ScreenBlockSize bytes each.
    blocks[std::size_t(block) * ScreenBlockSize + std::size_t(byte)] = uint8_t(value);
    TPicturePixels pixels;
    ClearPicture(pixels);
    DecodeScreenBlocks(blocks, pixels);
    QCOMPARE(SetContentDots(pixels), expected);
}

void TestScreenPicture::decodeLeavesFrameAndGapAndOverwritesContent_data()
{
    QTest::addColumn<int>("fill");
    QTest::addColumn<int>("before"); // what the content held before
    // Content all clear, every bit set: each content dot must become set.
    QTest::newRow("all set over clear") << 0xFF << 0;
    // Content all set, every bit clear: decoding must clear set dots too.
    QTest::newRow("all clear over set") << 0x00 << 1;
}

void TestScreenPicture::decodeLeavesFrameAndGapAndOverwritesContent()
{
    QFETCH(int, fill);
    QFETCH(int, before);

    TPicturePixels pixels;
    ClearPicture(pixels);
    for (int x = 2; x <= 99; ++x)
        for (int y = 2; y <= 33; ++y)
            pixels[PixelIndex(x, y)] = uint8_t(before);
    TScreenBlocks blocks;
    blocks.fill(uint8_t(fill));
    DecodeScreenBlocks(blocks, pixels);

    for (int x = 0; x < PictureWidth; ++x) {
        for (int y = 0; y < PictureHeight; ++y) {
            // The frame stays set, the gap between frame and content stays clear, and content
            // takes the blocks' value.
            const int expected = IsFrame(x, y) ? 1 : IsContent(x, y) ? (fill ? 1 : 0) : 0;
            QVERIFY2(pixels[PixelIndex(x, y)] == expected,
                     qPrintable(QStringLiteral("dot %1,%2").arg(x).arg(y)));
        }
    }
}

void TestScreenPicture::retryRule_data()
{
    // Outcome of each attempt in order; the blocks the attempts asked for.
    QTest::addColumn<QString>("outcomes");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("complete");

    // '+' is an attempt that succeeds, '-' one that fails; each digit is the block asked for.
    QTest::newRow("all first time") << "++++"
                                    << "0123" << true;
    // Block 1 fails twice and is asked a third time, which succeeds.
    QTest::newRow("block 1 fails twice, then all") << "+--+++"
                                                   << "011123" << true;
    QTest::newRow("each block fails twice") << "--+--+--+--+"
                                            << "000111222333" << true;
    // Three failures in a row on one block stop the reading: no block after it is asked.
    QTest::newRow("first block three times") << "---"
                                             << "000" << false;
    QTest::newRow("block 2 three times") << "++---"
                                         << "01222" << false;
    // The failure count is per block: two failures each on blocks 0 and 1 do not add up, and only
    // block 2's third failure ends the reading.
    QTest::newRow("success resets the count") << "--+--+---"
                                              << "000111222" << false;
}

void TestScreenPicture::retryRule()
{
    QFETCH(QString, outcomes);
    QFETCH(QString, asked);
    QFETCH(bool, complete);

    QString seen;
    int attempt = 0;
    TScreenBlocks blocks{};
    // The reader is asked block by block and fills `reply` with one block.
    const bool result = ReadScreenBlocks(
        [&](uint8_t block, uint8_t* reply) {
            seen += QString::number(block);
            // A further attempt is recorded in seen, so the comparison of asked blocks catches it.
            if (attempt >= outcomes.size())
                return false; // more attempts than the rule allows
            const bool ok = outcomes[attempt++] == u'+';
            // A successful reply is filled with a byte that differs per block, so each block's
            // place in the result can be checked.
            if (ok)
                std::fill(reply, reply + ScreenBlockSize, uint8_t(0xA0 + block));
            return ok;
        },
        blocks);
    QCOMPARE(result, complete);
    QCOMPARE(seen, asked);
    if (complete) {
        for (std::size_t b = 0; b < ScreenBlockCount; ++b) {
            // The first and last byte of each block carry that block's own byte.
            QCOMPARE(blocks[b * ScreenBlockSize], uint8_t(0xA0 + b));
            QCOMPARE(blocks[b * ScreenBlockSize + ScreenBlockSize - 1], uint8_t(0xA0 + b));
        }
    }
}

void TestScreenPicture::paintsPenAndBackground()
{
    TPicturePixels pixels;
    ClearPicture(pixels);
    pixels[PixelIndex(50, 20)] = 1;
    // 0x00BBGGRR: red 0x12, green 0x34, blue 0x56.
    const QImage image = RenderPicture(pixels, 0x563412, 0x00FFFF);
    QCOMPARE(image.size(), QSize(PictureWidth, PictureHeight));
    // Frame and set dots take the pen colour.
    QCOMPARE(image.pixelColor(0, 0), QColor(0x12, 0x34, 0x56));   // frame
    QCOMPARE(image.pixelColor(50, 20), QColor(0x12, 0x34, 0x56)); // set dot
    // The gap and clear dots take the background; 0x00FFFF in the same order is red and green at
    // full, which is yellow.
    QCOMPARE(image.pixelColor(1, 1), QColor(Qt::yellow));         // gap
    QCOMPARE(image.pixelColor(51, 20), QColor(Qt::yellow));       // clear dot
    // Turning the BGR value into a colour and back gives the same value.
    QCOMPARE(BgrFromColor(ColorFromBgr(0x563412)), uint32_t(0x563412));
}

void TestScreenPicture::bitmapFileReadsBackAsPicture()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scrshot.bmp"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // Written first, so the test shows the bitmap replaces the file's whole content.
    old.write(QByteArray(100000, 'x')); // longer than the bitmap: must not linger
    old.close();

    TPicturePixels pixels;
    ClearPicture(pixels);
    pixels[PixelIndex(2, 2)] = 1;
    const QImage image = RenderPicture(pixels, 0x0000FF, 0xFFFFFF);
    QString error;
    QVERIFY2(SaveBitmapFile(image, path, error), qPrintable(error));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A bitmap file starts with the two bytes "BM".
    QCOMPARE(file.read(2), QByteArray("BM"));
    file.close();
    // Read back as a BMP and compared after conversion, since the loaded format may differ.
    QImage back(path, "BMP");
    QCOMPARE(back.size(), QSize(PictureWidth, PictureHeight));
    QCOMPARE(back.convertToFormat(QImage::Format_RGB32), image);
    // Only the bitmap is in the directory: no temporary file stays behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("scrshot.bmp")});
}

// Lets files of this process grow only to `bytes` for the life of the object:
// a write beyond fails (EFBIG) as a full disk would, also for root.
class TFileSizeLimit
{
public:
    explicit TFileSizeLimit(rlim_t bytes)
    {
        // The current limits are kept so the destructor can put them back.
        getrlimit(RLIMIT_FSIZE, &FSaved);
        // Ignoring SIGXFSZ makes a write beyond the limit fail with EFBIG instead of the signal
        // ending the process; the old handler is kept.
        FSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FSaved;
        // Only the soft limit is lowered; the hard limit stays, so the destructor can raise the
        // soft one again.
        limit.rlim_cur = bytes;
        FApplied = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~TFileSizeLimit()
    {
        // Restored whether or not the limit was applied.
        setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FSavedHandler);
    }
    bool Applied() const { return FApplied; }

private:
    rlimit FSaved{};
    void (*FSavedHandler)(int) = nullptr;
    bool FApplied = false;
};

void TestScreenPicture::bitmapFileFailureKeepsOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scrshot.bmp"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // A 3-byte file that must survive the failed save.
    old.write("old");
    old.close();

    TPicturePixels pixels;
    ClearPicture(pixels);
    const QImage image = RenderPicture(pixels, 0, 0xFFFFFF);
    QString error;
    bool saved = true;
    {
        // Room for little more than the bitmap's header: its writing stops part way.
        const TFileSizeLimit limit(60);
        // Without the limit the save would succeed and the test would prove nothing.
        QVERIFY(limit.Applied());
        saved = SaveBitmapFile(image, path, error);
    }
    QVERIFY(!saved);
    // The system's reason, not a guess.
    QCOMPARE(error, QString::fromLocal8Bit(strerror(EFBIG)));
    QVERIFY(old.open(QIODevice::ReadOnly));
    // The old file still holds exactly its 3 bytes.
    QCOMPARE(old.readAll(), QByteArray("old"));
    // Nothing half-written is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("scrshot.bmp")});
}

// Runs the tests without a GUI application, since they use only images and files.
QTEST_GUILESS_MAIN(TestScreenPicture)
#include "tst_screenpicture.moc"
