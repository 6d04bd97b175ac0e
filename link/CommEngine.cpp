#include "CommEngine.h"

#include "CRCUnit.h"
#include "FrameTrace.h"

#include <cstring>
#include <utility>

namespace {

void Trace(const TCommPort& port, TFrameDirection direction, TFrameOutcome outcome,
           const uint8_t* bytes, uint32_t size, std::size_t expected)
{
    TFrameTrace* trace = FrameTrace();
    if (trace == nullptr)
        return;
    trace->Frame({direction, outcome, port.PortNumber(), bytes, size, expected,
                  std::chrono::steady_clock::now()});
}

} // namespace

std::size_t BuildFrame(uint8_t startByte, uint8_t cmd, const void* payload,
                       std::size_t payloadLength, uint8_t endMarker, uint8_t* out)
{
    if (payloadLength > MaxFramePayload || (payloadLength > 0 && payload == nullptr))
        return 0;
    out[0] = startByte;
    out[1] = startByte;
    out[2] = static_cast<uint8_t>(payloadLength + 3);
    out[3] = cmd;
    if (payloadLength > 0)
        std::memcpy(out + 4, payload, payloadLength);
    out[4 + payloadLength] = endMarker;
    out[5 + payloadLength] = CalcCRC8(out + 3, payloadLength + 2);
    return payloadLength + FrameOverhead;
}

TCommEngine::TCommEngine() : TCommEngine(std::make_unique<TCommPort>()) {}

TCommEngine::TCommEngine(std::unique_ptr<TCommPort> port)
    : FPort(std::move(port)), FTxBuffer(new uint8_t[BufferSize]()),
      FRxBuffer(new uint8_t[BufferSize]())
{
}

TCommEngine::~TCommEngine() = default;

bool TCommEngine::Connect(int32_t portNumber, uint32_t baudRate)
{
    return FPort->OpenPort(portNumber, baudRate);
}

bool TCommEngine::SendFrame(uint8_t cmd, const void* payload, uint8_t length)
{
    const std::size_t size =
        BuildFrame(RequestStartByte, cmd, payload, length, FrameEndMarker, FTxBuffer.get());
    if (size == 0)
        return false;
    FPort->PurgeOutput();
    // Stale input goes before the request leaves: a prompt reply may arrive
    // before write() returns, and must not be thrown away.
    FPort->PurgeInput();
    uint32_t written = 0;
    const bool ok =
        FPort->WriteData(FTxBuffer.get(), static_cast<uint32_t>(size), written) && written == size;
    Trace(*FPort, TFrameDirection::Sent, ok ? TFrameOutcome::Accepted : TFrameOutcome::Failed,
          FTxBuffer.get(), written, size);
    return ok;
}

bool TCommEngine::ReceiveFrame(uint8_t cmd, void* dest, uint8_t length)
{
    if (length > MaxFramePayload)
        return false;
    const uint32_t wanted = length + FrameOverhead;
    uint32_t got = 0;
    const bool read = FPort->ReadData(FRxBuffer.get(), wanted, got);
    const bool valid = read && IsValidReply(cmd, length, got);
    Trace(*FPort, TFrameDirection::Received,
          valid           ? TFrameOutcome::Accepted
          : !read         ? TFrameOutcome::Failed
          : got == wanted ? TFrameOutcome::Rejected
                          : TFrameOutcome::TimedOut,
          FRxBuffer.get(), got, wanted);
    if (!read)
        return false;
    if (!valid) {
        // Whatever was read may be followed by more of it, or be the tail of
        // an earlier reply: let the line fall quiet, or the next exchange
        // would read the rest as the head of its own reply, and so on.
        if (got > 0) {
            const TCommTimeouts& t = FPort->Timeouts();
            FPort->DrainInput(t.ReadIntervalTimeout,
                              wanted * t.ReadTotalTimeoutMultiplier + t.ReadTotalTimeoutConstant);
        }
        return false;
    }
    if (dest != nullptr && length > 0)
        std::memcpy(dest, FRxBuffer.get() + 4, length);
    return true;
}

bool TCommEngine::IsValidReply(uint8_t cmd, uint8_t length, uint32_t got) const
{
    const uint8_t* rx = FRxBuffer.get();
    // The whole frame must have arrived: bytes left in the buffer by an earlier
    // reply must never complete a short one.
    return got == length + FrameOverhead && rx[0] == ReplyStartByte && rx[1] == rx[0] &&
           rx[2] == length + 3 && CalcCRC8(rx + 3, rx[2]) == 0 && rx[3] == cmd;
}

bool TCommEngine::ReceiveFrameTimeout(uint8_t cmd, void* dest, uint8_t length, uint32_t timeoutMs)
{
    const uint32_t saved = FPort->GetReadTimeout();
    FPort->SetReadTimeout(timeoutMs);
    const bool ok = ReceiveFrame(cmd, dest, length);
    FPort->SetReadTimeout(saved);
    return ok;
}

bool TCommEngine::Exchange(const uint8_t& cmd, const void* request, uint8_t requestLength,
                           void* reply, uint8_t replyLength, uint32_t timeoutMs)
{
    if (!SendFrame(cmd, request, requestLength))
        return false;
    return ReceiveFrameTimeout(cmd, reply, replyLength, timeoutMs);
}
