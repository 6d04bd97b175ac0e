#pragma once
// A watcher of the link's traffic, for the trace a user sends when a meter
// misbehaves: every request frame written and every reply read (whole, cut
// short, rejected or broken off by the line) goes to one sink, set when the
// program starts. With no sink an exchange pays one atomic load per frame.

#include <chrono>
#include <cstddef>
#include <cstdint>

enum class TFrameDirection : uint8_t
{
    Sent,
    Received,
};

enum class TFrameOutcome : uint8_t
{
    Accepted, // written whole / a valid reply of the command asked for
    Rejected, // as many bytes as expected, but not the reply asked for
    TimedOut, // fewer bytes than expected when the time was up
    Failed,   // the device failed (hang-up, I/O error, port not open)
};

struct TFrameRecord
{
    TFrameDirection Direction = TFrameDirection::Sent;
    TFrameOutcome Outcome = TFrameOutcome::Accepted;
    int32_t PortNumber = -1;
    const uint8_t* Bytes = nullptr; // what was written or read; valid during the call only
    std::size_t Size = 0;
    std::size_t Expected = 0; // the length of the whole frame
    std::chrono::steady_clock::time_point Time;
};

class TFrameTrace
{
public:
    virtual ~TFrameTrace() = default;
    // Called on the thread that talks to the device, while it waits.
    virtual void Frame(const TFrameRecord& record) noexcept = 0;
};

// The sink must outlive every exchange made while it is set; nullptr ends
// the tracing.
void SetFrameTrace(TFrameTrace* trace);
TFrameTrace* FrameTrace();
