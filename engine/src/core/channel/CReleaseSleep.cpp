/*
 * Pauses the caller through an atomically held hook, so a test can swap the real sleep from
 * another thread.
 */
#include "core/channel/CReleaseSleep.h"

#include <atomic>

#include "core/services/CEngineClock.h"

namespace {

std::atomic<CReleaseSleep::Hook> s_hook{nullptr};

}  // namespace

void CReleaseSleep::Sleep(uint32_t ms)
{
    if (Hook hook = s_hook.load())
        hook(ms);
    else
        CEngineClock::SleepMs(ms);
}

void CReleaseSleep::SetHookForTest(Hook hook) { s_hook.store(hook); }
