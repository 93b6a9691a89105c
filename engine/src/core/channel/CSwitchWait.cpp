/*
 * Sleeps out a pause in slices of at most 10 ms, asking the abandon callback before each slice and
 * once after the last. Wait applies the test overrides, held in process-wide atomics, and leaves
 * the sleeping to Step.
 */
#include "core/channel/CSwitchWait.h"

#include <algorithm>
#include <atomic>

#include "CMoxEvent.h"
#include "core/services/CEngineClock.h"

namespace {

std::atomic<CSwitchWait::Hook> s_hook{nullptr};
std::atomic<uint32_t> s_lengthMs{0};
std::atomic<int> s_pollSteps{0};

}  // namespace

bool CSwitchWait::Wait(uint32_t ms, CMoxEvent* stop, const Abandoned& abandoned)
{
    if (Hook hook = s_hook.load()) {
        hook(ms);
        return abandoned && abandoned();
    }
    // 0 stands for no override, so the caller's ms stays.
    if (const uint32_t length = s_lengthMs.load()) ms = length;
    return Step(ms, stop, abandoned);
}

bool CSwitchWait::Step(uint32_t ms, CMoxEvent* stop, const Abandoned& abandoned)
{
    // Counted in slices rather than read off the clock: a test clock that
    // stands still cannot keep it going.
    for (uint32_t left = ms;;) {
        // Asked before the zero check, so even a 0 ms wait reports an abandoned switch; 25 ms runs
        // as 10, 10 and 5.
        if (abandoned && abandoned()) return true;
        if (left == 0) return false;
        const uint32_t slice = std::min(left, kSliceMs);
        left -= slice;
        if (stop == nullptr)
            CEngineClock::SleepMs(slice);
        else if (CEngineClock::WaitMs(*stop, slice) == 0)
            return true;
    }
}

void CSwitchWait::SetHookForTest(Hook hook) { s_hook.store(hook); }

void CSwitchWait::SetLengthForTest(uint32_t ms) { s_lengthMs.store(ms); }

int CSwitchWait::PollSteps(int own)
{
    const int steps = s_pollSteps.load();
    return steps > 0 ? steps : own;
}

void CSwitchWait::SetPollStepsForTest(int steps) { s_pollSteps.store(steps); }
