#pragma once
// The instrument protocol's link layer: request frames with a CRC-8 go out,
// reply frames are read back and checked. One Exchange is one request and its
// reply; each stands alone.
//
// Request: A4 A4, N+3, command, N payload bytes, 9A, CRC-8 of command..9A.
// Reply:   B8 B8, M+3, command, M payload bytes, end marker, CRC-8 likewise.

#include "CommPort.h"

#include <cstddef>
#include <cstdint>
#include <memory>

enum TCommand : uint8_t
{
    cmdGetStatus = 1,
    cmdGetDeviceName = 2,
    cmdBeginRead = 3,
    cmdGetTNZResult = 4,
    cmdGetOSCIResult = 5,
    cmdGetScreenBlock = 6,
};

inline constexpr uint32_t ReplyTimeoutMs = 100;

inline constexpr uint8_t RequestStartByte = 0xA4;
inline constexpr uint8_t ReplyStartByte = 0xB8;
inline constexpr uint8_t FrameEndMarker = 0x9A;
inline constexpr std::size_t FrameOverhead = 6;
// The length byte counts N + 3, so a payload has at most 252 bytes.
inline constexpr std::size_t MaxFramePayload = 252;

// Builds a frame into out (payloadLength + 6 bytes) and returns its length, or
// 0 when the payload is too long. Used for requests here and for replies by
// the instrument simulator.
std::size_t BuildFrame(uint8_t startByte, uint8_t cmd, const void* payload,
                       std::size_t payloadLength, uint8_t endMarker, uint8_t* out);

class TCommEngine
{
public:
    static constexpr std::size_t BufferSize = 4096;

    TCommEngine();
    // Talks through the given port instead of a device of its own.
    explicit TCommEngine(std::unique_ptr<TCommPort> port);
    ~TCommEngine();
    TCommEngine(const TCommEngine&) = delete;
    TCommEngine& operator=(const TCommEngine&) = delete;

    bool Connect(int32_t portNumber, uint32_t baudRate);
    // Drops stale input, then writes the request frame.
    bool SendFrame(uint8_t cmd, const void* payload, uint8_t length);
    // True when a whole valid reply of this command and payload length arrived;
    // the payload is then copied to dest (when given). After a rejected reply
    // the input is drained until the line is quiet.
    bool ReceiveFrame(uint8_t cmd, void* dest, uint8_t length);
    bool ReceiveFrameTimeout(uint8_t cmd, void* dest, uint8_t length, uint32_t timeoutMs);
    bool Exchange(const uint8_t& cmd, const void* request, uint8_t requestLength, void* reply,
                  uint8_t replyLength, uint32_t timeoutMs);
    TCommPort& Port() { return *FPort; }

private:
    bool IsValidReply(uint8_t cmd, uint8_t length, uint32_t got) const;

    std::unique_ptr<TCommPort> FPort;
    // Allocated once so that an exchange allocates nothing.
    std::unique_ptr<uint8_t[]> FTxBuffer;
    std::unique_ptr<uint8_t[]> FRxBuffer;
};
