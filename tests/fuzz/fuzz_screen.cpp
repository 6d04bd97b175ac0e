// The screen picture against a fuzzed instrument: the four blocks are asked
// for as the picture window asks, answered in any of the ways a line can
// answer. The reading must give up after three failures in a row, a complete
// reading must hold the blocks exactly as they arrived, and the decoded and
// painted picture must keep its frame and show every dot of those blocks.

#include "ScreenPicture.h"
#include "ScriptedLine.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QColor>
#include <QImage>

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    auto owned = std::make_unique<TScriptedPort>();
    TScriptedPort& port = *owned;
    TCommEngine engine(std::move(owned));

    port.Responder = [&](const std::vector<uint8_t>& request, std::deque<TLinePiece>& line) {
        FUZZ_CHECK(request.size() == 7 && request[3] == cmdGetScreenBlock && request[4] < 4);
        std::vector<uint8_t> payload = data.ConsumeBytes<uint8_t>(ScreenBlockSize);
        payload.resize(ScreenBlockSize);
        std::vector<uint8_t> frame =
            MakeFrame(0xB8, cmdGetScreenBlock, payload, data.ConsumeIntegral<uint8_t>());
        switch (data.ConsumeIntegralInRange<uint8_t>(0, 5)) {
        case 0:
            break;
        case 1:
            frame[data.ConsumeIntegralInRange<std::size_t>(0, frame.size() - 1)] ^= 0x10;
            break;
        case 2:
            frame.resize(data.ConsumeIntegralInRange<std::size_t>(0, frame.size() - 1));
            break;
        case 3:
            frame = data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange(0, 120));
            break;
        case 4:
            port.FailNextRead = true;
            break;
        default:
            frame.clear();
            break;
        }
        PutInPieces(data, frame, line);
    };
    // The payload of the last whole reply read, and how many exchanges ran.
    std::vector<uint8_t> lastWhole;
    int exchanges = 0;
    port.Tap = [&](const std::vector<uint8_t>& read) {
        if (IsWholeReply(read, cmdGetScreenBlock, ScreenBlockSize))
            lastWhole.assign(read.begin() + 4, read.end() - 2);
    };

    TScreenBlocks expected{};
    TScreenBlocks blocks{};
    const bool complete = ReadScreenBlocks(
        [&](uint8_t block, uint8_t* reply) {
            ++exchanges;
            lastWhole.clear();
            const bool ok = engine.Exchange(cmdGetScreenBlock, &block, 1, reply, ScreenBlockSize,
                                            ReplyTimeoutMs);
            FUZZ_CHECK(ok == !lastWhole.empty());
            if (ok)
                std::copy(lastWhole.begin(), lastWhole.end(), expected.begin() + block * 98);
            return ok;
        },
        blocks);
    // Four blocks, each allowed two failures before it arrives.
    FUZZ_CHECK(exchanges <= int(ScreenBlockCount * MaxFailuresInRow));
    if (!complete)
        return 0;
    FUZZ_CHECK(blocks == expected);

    // Any earlier picture: decoding rewrites every content dot, the frame and
    // the gap stay.
    TPicturePixels pixels;
    ClearPicture(pixels);
    const std::vector<uint8_t> flips = data.ConsumeBytes<uint8_t>(pixels.size() / 8);
    for (std::size_t i = 0; i < flips.size() * 8; ++i)
        pixels[i] ^= (flips[i / 8] >> (i % 8)) & 1;
    const TPicturePixels before = pixels;
    DecodeScreenBlocks(blocks, pixels);
    for (int x = 0; x < PictureWidth; ++x) {
        for (int y = 0; y < PictureHeight; ++y) {
            const int cx = x - ContentOrigin;
            const int cy = y - ContentOrigin;
            const bool content = cx >= 0 && cx < 98 && cy >= 0 && cy < 32;
            const uint8_t want =
                content ? (blocks[std::size_t(cy / 8) * 98 + std::size_t(cx)] >> (cy % 8)) & 1
                        : before[PixelIndex(x, y)];
            FUZZ_CHECK(pixels[PixelIndex(x, y)] == want);
        }
    }

    const uint32_t pen = data.ConsumeIntegral<uint32_t>();
    const uint32_t background = data.ConsumeIntegral<uint32_t>();
    FUZZ_CHECK(BgrFromColor(ColorFromBgr(pen)) == (pen & 0xFFFFFF));
    const QImage image = RenderPicture(pixels, pen, background);
    FUZZ_CHECK(image.width() == PictureWidth && image.height() == PictureHeight);
    const QRgb penRgb = ColorFromBgr(pen).rgb();
    const QRgb backgroundRgb = ColorFromBgr(background).rgb();
    for (int x = 0; x < PictureWidth; ++x)
        for (int y = 0; y < PictureHeight; ++y)
            FUZZ_CHECK(image.pixel(x, y) == (pixels[PixelIndex(x, y)] ? penRgb : backgroundRgb));
    return 0;
}
