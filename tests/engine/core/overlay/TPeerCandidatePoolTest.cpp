// The candidate pool of both generations: what it keeps and refuses, the
// limit before and after the open and the truncation that keeps the
// candidates with the most current bandwidth, the qualification's tests at
// their boundaries and the collection of what fails them, the monitor's
// schedule, the server places and start sequence of the selections, the
// links' bandwidth book, the plausibility test, the latency estimate and the
// member records. No probing runs here: the pools are not started (or have
// no candidate while they run), so no test sends a packet.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <set>
#include <vector>

#include "CQRXPeerCandidates.h"
#include "engine/FakeMsgOwner.h"
#include "engine/core/overlay/FakePoolHost.h"
#include "engine/core/overlay/PoolGenOf.h"
#include "engine/core/services/EngineTestClock.h"
#include "mox/CZVPPeerCandidates.h"

namespace {

// Sets parameters that a pool reads as it is made (before the pool member).
template <class G>
struct PoolParams {
    PoolParams(ScopedConfig<G>& c, int nio, int lazy)
    {
        c.SetParam(ESysParam::QRX_CANDIDATE_NIO, nio);
        c.SetParam(ESysParam::QRX_PEER_LAZY_RELEASE, lazy);
    }
};

template <class Pool>
class TPeerCandidatePoolTest : public ::testing::Test {
protected:
    using G = typename GenOf<Pool>::G;
    using Seq = typename G::Seq;
    using Host = FakePoolHost<G>;

    void SetUp() override { pool_.SetServerInfo(77, "127.0.0.1", "", 9000, 1, 1000); }
    static MsgPeerRecord Peer(const char* ip, int64_t id) { return Host::Peer(ip, id, 7100); }
    // n peers of one address with ids from first up.
    static std::vector<MsgPeerRecord> Listed(int n, int64_t first = 100)
    {
        std::vector<MsgPeerRecord> v;
        for (int i = 0; i < n; ++i) v.push_back(Peer("127.0.1.1", first + i));
        return v;
    }

    ScopedConfig<G> config_;
    ScopedEngineClock clock_;
    Host host_;
    // Probing by the investigator (which only a started pool runs), lazy release.
    PoolParams<G> params_{config_, 1, 1};
    Pool pool_{host_};
};

using Pools = ::testing::Types<CQRXPeerCandidates, CZVPPeerCandidates>;
TYPED_TEST_SUITE(TPeerCandidatePoolTest, Pools);

// Every place goes to the server; the start sequence follows the server's
// window (W = copy time in seconds x 60).
TYPED_TEST(TPeerCandidatePoolTest, ServerPlacesAndStartSequence)
{
    struct Case {
        int64_t first, final;
        int options;
        uint32_t opMode;
        int64_t start;
        size_t entries;
    } cases[] = {
        {1, 1000, 1, 0, 400, 4},    // final - W
        {500, 1000, 1, 0, 500, 4},  // the server holds W or fewer: its first
        {1, 1000, 2, 0, 400, 4},    // anchored on the server's final
        {100, 500, 2, 0, 100, 4},   // anchored, final - W not above 0: first
        {1, 1000, 5, 0, 400, 0},    // single pass: no server entry
        {1, 1000, 1, 1, 940, 4},    // operation-mode bit 0: a 1 s copy time
    };
    // Listed peers are kept but not chosen (none has measured bandwidth).
    ASSERT_EQ(0u, this->pool_.AddCandidates({this->Peer("127.0.0.2", 5), this->Peer("127.0.0.3", 6)}));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.final << " opt " << c.options);
        this->config_.SetOpMode(c.opMode);
        this->pool_.SetServerInfo(77, "127.0.0.1", "::1", 9000, static_cast<typename TestFixture::Seq>(c.first),
                                  static_cast<typename TestFixture::Seq>(c.final));
        std::vector<MsgPeerRecord> out;
        typename TestFixture::Seq start = 0;
        ASSERT_EQ(0u, this->pool_.GetCandidatesEx(out, start, c.options));
        EXPECT_EQ(static_cast<int64_t>(start), c.start);
        ASSERT_EQ(out.size(), c.entries);
        for (const MsgPeerRecord& e : out) {
            EXPECT_EQ(e.ipv4, "127.0.0.1");
            EXPECT_EQ(e.ipv6, "::1");
            EXPECT_EQ(e.port, 9000);
            EXPECT_EQ(e.chid, 77);
            EXPECT_EQ(e.peerId, 0);
        }
    }
    EXPECT_EQ(this->pool_.GetCandidateList().size(), 2u);
}

TYPED_TEST(TPeerCandidatePoolTest, KeepsListedPeersButRefusesOwnServerDuplicatesAndSurplus)
{
    auto& pool = this->pool_;
    EXPECT_EQ(0u, pool.AddCandidate(this->Peer("127.0.0.2", 5)));
    EXPECT_EQ(0xE0000007u, pool.AddCandidate(this->Peer("127.0.0.2", 5)));  // already held
    EXPECT_EQ(0xE0000007u, pool.AddCandidate(this->host_.own));
    EXPECT_EQ(0xE0000007u, pool.AddCandidate(this->host_.server));
    // 45 before the open completes (3 x the limit of 15), 15 after.
    for (int i = 0; i < 60; ++i) (void)pool.AddCandidate(this->Peer("127.0.1.1", 100 + i));
    EXPECT_EQ(pool.GetCandidateList().size(), 45u);
    this->host_.opened = true;
    EXPECT_EQ(0xE0000007u, pool.AddCandidate(this->Peer("127.0.2.1", 500)));
    // Operation-mode bit 0 and a no-P2P channel take nothing, with success.
    this->config_.SetOpMode(1);
    this->host_.opened = false;
    EXPECT_EQ(0u, pool.AddCandidate(this->Peer("127.0.2.2", 501)));
    this->config_.SetOpMode(0);
    this->host_.noP2P = true;
    EXPECT_EQ(0u, pool.AddCandidates({this->Peer("127.0.2.3", 502)}));
    EXPECT_EQ(pool.GetCandidateList().size(), 45u);
    pool.Stop();
    EXPECT_EQ(0xE0000101u, pool.AddCandidate(this->Peer("127.0.2.4", 503)));
    EXPECT_EQ(0xE0000101u, pool.AddCandidates({}));
    std::vector<MsgPeerRecord> out;
    typename TestFixture::Seq start = 5;
    EXPECT_EQ(0xE0000101u, pool.GetCandidatesEx(out, start, 1));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(static_cast<int64_t>(start), 5);
    // The next open's start re-arms it (a redirection opens the channel again).
    pool.Start();
    EXPECT_EQ(0u, pool.AddCandidates({}));
}

TYPED_TEST(TPeerCandidatePoolTest, OneSubStreamSearchEndsAtTheServerUnlessNotWanted)
{
    struct Case {
        int reason;
        bool holdOn;
        bool prefilled;
        size_t entries;
    } cases[] = {
        {0, false, false, 1}, {3, false, false, 1}, {4, false, false, 0},
        {5, false, false, 0}, {0, true, false, 0},  {0, false, true, 1},  // nothing added to what is there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "reason " << c.reason << " hold " << c.holdOn);
        this->host_.holdOn = c.holdOn;
        std::vector<MsgPeerRecord> out;
        if (c.prefilled) out.push_back(this->Peer("127.0.0.5", 9));
        ASSERT_EQ(0u, this->pool_.GetCandidateEx(-1, 900, 3, nullptr, out, c.reason, {}, -1, 128));
        ASSERT_EQ(out.size(), c.entries);
        if (c.entries == 1 && !c.prefilled) {
            EXPECT_EQ(out[0].peerId, 0);
            EXPECT_EQ(out[0].port, 9000);
        }
    }
    this->pool_.Stop();
    std::vector<MsgPeerRecord> out;
    EXPECT_EQ(0xE0000101u, this->pool_.GetCandidateEx(-1, 900, 3, nullptr, out, 0, {}, -1, 128));
}

TYPED_TEST(TPeerCandidatePoolTest, BandwidthBookIsKeptPerCandidateWithinBounds)
{
    auto& pool = this->pool_;
    const MsgPeerRecord p = this->Peer("127.0.0.2", 5);
    EXPECT_EQ(pool.GetCurAveBW(p), 0xFFFFFFFFu);
    pool.CalibrateBW(p, 100);  // no candidate: nothing
    ASSERT_EQ(0u, pool.AddCandidate(p));
    EXPECT_EQ(pool.GetCurAveBW(p), 0u);
    const struct {
        int32_t delta;
        uint32_t after;
    } steps[] = {{500, 500}, {-200, 300}, {-1000, 0}, {200000, 102400}};
    for (const auto& s : steps) {
        pool.CalibrateBW(p, s.delta);
        EXPECT_EQ(pool.GetCurAveBW(p), s.after) << s.delta;
    }
    ASSERT_EQ(0u, pool.RemoveCandidate(p));
    EXPECT_EQ(pool.GetCurAveBW(p), 0xFFFFFFFFu);
    EXPECT_EQ(0u, pool.RemoveCandidate(p));  // nothing matched: still 0
}

TYPED_TEST(TPeerCandidatePoolTest, PlausibilityAndLatencyFollowTheServerWindowAndTime)
{
    auto& pool = this->pool_;
    this->clock_.Advance(2500);  // 2 whole seconds since the server information
    // limit = 1000 + 7 x 30 x (2 + 1)
    EXPECT_EQ(pool.IsValidLastSeq(1630), 0u);
    EXPECT_EQ(pool.IsValidLastSeq(1631), 0xFFFFFFFFu);
    // estimate = 1000 + 30 x 3 = 1090
    const struct {
        int64_t mine;
        int latency;
    } cases[] = {{0, -1}, {1090, 0}, {2000, 0}, {1000, 3}, {1089, 0}};
    for (const auto& c : cases) {
        this->host_.myFinal = static_cast<typename TestFixture::Seq>(c.mine);
        EXPECT_EQ(pool.EstimateLatency(), c.latency) << c.mine;
    }
    this->host_.rate = 0;  // no rate: no estimate, no division
    this->host_.myFinal = 10;
    EXPECT_EQ(pool.EstimateLatency(), -1);
    this->config_.SetParam(ESysParam::QRX_CHECK_VALID_LAST_SEQ, 0);
    EXPECT_EQ(pool.IsValidLastSeq(1000000), 0u);
    pool.Stop();
    EXPECT_EQ(pool.IsValidLastSeq(1), 0xFFFFFFFFu);
}

TYPED_TEST(TPeerCandidatePoolTest, MemberRecordsNewOrNewerAreTakenWithinTheBound)
{
    using G = typename TestFixture::G;
    auto& pool = this->pool_;
    TMemberRecord<G> m;
    static_cast<MsgPeerRecord&>(m) = this->Peer("127.0.0.8", 8);
    m.serial = 4;
    EXPECT_TRUE(pool.UpdateMember(m));
    EXPECT_FALSE(pool.UpdateMember(m));  // the same
    m.serial = 3;
    EXPECT_FALSE(pool.UpdateMember(m));  // older
    m.serial = 5;
    m.bandwidth = 900;
    EXPECT_TRUE(pool.UpdateMember(m));
    std::vector<TMemberRecord<G>> list;
    pool.GetMemberList(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].bandwidth, 900u);
    this->config_.SetParam(ESysParam::QRX_MAX_MEMBER_LIST, 3);
    for (int i = 0; i < 5; ++i) {
        static_cast<MsgPeerRecord&>(m) = this->Peer("127.0.3.1", 300 + i);
        (void)pool.UpdateMember(m);
    }
    pool.GetMemberList(list);
    EXPECT_EQ(list.size(), 3u);
}

// 60 listed peers before the open: 45 stay (three times the limit). The
// first monitor tick after the open keeps the 15 with the most current
// bandwidth and parks the others; before the open it cuts nothing.
TYPED_TEST(TPeerCandidatePoolTest, OpenCutsListedPeersBackToTheLimitLowestCurrentBandwidthFirst)
{
    auto& pool = this->pool_;
    const std::vector<MsgPeerRecord> listed = this->Listed(60);
    ASSERT_EQ(0u, pool.AddCandidates(listed));
    ASSERT_EQ(pool.GetCandidateCount(), 45);
    // Distinct current bandwidths 0..440 in a shuffled order (37 and 45 are coprime).
    for (int i = 0; i < 45; ++i) pool.CalibrateBW(listed[i], (i * 37) % 45 * 10);
    EXPECT_FALSE(pool.MonitorTick().truncated);  // not open yet
    EXPECT_EQ(pool.GetCandidateCount(), 45);
    this->host_.opened = true;
    EXPECT_TRUE(pool.MonitorTick().truncated);
    ASSERT_EQ(pool.GetCandidateCount(), 15);
    for (const MsgPeerRecord& kept : pool.GetCandidateList()) EXPECT_GE(pool.GetCurAveBW(kept), 300u) << kept.peerId;
    EXPECT_EQ(pool.GetZombieCount(), 30);  // stopped and parked
    EXPECT_FALSE(pool.MonitorTick().truncated);
    // After the open the limit is 15: a 16th is refused.
    EXPECT_EQ(0xE0000007u, pool.AddCandidate(listed[59]));
}

// Among equal current bandwidths the later candidate goes first; each
// candidate's bandwidth score is its current bandwidth over minBW.
TYPED_TEST(TPeerCandidatePoolTest, TruncationOrdersEqualBandwidthsLaterFirst)
{
    auto& pool = this->pool_;
    const std::vector<MsgPeerRecord> listed = this->Listed(4);
    ASSERT_EQ(0u, pool.AddCandidates(listed));
    const int32_t bw[] = {500, 700, 500, 500};
    for (int i = 0; i < 4; ++i) pool.CalibrateBW(listed[i], bw[i]);
    this->config_.SetParam(ESysParam::QRX_MAX_CANDIDATE_LIST, 3);
    pool.TruncateCandidates();
    const std::vector<MsgPeerRecord> kept = pool.GetCandidateList();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].peerId, listed[1].peerId);
    EXPECT_EQ(kept[1].peerId, listed[3].peerId);
    EXPECT_EQ(kept[2].peerId, listed[2].peerId);
    EXPECT_EQ(pool.FindCandidate(listed[1])->GetBWScore(), 3);  // 700 / 232
    EXPECT_EQ(pool.FindCandidate(listed[3])->GetBWScore(), 2);
    EXPECT_EQ(pool.FindCandidate(listed[0]), nullptr);
}

// The qualification's seven tests at their boundaries, first failure decides.
TYPED_TEST(TPeerCandidatePoolTest, QualificationTestsAtTheirBoundaries)
{
    using Q = TCandidateQualification<typename TestFixture::G>;
    using V = typename Q::Verdict;
    using Seq = typename TestFixture::Seq;
    const uint64_t now = 1'000'000;
    struct Case {
        const char* what;
        uint64_t age;
        uint32_t samples, filtered, updates;
        int64_t myFirst, lastSeq;
        int depth, cpu, mem;
        bool trouble;
        V verdict;
    } cases[] = {
        {"fresh, nothing known", 0, 0, 0, 0, 0, 0, 0, 0, 0, false, V::Qualified},
        {"answered 14999 ms ago", 14999, 0, 0, 0, 0, 0, 0, 0, 0, false, V::Qualified},
        {"dead at 15000 ms", 15000, 0, 0, 0, 0, 0, 0, 0, 0, false, V::Dead},
        {"5 samples: no bandwidth test", 0, 5, 0, 0, 0, 0, 0, 0, 0, false, V::Qualified},
        {"6 samples below minBW", 0, 6, 231, 0, 0, 0, 0, 0, 0, false, V::LowBandwidth},
        {"6 samples at minBW (truncated)", 0, 6, 232, 0, 0, 0, 0, 0, 0, false, V::Qualified},
        {"3 updates: no buffer-map test", 0, 0, 0, 3, 5000, 10, 0, 0, 0, false, V::Qualified},
        {"4 updates, lag 100 > 30/s x 3 s", 3500, 0, 0, 4, 1000, 900, 0, 0, 0, false, V::OutOfBoundBufferMap},
        {"4 updates, lag 90 = 30/s x 3 s", 3500, 0, 0, 4, 1000, 910, 0, 0, 0, false, V::Qualified},
        {"4 updates, under a second: any lag", 999, 0, 0, 4, 1000, 999, 0, 0, 0, false, V::OutOfBoundBufferMap},
        {"4 updates, candidate ahead of me", 0, 0, 0, 4, 900, 1000, 0, 0, 0, false, V::Qualified},
        {"4 updates, my queue empty", 0, 0, 0, 4, 0, 1000, 0, 0, 0, false, V::Qualified},
        {"depth at its limit", 0, 0, 0, 0, 0, 0, 128, 0, 0, false, V::Qualified},
        {"depth above", 0, 0, 0, 0, 0, 0, 129, 0, 0, false, V::TooManyHops},
        {"cpu at its limit", 0, 0, 0, 0, 0, 0, 0, 100, 0, false, V::Qualified},
        {"cpu above", 0, 0, 0, 0, 0, 0, 0, 101, 0, false, V::HighCpu},
        {"memory at its limit", 0, 0, 0, 0, 0, 0, 0, 0, 100, false, V::Qualified},
        {"memory above", 0, 0, 0, 0, 0, 0, 0, 0, 101, false, V::LowMemory},
        {"refused connection", 0, 0, 0, 0, 0, 0, 0, 0, 0, true, V::ConnectionInTrouble},
        {"dead before everything", 15000, 6, 0, 4, 1000, 0, 999, 999, 999, true, V::Dead},
        {"bandwidth before hops", 0, 6, 0, 0, 0, 0, 999, 0, 0, true, V::LowBandwidth},
        {"hops before cpu", 0, 0, 0, 0, 0, 0, 129, 101, 101, true, V::TooManyHops},
        {"memory before trouble", 0, 0, 0, 0, 0, 0, 0, 0, 101, true, V::LowMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        typename Q::Facts f;
        f.lastUpdate = now - c.age;
        f.samples = c.samples;
        f.filteredBW = c.filtered;
        f.updates = c.updates;
        f.lastSeq = static_cast<Seq>(c.lastSeq);
        f.depth = c.depth;
        f.cpu = c.cpu;
        f.mem = c.mem;
        f.connInTrouble = c.trouble;
        typename Q::Inputs in;
        in.myFirst = c.myFirst;
        in.rate = 30;
        in.minBW = static_cast<uint32_t>(232.9f);
        EXPECT_EQ(static_cast<int>(Q::Judge(f, in, now)), static_cast<int>(c.verdict));
    }
    // The dead limit follows the probe period: 3 periods.
    this->config_.SetParam(ESysParam::QRX_INFO_DEF_PERIOD, 2);
    typename Q::Facts f;
    f.lastUpdate = now - 5999;
    EXPECT_EQ(Q::Judge(f, {}, now), V::Qualified);
    f.lastUpdate = now - 6000;
    EXPECT_EQ(Q::Judge(f, {}, now), V::Dead);
}

// The monitor's collection: a refused candidate goes at the next tick, the
// rest once 15000 ms pass without an answer; a removed candidate is parked
// until nothing holds it any more.
TYPED_TEST(TPeerCandidatePoolTest, CollectionDropsDeadAndRefusedCandidatesAndParksThem)
{
    auto& pool = this->pool_;
    const std::vector<MsgPeerRecord> listed = this->Listed(3);
    ASSERT_EQ(0u, pool.AddCandidates(listed));
    this->clock_.Advance(14999);
    pool.gcCandidateList();
    EXPECT_EQ(pool.GetCandidateCount(), 3);
    auto refused = pool.FindCandidate(listed[0]);
    ASSERT_NE(refused, nullptr);
    refused->RecordConnectError(ECONNREFUSED);
    pool.gcCandidateList();
    EXPECT_EQ(pool.GetCandidateCount(), 2);
    EXPECT_EQ(pool.FindCandidate(listed[0]), nullptr);
    EXPECT_TRUE(refused->IsStopped());
    EXPECT_EQ(pool.GetZombieCount(), 1);
    this->clock_.Advance(1);
    pool.gcCandidateList();  // the zombie is still held here: it stays
    EXPECT_EQ(pool.GetCandidateCount(), 0);
    EXPECT_EQ(pool.GetZombieCount(), 3);
    refused.reset();
    pool.gcCandidateList();
    EXPECT_EQ(pool.GetZombieCount(), 0);
}

// Without lazy release a removed candidate is freed at once.
TYPED_TEST(TPeerCandidatePoolTest, WithoutLazyReleaseRemovedCandidatesAreFreedAtOnce)
{
    using Pool = TypeParam;
    this->config_.SetParam(ESysParam::QRX_PEER_LAZY_RELEASE, 0);
    Pool pool(this->host_);
    const std::vector<MsgPeerRecord> listed = this->Listed(2);
    ASSERT_EQ(0u, pool.AddCandidates(listed));
    std::weak_ptr<typename Pool::Candidate> gone = pool.FindCandidate(listed[0]);
    ASSERT_EQ(0u, pool.RemoveCandidate(listed[0]));
    EXPECT_TRUE(gone.expired());
    this->clock_.Advance(15000);
    pool.gcCandidateList();
    EXPECT_EQ(pool.GetCandidateCount(), 0);
    EXPECT_EQ(pool.GetZombieCount(), 0);
}

// Promotion every tick while fewer than half the limit are candidates (then
// member lists are asked for while every parent is the server), else every
// 31st tick; truncation only after the open and above the limit.
TYPED_TEST(TPeerCandidatePoolTest, MonitorSchedulePromotesAsksAndTruncates)
{
    auto& pool = this->pool_;
    struct Tick {
        bool promoted, asked, truncated;
    };
    const auto run = [&pool](int ticks) {
        std::vector<Tick> out;
        for (int i = 0; i < ticks; ++i) {
            const auto a = pool.MonitorTick();
            out.push_back({a.promoted, a.askedMembers, a.truncated});
        }
        return out;
    };
    // 6 candidates (below 15 / 2): every tick promotes and asks.
    ASSERT_EQ(0u, pool.AddCandidates(this->Listed(6)));
    for (const Tick& t : run(3)) EXPECT_TRUE(t.promoted && t.asked && !t.truncated);
    // A parent that is no server link: no member-list requests.
    this->host_.allServer = false;
    for (const Tick& t : run(2)) EXPECT_TRUE(t.promoted && !t.asked);
    this->host_.allServer = true;
    // 7 candidates: 30 quiet ticks, promotion (no request) on the 31st, again 31 later.
    ASSERT_EQ(0u, pool.AddCandidates(this->Listed(1, 500)));
    std::vector<Tick> ticks = run(62);
    for (int i = 0; i < 62; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(ticks[i].promoted, i + 1 == 31 || i + 1 == 62);
        EXPECT_FALSE(ticks[i].asked);
        EXPECT_FALSE(ticks[i].truncated);
    }
    // Open with 16 candidates: the next tick truncates, once.
    ASSERT_EQ(0u, pool.AddCandidates(this->Listed(9, 600)));
    this->host_.opened = true;
    ticks = run(2);
    EXPECT_TRUE(ticks[0].truncated);
    EXPECT_FALSE(ticks[1].truncated);
    EXPECT_EQ(pool.GetCandidateCount(), 15);
}

// The pool is its candidates' host and its messages' owner: it answers from
// its channel, and for its stop state.
TYPED_TEST(TPeerCandidatePoolTest, AnswersForItsCandidatesAndMessagesFromItsChannel)
{
    using G = typename TestFixture::G;
    auto& pool = this->pool_;
    TMsgOwner<G>& owner = pool;
    TCandidateHost<G>& host = pool;
    EXPECT_EQ(owner.GetMsgChannel(), &this->host_.probeChannel);
    EXPECT_EQ(host.GetCandidateMsgChannel(), &this->host_.probeChannel);
    this->host_.audioOnly = true;
    this->host_.netMode = 2;
    this->host_.opened = true;
    EXPECT_TRUE(host.IsAudioOnly());
    EXPECT_EQ(host.GetNetworkMode(), 2);
    EXPECT_TRUE(host.IsOpenCompleted());
    EXPECT_FALSE(host.IsProxySet());
    // The per-sub-stream load a probe books with is the monitor's reading:
    // a probe asks under the candidate lock, where the channel is not asked.
    EXPECT_EQ(0.0f, host.GetMinBW());
    this->host_.minBW = 187.5f;
    (void)pool.MonitorTick();
    EXPECT_EQ(187.5f, host.GetMinBW());
    this->host_.minBW = 100.0f;
    EXPECT_EQ(187.5f, host.GetMinBW());
    (void)pool.MonitorTick();
    EXPECT_EQ(100.0f, host.GetMinBW());
    EXPECT_FALSE(owner.IsAlreadyStopped());
    pool.Stop();
    EXPECT_TRUE(owner.IsAlreadyStopped());
}

// A stopped pool answers every call with its stopped answer, and its monitor
// tick does nothing.
TYPED_TEST(TPeerCandidatePoolTest, StoppedPoolTouchesNothing)
{
    auto& pool = this->pool_;
    const std::vector<MsgPeerRecord> listed = this->Listed(2);
    ASSERT_EQ(0u, pool.AddCandidates(listed));
    auto c = pool.FindCandidate(listed[0]);
    pool.Stop();
    EXPECT_TRUE(c->IsStopped());  // Stop stops every candidate
    EXPECT_EQ(0xE0000101u, pool.RemoveCandidate(listed[0]));
    EXPECT_EQ(pool.GetCurAveBW(listed[0]), 0xFFFFFFFFu);
    this->clock_.Advance(20000);
    pool.gcCandidateList();
    pool.TruncateCandidates();
    EXPECT_EQ(pool.GetCandidateCount(), 2);
    EXPECT_EQ(pool.EstimateLatency(), -1);
    EXPECT_EQ(TypeParam::cb_moxsock(&pool), -1);
    EXPECT_EQ(TypeParam::cb_moxsock(nullptr), 0);
}

}  // namespace
