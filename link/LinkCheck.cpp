#include "LinkCheck.h"

#include <array>

namespace {

constexpr const char* SupportedDeviceName = "TNZ-OSCI-2.4";
constexpr uint8_t StatusSize = 20;

uint16_t ReadLE16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

TLinkCheck CheckLink(TCommEngine& engine, const std::atomic<bool>& cancel, int attempts)
{
    TLinkCheck check;
    // One step, tried until it succeeds, the attempts run out, the user
    // cancels or the device goes away; the outcome is set on the way out.
    const auto tryStep = [&](uint8_t command, void* reply, uint8_t length) {
        for (int attempt = 0; attempt < attempts; ++attempt) {
            if (cancel.load(std::memory_order_acquire)) {
                check.Outcome = TLinkCheckOutcome::Cancelled;
                return false;
            }
            if (engine.Exchange(command, nullptr, 0, reply, length, ReplyTimeoutMs))
                return true;
            if (engine.Port().DeviceLost()) {
                check.Outcome = TLinkCheckOutcome::PortLost;
                return false;
            }
        }
        return false;
    };

    std::array<uint8_t, StatusSize> status{};
    if (!tryStep(cmdGetStatus, status.data(), StatusSize))
        return check; // silent unless said otherwise
    check.TNZCount = ReadLE16(&status[12]);
    check.OSCICount = ReadLE16(&status[14]);

    // Only the low byte of the announced size is asked for, as the reading does.
    const uint8_t nameSize = status[0];
    std::array<uint8_t, 255> name{};
    check.Outcome = TLinkCheckOutcome::Silent;
    if (!tryStep(cmdGetDeviceName, name.data(), nameSize))
        return check;
    check.DeviceName =
        nameSize > 1 ? std::string(name.begin() + 1, name.begin() + nameSize) : std::string();
    check.Outcome = check.DeviceName == SupportedDeviceName ? TLinkCheckOutcome::Answered
                                                            : TLinkCheckOutcome::OtherDevice;
    return check;
}
