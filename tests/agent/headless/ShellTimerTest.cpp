// The shells' timer on wxBase's own event loop, as ondriva-headless runs it:
// periods above the toolkit's 2147 s limit fire at their deadline and never
// before, whether the test moves the timer's clock or leaves it real.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>

#include "shell/CShellTimer.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

class WxBase : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(wxInitialize()); }
    void TearDown() override { wxUninitialize(); }
};
const auto* const g_wx = ::testing::AddGlobalTestEnvironment(new WxBase);

// Counts the timer events per id.
class TickCounter : public wxEvtHandler {
public:
    TickCounter() { Bind(wxEVT_TIMER, [this](wxTimerEvent& e) { ++ticks[e.GetId()]; }); }
    std::map<int, int> ticks;
};

// Runs wxBase's event loop until done() holds; false when it did not within
// a generous bound (a hang, not a timing assertion).
template <class Done>
bool RunUntil(Done done)
{
    std::unique_ptr<wxEventLoopBase> loop(wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop());
    wxEventLoopActivator active(loop.get());
    const auto giveUp = Clock::now() + seconds(30);
    while (!done()) {
        if (Clock::now() > giveUp) return false;
        loop->DispatchTimeout(100);
    }
    return true;
}

// A clock the test moves; every reading is counted, so the test can wait for
// the timer to have looked at it again.
struct MovableClock {
    Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
    int readings = 0;
    CShellTimer::Clock Reader()
    {
        return [this] {
            ++readings;
            return now;
        };
    }
    // Waits for the timer to re-arm a few times at the current reading.
    bool Settle()
    {
        const int until = readings + 3;
        return RunUntil([&] { return readings >= until; });
    }
};

constexpr int kId = 1201;

// A timer on a moved clock, re-armed every 5 ms of real time.
struct MovedTimer {
    MovableClock clock;
    TickCounter owner;
    CShellTimer timer{&owner, kId, clock.Reader(), 5};
    const Clock::time_point start = clock.now;
    int Ticks() { return owner.ticks[kId]; }
};

struct LongPeriod {
    const char* name;
    int64_t seconds;
};

class ShellTimerLongPeriodTest : public ::testing::TestWithParam<LongPeriod> {};

// The ticks of the agent's long timers on a moved clock: nothing before the
// deadline, one tick at it, and the next one period later.
TEST_P(ShellTimerLongPeriodTest, FiresAtEachDeadlineAndNeverBefore)
{
    const int64_t periodMs = GetParam().seconds * 1000;
    ASSERT_LE(periodMs, INT32_MAX);
    MovedTimer t;
    ASSERT_TRUE(t.timer.Start(static_cast<int>(periodMs), wxTIMER_CONTINUOUS));

    for (int round = 1; round <= 2; ++round) {
        t.clock.now = t.start + milliseconds(periodMs * round - 1);
        ASSERT_TRUE(t.clock.Settle());
        EXPECT_EQ(t.Ticks(), round - 1) << "round " << round << " fired early";
        t.clock.now = t.start + milliseconds(periodMs * round);
        ASSERT_TRUE(RunUntil([&] { return t.Ticks() == round; })) << "round " << round;
    }
    ASSERT_TRUE(t.clock.Settle());
    EXPECT_EQ(t.Ticks(), 2);
    t.timer.Stop();
}

INSTANTIATE_TEST_SUITE_P(AgentPeriods, ShellTimerLongPeriodTest,
                         ::testing::Values(LongPeriod{"at_the_limit_2147s", 2147}, LongPeriod{"past_it_2148s", 2148},
                                           LongPeriod{"update_check_earliest_2760s", 2760},
                                           LongPeriod{"update_check_3600s", 3600},
                                           LongPeriod{"update_check_latest_4440s", 4440},
                                           LongPeriod{"heartbeat_12h", 43200}, LongPeriod{"log_refresh_1d", 86400},
                                           LongPeriod{"largest_2147483s", INT32_MAX / 1000}),
                         [](const ::testing::TestParamInfo<LongPeriod>& info) { return info.param.name; });

TEST(ShellTimerTest, OneShotFiresOnceAtItsDeadline)
{
    MovedTimer t;
    ASSERT_TRUE(t.timer.Start(3600 * 1000, wxTIMER_ONE_SHOT));
    t.clock.now = t.start + seconds(3600);
    ASSERT_TRUE(RunUntil([&] { return t.Ticks() == 1; }));
    t.clock.now = t.start + seconds(7200);
    // Nothing is armed any more: the clock is not read again.
    const int readings = t.clock.readings;
    TickCounter reference;
    wxTimer beat(&reference, 1);
    beat.Start(5);
    ASSERT_TRUE(RunUntil([&] { return reference.ticks[1] >= 5; }));
    EXPECT_EQ(t.Ticks(), 1);
    EXPECT_EQ(t.clock.readings, readings);
    EXPECT_FALSE(t.timer.IsRunning());
}

// A restart with a new period replaces the old deadline.
TEST(ShellTimerTest, RestartReplacesTheDeadline)
{
    MovedTimer t;
    ASSERT_TRUE(t.timer.Start(3600 * 1000, wxTIMER_CONTINUOUS));
    ASSERT_TRUE(t.timer.Start(86400 * 1000, wxTIMER_CONTINUOUS));
    t.clock.now = t.start + seconds(3600);
    ASSERT_TRUE(t.clock.Settle());
    EXPECT_EQ(t.Ticks(), 0);
    t.clock.now = t.start + seconds(86400);
    ASSERT_TRUE(RunUntil([&] { return t.Ticks() == 1; }));
}

// Short periods keep their own pace on the real clock.
TEST(ShellTimerTest, ShortPeriodTicksRepeatedly)
{
    TickCounter owner;
    CShellTimer timer(&owner, kId);
    ASSERT_TRUE(timer.Start(5, wxTIMER_CONTINUOUS));
    ASSERT_TRUE(RunUntil([&] { return owner.ticks[kId] >= 5; }));
}

// The real clock and the real slice: the long timers of the agent's start stay
// silent while a short reference timer ticks many times.
TEST(ShellTimerTest, LongPeriodsOnTheRealClockDoNotFireEarly)
{
    TickCounter owner;
    const int periodsS[] = {2148, 3600, 4440, 43200, 86400};
    std::vector<std::unique_ptr<CShellTimer>> timers;
    for (int i = 0; i < 5; ++i) {
        timers.push_back(std::make_unique<CShellTimer>(&owner, 1200 + i));
        ASSERT_TRUE(timers.back()->Start(periodsS[i] * 1000, wxTIMER_CONTINUOUS));
    }
    TickCounter reference;
    wxTimer beat(&reference, 1);
    beat.Start(2);
    ASSERT_TRUE(RunUntil([&] { return reference.ticks[1] >= 50; }));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(owner.ticks[1200 + i], 0) << periodsS[i] << " s";
}

}  // namespace
