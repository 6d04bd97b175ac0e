// The reply receiver against arbitrary bytes arriving in arbitrary pieces: a
// run of exchanges, each answered by a whole reply, a damaged one, a reply to
// something else, noise or nothing, cut at any points with gaps that end a
// read or tails that come after the next request. An exchange succeeds
// exactly when what it read is one whole valid reply of its command and
// length, hands over that reply's payload and nothing else, and drains the
// line after reading anything it rejects.

#include "ScriptedLine.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <memory>

namespace {

std::vector<uint8_t> Answer(FuzzedDataProvider& data, uint8_t cmd, uint8_t length)
{
    const uint8_t kind = data.ConsumeIntegralInRange<uint8_t>(0, 5);
    std::vector<uint8_t> payload = data.ConsumeBytes<uint8_t>(std::min<uint8_t>(length, 252));
    payload.resize(std::min<std::size_t>(length, 252));
    std::vector<uint8_t> frame = MakeFrame(0xB8, cmd, payload, data.ConsumeIntegral<uint8_t>());
    switch (kind) {
    case 0: // whole and valid
        return frame;
    case 1: { // one byte changed
        const std::size_t at = data.ConsumeIntegralInRange<std::size_t>(0, frame.size() - 1);
        frame[at] ^= std::max<uint8_t>(1, data.ConsumeIntegral<uint8_t>());
        return frame;
    }
    case 2: // cut short
        frame.resize(data.ConsumeIntegralInRange<std::size_t>(0, frame.size() - 1));
        return frame;
    case 3: { // a valid reply of another command or length
        std::vector<uint8_t> other =
            data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange<std::size_t>(0, 252));
        return MakeFrame(0xB8, data.ConsumeIntegral<uint8_t>(), other,
                         data.ConsumeIntegral<uint8_t>());
    }
    case 4: // noise
        return data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange<std::size_t>(0, 300));
    default: // nothing
        return {};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    auto owned = std::make_unique<TScriptedPort>();
    TScriptedPort& port = *owned;
    TCommEngine engine(std::move(owned));

    uint8_t cmd = 0;
    uint8_t length = 0;
    port.Responder = [&](const std::vector<uint8_t>& request, std::deque<TLinePiece>& line) {
        FUZZ_CHECK(request[3] == cmd);
        PutInPieces(data, Answer(data, cmd, length), line);
        // Sometimes more follows the answer.
        if (data.ConsumeBool())
            PutInPieces(data, data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange(0, 40)), line);
    };

    for (int exchange = 0; exchange < 16 && data.remaining_bytes() > 0; ++exchange) {
        cmd = data.ConsumeIntegral<uint8_t>();
        // Now and then a length the frame cannot carry.
        length = data.ConsumeBool() ? data.ConsumeIntegral<uint8_t>()
                                    : data.ConsumeIntegralInRange<uint8_t>(0, 30);
        port.FailNextRead = data.ConsumeProbability<float>() < 0.05f;
        port.FailNextWrite = data.ConsumeProbability<float>() < 0.05f;
        const bool wantPayload = data.ConsumeBool();
        uint8_t reply[256];
        std::fill(std::begin(reply), std::end(reply), 0xEE);
        const int drainsBefore = port.Drains;
        const bool writeFails = port.FailNextWrite;
        port.LastRead.clear();
        port.LastReadOk = false;

        const bool ok =
            engine.Exchange(cmd, nullptr, 0, wantPayload ? reply : nullptr, length, ReplyTimeoutMs);

        if (writeFails || length > MaxFramePayload) {
            FUZZ_CHECK(!ok);
            port.FailNextRead = false;
            continue;
        }
        FUZZ_CHECK(ok == (port.LastReadOk && IsWholeReply(port.LastRead, cmd, length)));
        for (std::size_t i = 0; i < sizeof reply; ++i) {
            const bool copied = ok && wantPayload && i < length;
            FUZZ_CHECK(reply[i] == (copied ? port.LastRead[4 + i] : 0xEE));
        }
        if (!ok && port.LastReadOk && !port.LastRead.empty())
            FUZZ_CHECK(port.Drains == drainsBefore + 1);
        if (ok || port.LastRead.empty())
            FUZZ_CHECK(port.Drains == drainsBefore);
    }
    return 0;
}
