// Candidate selection of both generations: the choice at open (availability,
// the common window, places bought with bandwidth, the server's places, the
// start sequence, options 2 and 4), the search for one sub-stream (its tests
// at their boundaries, the channel-side tests and the second search under
// QRX_ONLY_NEWBIE, the bandwidth and score order with the same-ISP bonus, the
// maximum, the failed peers, the reasons), the restore form, and the pure
// decisions. Candidates are real pool records that took one probe answer and
// one bandwidth measurement, on the manual engine clock and a fake channel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CQRXPeerCandidates.h"
#include "core/overlay/TCandidateSelection.h"
#include "engine/FakeMsgOwner.h"
#include "engine/core/overlay/CandidateRig.h"
#include "engine/core/overlay/FakePoolHost.h"
#include "engine/core/overlay/PoolGenOf.h"
#include "engine/core/services/EngineTestClock.h"
#include "mox/CZVPPeerCandidates.h"

namespace {

// Ids of out entries: candidates by their number, the server and entries
// that were in out before the call by these.
constexpr int S = -1;
constexpr int P = -2;
constexpr int64_t kPrefilledId = 55;

// What one candidate's probes learnt: one measurement of `bw` kbit/s (so
// filtered = current = bw) and one answer with these fields.
struct Probed {
    uint32_t bw = 464;
    int64_t first = 1000;
    int64_t last = 5000;
    int depth = 1;
    int cpu = 10;
    int mem = 10;
    uint32_t isp = 0;
};

constexpr float kMinBW = 232.0f;

template <class Pool>
class CandidateSelectionTest : public ::testing::Test {
protected:
    using G = typename GenOf<Pool>::G;
    using Seq = typename G::Seq;
    using Host = FakePoolHost<G>;
    using Candidate = TPeerCandidate<G>;

    void SetUp() override
    {
        config_.SetParam(ESysParam::QRX_CANDIDATE_NIO, 1);  // probing only by a started pool: none here
        config_.SetParam(ESysParam::QRX_PEER_LAZY_RELEASE, 1);
        host_.minBW = kMinBW;
        host_.rate = 30;
    }

    std::unique_ptr<Pool> MakePool(int64_t svrFirst = 1, int64_t svrFinal = 6000)
    {
        auto pool = std::make_unique<Pool>(host_);
        pool->SetServerInfo(77, "127.0.0.1", "::1", 9000, static_cast<Seq>(svrFirst), static_cast<Seq>(svrFinal));
        return pool;
    }
    static MsgPeerRecord PeerOf(int id) { return Host::Peer("127.0.1.1", 100 + id, 7100); }
    static MsgPeerRecord Prefilled() { return Host::Peer("127.0.0.5", kPrefilledId, 7200); }

    // Adds candidate `id` to the pool and feeds it one probe answer (the
    // reply handling of its probes) and one bandwidth measurement.
    std::shared_ptr<Candidate> Put(Pool& pool, int id, const Probed& s)
    {
        EXPECT_EQ(0u, pool.AddCandidate(PeerOf(id)));
        std::shared_ptr<Candidate> c = pool.FindCandidate(PeerOf(id));
        if (!c) {
            ADD_FAILURE() << "candidate " << id << " not kept";
            return c;
        }
        const auto num = [](int64_t v) { return std::to_string(static_cast<Seq>(v)); };
        const std::string text = "FSEQ=" + num(s.first) + ";LSEQ=" + num(s.last) + ";DEPTH=" + std::to_string(s.depth) +
                                 ";NSERVING=0;UCPU=" + std::to_string(s.cpu) + ";UMEM=" + std::to_string(s.mem) +
                                 ";ATTR=0;ISPINDEX=" + std::to_string(s.isp);
        const std::vector<uint8_t> body = InfoResBody(text, 0);
        const auto h = WireHeader<G>(peercand::kInfoRes, host_.probeChannel.chid.load(),
                                     static_cast<uint32_t>(body.size()));
        EXPECT_EQ(0u, c->HandleReply(h.data(), body.data(), static_cast<uint32_t>(body.size())));
        c->AddBandwidthSample(s.bw);
        return c;
    }
    void PutAll(Pool& pool, const std::vector<Probed>& probes)
    {
        for (size_t i = 0; i < probes.size(); ++i) (void)Put(pool, static_cast<int>(i) + 1, probes[i]);
    }

    static std::vector<int> Ids(const std::vector<MsgPeerRecord>& out)
    {
        std::vector<int> ids;
        for (const MsgPeerRecord& e : out) {
            if (e.peerId == 0) {
                EXPECT_EQ(e.ipv4, "127.0.0.1");
                EXPECT_EQ(e.ipv6, "::1");
                EXPECT_EQ(e.port, 9000);
                EXPECT_EQ(e.chid, 77);
                ids.push_back(S);
            } else if (e.peerId == kPrefilledId) {
                ids.push_back(P);
            } else {
                EXPECT_EQ(e.port, 7100);
                ids.push_back(static_cast<int>(e.peerId - 100));
            }
        }
        return ids;
    }

    // A one-sub-stream search with the usual arguments of a restore.
    struct Call {
        int streamIdx = -1;
        int64_t seq = 4000;
        int queueTime = 3;
        const MsgPeerRecord* excluded = nullptr;
        int reason = 0;
        std::vector<MsgPeerRecord> failed;
        int max = -1;
        int depthLimit = 128;
    };
    std::vector<int> Search(Pool& pool, const Call& c, std::vector<MsgPeerRecord> out = {})
    {
        EXPECT_EQ(0u, pool.GetCandidateEx(c.streamIdx, static_cast<Seq>(c.seq), c.queueTime, c.excluded, out,
                                          c.reason, c.failed, c.max, c.depthLimit));
        return Ids(out);
    }

    ScopedConfig<G> config_;
    ScopedEngineClock clock_;
    Host host_;
};

using Pools = ::testing::Types<CQRXPeerCandidates, CZVPPeerCandidates>;
TYPED_TEST_SUITE(CandidateSelectionTest, Pools);

// ---- the choice at open ----

// N = 4, minBW 232, copy time 10 s: W = 600, a candidate must hold 1200
// sequences. Unless a row says otherwise the server holds 1..6000 and a
// candidate 1000..5000, so a start of 4400 shows that a candidate set the
// common point and 5400 that none did.
TYPED_TEST(CandidateSelectionTest, OpenHandsOutPlacesByBandwidthAndFillsWithTheServer)
{
    struct Case {
        const char* what;
        std::vector<Probed> cands;
        int options = 1;
        int64_t svrFirst = 1, svrFinal = 6000;
        MoxResult rc = 0;
        std::vector<int> out;
        int64_t start = 4400;
        float leftScore = -1.0f;  // candidate 1's selection score after the call (-1: not checked)
    } cases[] = {
        {"no candidate: server final - W", {}, 1, 1, 6000, 0, {S, S, S, S}, 5400},
        {"no candidate: the server holds W or fewer", {}, 1, 5400, 6000, 0, {S, S, S, S}, 5400},
        {"no candidate: the server holds W + 1", {}, 1, 5399, 6000, 0, {S, S, S, S}, 5400},
        {"no candidate: the server holds W - 1", {}, 1, 5401, 6000, 0, {S, S, S, S}, 5401},
        {"3.5 x minBW takes 3 places, the server the 4th", {{.bw = 812}}, 1, 1, 6000, 0, {1, 1, 1, S}, 4400, 116.0f},
        {"exactly 2 x minBW once, 2.5 x twice", {{.bw = 464}, {.bw = 580, .last = 4990}}, 1, 1, 6000, 0,
         {1, 2, 2, S}, 4400, 232.0f},
        {"two strong ones alternate", {{.bw = 812}, {.bw = 812, .last = 4999}}, 1, 1, 6000, 0, {1, 2, 1, 2}},
        {"higher LSEQ first", {{.bw = 348, .last = 4900}, {.bw = 348, .last = 5000}}, 1, 1, 6000, 0, {2, 1, S, S}},
        {"equal LSEQ: the later first", {{.bw = 348}, {.bw = 348}}, 1, 1, 6000, 0, {2, 1, S, S}},
        {"filtered bandwidth at minBW: not available", {{.bw = 232}}, 1, 1, 6000, 0, {S, S, S, S}, 5400},
        {"cpu at its limit", {{.bw = 812, .cpu = 100}}, 1, 1, 6000, 0, {S, S, S, S}, 5400},
        {"memory at its limit", {{.bw = 812, .mem = 100}}, 1, 1, 6000, 0, {S, S, S, S}, 5400},
        {"holds 1199 sequences", {{.bw = 812, .first = 3801}}, 1, 1, 6000, 0, {S, S, S, S}, 5400},
        {"holds 1200 sequences", {{.bw = 812, .first = 3800}}, 1, 1, 6000, 0, {1, 1, 1, S}},
        {"the freshest sets the window: 601 behind it is out",
         {{.bw = 348}, {.bw = 348, .last = 4399}}, 1, 1, 6000, 0, {1, S, S, S}},
        {"the freshest sets the window: 600 behind it is in",
         {{.bw = 348}, {.bw = 348, .last = 4400}}, 1, 1, 6000, 0, {1, 2, S, S}},
        {"option 2: every candidate more than W behind the server",
         {{.bw = 812, .last = 5399}}, 2, 1, 6000, 0xE0000703, {S, S, S, S}, 5400},
        {"option 2: W behind the server is inside", {{.bw = 812, .last = 5400}}, 2, 1, 6000, 0, {1, 1, 1, S}, 5400},
        {"option 2 without an available candidate is no error", {{.bw = 232}}, 2, 1, 6000, 0, {S, S, S, S}, 5400},
        {"option 2, common - W not above 0: the server's first", {}, 2, 100, 500, 0, {S, S, S, S}, 100},
        {"option 4: one pass, no server", {{.bw = 812}}, 5, 1, 6000, 0, {1}},
        {"option 4: one pass over two", {{.bw = 812}, {.bw = 464, .last = 4999}}, 5, 1, 6000, 0, {1, 2}},
        {"option 4 with option 2, too far behind", {{.bw = 812, .last = 5399}}, 6, 1, 6000, 0xE0000703, {}, 5400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto pool = this->MakePool(c.svrFirst, c.svrFinal);
        this->PutAll(*pool, c.cands);
        std::vector<MsgPeerRecord> out;
        typename TestFixture::Seq start = 0;
        EXPECT_EQ(c.rc, pool->GetCandidatesEx(out, start, c.options));
        EXPECT_EQ(c.out, this->Ids(out));
        EXPECT_EQ(static_cast<typename TestFixture::Seq>(c.start), start);
        if (c.leftScore >= 0.0f) {
            EXPECT_FLOAT_EQ(c.leftScore, pool->FindCandidate(this->PeerOf(1))->GetScore());
        }
    }
}

TYPED_TEST(CandidateSelectionTest, OpenCopyTimeFollowsOperationModeAndSubStreamCount)
{
    // Operation-mode bit 0: a 1 s copy time, W = 60, 120 sequences held.
    this->config_.SetOpMode(1);
    this->host_.subStreams = 2;
    auto pool = this->MakePool(1, 6000);
    // Operation-mode bit 0 adds no candidate; none is needed to see W.
    std::vector<MsgPeerRecord> out;
    typename TestFixture::Seq start = 0;
    ASSERT_EQ(0u, pool->GetCandidatesEx(out, start, 1));
    EXPECT_EQ((std::vector<int>{S, S}), this->Ids(out));
    EXPECT_EQ(static_cast<typename TestFixture::Seq>(5940), start);
}

// ---- the search for one sub-stream ----

// One candidate against the wanted sequence 4000 at 30 sequences a second,
// minBW 232, probe period 5 s: each test of the search at its boundary.
// A candidate that fails leaves the server (reason 0) or nothing (reason 4).
TYPED_TEST(CandidateSelectionTest, SearchTestsAtTheirBoundaries)
{
    struct Row {
        const char* what;
        Probed probed{};
        int queueTime = 3;
        uint64_t ageMs = 0;
        int depthLimit = 128;
        int reason = 0;
        uint32_t p2p = 0;
        bool tooLate = false;
        int32_t calibrate = 0;  // the links' book moves the current bandwidth
        bool chosen = true;
    } rows[] = {
        {.what = "fits"},
        {.what = "current bandwidth lowered to minBW", .calibrate = -232, .chosen = false},
        {.what = "current bandwidth 1 above minBW", .calibrate = -231},
        {.what = "cpu at its limit", .probed = {.cpu = 100}, .chosen = false},
        {.what = "cpu below its limit", .probed = {.cpu = 99}},
        {.what = "memory at its limit", .probed = {.mem = 100}, .chosen = false},
        {.what = "memory below its limit", .probed = {.mem = 99}},
        {.what = "LSEQ equal to the wanted sequence skips the catch-up test", .probed = {.last = 4000}, .queueTime = 0},
        {.what = "1 behind with no queue time", .probed = {.last = 3999}, .queueTime = 0, .chosen = false},
        {.what = "89 behind catches up in 3 s", .probed = {.last = 3911}},
        {.what = "90 behind does not", .probed = {.last = 3910}, .chosen = false},
        {.what = "the age adds to the queue time", .probed = {.last = 3851}, .ageMs = 2000},
        {.what = "too late: no queue time", .probed = {.last = 3911}, .tooLate = true, .chosen = false},
        {.what = "too late, reason 4 keeps the queue time", .probed = {.last = 3911}, .reason = 4, .tooLate = true},
        {.what = "too late, reason 4, no fit: nothing", .probed = {.last = 3910}, .reason = 4, .tooLate = true,
         .chosen = false},
        {.what = "the wanted sequence is the buffer's first", .probed = {.first = 4000}, .chosen = false},
        {.what = "the wanted sequence is before the buffer", .probed = {.first = 4001}, .chosen = false},
        {.what = "one inside the buffer", .probed = {.first = 3999}},
        {.what = "the buffer's low end moved on for 2 s", .probed = {.first = 3940}, .ageMs = 2000, .chosen = false},
        {.what = "61 inside after 2 s", .probed = {.first = 3939}, .ageMs = 2000},
        {.what = "gap allowance of 10 s under bit 7", .probed = {.first = 3700}, .p2p = 1u << 7, .chosen = false},
        {.what = "beyond the gap allowance", .probed = {.first = 3699}, .p2p = 1u << 7},
        {.what = "answered a probe period ago", .ageMs = 5000},
        {.what = "stale by 1 ms", .ageMs = 5001, .chosen = false},
        {.what = "depth at the limit", .probed = {.depth = 5}, .depthLimit = 5},
        {.what = "depth above the limit", .probed = {.depth = 6}, .depthLimit = 5, .chosen = false},
        {.what = "depth limit 1 means 128", .probed = {.depth = 128}, .depthLimit = 1},
        {.what = "depth 129 under limit 1", .probed = {.depth = 129}, .depthLimit = 1, .chosen = false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        this->config_.SetP2PMode(r.p2p);
        this->host_.tooLate = r.tooLate;
        auto pool = this->MakePool();
        (void)this->Put(*pool, 1, r.probed);
        if (r.calibrate != 0) pool->CalibrateBW(this->PeerOf(1), r.calibrate);
        this->clock_.Advance(r.ageMs);
        typename TestFixture::Call call;
        call.queueTime = r.queueTime;
        call.reason = r.reason;
        call.depthLimit = r.depthLimit;
        const std::vector<int> none = r.reason == 4 ? std::vector<int>{} : std::vector<int>{S};
        EXPECT_EQ(r.chosen ? std::vector<int>{1} : none, this->Search(*pool, call));
    }
}

// Children (only for a sub-stream's search), the excluded peer and, under
// QRX_ONLY_NEWBIE, the connected parents; the second search takes the
// connected parents when the first found nothing. Candidate 1 has more
// bandwidth than candidate 2.
TYPED_TEST(CandidateSelectionTest, ChannelSideTestsAndTheSecondSearch)
{
    struct Case {
        const char* what;
        int streamIdx = -1;
        std::vector<int> children, parents;
        int excluded = 0;  // candidate number, 0: none
        int newbie = 0;
        std::vector<int> out;
    } cases[] = {
        {"no channel-side test applies", -1, {}, {}, 0, 0, {1, 2}},
        {"a child is left out of a sub-stream's search", 0, {1}, {}, 0, 0, {2}},
        {"children are not tested without a sub-stream", -1, {1}, {}, 0, 0, {1, 2}},
        {"the current parent is left out", -1, {}, {}, 1, 0, {2}},
        {"a connected parent is passed over under QRX_ONLY_NEWBIE", -1, {}, {1}, 0, 1, {2}},
        {"connected parents are not tested without it", -1, {}, {1, 2}, 0, 0, {1, 2}},
        {"every fitting one connected: the second search takes them", -1, {}, {1, 2}, 0, 1, {1, 2}},
        {"the second search still leaves out the current parent", -1, {}, {2}, 1, 1, {2}},
        {"nothing left after both searches: the server", 0, {1, 2}, {1, 2}, 0, 1, {S}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        this->config_.SetParam(ESysParam::QRX_ONLY_NEWBIE, c.newbie);
        {
            std::lock_guard<std::mutex> g(this->host_.lock);
            this->host_.children.clear();
            this->host_.connectedParents.clear();
            for (int id : c.children) this->host_.children.push_back(this->PeerOf(id));
            for (int id : c.parents) this->host_.connectedParents.push_back(this->PeerOf(id));
        }
        auto pool = this->MakePool();
        this->PutAll(*pool, {{.bw = 812}, {.bw = 464}});
        const MsgPeerRecord excluded = this->PeerOf(c.excluded);
        typename TestFixture::Call call;
        call.streamIdx = c.streamIdx;
        call.excluded = c.excluded != 0 ? &excluded : nullptr;
        EXPECT_EQ(c.out, this->Search(*pool, call));
    }
}

// Order: bandwidth score (current bandwidth / minBW, truncated), then current
// bandwidth; the same-ISP bonus of 5 under P2P-mode bit 22 with a known own
// ISP; the maximum counts what out held before; failed peers go.
// Candidates: 1 300 kbit/s ISP 7 (score 1), 2 600 ISP 3 (score 2), 3 500 ISP
// 0 (score 2).
TYPED_TEST(CandidateSelectionTest, RankingMaximumAndFailedPeers)
{
    struct Case {
        const char* what;
        uint32_t p2p = 0;
        int ownIsp = 0;
        int prefilled = 0;
        int max = -1;
        std::vector<int> failed;
        std::vector<int> out;
    } cases[] = {
        {"score, then bandwidth", 0, 7, 0, -1, {}, {2, 3, 1}},
        {"the own ISP's candidate gets 5 under bit 22", 1u << 22, 7, 0, -1, {}, {1, 2, 3}},
        {"no bonus without bit 22", 0, 7, 0, -1, {}, {2, 3, 1}},
        {"no bonus with an unknown own ISP (0 is no ISP)", 1u << 22, 0, 0, -1, {}, {2, 3, 1}},
        {"a maximum of 2", 0, 0, 0, 2, {}, {2, 3}},
        {"a maximum of 3 counts an entry already there", 0, 0, 1, 3, {}, {P, 2, 3}},
        {"a maximum already reached adds nothing", 0, 0, 3, 3, {}, {P, P, P}},
        {"0 is no maximum", 0, 0, 0, 0, {}, {2, 3, 1}},
        {"a failed peer goes", 0, 0, 0, -1, {2}, {3, 1}},
        {"a failed peer listed twice", 0, 0, 0, -1, {2, 2}, {3, 1}},
        {"a failed peer that is no candidate", 0, 0, 0, -1, {9}, {2, 3, 1}},
        {"failed peers go before the maximum counts", 0, 0, 0, 2, {2}, {3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        this->config_.SetP2PMode(c.p2p);
        this->host_.ownIsp = c.ownIsp;
        auto pool = this->MakePool();
        this->PutAll(*pool, {{.bw = 300, .isp = 7}, {.bw = 600, .isp = 3}, {.bw = 500, .isp = 0}});
        typename TestFixture::Call call;
        call.max = c.max;
        for (int id : c.failed) call.failed.push_back(this->PeerOf(id));
        const std::vector<MsgPeerRecord> before(static_cast<size_t>(c.prefilled), this->Prefilled());
        EXPECT_EQ(c.out, this->Search(*pool, call, before));
    }
}

// Reason 3 never searches; reasons 4 and 5 take candidates but never the
// server; hold-on keeps the server out.
TYPED_TEST(CandidateSelectionTest, ReasonsAndHoldOn)
{
    struct Case {
        const char* what;
        int reason;
        bool holdOn;
        bool fits;  // the candidate fits the search
        int prefilled;
        std::vector<int> out;
    } cases[] = {
        {"reason 3: the server although a candidate fits", 3, false, true, 0, {S}},
        {"reason 3 while holding on: nothing", 3, true, true, 0, {}},
        {"reason 3 with an entry already there: nothing added", 3, false, true, 1, {P}},
        {"reason 4 takes the candidate", 4, false, true, 0, {1}},
        {"reason 5 takes the candidate", 5, false, true, 0, {1}},
        {"reason 5, no fit: empty", 5, false, false, 0, {}},
        {"reason 0, no fit, holding on: empty", 0, true, false, 0, {}},
        {"reason 0, no fit: the server", 0, false, false, 0, {S}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        this->host_.holdOn = c.holdOn;
        auto pool = this->MakePool();
        (void)this->Put(*pool, 1, {.bw = c.fits ? 464u : 100u});
        typename TestFixture::Call call;
        call.reason = c.reason;
        const std::vector<MsgPeerRecord> before(static_cast<size_t>(c.prefilled), this->Prefilled());
        EXPECT_EQ(c.out, this->Search(*pool, call, before));
    }
}

// A sub-stream's restore: its index, last sequence and parent, the channel's
// spare queue time and deepest in-stream as the depth limit.
template <class G>
struct StreamStub : TInStream<G> {
    using Seq = typename G::Seq;
    void Start() override {}
    void Stop() override {}
    int GetIdx() override { return 2; }
    Seq GetLastSeq() override { return last; }
    void NotifyFromPeer(void*, int) override {}
    MoxResult GetCurQuality(double&, double&) override { return 0xE0000702u; }
    int GetDepth() override { return 1; }
    int GetQueueLength() override { return 0; }
    MsgPeerRecord GetParent() override { return parent; }
    bool PeekHeadSeq(Seq&) override { return false; }
    bool PeekHeadUnit(Seq&, uint32_t&, uint32_t&) override { return false; }
    std::unique_ptr<TOverlayUnit<G>> PopHead() override { return nullptr; }
    bool RaiseLastSeq(int64_t, Seq, Seq&) override { return false; }
    Seq last = 4000;
    MsgPeerRecord parent;
};

TYPED_TEST(CandidateSelectionTest, RestoreTakesQueueTimeDepthAndParentFromTheChannelAndStream)
{
    using G = typename TestFixture::G;
    struct Case {
        const char* what;
        int availQTime, maxDepth, depth;
        bool parentIsCandidate;
        std::vector<int> out;
    } cases[] = {
        {"89 behind, 3 s to spare", 3, 128, 1, false, {1}},
        {"89 behind, no time to spare", 0, 128, 1, false, {S}},
        {"deeper than the deepest in-stream", 3, 2, 3, false, {S}},
        {"deepest in-stream 1 means 128", 3, 1, 3, false, {1}},
        {"the current parent is left out", 3, 128, 1, true, {S}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        this->host_.availQTime = c.availQTime;
        this->host_.maxDepth = c.maxDepth;
        auto pool = this->MakePool();
        (void)this->Put(*pool, 1, {.last = 3911, .depth = c.depth});
        StreamStub<G> stream;
        stream.parent = c.parentIsCandidate ? this->PeerOf(1) : FakePoolHost<G>::Peer("127.0.3.3", 900, 7300);
        std::vector<MsgPeerRecord> out;
        ASSERT_EQ(0u, pool->GetCandidate(stream, out, 0, {}));
        EXPECT_EQ(c.out, this->Ids(out));
    }
}

// The connected parents are read with no pool lock held: the parents
// collection takes the pool's candidate lock inside its own list lock, so
// reading them under the candidate lock could deadlock two restores.
template <class G>
struct LockCheckingHost : FakePoolHost<G> {
    ~LockCheckingHost() override { JoinProbe(); }
    std::vector<MsgPeerRecord> GetConnectedParents() override
    {
        JoinProbe();
        // Another thread takes the candidate lock, as the parents collection
        // would; with the lock held by the caller it could only finish after
        // the search.
        std::promise<void> done;
        std::future<void> f = done.get_future();
        probe = std::thread([this, p = std::move(done)]() mutable {
            (void)pool->GetCandidateList();
            p.set_value();
        });
        if (f.wait_for(std::chrono::seconds(2)) != std::future_status::ready) blocked.store(true);
        calls.fetch_add(1);
        return FakePoolHost<G>::GetConnectedParents();
    }
    void JoinProbe()
    {
        if (probe.joinable()) probe.join();
    }
    TPeerCandidatePool<G>* pool = nullptr;
    std::thread probe;
    std::atomic<bool> blocked{false};
    std::atomic<int> calls{0};
};

TYPED_TEST(CandidateSelectionTest, ConnectedParentsAreReadOutsideTheCandidateLock)
{
    using G = typename TestFixture::G;
    this->config_.SetParam(ESysParam::QRX_ONLY_NEWBIE, 1);
    LockCheckingHost<G> host;
    host.minBW = kMinBW;
    host.rate = 30;
    host.connectedParents.push_back(this->PeerOf(1));
    TypeParam pool{host};
    host.pool = &pool;
    pool.SetServerInfo(77, "127.0.0.1", "::1", 9000, 1, 6000);
    (void)this->Put(pool, 1, {});
    (void)this->Put(pool, 2, {.bw = 300});
    std::vector<MsgPeerRecord> out;
    EXPECT_EQ(0u, pool.GetCandidateEx(-1, 4000, 3, nullptr, out, 0, {}, -1, 128));
    host.JoinProbe();
    EXPECT_FALSE(host.blocked.load());
    EXPECT_EQ(1, host.calls.load());
    EXPECT_EQ((std::vector<int>{2}), this->Ids(out));
}

TYPED_TEST(CandidateSelectionTest, FilterFailedPeerDropsTheFirstMatchPerListing)
{
    using G = typename TestFixture::G;
    using Candidate = typename TestFixture::Candidate;
    auto pool = this->MakePool();
    TCandidateHost<G>& ch = *pool;
    const MsgPeerRecord a = this->PeerOf(1), b = this->PeerOf(2);
    // Two equal records (the pool itself never holds two).
    const auto a1 = std::make_shared<Candidate>(a, ch), a2 = std::make_shared<Candidate>(a, ch),
               bc = std::make_shared<Candidate>(b, ch);
    struct Case {
        const char* what;
        std::vector<MsgPeerRecord> failed;
        std::vector<std::shared_ptr<Candidate>> left;
    } cases[] = {
        {"listed once: the first match only", {a}, {bc, a2}},
        {"listed twice: two equal entries", {a, a}, {bc}},
        {"none", {}, {a1, bc, a2}},
        {"another port is the same peer", {FakePoolHost<G>::Peer("127.0.1.1", 101, 1)}, {bc, a2}},
        {"another peer id is not", {FakePoolHost<G>::Peer("127.0.1.1", 999, 7100)}, {a1, bc, a2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::shared_ptr<Candidate>> v{a1, bc, a2};
        TypeParam::FilterFailedPeer(v, c.failed);
        EXPECT_EQ(c.left, v);
    }
}

// ---- ZVP sequences wrap ----

using ZvpSelectionTest = CandidateSelectionTest<CZVPPeerCandidates>;

TEST_F(ZvpSelectionTest, CandidatesPastTheWrapAreNotBehind)
{
    // The server's anchor just before the wrap, a candidate just after it.
    auto pool = MakePool(0xFFFFE000u, 0xFFFFFFF0u);
    (void)Put(*pool, 1, {.bw = 812, .first = 0xFFFFF000u, .last = 0x10});
    std::vector<MsgPeerRecord> out;
    Seq start = 0;
    ASSERT_EQ(0u, pool->GetCandidatesEx(out, start, 2));
    EXPECT_EQ((std::vector<int>{1, 1, 1, S}), Ids(out));
    EXPECT_EQ(0xFFFFFFF0u - 600u, start);
    // Wanted just past the wrap: inside its buffer (which began before it).
    Call call;
    call.seq = 0x8;
    EXPECT_EQ((std::vector<int>{1}), Search(*pool, call));
    // Wanted just before the wrap, the candidate ahead of it.
    call.seq = 0xFFFFFFF8u;
    EXPECT_EQ((std::vector<int>{1}), Search(*pool, call));
}

// ---- the pure decisions ----

TEST(CandidateSelectionPure, PlacesAreBoughtWithBandwidth)
{
    using Sel = TCandidateSelection<QRXGeneration>;
    struct Case {
        const char* what;
        std::vector<float> scores;
        float minBW;
        size_t have, n;
        bool singlePass;
        std::vector<size_t> places;
        std::vector<float> left;
    } cases[] = {
        {"3.5 x: 3 places", {812}, 232, 0, 4, false, {0, 0, 0}, {116}},
        {"2 x once, 2.5 x twice", {464, 580}, 232, 0, 4, false, {0, 1, 1}, {232, 116}},
        {"a pass ends at N", {812}, 232, 0, 2, false, {0, 0}, {348}},
        {"N counts what is there", {812, 812}, 232, 3, 4, false, {0}, {580, 812}},
        {"out full already", {812}, 232, 4, 4, false, {}, {812}},
        {"one pass", {812, 812}, 232, 0, 4, true, {0, 1}, {580, 580}},
        {"nothing above minBW", {232, 100}, 232, 0, 4, false, {}, {232, 100}},
        {"minBW 0 still ends at N", {10}, 0, 0, 3, false, {0, 0, 0}, {10}},
        {"no candidate", {}, 232, 0, 4, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> scores = c.scores;
        EXPECT_EQ(c.places, Sel::HandOutPlaces(scores, c.minBW, c.have, c.n, c.singlePass));
        EXPECT_EQ(c.left, scores);
    }
}

TEST(CandidateSelectionPure, StartSequenceOfBothGenerations)
{
    using Q = TCandidateSelection<QRXGeneration>;
    using Z = TCandidateSelection<ZVPGeneration>;
    struct Case {
        int64_t common, first, final;
        int64_t qrx;
        uint32_t zvp;
    } cases[] = {
        {5000, 1, 6000, 4400, 4400},  // common - W
        {601, 7, 6000, 1, 1},         // common - W = 1
        {600, 7, 6000, 7, 7},         // not above: the server's first
        {0, 1, 6000, 5400, 5400},     // no common point: final - W
        {0, 5400, 6000, 5400, 5400},  // the server holds W: its first
        {0, 5399, 6000, 5400, 5400},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.qrx, Q::StartSeq(c.common, c.first, c.final, 600)) << c.common << "," << c.first;
        EXPECT_EQ(c.zvp, Z::StartSeq(static_cast<uint32_t>(c.common), static_cast<uint32_t>(c.first),
                                     static_cast<uint32_t>(c.final), 600))
            << c.common << "," << c.first;
    }
    // ZVP: a server window across the wrap.
    EXPECT_EQ(0x100u - 600u, Z::StartSeq(0, 0xFFFFF000u, 0x100u, 600));
    EXPECT_EQ(0xFFFFFF00u, Z::StartSeq(0, 0xFFFFFF00u, 0x100u, 600));
    // QRX: hostile sequences at the type's ends start from the server's first
    // without overflowing (UBSan checks it).
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(7, Q::StartSeq(kMin, 7, 9, 600));
    EXPECT_EQ(kMax - 600, Q::StartSeq(0, kMin + 1, kMax, 600));
    EXPECT_EQ(5, Q::StartSeq(0, 5, kMin, 600));
}

TEST(CandidateSelectionPure, ScoresNeverDivideByANonPositiveMinimum)
{
    using Sel = TCandidateSelection<QRXGeneration>;
    EXPECT_EQ(2, Sel::BandwidthScore(464, 232.0f));
    EXPECT_EQ(1, Sel::BandwidthScore(463, 232.0f));
    EXPECT_EQ(0, Sel::BandwidthScore(231, 232.0f));
    EXPECT_EQ(0, Sel::BandwidthScore(500, 0.0f));
    EXPECT_EQ(0, Sel::BandwidthScore(500, -5.0f));
    EXPECT_EQ(INT32_MAX, Sel::BandwidthScore(102400, 1e-9f));
    struct Case {
        int32_t bw;
        uint32_t isp, p2p;
        int own;
        int64_t total;
    } cases[] = {
        {2, 7, 1u << 22, 7, 7}, {2, 7, 0, 7, 2}, {2, 0, 1u << 22, 0, 2}, {2, 3, 1u << 22, 7, 2},
        {INT32_MAX, 7, 1u << 22, 7, int64_t{INT32_MAX} + 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.total, Sel::TotalScore(c.bw, c.isp, c.p2p, c.own)) << c.bw << "," << c.isp << "," << c.own;
}

TEST(CandidateSelectionPure, SubStreamsServedSinceTheMeasurementAreBooked)
{
    using Sel = TCandidateSelection<ZVPGeneration>;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        uint32_t measured;
        int then, now;
        float perStream;
        uint32_t booked;
    } cases[] = {
        {3000, 0, 0, 187.5f, 3000},
        {3000, 0, 4, 187.5f, 2250},
        {3000, 5, 9, 187.5f, 2250},   // only the growth since the measurement
        {3000, 9, 5, 187.5f, 3000},   // serving fewer books nothing back
        {3000, 0, 16, 187.5f, 0},     // exactly used up
        {3000, 0, 17, 187.5f, 0},     // past it: 0, not a wrap
        {3000, 0, 15, 187.5f, 187},
        {3000, -3, 1, 100.0f, 2600},  // a malformed count still only books growth
        {102400, 0, INT32_MAX, 187.5f, 0},
        {102400, INT32_MIN, INT32_MAX, 1e-9f, 102395},
        {3000, 0, 4, 0.0f, 3000},     // no per-stream figure: the measurement
        {3000, 0, 4, -1.0f, 3000},
        {3000, 0, 4, nan, 3000},
        {0, 0, 4, 187.5f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.booked, Sel::BookedBW(c.measured, c.then, c.now, c.perStream))
            << c.measured << " " << c.then << "->" << c.now << " at " << c.perStream;
}

}  // namespace
