// The stand-in player's bookkeeping: when a unit came in, judged from the
// queue's newest media time at each poll, and when it is due.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "StandInArrivalLog.h"
#include "StandInPlayoutClock.h"

namespace {

using standin::CArrivalLog;
using standin::CPlayoutClock;

constexpr int64_t kMs = 10000;  // media time is in 100 ns

TEST(StandInArrivalLog, FirstPollThatReachedTheUnit)
{
    // Polls at 1000, 1005, 1010, 1015 us saw the newest media time at 0,
    // 100, 100 (nothing new), 300 ms.
    CArrivalLog log;
    log.Saw(0, 1000);
    log.Saw(100 * kMs, 1005);
    log.Saw(100 * kMs, 1010);
    log.Saw(300 * kMs, 1015);
    struct Case {
        int64_t ms;
        uint64_t arrival;
    } cases[] = {
        {0, 1000},     // there at the first poll
        {33, 1005},    // between two polls' newest times: the later poll
        {100, 1005},   // a poll that saw nothing new is no arrival
        {200, 1015},   // came with a jump of the newest time
        {300, 1015},
        {400, 2000},   // no poll saw it: the fallback (taken as it came)
    };
    for (const Case& c : cases) EXPECT_EQ(log.ArrivalOf(c.ms * kMs, 2000), c.arrival) << c.ms;
    // The fallback is the time of the take: an arrival never lies after it.
    EXPECT_EQ(log.ArrivalOf(300 * kMs, 1012), 1012u);
}

TEST(StandInArrivalLog, TakenUnitsFreeTheirStepsOnly)
{
    CArrivalLog log;
    for (int i = 0; i < 10; ++i) log.Saw(i * 100 * kMs, 1000 + static_cast<uint64_t>(i));
    log.TakenUpTo(450 * kMs);
    EXPECT_EQ(log.Steps(), 5u);
    EXPECT_EQ(log.ArrivalOf(480 * kMs, 9999), 1005u);  // a later unit still finds its step
    log.TakenUpTo(900 * kMs);
    EXPECT_EQ(log.Steps(), 0u);
    // A queue that is never read grows the log only to its bound.
    for (int64_t i = 0; i < static_cast<int64_t>(CArrivalLog::kMaxSteps) + 10; ++i) log.Saw(1000 * kMs + i, 5000);
    EXPECT_EQ(log.Steps(), CArrivalLog::kMaxSteps);
}

TEST(StandInPlayoutClock, DueAfterTheBufferFromTheFirstKeyFrame)
{
    // 6 s buffer; the key frame at media time 10 s came in at 1 000 000 us.
    CPlayoutClock clock(6000000);
    EXPECT_FALSE(clock.Started());
    clock.Start(1000000, 10000 * kMs);
    EXPECT_TRUE(clock.Started());
    struct Case {
        int64_t ms;
        uint64_t due;
    } cases[] = {
        {10000, 7000000},   // the key frame itself: arrival + buffer
        {10033, 7033000},
        {15000, 12000000},  // 5 s of media later
        {9990, 7000000},    // audio before the key frame: at the start
    };
    for (const Case& c : cases) EXPECT_EQ(clock.DueUs(c.ms * kMs), c.due) << c.ms;
}

}  // namespace
