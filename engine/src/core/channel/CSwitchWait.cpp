#include "core/channel/CSwitchWait.h"

#include <atomic>

#include "core/services/CEngineClock.h"

namespace {

std::atomic<CSwitchWait::Hook> s_hook{nullptr};

}  // namespace

void CSwitchWait::Wait(uint32_t ms)
{
    if (Hook hook = s_hook.load())
        hook(ms);
    else
        CEngineClock::SleepMs(ms);
}

void CSwitchWait::SetHookForTest(Hook hook) { s_hook.store(hook); }
