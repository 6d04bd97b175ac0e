#pragma once
// A line in memory in place of a serial device, for the fuzz targets: what
// the engine writes goes to a responder, whose answer lies on the line in
// pieces. No real time passes; a piece says how it arrives instead:
// - Late: after a gap long enough to end a read in progress (the interval or
//   the total time-out), or to end a drain;
// - Stale: only after the next request has left, so the purge before that
//   request cannot drop it (the tail of a reply that came too late).

#include "CommEngine.h"
#include "CommPort.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            __builtin_trap();                                                                      \
    } while (0)

struct TLinePiece
{
    std::vector<uint8_t> Bytes;
    bool Late = false;
    bool Stale = false;
};

// CRC-8/MAXIM bit by bit, independent of the table the link uses.
inline uint8_t ReferenceCRC8(const uint8_t* data, std::size_t count)
{
    uint8_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint8_t((crc >> 1) ^ 0x8C) : uint8_t(crc >> 1);
    }
    return crc;
}

// A frame as the protocol describes it; the end marker is not looked at.
inline std::vector<uint8_t> MakeFrame(uint8_t start, uint8_t cmd,
                                      const std::vector<uint8_t>& payload, uint8_t endMarker)
{
    std::vector<uint8_t> frame{start, start, uint8_t(payload.size() + 3), cmd};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(endMarker);
    frame.push_back(ReferenceCRC8(frame.data() + 3, payload.size() + 2));
    return frame;
}

// Whether bytes are exactly one whole reply of this command and payload length.
inline bool IsWholeReply(const std::vector<uint8_t>& bytes, uint8_t cmd, std::size_t length)
{
    return length <= MaxFramePayload && bytes.size() == length + 6 && bytes[0] == 0xB8 &&
           bytes[1] == 0xB8 && bytes[2] == length + 3 && bytes[3] == cmd &&
           ReferenceCRC8(bytes.data() + 3, length + 2) == bytes[length + 5];
}

class TScriptedPort : public TCommPort
{
public:
    // Gets each request as written and puts its answer on the line.
    using TResponder =
        std::function<void(const std::vector<uint8_t>& request, std::deque<TLinePiece>& line)>;

    TResponder Responder;
    bool FailNextRead = false;  // the next read fails, as on a hang-up
    bool FailNextWrite = false; // the next write fails
    std::vector<uint8_t> LastRead;
    bool LastReadOk = false;
    int Drains = 0;
    // Sees the bytes of every read that did not fail.
    std::function<void(const std::vector<uint8_t>&)> Tap;

    bool ReadData(void* buffer, uint32_t count, uint32_t& bytesRead) override
    {
        bytesRead = 0;
        LastRead.clear();
        LastReadOk = false;
        if (FailNextRead) {
            FailNextRead = false;
            return false;
        }
        auto* out = static_cast<uint8_t*>(buffer);
        while (bytesRead < count && !FLine.empty()) {
            TLinePiece& piece = FLine.front();
            if (piece.Stale)
                break; // not there yet
            if (piece.Late) {
                piece.Late = false;
                break;
            }
            const std::size_t take = std::min<std::size_t>(count - bytesRead, piece.Bytes.size());
            for (std::size_t i = 0; i < take; ++i)
                out[bytesRead + i] = piece.Bytes[i];
            LastRead.insert(LastRead.end(), piece.Bytes.begin(), piece.Bytes.begin() + take);
            bytesRead += uint32_t(take);
            piece.Bytes.erase(piece.Bytes.begin(), piece.Bytes.begin() + take);
            // What stays of a piece follows at once.
            piece.Late = false;
            if (piece.Bytes.empty())
                FLine.pop_front();
        }
        LastReadOk = true;
        if (Tap)
            Tap(LastRead);
        return true;
    }

    bool WriteData(const void* buffer, uint32_t count, uint32_t& bytesWritten) override
    {
        bytesWritten = 0;
        if (FailNextWrite) {
            FailNextWrite = false;
            return false;
        }
        const auto* in = static_cast<const uint8_t*>(buffer);
        const std::vector<uint8_t> request(in, in + count);
        // The engine's own frames must be well formed.
        FUZZ_CHECK(count >= 6 && request[0] == 0xA4 && request[1] == 0xA4 &&
                   request[2] == count - 3 && request[count - 2] == 0x9A &&
                   ReferenceCRC8(request.data() + 3, count - 4) == request[count - 1]);
        bytesWritten = count;
        if (Responder)
            Responder(request, FLine);
        return true;
    }

    bool PurgeInput() override
    {
        std::deque<TLinePiece> kept;
        for (TLinePiece& piece : FLine) {
            if (piece.Stale) {
                piece.Stale = false;
                kept.push_back(std::move(piece));
            }
        }
        FLine = std::move(kept);
        return true;
    }

    bool PurgeOutput() override { return true; }

    bool DrainInput(uint32_t, uint32_t) override
    {
        ++Drains;
        while (!FLine.empty() && !FLine.front().Stale) {
            if (FLine.front().Late) {
                FLine.front().Late = false;
                return true;
            }
            FLine.pop_front();
        }
        return true;
    }

private:
    std::deque<TLinePiece> FLine;
};

// Cuts bytes into pieces at the points and with the flags the input chooses.
template <typename TProvider>
void PutInPieces(TProvider& data, const std::vector<uint8_t>& bytes, std::deque<TLinePiece>& line)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t left = bytes.size() - at;
        std::size_t size = left;
        TLinePiece piece;
        if (data.remaining_bytes() > 0) {
            const uint8_t how = data.template ConsumeIntegral<uint8_t>();
            piece.Late = (how & 0x01) != 0;
            piece.Stale = (how & 0x02) != 0;
            if (how & 0x04)
                size =
                    std::size_t(data.template ConsumeIntegralInRange<uint32_t>(1, uint32_t(left)));
            else if (how & 0x08)
                size = 1; // byte by byte
        }
        piece.Bytes.assign(bytes.begin() + at, bytes.begin() + at + size);
        line.push_back(std::move(piece));
        at += size;
    }
}
