#include "core/services/CEngineClock.h"

#include <atomic>
#include <thread>

#include "CMoxEvent.h"
#include "CMoxUtility.h"
#include "MoxMonotonic.h"

namespace {

std::atomic<CEngineClock::TickFn> g_source{nullptr};
std::atomic<CEngineClock::SleepFn> g_sleep{nullptr};

// Real time between two looks at a test clock during a wait.
constexpr unsigned int kTestWaitSliceMs = 1;

}  // namespace

uint64_t CEngineClock::TickMs()
{
    const TickFn source = g_source.load(std::memory_order_acquire);
    return source != nullptr ? source() : CMoxUtility::GetTickCountU64();
}

void CEngineClock::SleepMs(uint32_t ms)
{
    if (g_source.load(std::memory_order_acquire) == nullptr) {
        mox::SleepMs(ms);
        return;
    }
    if (const SleepFn sleep = g_sleep.load(std::memory_order_acquire); sleep != nullptr)
        sleep(ms);
    // A loop that sleeps until the test moves the clock must not starve the
    // thread that moves it.
    std::this_thread::yield();
}

int CEngineClock::WaitMs(CMoxEvent& event, uint32_t ms)
{
    TickFn source = g_source.load(std::memory_order_acquire);
    if (source == nullptr || ms == 0)
        return event.Wait(ms);
    const uint64_t start = source();
    for (;;) {
        const int rc = event.Wait(kTestWaitSliceMs);
        if (rc != 1)
            return rc;
        source = g_source.load(std::memory_order_acquire);
        if (source == nullptr)
            return 1;  // the test clock went away: its time-out cannot come
        // Signed, so that a test clock set back does not end the wait.
        if (static_cast<int64_t>(source() - start) >= static_cast<int64_t>(ms))
            return 1;
    }
}

void CEngineClock::SetForTest(TickFn source)
{
    SetForTest(source, nullptr);
}

void CEngineClock::SetForTest(TickFn source, SleepFn sleep)
{
    if (source == nullptr) {
        g_source.store(nullptr, std::memory_order_release);
        g_sleep.store(nullptr, std::memory_order_release);
        return;
    }
    // The sleep function first, so that no sleeper sees the new source
    // with the old function.
    g_sleep.store(sleep, std::memory_order_release);
    g_source.store(source, std::memory_order_release);
}
