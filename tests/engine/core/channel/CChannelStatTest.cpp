// Playback statistics: the decisions as tables, then CQRXStat and CZVPStat on
// a manual engine clock with their generation's window parameter.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <string>

#include "CMoxLog.h"
#include "CQRXStat.h"
#include "CZVPStat.h"
#include "QRXCommon/LogTestSupport.h"
#include "engine/FakeMsgOwner.h"
#include "engine/core/services/EngineTestClock.h"

namespace {

using namespace channelstat;

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// --- The decisions --------------------------------------------------------

struct OldCase {
    // Times are in milliseconds and windows in seconds, so a window of 300 reaches back 300000 ms.
    uint64_t time;
    int32_t window;
    uint64_t now;
    bool old;
};

// An event is old when more than the window lies between it and now. Events dated after now are
// not old, and neither is anything while now is still smaller than the window, where a plain
// subtraction would wrap.
TEST(ChannelStatDecision, IsOld)
{
    const OldCase cases[] = {
        {1'000'000, 300, 1'300'000, false},  // exactly W old: still in
        {1'000'000, 300, 1'300'001, true},
        {999'999, 300, 1'300'000, true},
        {1'000'000, 0, 1'000'000, false},  // W = 0: the current millisecond stays
        {999'999, 0, 1'000'000, true},
        {999'999, -5, 1'000'000, true},  // below 0 counts as 0
        {1'000'000, INT32_MIN, 1'000'000, false},
        {2'000'000, 300, 1'000'000, false},  // from a clock set back
        {0, 300, 299'999, false},            // now below the window: nothing is old
        {0, INT32_MAX, kMax64, true},
        {kMax64 - 1, INT32_MAX, kMax64, false},
        {kMax64, 0, kMax64, false},
    };
    for (const OldCase& c : cases)
        EXPECT_EQ(IsOld(c.time, c.window, c.now), c.old) << c.time << " W=" << c.window << " now=" << c.now;
}

struct RecentCase {
    uint64_t time;
    int seconds;
    uint64_t now;
    bool recent;
};

// The edge is inclusive as in IsOld, but a negative span is not raised to 0: it moves the limit
// past now. With -1 at 1'000'000 the limit is 1'001'000, so 1'000'999 is not recent.
TEST(ChannelStatDecision, IsRecent)
{
    const RecentCase cases[] = {
        {1'000'000, 400, 1'301'000, true},  // 301 s old within 400 s
        {1'000'000, 400, 1'400'000, true},
        {1'000'000, 400, 1'400'001, false},
        {1'000'000, 0, 1'000'000, true},
        {999'999, 0, 1'000'000, false},
        {1'001'000, -1, 1'000'000, true},  // a negative span asks for times after now
        {1'000'999, -1, 1'000'000, false},
        {0, INT_MAX, 5, true},
        {0, INT_MAX, kMax64, false},
        {kMax64, INT_MIN, kMax64 - 1, false},  // now + span does not fit
        {kMax64, -1, kMax64 - 1000, true},
    };
    for (const RecentCase& c : cases)
        EXPECT_EQ(IsRecent(c.time, c.seconds, c.now), c.recent) << c.time << " s=" << c.seconds << " now=" << c.now;
}

// A sum that would pass the 64-bit maximum stays there, since wrapping would turn a huge total
// into a small one.
TEST(ChannelStatDecision, SumsSaturate)
{
    EXPECT_EQ(AddSaturated(1, 2), 3u);
    EXPECT_EQ(AddSaturated(kMax64 - 1, 1), kMax64);
    EXPECT_EQ(AddSaturated(kMax64 - 1, 2), kMax64);
    EXPECT_EQ(AddSaturated(kMax64, kMax64), kMax64);
}

struct ShareCase {
    uint64_t sum;
    int32_t window;
    uint32_t share;
};

// The share is the summed pauses in percent of the window, rounded down and held at 255. For
// 764'999 ms in 300 s the exact value is just under 255, so 254 comes out.
TEST(ChannelStatDecision, BufferingShare)
{
    const ShareCase cases[] = {
        {9000, 300, 3},  // 9000 x 100 / 300000
        {0, 300, 0},
        {2999, 300, 0},
        {764'999, 300, 254},
        {765'000, 300, 255},
        {kMax64, 300, 255},
        {kMax64 / 100 + 1, INT32_MAX, 255},  // too large to multiply
        {10, 1, 1},
        {9000, 0, 0},  // no window, no share
        {kMax64, 0, 0},
        {9000, -1, 0},
        {9000, INT32_MIN, 0},
    };
    for (const ShareCase& c : cases)
        EXPECT_EQ(BufferingShare(c.sum, c.window), c.share) << c.sum << " W=" << c.window;
}

// The figures are cut to the width of their fields before packing. The latency is a mean rounded
// down, and no samples give 0 instead of a division by zero.
TEST(ChannelStatDecision, FiguresSaturateAtTheirFields)
{
    EXPECT_EQ(DiscontinuityFigure(0), 0u);
    EXPECT_EQ(DiscontinuityFigure(255), 255u);
    EXPECT_EQ(DiscontinuityFigure(300), 255u);

    EXPECT_EQ(LatencyFigure(10, 3), 3u);  // 2, 3, 5
    EXPECT_EQ(LatencyFigure(0, 0), 0u);
    EXPECT_EQ(LatencyFigure(7, 0), 0u);
    EXPECT_EQ(LatencyFigure(131'070, 2), 65535u);
    EXPECT_EQ(LatencyFigure(131'072, 2), 65535u);
    EXPECT_EQ(LatencyFigure(kMax64, 1), 65535u);

    // Buffering takes the lowest byte, discontinuities the next, and latency the upper 16 bits.
    EXPECT_EQ(PackQuotient(3, 0, 0), 0x00000003u);
    EXPECT_EQ(PackQuotient(0, 255, 0), 0x0000FF00u);
    EXPECT_EQ(PackQuotient(0, 0, 3), 0x00030000u);
    EXPECT_EQ(PackQuotient(1, 2, 3), 0x00030201u);
    EXPECT_EQ(PackQuotient(255, 255, 65535), 0xFFFFFFFFu);
    EXPECT_EQ(PackQuotient(256, 300, 70000), 0xFFFFFFFFu);  // no field spills into the next
}

// --- The generations' statistics ----------------------------------------

template <class S, class G>
struct StatOf {
    using Stat = S;
    using Generation = G;
};
using Stats = ::testing::Types<StatOf<CQRXStat, QRXGeneration>, StatOf<CZVPStat, ZVPGeneration>>;

template <class T>
class ChannelStatTest : public ::testing::Test {
protected:
    using Stat = typename T::Stat;

    // Sets the window before each test, so a test that changes it does not affect the next.
    void SetUp() override { config_.SetParam(ESysParam::QRX_PERIOD_USER_STAT, 300); }
    void Window(int32_t seconds) { config_.SetParam(ESysParam::QRX_PERIOD_USER_STAT, seconds); }
    // Each event in a millisecond of its own.
    void Tick(uint64_t ms = 1) { clock_.Advance(ms); }

    ScopedConfig<typename T::Generation> config_;
    ScopedEngineClock clock_;
    // Declared last, so it is built after the parameter and the clock it works with and destroyed
    // before them.
    Stat stat_;
};
TYPED_TEST_SUITE(ChannelStatTest, Stats);

TYPED_TEST(ChannelStatTest, NoEventsGiveZero)
{
    EXPECT_EQ(this->stat_.GetQualityQuotient(), 0u);
    EXPECT_EQ(this->stat_.GetRecentBuffering(400), 0);
}

TYPED_TEST(ChannelStatTest, BufferingShareOfTheWindow)
{
    this->stat_.AddBuffering(3000);
    this->Tick(1000);
    this->stat_.AddBuffering(6000);
    // 3000 + 6000 = 9000 ms of pauses in 300000 ms make 3 percent.
    EXPECT_EQ(this->stat_.GetQualityQuotient(), 3u);
}

TYPED_TEST(ChannelStatTest, DiscontinuitiesSaturateAt255)
{
    for (int i = 0; i < 300; ++i) {
        this->stat_.AddDiscontinue();
        this->Tick();
    }
    EXPECT_EQ(this->stat_.GetQualityQuotient(), 255u << 8);
    // Only the packed figure stops at 255; the events themselves are all still held.
    EXPECT_EQ(this->stat_.GetCounts().discontinuities, 300u);
}

TYPED_TEST(ChannelStatTest, LatencyIsTheMeanOfItsSamples)
{
    for (int s : {2, 3, 5}) {
        this->stat_.AddLatency(s);
        this->Tick();
    }
    const uint32_t q = this->stat_.GetQualityQuotient();
    EXPECT_EQ(q >> 16, 3u);
    // Comparing the whole word also shows that latency samples leave the other two fields at 0.
    EXPECT_EQ(q, 3u << 16);
}

// The kinds are kept apart, so three events of different kinds may share a millisecond. Only the
// second discontinuity needs the step before it.
TYPED_TEST(ChannelStatTest, AllThreeFieldsTogether)
{
    this->stat_.AddBuffering(30'000);  // 10 %
    this->stat_.AddDiscontinue();
    this->stat_.AddLatency(7);
    this->Tick();
    this->stat_.AddDiscontinue();
    EXPECT_EQ(this->stat_.GetQualityQuotient(), (7u << 16) | (2u << 8) | 10u);
}

// GetRecentBuffering goes by the span it is given and leaves the events alone, while
// GetQualityQuotient removes what is outside the window. The order of the checks matters: after
// the quotient even a span of 400 s finds nothing.
TYPED_TEST(ChannelStatTest, OldBufferingCountsAsRecentUntilTheQuotientDropsIt)
{
    this->stat_.AddBuffering(3000);
    this->Tick(301'000);
    EXPECT_EQ(this->stat_.GetRecentBuffering(400), 1);
    EXPECT_EQ(this->stat_.GetRecentBuffering(400), 1) << "asking drops nothing";
    EXPECT_EQ(this->stat_.GetRecentBuffering(300), 0);
    EXPECT_EQ(this->stat_.GetQualityQuotient(), 0u);
    EXPECT_EQ(this->stat_.GetRecentBuffering(400), 0);
    EXPECT_EQ(this->stat_.GetCounts().buffering, 0u);
}

TYPED_TEST(ChannelStatTest, EventsAtTheWindowEdgeStay)
{
    this->stat_.AddBuffering(30'000);
    this->stat_.AddDiscontinue();
    this->stat_.AddLatency(4);
    this->Tick(300'000);
    EXPECT_EQ(this->stat_.GetQualityQuotient(), (4u << 16) | (1u << 8) | 10u);
    // At exactly 300000 ms the events still count. One millisecond more puts all three outside,
    // and asking for the quotient removes them.
    this->Tick(1);
    EXPECT_EQ(this->stat_.GetQualityQuotient(), 0u);
    const CChannelStat::Counts n = this->stat_.GetCounts();
    EXPECT_EQ(n.buffering + n.discontinuities + n.latencies, 0u);
}

// Negative values are turned away when added, so they neither lower a sum nor raise a count. A
// zero is recorded and would pull down a mean latency.
TYPED_TEST(ChannelStatTest, NegativeValuesRecordNothing)
{
    this->stat_.AddBuffering(-1);
    this->stat_.AddLatency(-5);
    this->stat_.AddBuffering(INT_MIN);
    const CChannelStat::Counts n = this->stat_.GetCounts();
    EXPECT_EQ(n.buffering, 0u);
    EXPECT_EQ(n.latencies, 0u);
    EXPECT_EQ(this->stat_.GetQualityQuotient(), 0u);
    // Zero is a value.
    this->stat_.AddBuffering(0);
    this->stat_.AddLatency(0);
    EXPECT_EQ(this->stat_.GetCounts().buffering, 1u);
    EXPECT_EQ(this->stat_.GetCounts().latencies, 1u);
}

TYPED_TEST(ChannelStatTest, SecondEventOfTheSameMillisecondReplacesTheFirst)
{
    this->stat_.AddBuffering(3000);
    this->stat_.AddBuffering(6000);
    this->stat_.AddLatency(9);
    this->stat_.AddLatency(1);
    this->stat_.AddDiscontinue();
    this->stat_.AddDiscontinue();
    EXPECT_EQ(this->stat_.GetRecentBuffering(1), 1);
    // The later values stand alone: 6000 ms give 2 percent, where a sum of both pauses would give
    // 3, and the latency is 1, not the mean of 9 and 1.
    EXPECT_EQ(this->stat_.GetQualityQuotient(), (1u << 16) | (1u << 8) | 2u);
}

// The window is the generation's own parameter, read at each use.
TYPED_TEST(ChannelStatTest, WindowFollowsTheGenerationsParameter)
{
    this->stat_.AddBuffering(30'000);
    EXPECT_EQ(this->stat_.GetQualityQuotient() & 0xFF, 10u);
    this->Window(600);
    // The same 30'000 ms are 5 percent of 600 s and 100 percent of 30 s. No event is removed here,
    // because the clock has not moved.
    EXPECT_EQ(this->stat_.GetQualityQuotient() & 0xFF, 5u);
    this->Window(30);
    EXPECT_EQ(this->stat_.GetQualityQuotient() & 0xFF, 100u);
    // A shorter window drops what it no longer holds, for good.
    this->Tick(31'000);
    this->Window(30);
    EXPECT_EQ(this->stat_.GetQualityQuotient(), 0u);
    this->Window(600);
    // Widening the window again does not bring the pause back, since the quotient taken with 30 s
    // removed it.
    EXPECT_EQ(this->stat_.GetQualityQuotient(), 0u);
}

TYPED_TEST(ChannelStatTest, WindowOfZeroOrBelowKeepsOnlyTheCurrentMillisecondAndNoShare)
{
    for (int32_t w : {0, -1, INT32_MIN}) {
        // The fixture lives through all three windows, so what the previous round left must be
        // cleared first.
        this->stat_.Reset();
        this->Window(w);
        this->stat_.AddBuffering(5000);
        this->stat_.AddDiscontinue();
        this->stat_.AddLatency(6);
        // The buffering byte is 0 although a pause is held, as there is no window to take a share
        // of. Discontinuities and latency need no such division and still count.
        EXPECT_EQ(this->stat_.GetQualityQuotient(), (6u << 16) | (1u << 8)) << "W=" << w;
        this->Tick();
        EXPECT_EQ(this->stat_.GetQualityQuotient(), 0u) << "W=" << w;
        EXPECT_EQ(this->stat_.GetCounts().buffering, 0u) << "W=" << w;
    }
}

TYPED_TEST(ChannelStatTest, HugeValuesSumWithoutWrapping)
{
    // Three pauses of INT_MAX sum past 2^32: in a 3 000 000-second window
    // their share is 214 %, where a 32-bit sum would give 71.
    this->Window(3'000'000);
    for (int i = 0; i < 3; ++i) {
        this->stat_.AddBuffering(INT_MAX);
        this->stat_.AddLatency(INT_MAX);
        this->Tick();
    }
    EXPECT_EQ(this->stat_.GetQualityQuotient(), (65535u << 16) | 214u);
    this->Window(300);
    // With the normal window the same pauses go far beyond the byte and stop at 255, as the mean
    // latency already stops at 65535.
    EXPECT_EQ(this->stat_.GetQualityQuotient(), (65535u << 16) | 255u);
}

TYPED_TEST(ChannelStatTest, ClockAtTheEndsOfItsRange)
{
    // Ten milliseconds below the largest time, so that adding a span to now can overflow. INT_MIN
    // asks for times beyond the end of the clock and must find none.
    this->clock_.Set(kMax64 - 10);
    this->stat_.AddBuffering(3000);
    this->stat_.AddDiscontinue();
    EXPECT_EQ(this->stat_.GetRecentBuffering(INT_MAX), 1);
    EXPECT_EQ(this->stat_.GetRecentBuffering(INT_MIN), 0);
    this->Tick(10);
    EXPECT_EQ(this->stat_.GetQualityQuotient(), (1u << 8) | 1u);  // 3000 x 100 / 300000

    // Events dated after now do not count as old, so without the reset the ones from the end of
    // the range would still be in the figure after the clock goes to 0.
    this->stat_.Reset();
    this->clock_.Set(0);
    this->stat_.AddBuffering(9000);
    this->Tick(299'999);
    // Now is 299'999, one short of the window's length, so the window would start before time 0.
    // The pause made at 0 must still count.
    EXPECT_EQ(this->stat_.GetQualityQuotient(), 3u);
}

TYPED_TEST(ChannelStatTest, ResetForgetsEveryKind)
{
    this->stat_.AddBuffering(3000);
    this->stat_.AddDiscontinue();
    this->stat_.AddLatency(2);
    this->stat_.Reset();
    const CChannelStat::Counts n = this->stat_.GetCounts();
    EXPECT_EQ(n.buffering + n.discontinuities + n.latencies, 0u);
    EXPECT_EQ(this->stat_.GetQualityQuotient(), 0u);
}

// Adding drops what left the window even when nobody asks for the figure.
TYPED_TEST(ChannelStatTest, AddingDropsEventsThatLeftTheWindow)
{
    this->Window(1);
    for (int i = 0; i < 5000; ++i) {
        this->stat_.AddBuffering(10);
        this->stat_.AddDiscontinue();
        this->stat_.AddLatency(1);
        this->Tick();
    }
    const CChannelStat::Counts n = this->stat_.GetCounts();
    // The last add saw the 1001 milliseconds up to its own.
    EXPECT_EQ(n.buffering, 1001u);
    EXPECT_EQ(n.discontinuities, 1001u);
    EXPECT_EQ(n.latencies, 1001u);
}

// A flood within a long window stops at the bound, the oldest events going.
TYPED_TEST(ChannelStatTest, FloodStaysWithinTheBound)
{
    // With the longest window nothing grows old during the test, so kMaxEvents alone limits what
    // is held.
    this->Window(INT32_MAX);
    const int total = static_cast<int>(kMaxEvents) + 5000;
    for (int i = 0; i < total; ++i) {
        // The clock steps before the adds, so the newest event carries the present time. The check
        // over 10 s relies on this: ages of 0 to 10 seconds, both ends included, make 11 events.
        this->Tick(1000);
        this->stat_.AddBuffering(1);
        this->stat_.AddDiscontinue();
        this->stat_.AddLatency(1);
    }
    const CChannelStat::Counts n = this->stat_.GetCounts();
    EXPECT_EQ(n.buffering, kMaxEvents);
    EXPECT_EQ(n.discontinuities, kMaxEvents);
    EXPECT_EQ(n.latencies, kMaxEvents);
    // The newest are kept: one per second back from now.
    EXPECT_EQ(this->stat_.GetRecentBuffering(10), 11);
    EXPECT_EQ(this->stat_.GetRecentBuffering(total), static_cast<int>(kMaxEvents));
    EXPECT_EQ(this->stat_.GetQualityQuotient(), (1u << 16) | (255u << 8) | 0u);

    // A clock set back to before every kept event adds nothing to a full map.
    this->clock_.Set(ScopedEngineClock::kStart);
    this->stat_.AddBuffering(5);
    EXPECT_EQ(this->stat_.GetCounts().buffering, kMaxEvents);
}

// The log lines of the figure and its events, under the generation's name.
TYPED_TEST(ChannelStatTest, LogsEventsDropsAndFigure)
{
    logtest::RunIsolated([this] {
        logtest::TempDir dir;
        const std::string path = dir.file("stat.log");
        g_pLog->openFile(logtest::Widen(path).c_str());
        g_pLog->setLevel(MOX_LOG_INFO);
        // The expected lines contain the event's time, so it is noted before the clock moves.
        const uint64_t t0 = this->clock_.Now();
        this->stat_.AddBuffering(3000);
        this->stat_.AddDiscontinue();
        this->stat_.AddLatency(2);
        this->stat_.AddBuffering(-1);
        // One millisecond past the window, so the quotient has to drop all three events. Each drop
        // writes a line with the event's time and, in brackets, the time of the drop.
        this->Tick(300'001);
        (void)this->stat_.GetQualityQuotient();
        // The file is read back through its path, so buffered lines must be written out first.
        g_pLog->flush();
        const std::string log = logtest::ReadFile(path);
        const std::string t = std::to_string(t0), now = std::to_string(t0 + 300'001);
        const std::string file = std::is_same_v<typename TypeParam::Generation, QRXGeneration> ? "CQRXStat" : "CZVPStat";
        // The last entry checks for the class name of the generation in the log. The figure is all
        // zeros because the events are dropped before it is worked out.
        for (const std::string& line :
             {"buffering:" + t + ",3000", "discontinue:" + t, "latency:" + t + ",2", "old_buffering:" + t + "(" + now + ")",
              "old_discontinue:" + t + "(" + now + ")", "old_latency:" + t + "(" + now + ")",
              std::string("user_stat(0x00000000):buf=0,discont=0,latency=0"), "(" + file + "::"})
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        EXPECT_EQ(log.find(",-1"), std::string::npos) << "an ignored value is not logged";
    });
}

}  // namespace
