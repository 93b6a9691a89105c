/*
 * Tests an event in two modes: manual, where Set holds until Reset, and pulse, where Set releases
 * one thread already waiting and is lost if there is none. A wait gives 0 when signalled and 1
 * when its time runs out. Tests that need waiters in place before the Set use the implementation
 * class, because its Waiters() count lets AwaitWaiters hold the main thread until they are inside.
 */
#include "CMoxEvent.h"
#include "CMoxEventImpL.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Blocks until n threads are inside a wait of the event (bounded).
void AwaitWaiters(CMoxEventImpL& event, unsigned int n)
{
    auto start = Clock::now();
    while (event.Waiters() < n) {
        // A fatal assertion needs a void function and returns from this helper alone, so the
        // calling test continues.
        ASSERT_LT(MsSince(start), 10000) << "waiters never arrived";
        std::this_thread::sleep_for(1ms);
    }
}

class EventModeTest : public ::testing::TestWithParam<bool> {};

TEST_P(EventModeTest, ZeroWaitOnUnsignalledEventTimesOutAtOnce)
{
    CMoxEvent event(GetParam());
    auto start = Clock::now();
    EXPECT_EQ(event.Wait(0u), 1);
    EXPECT_LT(MsSince(start), 1000);
}

TEST_P(EventModeTest, TimedWaitTimesOutAfterItsTime)
{
    CMoxEvent event(GetParam());
    auto start = Clock::now();
    EXPECT_EQ(event.Wait(100u), 1);
    long long elapsed = MsSince(start);
    // The bound sits 5 ms under the requested 100 to allow for rounding to whole milliseconds.
    EXPECT_GE(elapsed, 95);
    EXPECT_LT(elapsed, 2000);
}

TEST_P(EventModeTest, SetWakesTimedAndUntimedWaiters)
{
    for (bool timed : {false, true}) {
        // A fresh event per round keeps the manual mode's lasting signal out of the second round.
        CMoxEventImpL event(GetParam());
        std::atomic<int> result{-1};
        std::thread waiter([&] { result = timed ? event.ImpWait(10000u) : event.ImpWait(); });
        AwaitWaiters(event, 1);
        auto start = Clock::now();
        event.ImpSet();
        waiter.join();
        EXPECT_EQ(result.load(), 0) << "timed=" << timed;
        EXPECT_LT(MsSince(start), 5000);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, EventModeTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Manual" : "Pulse"; });

TEST(CMoxEventTest, ManualSetStaysSignalledUntilReset)
{
    CMoxEvent event(true);
    event.Set();
    auto start = Clock::now();
    // The event is already set, so this has to return at once and not use its 1000 ms.
    EXPECT_EQ(event.Wait(1000u), 0);
    EXPECT_LT(MsSince(start), 500);
    EXPECT_EQ(event.Wait(0u), 0);
    EXPECT_EQ(event.Wait(), 0);
    event.Reset();
    EXPECT_EQ(event.Wait(0u), 1);
}

TEST(CMoxEventTest, ManualSetReleasesEveryWaiterEvenWhenResetAtOnce)
{
    constexpr unsigned int kWaiters = 16;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        CMoxEventImpL event(true);
        std::atomic<int> zeros{0};
        std::atomic<int> others{0};
        std::vector<std::thread> waiters;
        for (unsigned int i = 0; i < kWaiters; ++i) {
            // Even indexes wait with a time and odd ones without. The index is captured by value
            // because the loop changes it while the threads start.
            waiters.emplace_back([&, i] {
                int rc = (i % 2 == 0) ? event.ImpWait(10000u) : event.ImpWait();
                (rc == 0 ? zeros : others)++;
            });
        }
        AwaitWaiters(event, kWaiters);
        event.ImpSet();
        // The reset may come before a single waiter has woken. Those counted at the time of the
        // Set must still return 0.
        event.ImpReset();
        for (auto& th : waiters)
            th.join();
        EXPECT_EQ(zeros.load(), static_cast<int>(kWaiters)) << "round " << round;
        EXPECT_EQ(others.load(), 0);
        // The reset did take effect: a newcomer finds the event unsignalled.
        EXPECT_EQ(event.ImpWait(0u), 1);
    }
}

TEST(CMoxEventTest, ManualWaitersRaceWithSetAndReset)
{
    // Waiters keep arriving while the event flips; once it stays set, every
    // waiter has returned 0 within its time.
    CMoxEvent event(true);
    constexpr int kThreads = 8;
    std::atomic<bool> stop{false};
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                // Either answer is right here, since the event flips while the threads wait. Other
                // values count as errors.
                int rc = event.Wait(5u);
                if (rc != 0 && rc != 1)
                    ++errors;
            }
            // The final Set happened before stop: it must be seen.
            if (event.Wait(10000u) != 0)
                ++errors;
        });
    }
    for (int i = 0; i < 2000; ++i) {
        event.Set();
        event.Reset();
    }
    // Setting before raising stop means that a thread leaving its loop finds the event signalled
    // for good.
    event.Set();
    stop = true;
    auto start = Clock::now();
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_LT(MsSince(start), 5000);
}

TEST(CMoxEventTest, PulseWithNobodyWaitingIsLost)
{
    CMoxEvent event(false);
    event.Set();
    auto start = Clock::now();
    EXPECT_EQ(event.Wait(100u), 1);
    EXPECT_GE(MsSince(start), 95);
}

TEST(CMoxEventTest, PulseWakesOneOfTwoWaiters)
{
    CMoxEventImpL event(false);
    std::atomic<int> zeros{0};
    std::atomic<int> timeouts{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        // The waiter that the single pulse passes over has to run out its 500 ms and return 1.
        waiters.emplace_back([&] { (event.ImpWait(500u) == 0 ? zeros : timeouts)++; });
    }
    AwaitWaiters(event, 2);
    event.ImpSet();
    for (auto& th : waiters)
        th.join();
    EXPECT_EQ(zeros.load(), 1);
    EXPECT_EQ(timeouts.load(), 1);
}

TEST(CMoxEventTest, TwoPulsesWakeTwoWaiters)
{
    CMoxEventImpL event(false);
    std::atomic<int> zeros{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            if (event.ImpWait(10000u) == 0)
                ++zeros;
        });
    }
    AwaitWaiters(event, 2);
    // The two pulses follow each other before a waiter need have run. They must count as two and
    // not merge into one signal.
    event.ImpSet();
    event.ImpSet();
    for (auto& th : waiters)
        th.join();
    EXPECT_EQ(zeros.load(), 2);
}

TEST(CMoxEventTest, PulseIsNotTakenByALaterWaiter)
{
    CMoxEventImpL event(false);
    std::atomic<int> first{-1};
    std::thread early([&] { first = event.ImpWait(10000u); });
    AwaitWaiters(event, 1);
    event.ImpSet();
    // Starts after the pulse, possibly before the early waiter has woken.
    int late = event.ImpWait(200u);
    early.join();
    EXPECT_EQ(first.load(), 0);
    // The pulse belongs to the thread that was waiting when it was sent, so the later wait times
    // out even if it overlaps that thread's wake-up.
    EXPECT_EQ(late, 1);
}

TEST(CMoxEventTest, ManyPulsesToManyWaitersEachReleaseOne)
{
    constexpr int kWaiters = 8;
    CMoxEventImpL event(false);
    std::atomic<int> zeros{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            // The wait has no time limit, so a lost pulse would show as a join that does not
            // return.
            if (event.ImpWait() == 0)
                ++zeros;
        });
    }
    AwaitWaiters(event, kWaiters);
    for (int i = 0; i < kWaiters; ++i)
        event.ImpSet();
    for (auto& th : waiters)
        th.join();
    EXPECT_EQ(zeros.load(), kWaiters);
    // Nothing is left over for a newcomer.
    EXPECT_EQ(event.ImpWait(0u), 1);
}

}  // namespace
