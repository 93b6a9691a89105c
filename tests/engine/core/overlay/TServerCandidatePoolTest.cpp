// The server-only candidate pool of both generations: the server places and
// start sequence of the selections, what it refuses to keep, the links'
// bandwidth book, the plausibility test, the latency estimate and the
// member records.
#include <gtest/gtest.h>

#include <vector>

#include "CQRXPeerCandidates.h"
#include "engine/FakeMsgOwner.h"
#include "engine/core/services/EngineTestClock.h"
#include "mox/CZVPPeerCandidates.h"

namespace {

// The channel id, the minimum bandwidth and the initial request sequence are constants; the other
// answers read public fields, so a test changes what the pool sees by assigning to host_ between
// calls.
template <class G>
struct FakePoolHost : TCandidatePoolHost<G> {
    using Seq = typename G::Seq;
    int64_t GetChannelID() override { return 77; }
    int GetSubStreamCount() override { return subStreams; }
    MsgPeerRecord GetServerPeer() override { return server; }
    MsgPeerRecord GetOwnPeer() override { return own; }
    bool IsNoP2P() override { return noP2P; }
    float GetMinBW() override { return 232.0f; }
    bool IsOpenCompleted() override { return opened; }
    int GetTotalAveSeqPerSec() override { return rate; }
    // s is written even when the call fails. With myFinal at 0 the answer is 0xE0000007, which is
    // how the latency test stages a channel that has no final sequence yet.
    MoxResult GetFinalSeq(Seq& s) override
    {
        s = myFinal;
        return myFinal > 0 ? 0u : 0xE0000007u;
    }
    bool IsHoldOn() override { return holdOn; }
    Seq GetInitialRequestSeq() override { return 0; }

    // The four entries expected of a full selection go with this count; change them together.
    int subStreams = 4;
    MsgPeerRecord server = Peer("127.0.0.1", 0, 9000);
    MsgPeerRecord own = Peer("10.0.0.9", 1001, 7000);
    bool noP2P = false;
    bool opened = false;
    bool holdOn = false;
    // The plausibility and latency tests work their numbers from this rate, for example 1000 + 7 x
    // 30 x 3 = 1630.
    int rate = 30;
    Seq myFinal = 0;

    // chid is 77, the id GetChannelID answers, so a peer built here belongs to the pool's channel.
    // ipv6 keeps its default.
    static MsgPeerRecord Peer(const char* ip, int64_t id, uint16_t port)
    {
        MsgPeerRecord p;
        p.ipv4 = ip;
        p.peerId = id;
        p.port = port;
        p.chid = 77;
        return p;
    }
};

// Leads from a pool class to its generation, so the list of test types names pools alone and the
// fixture finds the matching host and sequence type.
template <class Pool>
struct GenOf;
template <>
struct GenOf<CQRXPeerCandidates> {
    using G = QRXGeneration;
};
template <>
struct GenOf<CZVPPeerCandidates> {
    using G = ZVPGeneration;
};

template <class Pool>
class TServerCandidatePoolTest : public ::testing::Test {
protected:
    using G = typename GenOf<Pool>::G;
    using Seq = typename G::Seq;
    using Host = FakePoolHost<G>;

    // The pool is started first, then given its server. The fake clock's reading here is where the
    // 2500 ms of the plausibility test begin.
    void SetUp() override
    {
        pool_.Start();
        pool_.SetServerInfo(77, "127.0.0.1", "", 9000, 1, 1000);
    }
    // Listed peers share one port, so tests tell them apart by address and id.
    static MsgPeerRecord Peer(const char* ip, int64_t id) { return Host::Peer(ip, id, 7100); }

    // Members are built in this order and destroyed in reverse: configuration, clock and host
    // exist before pool_, which is built from host_, and outlive it.
    ScopedConfig<G> config_;
    ScopedEngineClock clock_;
    Host host_;
    Pool pool_{host_};
};

using Pools = ::testing::Types<CQRXPeerCandidates, CZVPPeerCandidates>;
// Runs each test once per pool class. The fixture is a dependent base, hence the this-> in front
// of its members.
TYPED_TEST_SUITE(TServerCandidatePoolTest, Pools);

// Every place goes to the server; the start sequence follows the server's
// window (W = copy time in seconds x 60).
TYPED_TEST(TServerCandidatePoolTest, ServerPlacesAndStartSequence)
{
    // A start of 400 from a final of 1000 means W = 600, a copy time of 10 s. With first 500, 400
    // lies before the window, so 500 is the start; with final 500 the difference is -100 and the
    // start is 100. With operation-mode bit 0, W is 60 and the start 1000 - 60 = 940.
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
    ASSERT_EQ(0u, this->pool_.AddCandidates({this->Peer("10.0.0.2", 5), this->Peer("10.0.0.3", 6)}));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.final << " opt " << c.options);
        // Set on each pass, since the mode stays in force until it is changed.
        this->config_.SetOpMode(c.opMode);
        // SetUp gave no IPv6 address; giving one here lets the loop below show that both addresses
        // reach the entries.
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
    // Six selections later both listed peers are still held: choosing does not use them up.
    EXPECT_EQ(this->pool_.GetCandidateList().size(), 2u);
}

// The steps share one pool and build on each other: the peers gathered in the loop are still held
// when the later refusals are checked.
TYPED_TEST(TServerCandidatePoolTest, KeepsListedPeersButRefusesOwnServerDuplicatesAndSurplus)
{
    auto& pool = this->pool_;
    EXPECT_EQ(0u, pool.AddCandidate(this->Peer("10.0.0.2", 5)));
    EXPECT_EQ(0xE0000007u, pool.AddCandidate(this->Peer("10.0.0.2", 5)));  // already held
    EXPECT_EQ(0xE0000007u, pool.AddCandidate(this->host_.own));
    EXPECT_EQ(0xE0000007u, pool.AddCandidate(this->host_.server));
    // 45 before the open completes (3 x the limit of 15), 15 after.
    for (int i = 0; i < 60; ++i) (void)pool.AddCandidate(this->Peer("10.0.1.1", 100 + i));
    // Peer 5 already took one place, so 44 of the 60 fit and the other 16 are refused. The 60
    // share an address and differ by id, so an equal address alone must not make a duplicate.
    EXPECT_EQ(pool.GetCandidateList().size(), 45u);
    this->host_.opened = true;
    // The 45 held are already above the lower limit: newcomers are refused, but the surplus is not
    // thrown out, as the later count of 45 shows.
    EXPECT_EQ(0xE0000007u, pool.AddCandidate(this->Peer("10.0.2.1", 500)));
    // Operation-mode bit 0 and a no-P2P channel take nothing, with success.
    this->config_.SetOpMode(1);
    this->host_.opened = false;
    // The pool is still full for a channel that is not open, yet the answer is 0: the mode decides
    // before the surplus rule is reached.
    EXPECT_EQ(0u, pool.AddCandidate(this->Peer("10.0.2.2", 501)));
    this->config_.SetOpMode(0);
    this->host_.noP2P = true;
    EXPECT_EQ(0u, pool.AddCandidates({this->Peer("10.0.2.3", 502)}));
    EXPECT_EQ(pool.GetCandidateList().size(), 45u);
    pool.Stop();
    EXPECT_EQ(0xE0000101u, pool.AddCandidate(this->Peer("10.0.2.4", 503)));
    // A stopped pool answers so even for an empty batch, which is a success once the pool runs
    // again.
    EXPECT_EQ(0xE0000101u, pool.AddCandidates({}));
    std::vector<MsgPeerRecord> out;
    // 5 is a marker: a refused selection must leave the caller's start sequence and list as they
    // were.
    typename TestFixture::Seq start = 5;
    EXPECT_EQ(0xE0000101u, pool.GetCandidatesEx(out, start, 1));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(static_cast<int64_t>(start), 5);
    // The next open's start re-arms it (a redirection opens the channel again).
    pool.Start();
    EXPECT_EQ(0u, pool.AddCandidates({}));
}

TYPED_TEST(TServerCandidatePoolTest, OneSubStreamSearchEndsAtTheServerUnlessNotWanted)
{
    // Reasons 0 and 3 bring in the server, 4 and 5 do not, and a host on hold keeps it out even
    // for reason 0. The call answers 0 in each case, so the size of out is what tells them apart.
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
        // With one peer already in out, a size of 1 afterwards means the server was not appended.
        if (c.prefilled) out.push_back(this->Peer("10.0.0.5", 9));
        ASSERT_EQ(0u, this->pool_.GetCandidateEx(-1, 900, 3, nullptr, out, c.reason, {}, -1, 128));
        ASSERT_EQ(out.size(), c.entries);
        // A prefilled entry is the test's own peer, so the server's id and port are looked for
        // only in an entry the pool added.
        if (c.entries == 1 && !c.prefilled) {
            EXPECT_EQ(out[0].peerId, 0);
            EXPECT_EQ(out[0].port, 9000);
        }
    }
    this->pool_.Stop();
    std::vector<MsgPeerRecord> out;
    EXPECT_EQ(0xE0000101u, this->pool_.GetCandidateEx(-1, 900, 3, nullptr, out, 0, {}, -1, 128));
}

TYPED_TEST(TServerCandidatePoolTest, BandwidthBookIsKeptPerCandidateWithinBounds)
{
    auto& pool = this->pool_;
    const MsgPeerRecord p = this->Peer("10.0.0.2", 5);
    // 0xFFFFFFFF stands for a peer the pool does not hold; a held peer without measurements reads
    // 0.
    EXPECT_EQ(pool.GetCurAveBW(p), 0xFFFFFFFFu);
    pool.CalibrateBW(p, 100);  // no candidate: nothing
    ASSERT_EQ(0u, pool.AddCandidate(p));
    // Also shows that the 100 booked before the peer was added has left no trace.
    EXPECT_EQ(pool.GetCurAveBW(p), 0u);
    // A running total: 0 + 500, then 500 - 200 = 300. 300 - 1000 stops at 0 instead of wrapping
    // the unsigned value, and 200000 is cut to 102400.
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

TYPED_TEST(TServerCandidatePoolTest, PlausibilityAndLatencyFollowTheServerWindowAndTime)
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
    // Gives the host a valid final sequence again, so that the -1 below can come only from the
    // zero rate.
    this->host_.myFinal = 10;
    EXPECT_EQ(pool.EstimateLatency(), -1);
    this->config_.SetParam(ESysParam::QRX_CHECK_VALID_LAST_SEQ, 0);
    EXPECT_EQ(pool.IsValidLastSeq(1000000), 0u);
    pool.Stop();
    // The check is still switched off here, yet 1 is refused: being stopped outweighs the switch.
    EXPECT_EQ(pool.IsValidLastSeq(1), 0xFFFFFFFFu);
}

TYPED_TEST(TServerCandidatePoolTest, MemberRecordsNewOrNewerAreTakenWithinTheBound)
{
    using G = typename TestFixture::G;
    auto& pool = this->pool_;
    TMemberRecord<G> m;
    // The cast assigns the peer part alone; serial and bandwidth keep what they held.
    static_cast<MsgPeerRecord&>(m) = this->Peer("10.0.0.8", 8);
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
    // The record with serial 5 replaced the one with serial 4 instead of joining it.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].bandwidth, 900u);
    this->config_.SetParam(ESysParam::QRX_MAX_MEMBER_LIST, 3);
    // The serial stays 5 and the ids are new, so each record counts as a new member. The bound of
    // 3 covers the member already held too.
    for (int i = 0; i < 5; ++i) {
        static_cast<MsgPeerRecord&>(m) = this->Peer("10.0.3.1", 300 + i);
        (void)pool.UpdateMember(m);
    }
    // list still holds the earlier entry; the exact 3 also relies on the call replacing the
    // contents rather than appending.
    pool.GetMemberList(list);
    EXPECT_EQ(list.size(), 3u);
}

}  // namespace
