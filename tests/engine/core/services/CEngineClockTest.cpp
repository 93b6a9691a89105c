// The engine clock: the runtime's tick count unless a test installs its own;
// real sleeps and waits on the monotonic clock; with a test clock, sleeps that
// cost no real time and wait time-outs that follow the test's clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "CMoxEvent.h"
#include "CMoxUtility.h"
#include "MoxMonotonic.h"
#include "core/services/CEngineClock.h"
#include "engine/core/services/EngineTestClock.h"

namespace {

// A wait on its own thread, its result readable once it has ended.
class Waiter {
public:
    // With a test clock: returns once the wait has read the clock, so that
    // the test's next move counts against the wait's start.
    Waiter(CMoxEvent& event, uint32_t ms, const ScopedEngineClock* clock = nullptr)
        : reads_(clock != nullptr ? clock->Reads() : 0),
          thread_([this, &event, ms] {
              result_.store(CEngineClock::WaitMs(event, ms));
              done_.store(true);
          })
    {
        for (int i = 0; clock != nullptr && clock->Reads() == reads_ && i < 5000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Waiter()
    {
        if (thread_.joinable()) thread_.join();
    }
    bool Done() const { return done_.load(); }
    int Join()
    {
        thread_.join();
        return result_.load();
    }

private:
    const uint64_t reads_;
    std::atomic<int> result_{-1};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Gives a waiter that is wrongly about to end the time to do so.
void Linger()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

TEST(CEngineClockTest, TickMsIsTheRuntimeTickCountWithoutTestSource)
{
    const uint64_t before = CMoxUtility::GetTickCountU64();
    const uint64_t tick = CEngineClock::TickMs();
    const uint64_t after = CMoxUtility::GetTickCountU64();
    EXPECT_LE(before, tick);
    EXPECT_LE(tick, after);
}

TEST(CEngineClockTest, TestSourceReplacesTheTickCountAndNullRestoresIt)
{
    {
        ScopedEngineClock clock(5000);
        EXPECT_EQ(CEngineClock::TickMs(), 5000u);
        clock.Advance(1501);
        EXPECT_EQ(CEngineClock::TickMs(), 6501u);
    }
    const uint64_t before = CMoxUtility::GetTickCountU64();
    const uint64_t tick = CEngineClock::TickMs();
    EXPECT_LE(before, tick);
}

TEST(CEngineClockTest, SleepOnTestClockCostsNoRealTimeAndAdvancesThroughItsSleepFunction)
{
    // An hour: a real sleep would outlast the test's time-out.
    {
        ScopedEngineClock clock(1000);
        CEngineClock::SleepMs(3'600'000);
        EXPECT_EQ(clock.Now(), 1000u + 3'600'000u);
    }
    {
        ScopedEngineClock clock(1000, /*sleepAdvances=*/false);
        CEngineClock::SleepMs(3'600'000);
        EXPECT_EQ(clock.Now(), 1000u);
    }
}

TEST(CEngineClockTest, RealSleepLastsItsLengthOnTheMonotonicClock)
{
    const uint64_t start = mox::MonotonicMs();
    CEngineClock::SleepMs(20);
    EXPECT_GE(mox::MonotonicMs() - start, 20u);
}

TEST(CEngineClockTest, RealWaitEndsOnItsEventOrAfterItsLength)
{
    CMoxEvent event;
    EXPECT_EQ(CEngineClock::WaitMs(event, 0), 1);
    const uint64_t start = mox::MonotonicMs();
    EXPECT_EQ(CEngineClock::WaitMs(event, 20), 1);
    EXPECT_GE(mox::MonotonicMs() - start, 20u);

    event.Set();
    EXPECT_EQ(CEngineClock::WaitMs(event, 0), 0);
    EXPECT_EQ(CEngineClock::WaitMs(event, 3'600'000), 0);
}

TEST(CEngineClockTest, RealWaitWakesWhenAnotherThreadSetsTheEvent)
{
    CMoxEvent event;
    Waiter waiter(event, 3'600'000);
    Linger();
    event.Set();
    EXPECT_EQ(waiter.Join(), 0);
}

TEST(CEngineClockTest, WaitOnTestClockTimesOutWhenTheClockHasMovedItsLength)
{
    ScopedEngineClock clock(100'000);
    CMoxEvent event;
    Waiter waiter(event, 60'000, &clock);
    Linger();
    clock.Advance(59'999);
    Linger();
    EXPECT_FALSE(waiter.Done()) << "ended before its 60 s had passed on the test clock";
    clock.Advance(1);
    EXPECT_EQ(waiter.Join(), 1);
}

TEST(CEngineClockTest, WaitOnTestClockIsNotEndedByTheClockGoingBack)
{
    ScopedEngineClock clock(100'000);
    CMoxEvent event;
    Waiter waiter(event, 1000, &clock);
    Linger();
    clock.Set(10'000);
    Linger();
    EXPECT_FALSE(waiter.Done());
    clock.Set(101'000);
    EXPECT_EQ(waiter.Join(), 1);
}

TEST(CEngineClockTest, WaitOnTestClockWakesWhenTheEventIsSet)
{
    ScopedEngineClock clock;
    CMoxEvent event;
    Waiter waiter(event, 60'000, &clock);
    Linger();
    event.Set();
    EXPECT_EQ(waiter.Join(), 0);
    // Already set: no slice is waited.
    EXPECT_EQ(CEngineClock::WaitMs(event, 60'000), 0);
}

TEST(CEngineClockTest, WaitOnTestClockEndsWhenTheTestClockIsRemoved)
{
    CMoxEvent event;
    auto clock = std::make_unique<ScopedEngineClock>();
    Waiter waiter(event, 60'000);
    Linger();
    clock.reset();
    EXPECT_EQ(waiter.Join(), 1);
}

// Sources swapped while other threads read, sleep and wait: every reading is
// one of the two sources' (the runtime's is far above the test's).
TEST(CEngineClockTest, SourceSwapsRaceWithReaders)
{
    constexpr uint64_t kTest = 42;
    static std::atomic<uint64_t> slept{0};
    slept = 0;
    struct Source {
        static uint64_t Read() { return kTest; }
        static void Sleep(uint32_t ms) { slept.fetch_add(ms); }
    };
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            CMoxEvent never;
            while (!stop.load()) {
                const uint64_t t = CEngineClock::TickMs();
                if (t != kTest && t < 1'000'000'000'000ULL) ++odd;
                CEngineClock::SleepMs(0);
                (void)CEngineClock::WaitMs(never, 0);
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        CEngineClock::SetForTest(&Source::Read, &Source::Sleep);
        CEngineClock::SetForTest(nullptr);
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(odd.load(), 0);
    EXPECT_NE(CEngineClock::TickMs(), kTest);
}

}  // namespace
