/*
 * Keeps the one trace sink in an atomic pointer, stored with release, loaded with acquire.
 */
#include "FrameTrace.h"

#include <atomic>

namespace {

std::atomic<TFrameTrace*> Sink{nullptr};

} // namespace

void SetFrameTrace(TFrameTrace* trace)
{
    Sink.store(trace, std::memory_order_release);
}

TFrameTrace* FrameTrace()
{
    return Sink.load(std::memory_order_acquire);
}
