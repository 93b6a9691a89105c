// Bandwidth admission and smoothing of both channel generations: the
// admission test against fake in-streams, a set uplink and a filled media
// queue, the uplink-budget correction, the depth, head-sequence, latency
// and queue-time queries, and the failed-peer list's equality.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ChannelAdmissionTestUtil.h"
#include "core/channel/CFailedPeerList.h"

namespace {

// AdmissionFixture does the work; this class gives the suite its own name, and each test body is
// built once per type in ChannelTypes. The base depends on C, so the bodies must reach inherited
// members through this->.
template <class C>
class AdmissionTest : public AdmissionFixture<C> {};
TYPED_TEST_SUITE(AdmissionTest, ChannelTypes);

// Two ways for an in-stream to give no figures: kNotReady passes over that in-stream and goes on
// with the others, while kTooFewSamples makes the channel refuse.
constexpr MoxResult kNotReady = 0xE0000702;
constexpr MoxResult kTooFewSamples = 0xE000030A;
// One second in units of 100 ns: 10,000,000 x 100 ns.
constexpr int64_t kSec = 10000000;

// One in-stream's answer to GetCurQuality.
struct Quality {
    MoxResult rc;
    double nominal, received;
};
// Everything nominal arrives, so where a row has only this in-stream and still expects a refusal,
// the cause is another check.
const Quality kGood{0, 100, 100};

// Every row: the channel (N, stream rates), what it serves and buffers, the
// uplink, the in-streams; then the answer and a log text it must write (or
// "-" for nothing at all).
TYPED_TEST(AdmissionTest, AdmissionTable)
{
    struct Row {
        const char* name;
        int netMode;
        int subStreams;
        uint16_t video, audio;
        int totalStreams;
        unsigned up;
        int64_t buffered;  // 100 ns of video in the queue
        std::vector<Quality> streams;
        bool admitted;
        const char* logged;
    };
    // One sub-stream costs (80 + 20) x 1.5 / 4 = 37.5, so an uplink of 37 is too small. The
    // quality rows turn on received / nominal: 55 / 100 is refused, 60 / 100 is enough, and 30 /
    // 37.5 = 0.8 passes where 30 / 100 would not. In "nothing received" the second in-stream alone
    // causes the refusal, although the first is good. The two rows around 6 s share an in-stream
    // that would refuse, so the first of them shows that it is not consulted.
    const Row rows[] = {
        {"mode -1 refuses silently", -1, 4, 80, 20, 0, 1000, 0, {kGood}, false, "-"},
        {"mode 2 refuses silently", 2, 4, 80, 20, 0, 1000, 0, {kGood}, false, "-"},
        {"mode 1 admits", 1, 4, 80, 20, 0, 1000, 0, {kGood}, true, "current network quality"},
        {"19 of 4 x 5 served", 0, 4, 80, 20, 19, 1000, 0, {kGood}, true, "total streams=19"},
        {"the 20th sub-stream", 0, 4, 80, 20, 20, 1000, 0, {kGood}, false, "error:too many child(cur=20,max=20)"},
        {"uplink below one sub-stream", 0, 4, 80, 20, 0, 37, 0, {kGood}, false,
         "error:out of bandwidth(c=37.000000,r=37.500000)"},
        {"6 s of video admits unmeasured", 0, 4, 80, 20, 0, 1000, 6 * kSec, {{kTooFewSamples, 0, 0}}, true,
         "bw usage=0.000000(cur=1000.000000)"},
        {"just under 6 s measures", 0, 4, 80, 20, 0, 1000, 6 * kSec - 1, {{kTooFewSamples, 0, 0}}, false,
         "error[0xE000030A]:N/A quality data(100@[10.1.0.1()]:4000,idx=0)"},
        {"a not-ready in-stream is skipped", 0, 4, 80, 20, 0, 1000, 0, {{kNotReady, 0, 0}, kGood}, true,
         "error:not yet ready for new data"},
        {"all not ready", 0, 4, 80, 20, 0, 1000, 0, {{kNotReady, 0, 0}, {kNotReady, 0, 0}}, false,
         "error:no data detected(0.000000/0.000000)"},
        {"nothing received", 0, 4, 80, 20, 0, 1000, 0, {kGood, {0, 100, 0}}, false,
         "error:no data detected(0.000000/100.000000,100@[10.1.0.2()]:4001,idx=1)"},
        {"no in-streams", 0, 4, 80, 20, 0, 1000, 0, {}, false, "error:no data detected(0.000000/0.000000)"},
        {"55 of a nominal 100", 0, 1, 80, 20, 0, 1000, 0, {{0, 100, 55}}, false, "error:can't serve"},
        {"60 of a nominal 100", 0, 1, 80, 20, 0, 1000, 0, {{0, 100, 60}}, true,
         "current network quality(60.000000/100.000000)"},
        // Expected 1 x 100 x 1.5 / 4 = 37.5 caps the nominal sum: 30 of 37.5 passes.
        {"nominal capped by the expected rate", 0, 4, 80, 20, 0, 1000, 0, {{0, 100, 30}}, true,
         "current network quality(30.000000/37.500000)"},
    };
    logtest::RunIsolated([&] {
        logtest::TempDir dir;
        LogTail log(dir.file("log.txt"));
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            // Make comes first in each row: it gives a channel without in-streams, and everything
            // set below is meant for that channel.
            auto& ch = this->Make(r.subStreams, r.video, r.audio);
            this->netMode.Set(r.netMode);
            this->parts.childs->totalStreams = r.totalStreams;
            // The capacity belongs to the fixture, not to the channel, so the previous row's
            // figure is dropped before this row's uplink is set.
            this->capacity.Reset();
            this->capacity.SetPeerUpBW(r.up);
            if (r.buffered > 0) this->FillVideo(r.buffered);
            for (const Quality& q : r.streams) {
                auto& s = this->AddStream();
                s.qualityRc = q.rc;
                s.nominal = q.nominal;
                s.received = q.received;
            }
            (void)log.Next();
            // The read just above throws away what the set-up logged, so the next read holds only
            // the lines of this call. The "-" rows, which expect an empty text, depend on that.
            EXPECT_EQ(r.admitted, ch.IsBWAvailable());
            const std::string lines = log.Next();
            if (std::string(r.logged) == "-")
                EXPECT_EQ("", lines);
            else
                EXPECT_NE(std::string::npos, lines.find(r.logged)) << lines;
        }
    });
}

// A stopped channel and one without children refuse whatever they measure.
TYPED_TEST(AdmissionTest, StoppedOrChildlessChannelRefuses)
{
    auto& ch = this->Make();
    this->capacity.SetPeerUpBW(1000);
    for (int i = 0; i < 2; ++i) {
        auto& s = this->AddStream();
        s.nominal = s.received = 100;
    }
    // The same set-up is admitted first, so the refusal after Stop comes from the stop and not
    // from the figures.
    EXPECT_TRUE(ch.IsBWAvailable());
    ch.Stop(0);
    EXPECT_FALSE(ch.IsBWAvailable());

    TypeParam bare;  // no overlay parts: no children set
    EXPECT_FALSE(bare.IsBWAvailable());
}

TYPED_TEST(AdmissionTest, MinimumAndRequestedBandwidth)
{
    auto& ch = this->Make(4, 80, 20);
    EXPECT_FLOAT_EQ(37.5f, ch.GetMinBW());  // 1.5 x 100 / 4
    EXPECT_FLOAT_EQ(100.0f, ch.GetRequestedBW());
    // 65535 + 65535 = 131070 needs 17 bits; a 16-bit sum would wrap to 65534. With one sub-stream
    // the expected minimum is 1.5 x 131070 = 196605.
    auto& one = this->Make(1, 65535, 65535);
    EXPECT_FLOAT_EQ(1.5f * 131070.0f, one.GetMinBW());  // the two rates add without wrapping
}

// The budget moves by whole per-stream loads (1.5 x 100 / 4 = 37), within 0..102400.
TYPED_TEST(AdmissionTest, CorrectBandwidthMovesTheBudget)
{
    struct Row {
        const char* name;
        unsigned start;
        std::vector<int> corrections;
        // after[i] is the budget once corrections[i] is applied on top of the earlier ones. Both
        // lists need the same length, since the loop indexes them together.
        std::vector<unsigned> after;
    };
    // The load 37.5 is cut to 37, so 2 takes 74 (1000 to 926) and -2 gives 74 back. What a bound
    // cuts off is not remembered: 50 - 74 stops at 0, and -2 then leads to 74, not to 50; 102390 +
    // 74 stops at 102400 and falls to 102326. INT_MIN has no positive counterpart in an int, and
    // its product with 37 does not fit 32 bits, so the last row tests the arithmetic as well as
    // the bounds.
    const Row rows[] = {
        {"2 then -2 restores", 1000, {2, -2}, {926, 1000}},
        {"0 changes nothing", 1000, {0}, {1000}},
        {"below twice the load: clamped at 0", 50, {2, -2}, {0, 74}},
        {"near the cap: clamped at 102400", 102390, {-2, 2}, {102400, 102326}},
        {"the largest counts saturate", 500, {INT_MIN, INT_MAX}, {102400, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto& ch = this->Make(4, 80, 20);
        this->capacity.Reset();
        this->capacity.SetPeerUpBW(r.start);
        ASSERT_EQ(r.start, this->capacity.GetPeerUpBW());
        for (size_t i = 0; i < r.corrections.size(); ++i) {
            ch.CorrectBandwidth(r.corrections[i]);
            EXPECT_EQ(r.after[i], this->capacity.GetPeerUpBW()) << "after " << r.corrections[i];
        }
        // Even a budget driven down to 0 leaves the channel running.
        EXPECT_FALSE(ch.IsAlreadyStopped());
    }
}

TYPED_TEST(AdmissionTest, CorrectBandwidthLogsItsFigures)
{
    logtest::RunIsolated([this] {
        logtest::TempDir dir;
        LogTail log(dir.file("log.txt"));
        auto& ch = this->Make(4, 80, 20);
        this->capacity.SetPeerUpBW(1000);
        ch.CorrectBandwidth(2);
        const std::string lines = log.Next();
        // curBW is the budget before the correction, 1000 and not 926; loadBW is the whole-number
        // load.
        EXPECT_NE(std::string::npos, lines.find("stream=2,curBW=1000,loadBW=37")) << lines;
    });
}

TYPED_TEST(AdmissionTest, DepthQueries)
{
    struct Row {
        const char* name;
        bool stopped;
        std::vector<int> depths;
        int max, min;
    };
    // The maximum behaves as if counted up from 0 and the minimum down from 128. So no in-streams
    // give 0 and 128, and a depth of 200 raises the maximum but leaves the minimum at 128. A
    // stopped channel reports 128 for both, whatever its in-streams say.
    const Row rows[] = {
        {"no in-streams", false, {}, 0, 128},
        {"several", false, {3, 1, 5}, 5, 1},
        {"deeper than 128", false, {200}, 200, 128},
        {"stopped", true, {3, 1}, 128, 128},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto& ch = this->Make();
        for (int d : r.depths) this->AddStream().depth = d;
        if (r.stopped) ch.Stop(0);
        EXPECT_EQ(r.max, ch.GetMaxDepth());
        EXPECT_EQ(r.min, ch.GetMinDepth());
    }
}

// The smallest head above 0 over the in-streams; ZVP compares unsigned.
TYPED_TEST(AdmissionTest, MinSeqOfTheHeads)
{
    using Seq = typename TestFixture::Seq;
    struct Head {
        // False stands for an empty queue; a head that exists with number 0 is passed over just
        // the same.
        bool has;
        Seq seq;
    };
    // Read as a signed 32-bit number this is -16, which would come out below 5 in the mixed row.
    const Seq big = static_cast<Seq>(0xFFFFFFF0u);  // a large positive number in both generations
    struct Row {
        const char* name;
        bool stopped;
        std::vector<Head> heads;
        Seq expected;
    };
    const Row rows[] = {
        {"no in-streams", false, {}, 0},
        {"every queue empty", false, {{false, 0}, {false, 0}}, 0},
        {"the smallest above 0", false, {{false, 0}, {true, 0}, {true, 7}, {true, 5}, {true, big}}, 5},
        {"only large heads", false, {{true, big}}, big},
        {"stopped", true, {{true, 7}}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto& ch = this->Make();
        for (const Head& h : r.heads) {
            auto& s = this->AddStream();
            s.hasHead = h.has;
            s.headSeq = h.seq;
        }
        if (r.stopped) ch.Stop(0);
        EXPECT_EQ(r.expected, ch.GetMinSeq());
    }
}

TYPED_TEST(AdmissionTest, TooLateFromTheEstimatedLatency)
{
    struct Row {
        const char* name;
        int32_t limit;  // QRX_MAX_ALLOWABLE_LATENCY, 0: the default 30
        int latency;
        bool stopped;
        bool tooLate;
    };
    // The limit itself already counts as too late: 30 of 30 is, 29 is not.
    const Row rows[] = {
        {"below the default", 0, 29, false, false},
        {"at the default", 0, 30, false, true},
        {"above a lower limit", 10, 12, false, true},
        {"stopped", 0, 100, true, false},
    };
    logtest::RunIsolated([&] {
        logtest::TempDir dir;
        LogTail log(dir.file("log.txt"));
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            // Nothing in the loop takes this limit back, so rows that rely on the default have to
            // stand before the first row that sets one. The stopped row may follow because its
            // answer does not depend on the limit.
            if (r.limit != 0) this->config.SetParam(ESysParam::QRX_MAX_ALLOWABLE_LATENCY, r.limit);
            auto& ch = this->Make();
            this->parts.candidates->latency = r.latency;
            if (r.stopped) ch.Stop(0);
            (void)log.Next();
            EXPECT_EQ(r.tooLate, ch.IsItTooLate());
            const std::string lines = log.Next();
            const std::string want =
                "too much latency=" + std::to_string(r.latency) + "(" + std::to_string(r.limit ? r.limit : 30) + ")";
            // One comparison covers both cases: the text must be there when the channel is too
            // late and must be absent when it is not.
            EXPECT_EQ(r.tooLate, lines.find(want) != std::string::npos) << lines;
        }
    });
}

TYPED_TEST(AdmissionTest, AvailableQueueTime)
{
    // The answer grows in steps at 5 s and 6 s of buffered video: 1 below 5 s, 2 from 5 s, 3 from
    // 6 s, and still 3 at 10 s. An empty queue gives 1, not 0.
    const struct {
        int64_t buffered;  // 0: an empty queue
        uint32_t seconds;
    } rows[] = {{0, 1}, {4 * kSec, 1}, {5 * kSec - 1, 1}, {5 * kSec, 2}, {6 * kSec, 3}, {10 * kSec, 3}};
    for (const auto& r : rows) {
        auto& ch = this->Make();
        if (r.buffered > 0) this->FillVideo(r.buffered);
        EXPECT_EQ(r.seconds, ch.GetAvailQTime()) << r.buffered;
    }
}

// Two records are the same peer when an address, the channel id and the
// peer id agree; the port does not count.
TYPED_TEST(AdmissionTest, FailedPeerEquality)
{
    // The fields are positional: IPv4 text, IPv6 text and port come first, the peer id is sixth
    // (7) and the channel id seventh (5).
    const MsgPeerRecord failed{"10.0.0.1", "2001:db8::1", 1000, 0, 0, 7, 5};
    struct Row {
        const char* name;
        MsgPeerRecord probe;
        bool found;
    };
    // One agreeing address is enough, so a probe may leave the other empty. With both empty
    // nothing can agree, even though the ids match.
    const Row rows[] = {
        {"the same", {"10.0.0.1", "2001:db8::1", 1000, 0, 0, 7, 5}, true},
        {"another port", {"10.0.0.1", "", 2000, 0, 0, 7, 5}, true},
        {"only the IPv6 text", {"", "2001:db8::1", 1000, 0, 0, 7, 5}, true},
        {"another address", {"10.0.0.2", "", 1000, 0, 0, 7, 5}, false},
        {"another peer id", {"10.0.0.1", "", 1000, 0, 0, 8, 5}, false},
        {"another channel id", {"10.0.0.1", "", 1000, 0, 0, 7, 6}, false},
        {"no address", {"", "", 1000, 0, 0, 7, 5}, false},
    };
    auto& ch = this->Make();
    ch.AddFailedPeer(failed);
    for (const Row& r : rows) EXPECT_EQ(r.found, ch.FindFailedPeer(r.probe)) << r.name;
    ch.RemoveAllFailedPeer();
    EXPECT_FALSE(ch.FindFailedPeer(failed));
}

// An equal peer is kept once; a full list lets its oldest record go.
TEST(FailedPeerList, KeepsEachPeerOnceWithinItsBound)
{
    CFailedPeerList list;
    MsgPeerRecord p{"10.0.0.1", "", 1, 0, 0, 7, 5};
    list.Add(p);
    p.port = 2;
    // Only the port differs, so this counts as the record already held.
    list.Add(p);
    EXPECT_EQ(1u, list.Count());
    // None of these equals p, whose address differs, and their peer ids keep them apart from each
    // other. With p already in the list, kMaxPeers additions are one more than it holds, so
    // exactly one record has to go.
    for (size_t i = 0; i < CFailedPeerList::kMaxPeers; ++i) list.Add({"10.9.0.1", "", 1, 0, 0, int64_t(i), 5});
    EXPECT_EQ(CFailedPeerList::kMaxPeers, list.Count());
    EXPECT_FALSE(list.Find(p));
    // Peer id 0 was the first one added after p; finding it shows that no more than p was dropped.
    EXPECT_TRUE(list.Find({"10.9.0.1", "", 1, 0, 0, 0, 5}));
}

}  // namespace
