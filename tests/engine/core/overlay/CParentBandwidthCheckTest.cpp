// A parent link's bandwidth check and server notice as tables of inputs and
// decisions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/overlay/CParentBandwidthCheck.h"
#include "core/overlay/CParentQualityGate.h"
#include "core/overlay/CServerNoticeCheck.h"

namespace {

using Check = CParentBandwidthCheck;
using Event = Check::Event;

// Queue gaps go in as integers in this unit, so a 20 s queue is 200000000; the checked queueTime
// comes back in whole seconds.
constexpr int64_t kSecond = 10000000;  // 100 ns units

// Four slots, every one attached, each nominally 100 kbit/s and receiving
// ratio x 100; the channel's rate is high enough that the cap never bites.
Check::Input Link(bool newStrategy, double queueSec, int entry, double ratio, int prevQ = 0, int lowBw = 0,
                  int shrink = 0)
{
    // Fields not set here, tooLate among them, keep the defaults of Input, so a test that needs
    // another value sets it on the returned object.
    Check::Input in;
    in.newStrategy = newStrategy;
    in.queueGap = static_cast<int64_t>(queueSec * kSecond);
    in.sampling = entry;
    in.prevQueueTime = prevQ;
    in.lowBwSeconds = lowBw;
    in.queueShrink = shrink;
    in.slots = 4;
    in.channelKbps = 10000;
    // The values are positional: slot index, last sequence number, quality code, nominal rate,
    // received rate. Quality 0 is a stream that samples normally. The sequence numbers rise with
    // the index, so slot 0 is the one picked when a single stream is told.
    for (int i = 0; i < 4; ++i) in.streams.push_back({i, 1000 + i, 0, 100.0, 100.0 * ratio});
    return in;
}

// The rows of kRows fill this struct by position, and several neighbours are plain ints, so a
// swapped pair still compiles. Keep the order of fields and rows in step.
struct Row {
    // Becomes the suffix of the generated test's name, so it must be unique in the table and hold
    // no spaces.
    const char* name;
    bool newStrategy;
    double queueSec;
    int entry;
    double ratio;
    int prevQ, lowBw, shrink;
    // expected
    int sampling;
    // The two counters start over on each event in the table: a row that expects anything but None
    // expects 0 for both afterwards.
    Event event;
    size_t told;  // in-streams given code 1
    int recvTimeoutMs;
    int lowBwAfter, shrinkAfter;
};

// In the steady-low rows the low-rate counter grows by the sampling on entry, not by one: 10 + 5
// reaches 15 and tells one stream, 9 + 5 = 14 does not, and the old strategy needs 27 + 3 = 30.
// The counters only run while the entry sampling is short: the new strategy still counts at 5 and
// clears at 6, the old one counts at 3 and clears at 4. A decrease row ends one below the usual
// mapping: a queue of 5 maps to 2, and r07_s5_decrease expects 1.
const Row kRows[] = {
    // The three worked cases.
    {"queue20_entry10_half", true, 20, 10, 0.5, 0, 0, 0, 10, Event::None, 0, 10000, 0, 0},
    {"queue5_half_bottleneck", true, 5, 3, 0.5, 0, 4, 1, 2, Event::BottleNeck, 2, 2000, 0, 0},
    {"empty_queue", true, 0, 3, 1.0, 0, 4, 1, 1, Event::None, 0, 1000, 4, 1},
    // New strategy, long sampling decreases instead of telling.
    {"r05_s7_decrease", true, 7, 3, 0.5, 0, 0, 0, 3, Event::None, 0, 3000, 3, 0},
    {"r07_s5_decrease", true, 5, 3, 0.7, 0, 0, 0, 1, Event::None, 0, 1000, 3, 0},
    {"r07_queue_shrank_slight", true, 4, 3, 0.7, 5, 6, 1, 1, Event::SlightBottleNeck, 1, 1000, 0, 0},
    {"r07_queue_kept", true, 4, 3, 0.7, 3, 0, 1, 1, Event::None, 0, 1000, 3, 0},
    {"steady_low_reaches_15", true, 10, 5, 0.85, 0, 10, 0, 7, Event::SteadyLow, 1, 7000, 0, 0},
    {"steady_low_below_15", true, 10, 5, 0.85, 0, 9, 0, 7, Event::None, 0, 7000, 14, 0},
    {"shrink_third_time", true, 3, 3, 0.85, 4, 0, 2, 1, Event::SteadyShrink, 1, 1000, 0, 0},
    {"shrink_second_time", true, 3, 3, 0.85, 4, 0, 1, 1, Event::None, 0, 1000, 3, 2},
    {"r095_resets_counters", true, 3, 3, 0.95, 4, 10, 2, 1, Event::None, 0, 1000, 0, 0},
    {"entry6_resets_counters", true, 10, 6, 0.85, 0, 10, 2, 7, Event::None, 0, 7000, 0, 0},
    {"full_rate_keeps_counters", true, 20, 3, 1.0, 0, 7, 2, 10, Event::None, 0, 10000, 7, 2},
    // Old strategy.
    {"old_queue5_half", false, 5, 3, 0.5, 0, 12, 0, 2, Event::BottleNeck, 2, 2000, 0, 0},
    {"old_queue8_half_decrease", false, 8, 3, 0.5, 0, 0, 0, 4, Event::None, 0, 4000, 3, 0},
    {"old_r07_decrease_floor", false, 1, 3, 0.7, 0, 0, 0, 1, Event::None, 0, 1000, 3, 0},
    {"old_steady_reaches_30", false, 20, 3, 0.85, 0, 27, 0, 10, Event::SteadyLow, 1, 10000, 0, 0},
    {"old_entry4_resets", false, 20, 4, 0.85, 0, 27, 0, 10, Event::None, 0, 10000, 0, 0},
};

class BandwidthTable : public ::testing::TestWithParam<Row> {};

// Runs one row through Check::Run and compares the whole decision, including the counters that the
// caller must carry into the next check.
TEST_P(BandwidthTable, Decides)
{
    const Row& r = GetParam();
    const Check::Decision d = Check::Run(Link(r.newStrategy, r.queueSec, r.entry, r.ratio, r.prevQ, r.lowBw, r.shrink));
    EXPECT_EQ(r.sampling, d.sampling);
    EXPECT_EQ(r.event, d.event);
    EXPECT_EQ(r.told, d.lowBw.size());
    // Each row has streams of quality 0 that receive something, so none may land in the
    // zero-bandwidth list; told counts low-bandwidth notices alone.
    EXPECT_TRUE(d.zeroBw.empty());
    EXPECT_EQ(r.told > 0, d.notified);
    EXPECT_EQ(r.recvTimeoutMs, d.recvTimeoutMs);
    EXPECT_EQ(r.lowBwAfter, d.lowBwSeconds);
    EXPECT_EQ(r.shrinkAfter, d.queueShrink);
    // Only the new strategy remembers the queue time.
    EXPECT_EQ(r.newStrategy ? d.queueTime : r.prevQ, d.prevQueueTime);
}

// Without the name generator the cases would be numbered, and a failure would not say which row
// broke.
INSTANTIATE_TEST_SUITE_P(Cases, BandwidthTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// The gap is first cut to whole milliseconds and then rounded to seconds, half up. For 1500 ms
// less one unit the cut gives 1499 ms, hence 1; rounding the raw gap in one step would have to
// agree with that.
TEST(ParentBandwidthCheck, QueueTimeRoundsHalfUp)
{
    const struct { int64_t gap; int q; } rows[] = {
        {0, 0}, {4999 * 10000LL, 5}, {1499 * 10000LL, 1}, {1500 * 10000LL, 2}, {499 * 10000LL, 0}, {500 * 10000LL, 1},
        {1500 * 10000LL - 1, 1},  // 1499.9999 ms is 1499 whole ms
    };
    for (const auto& row : rows) {
        Check::Input in = Link(true, 0, 3, 1.0);
        in.queueGap = row.gap;
        EXPECT_EQ(row.q, Check::Run(in).queueTime) << row.gap;
    }
}

// The cap applies before the final mapping: a 20 s queue is cut to 3, which maps to 1, while
// without tooLate the 20 maps to 10.
TEST(ParentBandwidthCheck, TooLateCapsSamplingAtThree)
{
    Check::Input in = Link(true, 20, 3, 1.0);
    in.tooLate = true;
    EXPECT_EQ(1, Check::Run(in).sampling);  // 3, then the last step's mapping
    in.tooLate = false;
    EXPECT_EQ(10, Check::Run(in).sampling);
}

// The mapping never leaves 1 to 10 for these inputs: 5 gives 2, 13 gives 10, and 14 or 40 stay at
// 10. The timeout is the sampling in milliseconds with limits: 16 s is held at 15000, and a
// sampling of 0 gives 250 under the new strategy but 1000 under the old.
TEST(ParentBandwidthCheck, SamplingMapAndTimeoutClamps)
{
    const struct { int s, mapped; } map[] = {{1, 1}, {3, 1}, {4, 1}, {5, 2}, {13, 10}, {14, 10}, {40, 10}};
    for (const auto& m : map) EXPECT_EQ(m.mapped, Check::MapSampling(m.s)) << m.s;
    EXPECT_EQ(1000, Check::RecvTimeoutMs(true, 1));
    EXPECT_EQ(15000, Check::RecvTimeoutMs(true, 16));
    EXPECT_EQ(1000, Check::RecvTimeoutMs(false, 0));
    EXPECT_EQ(250, Check::RecvTimeoutMs(true, 0));
}

// With no stream attached there is nobody to tell, so the event stands without a notice. The
// sampling keeps its entry value of 3 instead of the mapped one, yet the queue time of 6 is still
// stored for the next comparison.
TEST(ParentBandwidthCheck, EmptyTableIsADeadPeer)
{
    Check::Input in = Link(true, 6, 3, 1.0);
    in.streams.clear();
    const Check::Decision d = Check::Run(in);
    EXPECT_EQ(Event::DeadPeer, d.event);
    EXPECT_FALSE(d.notified);
    EXPECT_EQ(3, d.sampling);
    EXPECT_EQ(6, d.prevQueueTime);
}

// A stream that fails sampling is listed but not counted; a silent one is listed and counted,
// which gives a count of 2. Once a stream gets zero bandwidth the ratio is not judged: the last
// stream runs at half its rate, yet lowBw stays empty and both counters keep their values.
TEST(ParentBandwidthCheck, StreamsWithoutDataOrQualityGetZeroBandwidth)
{
    // One not ready (skipped), one failing sampling, one silent, one fine.
    Check::Input in = Link(true, 20, 3, 0.5, 0, 7, 1);
    in.streams[0].quality = Check::kNotReady;
    in.streams[1].quality = 0xE000030A;
    in.streams[2].received = 0;
    const Check::Decision d = Check::Run(in);
    EXPECT_TRUE(d.notified);
    EXPECT_EQ((std::vector<int>{1, 2}), d.zeroBw);
    EXPECT_TRUE(d.lowBw.empty());
    EXPECT_EQ(2, d.count);  // the silent one and the fine one
    EXPECT_EQ(10, d.sampling);
    EXPECT_EQ(7, d.lowBwSeconds);  // counters untouched
    EXPECT_EQ(1, d.queueShrink);
}

// With no stream to judge, the half rate set up by Link must not count as low bandwidth, so the
// counter keeps its 7 seconds.
TEST(ParentBandwidthCheck, NothingReadyChangesNothing)
{
    Check::Input in = Link(true, 20, 3, 0.5, 0, 7, 1);
    for (auto& s : in.streams) s.quality = Check::kNotReady;
    const Check::Decision d = Check::Run(in);
    EXPECT_FALSE(d.notified);
    EXPECT_EQ(0, d.count);
    EXPECT_EQ(7, d.lowBwSeconds);
}

// The share divides the channel rate by all 4 slots although one stream is attached. Under the new
// strategy 350 / 400 is a low rate, so the counter grows by the entry sampling of 3. Under the old
// one 350 exceeds the capped 300, and the counter stays at 0.
TEST(ParentBandwidthCheck, NominalCapDiffersByStrategy)
{
    // One stream: nominal 1000, received 350, channel 800 kbit/s over 4 slots.
    // Cap: new 2 x 800 / 4 = 400 (ratio 0.875); old 1.5 x 800 / 4 = 300 (full rate).
    for (bool fresh : {true, false}) {
        Check::Input in = Link(fresh, 3, 3, 1.0);
        in.channelKbps = 800;
        in.streams = {{0, 5, 0, 1000.0, 350.0}};
        const Check::Decision d = Check::Run(in);
        EXPECT_DOUBLE_EQ(fresh ? 400.0 : 300.0, d.nominalSum);
        EXPECT_EQ(fresh ? 3 : 0, d.lowBwSeconds) << fresh;
    }
}

// The slot count is a divisor in the channel share and also sets how many streams are told. With 0
// the half rate must still be recognised, and at least one stream is told.
TEST(ParentBandwidthCheck, ZeroSlotsNeverDivide)
{
    Check::Input in = Link(true, 5, 3, 0.5);
    in.slots = 0;
    const Check::Decision d = Check::Run(in);
    EXPECT_EQ(Event::BottleNeck, d.event);
    EXPECT_EQ(1u, d.lowBw.size());  // max(1, 0 / 2)
}

// The number told comes from the slot count, not from how many streams are attached, so half of 16
// can exceed the 6 present and the pick simply ends with the table.
TEST(ParentBandwidthCheck, HalfAndQuarterCountTheTableInIndexOrder)
{
    // 16 slots, 6 attached: half is 8 (all 6), a quarter 4 (the first 4).
    Check::Input in = Link(true, 5, 3, 0.5);
    in.slots = 16;
    in.streams.clear();
    for (int i : {1, 3, 4, 8, 9, 15}) in.streams.push_back({i, 0, 0, 100, 50});
    std::vector<int> half, quarter;
    Check::Pick(in, Event::BottleNeck, half);
    Check::Pick(in, Event::SlightBottleNeck, quarter);
    EXPECT_EQ((std::vector<int>{1, 3, 4, 8, 9, 15}), half);
    EXPECT_EQ((std::vector<int>{1, 3, 4, 8}), quarter);
}

// Slots 2 and 3 share the smallest sequence number, 17, and the earlier entry wins. An empty table
// must yield no pick at all.
TEST(ParentBandwidthCheck, OneGoesToTheSmallestLastSeqFirstOnTies)
{
    Check::Input in = Link(true, 5, 3, 0.5);
    in.streams = {{0, 40, 0, 1, 1}, {2, 17, 0, 1, 1}, {3, 17, 0, 1, 1}, {5, 90, 0, 1, 1}};
    std::vector<int> one;
    Check::Pick(in, Event::SteadyLow, one);
    EXPECT_EQ((std::vector<int>{2}), one);
    in.streams.clear();
    // Emptied so that the 2 from the first pick cannot be mistaken for a result of the second.
    one.clear();
    Check::Pick(in, Event::SteadyLow, one);
    EXPECT_TRUE(one.empty());
}

// A 5 s queue with a low ratio would otherwise be a bottleneck that tells half the slots; silence
// takes precedence over that.
TEST(ParentBandwidthCheck, SilentLinkGivesEveryStreamZeroBandwidth)
{
    // Quality 0 with nothing received: each stream gets code 2, none code 1.
    Check::Input in = Link(true, 5, 3, 0.0);
    const Check::Decision d = Check::Run(in);
    EXPECT_EQ(4u, d.zeroBw.size());
    EXPECT_TRUE(d.lowBw.empty());
    EXPECT_TRUE(d.notified);
}

// ---- server notices ----

using Notice = CServerNoticeCheck;

// sinceMs is the time since the last notice. With 16 sub-streams and the default divisor of 4, a
// notice that goes out moves 4, which is the figure most tests below expect.
Notice::Input Server(int carried, int children, uint32_t p2p, uint64_t sinceMs)
{
    Notice::Input in;
    in.subStreams = 16;
    in.carried = carried;
    in.childStreams = children;
    in.p2pMode = p2p;
    in.lastNotice = 100000;
    in.now = in.lastNotice + sinceMs;
    in.channelId = 7;
    in.ownPeerId = 4;  // 7 % 2 != 4 % 2
    return in;
}

// The period ends inclusively: 30000 ms is enough, 29999 is not. Halving is done in whole seconds,
// so 15 s becomes 7 and 7000 ms already passes.
TEST(ServerNoticeCheck, CoolingPeriod)
{
    const struct { uint32_t p2p; uint64_t since; int told; } rows[] = {
        {0, 29999, 0}, {0, 30000, 4}, {Notice::kHalveCooling, 14999, 0}, {Notice::kHalveCooling, 15000, 4},
    };
    for (const auto& r : rows) EXPECT_EQ(r.told, Notice::Run(Server(8, 0, r.p2p, r.since))) << r.since;
    Notice::Input odd = Server(8, 0, Notice::kHalveCooling, 7000);
    odd.coolingSeconds = 15;  // 15 / 2 = 7 s
    EXPECT_EQ(4, Notice::Run(odd));
    odd.now -= 1;
    EXPECT_EQ(0, Notice::Run(odd));
}

// Nothing is left to ask for only when the link carries all 16 and the children take all 16. The
// flag lifts that refusal, but just for a peer whose id leaves another remainder than the channel
// id. A modulus of zero or less drops the remainder test rather than dividing by it.
TEST(ServerNoticeCheck, AllCarriedAndTakenNeedsBitFourAndTheModulus)
{
    EXPECT_EQ(0, Notice::Run(Server(16, 16, 0, 60000)));
    EXPECT_EQ(4, Notice::Run(Server(16, 15, 0, 60000)));  // children take fewer
    EXPECT_EQ(4, Notice::Run(Server(15, 16, 0, 60000)));  // link carries fewer
    EXPECT_EQ(4, Notice::Run(Server(16, 16, Notice::kHandOverAll, 60000)));
    Notice::Input same = Server(16, 16, Notice::kHandOverAll, 60000);
    same.ownPeerId = 9;  // 7 % 2 == 9 % 2
    EXPECT_EQ(0, Notice::Run(same));
    same.modulus = 0;  // no modulus test
    EXPECT_EQ(4, Notice::Run(same));
    same.modulus = -3;
    EXPECT_EQ(4, Notice::Run(same));
    same.modulus = 5;  // 7 % 5 = 2, 9 % 5 = 4
    EXPECT_EQ(4, Notice::Run(same));
}

TEST(ServerNoticeCheck, AtLeastOneStream)
{
    Notice::Input in = Server(2, 0, 0, 60000);
    in.subStreams = 3;
    EXPECT_EQ(1, Notice::Run(in));
}

// How many sub-streams one notice moves: N / divisor, at least 1; the
// divisor is the engine setting, 4 unless set.
TEST(ServerNoticeCheck, SubStreamsPerNoticeFollowTheDivisor)
{
    // The division rounds down, so 8 / 3 moves 2, and 8 / 16 is raised to 1. A divisor of zero or
    // less acts as 1 and moves all 8.
    const struct {
        int subStreams, divisor, told;
    } rows[] = {
        {16, 4, 4}, {8, 4, 2}, {3, 4, 1}, {8, 1, 8}, {8, 2, 4}, {8, 3, 2}, {8, 16, 1}, {8, 0, 8}, {8, -2, 8},
    };
    for (const auto& r : rows) {
        Notice::Input in = Server(0, 0, 0, 60000);
        in.subStreams = r.subStreams;
        in.divisor = r.divisor;
        EXPECT_EQ(r.told, Notice::Run(in)) << r.subStreams << " / " << r.divisor;
    }
    // Checked on a fresh input because each row above overwrites the divisor.
    EXPECT_EQ(4, Notice::Input{}.divisor) << "the input's default is the designed constant";
}

// ---- the quality gate of an added sub-stream ----

using Gate = CParentQualityGate;

// age is the time since the receiver started. Two of four slots are attached, so the cap is 2 x 2
// x 10000 / 4 = 10000 against a nominal sum of 200 and has no effect here.
Gate::Input Serving(double ratio, uint64_t age = 1000, uint32_t availQ = 2, bool origin = false)
{
    Gate::Input in;
    in.origin = origin;
    in.receiverStart = 10000;
    in.now = in.receiverStart + age;
    in.availQTime = availQ;
    in.slots = 4;
    in.channelKbps = 10000;
    for (int i = 0; i < 2; ++i) in.streams.push_back({i, 0, 0, 100.0, 100.0 * ratio});
    return in;
}

// The limits are inclusive on one side: a ratio of 0.8 passes, an age of 250 is still too young,
// and a queue of 2 is still checked. The skipped rows use a ratio of 0.1, so a skip that stopped
// working would show up as TooSlow. TooSlow and NoData share one code, and only the verdict tells
// them apart.
TEST(ParentQualityGate, Table)
{
    const struct {
        const char* name;
        Gate::Input in;
        Gate::Verdict verdict;
        MoxResult code;
    } rows[] = {
        {"70_percent_refused", Serving(0.7), Gate::Verdict::TooSlow, 0xE0000701},
        {"80_percent_accepted", Serving(0.8), Gate::Verdict::Passed, 0},
        {"full_rate", Serving(1.0), Gate::Verdict::Passed, 0},
        {"age_250_skipped", Serving(0.1, 250), Gate::Verdict::Skipped, 0},
        {"age_251_checked", Serving(0.1, 251), Gate::Verdict::TooSlow, 0xE0000701},
        {"long_queue_skipped", Serving(0.1, 1000, 3), Gate::Verdict::Skipped, 0},
        {"origin_skipped", Serving(0.1, 1000, 2, true), Gate::Verdict::Skipped, 0},
        {"silent_stream", Serving(0.0), Gate::Verdict::NoData, 0xE0000701},
    };
    for (const auto& r : rows) {
        const Gate::Result g = Gate::Check(r.in);
        EXPECT_EQ(r.verdict, g.verdict) << r.name;
        EXPECT_EQ(r.code, g.code) << r.name;
    }
}

// The same input is changed step by step, so stream 0 stays not ready to the end. A failing
// stream's own quality code is passed on unchanged, together with its index.
TEST(ParentQualityGate, NotReadySkippedOtherCodesFail)
{
    Gate::Input in = Serving(1.0);
    in.streams[0].quality = Check::kNotReady;
    EXPECT_EQ(Gate::Verdict::Passed, Gate::Check(in).verdict);  // judged on the other one
    in.streams[1].quality = Check::kNotReady;
    EXPECT_EQ(Gate::Verdict::NoData, Gate::Check(in).verdict);  // nothing counted
    in.streams[1].quality = 0xE000030A;
    const Gate::Result g = Gate::Check(in);
    EXPECT_EQ(Gate::Verdict::Failed, g.verdict);
    EXPECT_EQ(0xE000030Au, g.code);
    EXPECT_EQ(1, g.failedIdx);
}

TEST(ParentQualityGate, NominalCappedAtTwiceTheChannelShare)
{
    // Nominal 1000 each, received 300 each; cap 2 x 2 x 800 / 4 = 800: 600/800 < 0.8.
    Gate::Input in = Serving(1.0);
    in.channelKbps = 800;
    for (auto& s : in.streams) {
        s.nominal = 1000;
        s.received = 300;
    }
    const Gate::Result g = Gate::Check(in);
    EXPECT_DOUBLE_EQ(800.0, g.nominal);
    EXPECT_EQ(Gate::Verdict::TooSlow, g.verdict);
    // Against the uncapped 2000 this would be 0.32 and fail, so passing here proves that the cap
    // is applied.
    for (auto& s : in.streams) s.received = 320;  // 640/800 = 0.8
    EXPECT_EQ(Gate::Verdict::Passed, Gate::Check(in).verdict);
}

}  // namespace
