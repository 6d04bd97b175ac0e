#pragma once
// «Проверить связь»: asks the instrument on a connected engine for its status
// and its name, the first two steps of a reading, and tells what answered.

#include "CommEngine.h"

#include <atomic>
#include <cstdint>
#include <string>

enum class TLinkCheckOutcome
{
    Answered,    // the supported instrument; the counts are its archive's
    OtherDevice, // something answered the protocol with another type name
    Silent,      // no valid reply to the status
    PortLost,    // the device went away during the check
    Cancelled,
};

struct TLinkCheck
{
    TLinkCheckOutcome Outcome = TLinkCheckOutcome::Silent;
    std::string DeviceName; // as announced, byte for byte
    uint16_t TNZCount = 0;
    uint16_t OSCICount = 0;
};

// Each step is tried `attempts` times, so a reply lost on the line does not
// make a silent meter; with nothing on the line this takes attempts times
// the reply time-out and a little more. cancel is looked at between tries.
TLinkCheck CheckLink(TCommEngine& engine, const std::atomic<bool>& cancel, int attempts = 3);
