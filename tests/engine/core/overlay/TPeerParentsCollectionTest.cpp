// The parents collection of both generations on a real channel, over real
// sockets to nodes of the loopback test service on distinct loopback
// addresses: opening, retries, garbage collection and zombies, the counters
// and status text, the gossip, the resurrection notice, the restore of one
// sub-stream with its race, and a node that dies mid-stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <unistd.h>

#include "AskingChild.h"
#include "CMoxLog.h"
#include "ParentsRig.h"
#include "support/LogCapture.h"
#include "core/wire/TMsgCodec.h"
#include "engine/FakeMsgOwner.h"
#include "engine/core/services/EngineTestClock.h"
#include "engine/QueueTestUnits.h"
#include "core/overlay/TOverlayUnit.h"

namespace {

using namespace parentsrig;
using testsvc::CTestService;

// Log lines at level 3 and below.
struct LogCapture : testlog::LogCapture {
    LogCapture() : testlog::LogCapture(MOX_LOG_INFO) {}
};

// Scripted answers of a node's parent-link role.
testsvc::Step Refuse(uint32_t code)
{
    testsvc::Step s;
    s.action = testsvc::Action::SvcRes;
    s.code = code;
    return s;
}
// The same step, acting only once the test releases it.
testsvc::Step Held(testsvc::Step s)
{
    s.held = true;
    return s;
}
testsvc::Step Act(testsvc::Action a, uint32_t afterUnits = 0)
{
    testsvc::Step s;
    s.action = a;
    s.afterUnits = afterUnits;
    return s;
}

template <class Channel>
class ParentsTest : public ::testing::Test {
protected:
    using G = typename Gen<Channel>::G;
    using Ids = Gen<Channel>;
    static constexpr uint32_t kUnits = 400;

    void SetUp() override
    {
        // A stop ends a blocked read at once, not at the receive time-out.
        config_.SetParam(ESysParam::QRX_SOCK_USE_CALLBACK, 1);
        server_ = MakeNode(Ids::kGen, "127.0.0.1", 0, kUnits);
        ASSERT_TRUE(server_.svc) << "no loopback service";
    }
    void TearDown() override
    {
        // A channel is stopped before it is freed: its parts' threads call into it.
        if (rig_.ch) rig_.ch->Close();
        rig_.ch.reset();
        for (Node* n : {&server_, &a_, &b_, &c_, &d_, &e_, &f_})
            if (n->svc) n->svc->Stop();
    }
    // Peer nodes on 127.0.0.2 ..; peerId 0 makes a neighbour server.
    bool Peer(Node& n, int host, int64_t peerId = -2, uint32_t units = kUnits)
    {
        n = MakeNode(Ids::kGen, "127.0.0." + std::to_string(host), peerId == -2 ? 2000 + host : peerId, units);
        if (!n.svc) return false;
        return true;
    }
    size_t Count(Node& n, uint16_t type) { return n.svc->Requests(type).size(); }
    std::vector<int64_t> Acks(Node& n)
    {
        std::vector<int64_t> out;
        for (auto& r : n.svc->Requests(Ids::kAck)) out.push_back(r.fields["ack"]);
        return out;
    }
    bool AllFlowing()
    {
        for (auto* s : rig_.streams)
            if (s->GetQueueLength() == 0) return false;
        return true;
    }
    void ExpectNoViolations(Node& n)
    {
        const auto v = n.svc->Violations();
        EXPECT_TRUE(v.empty()) << n.rec.ipv4 << ": " << (v.empty() ? "" : v[0]);
    }
    // A restore on an engine clock that only the test moves: once the node
    // holds the request, the clock jumps past the restore's limit. The
    // restore's thread may read its start after a jump (the link's request
    // can reach the node first), so the clock jumps again until it returns.
    void RestoreOnLimit(ScopedEngineClock& clock, TInStream<G>& s, std::vector<MsgPeerRecord> cands, Node& holder,
                        MoxResult expected)
    {
        const size_t asked = Count(holder, Ids::kReq);
        MoxResult rc = 0;
        std::atomic<bool> done{false};
        std::thread t([&] {
            rc = rig_.parents->RestoreParent(s, cands);
            done.store(true);
        });
        EXPECT_TRUE(CTestService::WaitUntil([&] { return Count(holder, Ids::kReq) == asked + 1; }, 3000));
        do
            clock.Advance(parents::kRestoreLimitMs);
        while (!CTestService::WaitUntil([&] { return done.load(); }, 100));
        t.join();
        EXPECT_EQ(expected, rc);
    }
    // Puts `seconds` of video into the channel's media queue, past the
    // stream's sequence numbers: a node holding this much gives a restore
    // link's handshake the socket's whole receive time-out.
    void HoldVideo(int seconds)
    {
        using Unit = TOverlayUnit<G>;
        for (int64_t s = 0; s <= seconds * 30; ++s) {
            Unit* u = qtest::Make<Unit>(qtest::V, uint64_t(100000 + s), uint64_t(100000 + s),
                                        s % 30 == 0 ? qtest::kKey : 0, s * qtest::kSec / 30, 16);
            if (rig_.ch->Queue().AddData(u) != 0) delete u;
        }
        EXPECT_GE(rig_.ch->GetAvailQTime(), 2u);
    }
    std::wstring Listup()
    {
        std::wstring s;
        rig_.parents->ListupParents(s);
        return s;
    }

    ScopedConfig<G> config_;
    Node server_, a_, b_, c_, d_, e_, f_;
    Rig<Channel> rig_;
};

using Channels = ::testing::Types<CQRXChannel, CZVPChannel>;
TYPED_TEST_SUITE(ParentsTest, Channels);

#define NEED_PEER(n, host, ...) \
    if (!this->Peer(n, host __VA_OPT__(, ) __VA_ARGS__)) GTEST_SKIP() << "cannot bind 127.0.0." << host

TYPED_TEST(ParentsTest, EqualCandidatesShareOneLinkAndUnitsFlowOnEverySubStream)
{
    NEED_PEER(this->a_, 2);
    this->rig_.Build(this->server_);
    auto& p = *this->rig_.parents;
    const auto S = this->server_.rec, A = this->a_.rec;
    ASSERT_EQ(0u, p.OpenAllStreams(this->rig_.AllStreams(), {S, A, A, S}, 1));

    const auto links = p.GetLinks();
    ASSERT_EQ(2u, links.size());
    EXPECT_EQ(0b1001u, p.FindParent(S)->GetSubStreams());
    EXPECT_EQ(0b0110u, p.FindParent(A)->GetSubStreams());
    // One handshake per link.
    EXPECT_EQ(1u, this->Count(this->server_, TestFixture::Ids::kReq));
    EXPECT_EQ(1u, this->Count(this->a_, TestFixture::Ids::kReq));
    EXPECT_TRUE(p.IsConnectedPeer(A));
    EXPECT_TRUE(CTestService::WaitUntil([&] { return this->AllFlowing(); }, 5000));
    EXPECT_EQ(this->a_.rec.ipv4, this->rig_.streams[1]->GetParent().ipv4);
    EXPECT_EQ(this->server_.rec.ipv4, this->rig_.streams[3]->GetParent().ipv4);
    this->ExpectNoViolations(this->server_);
    this->ExpectNoViolations(this->a_);
}

TYPED_TEST(ParentsTest, ShorterVectorPairsOnlyWhatItCanAndReportsTheRestFailed)
{
    this->rig_.Build(this->server_);
    auto& p = *this->rig_.parents;
    // Three in-streams, one candidate: only in-stream 0 gets a link.
    EXPECT_EQ(0xE0000701u, p.OpenAllStreams(this->rig_.Streams({0, 1, 2}), {this->server_.rec}, 1));
    ASSERT_EQ(1u, p.GetLinks().size());
    EXPECT_EQ(0b0001u, p.GetLinks()[0]->GetSubStreams());
    // More candidates than in-streams.
    EXPECT_EQ(0xE0000701u, p.OpenStream(this->rig_.Streams({}), {this->server_.rec}, 1));
}

TYPED_TEST(ParentsTest, RefusingCandidateIsCollectedAndLeavesThePoolAndOpenStreamRetries)
{
    NEED_PEER(this->b_, 3);
    NEED_PEER(this->c_, 4);
    this->b_.svc->Script(TestFixture::Ids::kReq, Refuse(0xE0000777));
    this->rig_.Build(this->server_);
    auto& p = *this->rig_.parents;
    const auto S = this->server_.rec, B = this->b_.rec, C = this->c_.rec;
    EXPECT_EQ(0xE0000777u, p.OpenAllStreams(this->rig_.Streams({0, 1, 2}), {S, B, S}, 1));
    auto bl = p.FindParent(B);
    ASSERT_TRUE(bl);
    EXPECT_EQ(2, bl->GetState());
    EXPECT_EQ(0u, bl->GetSubStreams());
    bl.reset();
    EXPECT_EQ(1, p.GetCount());  // collected
    EXPECT_FALSE(p.FindParent(B));
    EXPECT_TRUE(this->rig_.pool->WasRemoved(B));
    EXPECT_FALSE(this->rig_.pool->WasRemoved(S));

    // Sub-stream 1 goes to a fresh candidate, sub-stream 3 onto the serving link.
    EXPECT_EQ(0u, p.OpenStream(this->rig_.Streams({1, 3}), {C, S}, 1));
    EXPECT_EQ(0b0010u, p.FindParent(C)->GetSubStreams());
    EXPECT_EQ(0b1101u, p.FindParent(S)->GetSubStreams());
    EXPECT_TRUE(CTestService::WaitUntil([&] { return this->Count(this->server_, TestFixture::Ids::kAdd) == 1; }, 3000));
    EXPECT_TRUE(CTestService::WaitUntil([&] { return this->AllFlowing(); }, 5000));
    // A candidate whose link is finished is not tried again by this call.
    this->ExpectNoViolations(this->server_);
    this->ExpectNoViolations(this->c_);
}

TYPED_TEST(ParentsTest, ZombiesStayUntilTheirThreadsEnd)
{
    NEED_PEER(this->a_, 2);
    this->rig_.Build(this->server_);
    auto& p = *this->rig_.parents;
    ASSERT_EQ(0u, p.OpenAllStreams(this->rig_.AllStreams(), {this->server_.rec, this->a_.rec, this->a_.rec,
                                                            this->server_.rec}, 1));
    auto links = p.GetLinks();
    ASSERT_EQ(2u, links.size());
    // Parked without a stop: their receivers still run.
    p.RemoveAllParents();
    EXPECT_EQ(0, p.GetCount());
    EXPECT_EQ(2, p.GetZombieCount());
    LogCapture log;
    p.gcParentList();
    EXPECT_EQ(2, p.GetZombieCount());
    links[0]->Stop(0);
    ASSERT_TRUE(CTestService::WaitUntil([&] { return links[0]->IsClear(); }, 2000));
    links.clear();
    p.gcParentList();
    EXPECT_EQ(1, p.GetZombieCount());
    EXPECT_NE(std::string::npos, log.Added().find("z-remained=1"));
}

TYPED_TEST(ParentsTest, ListupAndAllServerConnectedFollowTheLinks)
{
    NEED_PEER(this->a_, 2);
    NEED_PEER(this->b_, 3);
    struct Case {
        const char* name;
        std::vector<int> who;  // 0 server, 1 A, 2 B per sub-stream
        const wchar_t* listup;
        bool allServer;
    };
    const Case cases[] = {
        {"all peers", {1, 2, 1, 2}, L"0/4", false},
        {"three from the server", {0, 0, 0, 1}, L"3/4", false},
        {"all from the server", {0, 0, 0, 0}, L"4/4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (this->rig_.ch) this->rig_.ch->Close();
        this->rig_.ch.reset();
        this->rig_.streams.clear();
        this->rig_.Build(this->server_, false);
        auto& p = *this->rig_.parents;
        EXPECT_EQ(L"0/4", this->Listup());
        EXPECT_TRUE(p.IsAllServerConnected());  // no link yet
        std::vector<MsgPeerRecord> cands;
        for (int w : c.who) cands.push_back(w == 0 ? this->server_.rec : w == 1 ? this->a_.rec : this->b_.rec);
        ASSERT_EQ(0u, p.OpenAllStreams(this->rig_.AllStreams(), cands, 1));
        EXPECT_EQ(c.listup, this->Listup());
        EXPECT_EQ(c.allServer, p.IsAllServerConnected());
    }
}

TYPED_TEST(ParentsTest, GossipGoesToChosenParentsNeverToNeighbourServers)
{
    using G = typename TestFixture::G;
    const uint16_t gossip = TestFixture::Ids::kGossip;
    NEED_PEER(this->a_, 2);
    NEED_PEER(this->b_, 3);
    NEED_PEER(this->c_, 4, 0);  // a neighbour server
    this->rig_.Build(this->server_, false);
    auto& p = *this->rig_.parents;
    const auto S = this->server_.rec, A = this->a_.rec, B = this->b_.rec, N = this->c_.rec;
    ASSERT_EQ(0u, p.OpenAllStreams(this->rig_.AllStreams(), {S, A, B, N}, 1));

    TMemberRecord<G> m;
    m.ipv4 = "127.0.0.9";
    m.port = 4000;
    m.peerId = 77;
    m.chid = kChannel;
    TMsgCodec<G> codec(false);
    TMsgHeader<G> h1{}, h2{};
    _BIN b1{}, b2{};
    TMsgOwner<G>* ctx = static_cast<TMsgChannel<G>*>(this->rig_.ch.get());
    ASSERT_EQ(0u, codec.Create(ctx, 0x5A, &h1, &b1, &m));
    ASSERT_EQ(0u, codec.Create(ctx, 0x69, &h2, &b2, &m));

    // The marker: the member message of the other form, in the slot that is sent.
    const uint16_t marker = gossip == 0x69 ? 0x5A : 0x69;
    size_t m0 = 0;
    auto Marker = [&](auto& parents, const std::vector<MsgPeerRecord>* ex, int n) {
        return parents.RandomBroadcastMsgEx(&h2, &b2, &h1, &b1, ex, n);
    };
    struct Case {
        const char* name;
        int n;
        std::vector<MsgPeerRecord> excluded;
        bool useExcluded;
        size_t toServer, toA, toB;
    };
    MsgPeerRecord nobody;
    nobody.ipv4 = "127.0.0.99";
    const Case cases[] = {
        {"n = 0 sends nothing", 0, {A}, true, 0, 0, 0},
        {"n above the links, A excluded (and the origin's address)", 10, {A}, true, 0, 0, 1},
        {"excluded names nobody here: the origin's address still skipped", 10, {nobody}, true, 0, 1, 1},
        {"no excluded vector: every link but the neighbour server", 10, {}, false, 1, 1, 1},
        {"an empty excluded vector is no filter", 10, {}, true, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t s0 = this->Count(this->server_, gossip), a0 = this->Count(this->a_, gossip),
                     b0 = this->Count(this->b_, gossip), n0 = this->Count(this->c_, gossip);
        ASSERT_EQ(0u, p.RandomBroadcastMsgEx(&h1, &b1, &h2, &b2, c.useExcluded ? &c.excluded : nullptr, c.n));
        // A marker of the other member type to every eligible link: once it
        // arrived, so had the case's message (one connection, in order).
        ASSERT_EQ(0u, Marker(p, nullptr, 10));
        ASSERT_TRUE(CTestService::WaitUntil(
            [&] {
                return this->Count(this->server_, marker) == m0 + 1 && this->Count(this->a_, marker) == m0 + 1 &&
                       this->Count(this->b_, marker) == m0 + 1;
            },
            3000));
        ++m0;
        EXPECT_EQ(s0 + c.toServer, this->Count(this->server_, gossip));
        EXPECT_EQ(a0 + c.toA, this->Count(this->a_, gossip));
        EXPECT_EQ(b0 + c.toB, this->Count(this->b_, gossip));
        EXPECT_EQ(n0, this->Count(this->c_, gossip) + this->Count(this->c_, marker));
    }
    // n = 1 of the four links: one message at most, never to the neighbour server.
    const auto total = [&] {
        return this->Count(this->server_, gossip) + this->Count(this->a_, gossip) + this->Count(this->b_, gossip);
    };
    const size_t before = total();
    ASSERT_EQ(0u, p.RandomBroadcastMsgEx(&h1, &b1, &h2, &b2, nullptr, 1));
    ASSERT_EQ(0u, Marker(p, nullptr, 10));
    ++m0;
    ASSERT_TRUE(CTestService::WaitUntil(
        [&] {
            return this->Count(this->server_, marker) == m0 && this->Count(this->a_, marker) == m0 &&
                   this->Count(this->b_, marker) == m0;
        },
        3000));
    EXPECT_LE(total(), before + 1);
    EXPECT_EQ(0u, this->Count(this->c_, gossip) + this->Count(this->c_, marker));
    BINReset(&b1);
    BINReset(&b2);
    for (Node* n : {&this->server_, &this->a_, &this->b_, &this->c_}) this->ExpectNoViolations(*n);
    p.Stop(0);
    EXPECT_EQ(0xE0000101u, p.RandomBroadcastMsgEx(&h1, &b1, &h2, &b2, nullptr, 10));
}

TYPED_TEST(ParentsTest, ResurrectionDropsNeighbourServersAndKeepsTheOwnServer)
{
    NEED_PEER(this->a_, 2);
    NEED_PEER(this->c_, 4, 0);  // a neighbour server
    this->rig_.Build(this->server_, false);
    auto& p = *this->rig_.parents;
    const auto S = this->server_.rec, A = this->a_.rec, N = this->c_.rec;
    ASSERT_EQ(0u, p.OpenAllStreams(this->rig_.AllStreams(), {S, A, N, N}, 1));
    ASSERT_TRUE(p.FindParent(N)->IsNeighborServer());
    auto n = p.FindParent(N);
    p.Start();
    this->rig_.ch->SetResurrected(true);
    const auto t0 = std::chrono::steady_clock::now();
    // Stopped on the monitor's next tick, collected on the one after.
    ASSERT_TRUE(CTestService::WaitUntil([&] { return n->GetState() == 2; }, 3000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    n.reset();
    ASSERT_TRUE(CTestService::WaitUntil([&] { return !p.FindParent(N); }, 3000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
    EXPECT_FALSE(this->rig_.ch->IsResurrected());
    EXPECT_TRUE(p.FindParent(S));
    EXPECT_TRUE(p.FindParent(A));
    // Dropped, not discarded by a race: it leaves the pool too, once the
    // collector has let go of the list (the removal runs outside its lock).
    EXPECT_TRUE(CTestService::WaitUntil([&] { return this->rig_.pool->WasRemoved(N); }, 3000));
}

// The child side's question: is the node that asks to be served one of my parents?
TYPED_TEST(ParentsTest, LookupsMatchAddressAndIds)
{
    using G = typename TestFixture::G;
    NEED_PEER(this->a_, 2);
    this->rig_.Build(this->server_, false);
    auto& p = *this->rig_.parents;
    const auto S = this->server_.rec, A = this->a_.rec;
    ASSERT_EQ(0u, p.OpenAllStreams(this->rig_.AllStreams(), {S, S, A, A}, 1));
    MsgPeerRecord otherId = A, otherChannel = A, otherPort = A;
    otherId.peerId += 1;
    otherChannel.chid += 1;
    otherPort.port += 1;
    EXPECT_TRUE(p.IsConnectedPeer(A));
    EXPECT_TRUE(p.FindParent(otherPort));  // the port is not compared
    EXPECT_FALSE(p.FindParent(otherId));
    EXPECT_FALSE(p.FindParent(otherChannel));
    AskingChild<G> parent(A.ipv4, A.peerId), stranger(A.ipv4, A.peerId + 1), elsewhere("127.0.0.77", A.peerId);
    EXPECT_TRUE(p.IsPeer(parent));
    EXPECT_FALSE(p.IsPeer(stranger));
    EXPECT_FALSE(p.IsPeer(elsewhere));
    // The channel answers the service readers through the collection.
    EXPECT_TRUE(this->rig_.ch->IsParent(parent));
    // A link that has ended (a handshake this node discarded, a refusal) is
    // no parent while it waits to be collected: its peer may be served.
    for (const auto& l : p.GetLinks())
        if (l->GetState() == parentlink::kStateServing && l->IsEqualIP(A.ipv4.c_str()))
            l->SetState(parentlink::kStateFinished);
    EXPECT_FALSE(p.IsPeer(parent));
    EXPECT_FALSE(this->rig_.ch->IsParent(parent));
}

TYPED_TEST(ParentsTest, WishChangesAreResentOnlyByQrx)
{
    NEED_PEER(this->a_, 2);
    this->rig_.Build(this->server_, false);
    auto& p = *this->rig_.parents;
    ASSERT_EQ(0u, p.OpenAllStreams(this->rig_.AllStreams(), {this->server_.rec, this->server_.rec, this->a_.rec,
                                                            this->a_.rec}, 1));
    p.UpdateAllParents();
    const size_t expected = std::is_same_v<TypeParam, CQRXChannel> ? 2 : 0;
    // A marker after it: the server's link carries one more sub-stream.
    ASSERT_EQ(0u, p.OpenStream(this->rig_.Streams({2}), {this->server_.rec}, 1));
    ASSERT_TRUE(CTestService::WaitUntil(
        [&] { return this->Count(this->server_, TestFixture::Ids::kAdd) == expected + 1; }, 3000));
    EXPECT_EQ(expected, this->Count(this->a_, TestFixture::Ids::kAdd));
}

// ---- restores ----

TYPED_TEST(ParentsTest, ServingCandidateTakesTheSubStreamWithoutAThread)
{
    NEED_PEER(this->a_, 2);
    this->rig_.Build(this->server_, false);
    auto& p = *this->rig_.parents;
    const auto S = this->server_.rec, A = this->a_.rec;
    ASSERT_EQ(0u, p.OpenAllStreams(this->rig_.AllStreams(), {A, A, S, S}, 1));
    ASSERT_TRUE(CTestService::WaitUntil([&] { return this->rig_.streams[0]->GetQueueLength() > 0; }, 5000));
    ASSERT_EQ(0u, p.RestoreParent(*this->rig_.streams[0], {S}));
    EXPECT_EQ(2u, p.GetLinks().size());  // no new link
    EXPECT_EQ(0b1101u, p.FindParent(S)->GetSubStreams());
    EXPECT_EQ(0b0010u, p.FindParent(A)->GetSubStreams());
    EXPECT_TRUE(CTestService::WaitUntil([&] { return this->Count(this->server_, TestFixture::Ids::kAdd) == 1; }, 3000));
    EXPECT_TRUE(CTestService::WaitUntil([&] { return this->Count(this->a_, TestFixture::Ids::kDel) == 1; }, 3000));
    EXPECT_EQ(S.ipv4, this->rig_.streams[0]->GetParent().ipv4);
    this->ExpectNoViolations(this->server_);
    this->ExpectNoViolations(this->a_);
}

TYPED_TEST(ParentsTest, FiveFreshCandidatesRaceOnThreeLinksAndOneWins)
{
    NEED_PEER(this->b_, 3);
    NEED_PEER(this->c_, 4);
    NEED_PEER(this->d_, 5);
    NEED_PEER(this->e_, 6);
    NEED_PEER(this->f_, 7);
    // B refuses; C and D both accept, D once C has won.
    this->b_.svc->Script(TestFixture::Ids::kReq, Refuse(0xE0000777));
    this->d_.svc->Script(TestFixture::Ids::kReq, Held(testsvc::Step{}));
    this->rig_.Build(this->server_, false);
    this->HoldVideo(6);  // D's link waits for its answer with the socket's whole time-out
    auto& p = *this->rig_.parents;
    const auto S = this->server_.rec;
    ASSERT_EQ(0u, p.OpenAllStreams(this->rig_.AllStreams(), {S, S, S, S}, 1));
    ASSERT_TRUE(CTestService::WaitUntil([&] { return this->rig_.streams[1]->GetQueueLength() > 0; }, 5000));

    const std::vector<MsgPeerRecord> cands = {this->b_.rec, this->c_.rec, this->d_.rec, this->e_.rec, this->f_.rec};
    EXPECT_EQ(0u, p.RestoreParent(*this->rig_.streams[1], cands));
    EXPECT_TRUE(CTestService::WaitUntil([&] { return this->Acks(this->c_).size() == 1; }, 3000));
    this->d_.svc->Release();
    // Exactly three links were tried: B, C and D.
    EXPECT_TRUE(CTestService::WaitUntil([&] { return this->Count(this->b_, TestFixture::Ids::kReq) == 1; }, 3000));
    EXPECT_EQ(1u, this->Count(this->c_, TestFixture::Ids::kReq));
    EXPECT_TRUE(CTestService::WaitUntil([&] { return this->Acks(this->d_).size() == 1; }, 3000));
    EXPECT_EQ(0u, this->Count(this->e_, TestFixture::Ids::kReq));
    EXPECT_EQ(0u, this->Count(this->f_, TestFixture::Ids::kReq));
    // One acknowledgement 0, one discard.
    EXPECT_EQ(std::vector<int64_t>{0}, this->Acks(this->c_));
    EXPECT_EQ(std::vector<int64_t>{0xFFFFFFFF}, this->Acks(this->d_));
    // The sub-stream moved: the old parent was told, the winner serves it.
    EXPECT_TRUE(CTestService::WaitUntil([&] { return this->Count(this->server_, TestFixture::Ids::kDel) == 1; }, 3000));
    EXPECT_EQ(0b1101u, p.FindParent(S)->GetSubStreams());
    EXPECT_EQ(0b0010u, p.FindParent(this->c_.rec)->GetSubStreams());
    // The refusing peer leaves the pool, the loser of the race stays.
    ASSERT_TRUE(CTestService::WaitUntil(
        [&] {
            p.gcParentList();
            return !p.FindParent(this->d_.rec) && !p.FindParent(this->b_.rec);
        },
        3000));
    // A collection by the monitor removes from the pool after the list.
    EXPECT_TRUE(CTestService::WaitUntil([&] { return this->rig_.pool->WasRemoved(this->b_.rec); }, 3000));
    EXPECT_FALSE(this->rig_.pool->WasRemoved(this->d_.rec));
    EXPECT_FALSE(this->rig_.pool->WasRemoved(this->c_.rec));
    for (Node* n : {&this->server_, &this->b_, &this->c_, &this->d_}) this->ExpectNoViolations(*n);
}

TYPED_TEST(ParentsTest, NoCandidateMeansNoUsableParentAndAnEmptyLastPeerList)
{
    NEED_PEER(this->a_, 2);
    this->rig_.Build(this->server_, false);
    auto& p = *this->rig_.parents;
    auto& s = *this->rig_.streams[2];
    s.SetLastPeerList({this->a_.rec});
    EXPECT_EQ(0xE0000701u, p.RestoreParent(s, {}));
    // The in-stream's forced repair no longer excludes A: its list was emptied.
    (void)s.RestoreStream(1, true);
    std::lock_guard<std::mutex> g(this->rig_.pool->mu);
    ASSERT_EQ(1, this->rig_.pool->asked);
    for (const auto& r : this->rig_.pool->lastExcluded) EXPECT_NE(this->a_.rec.ipv4, r.ipv4);
}

TYPED_TEST(ParentsTest, OnlyTheFirstAskerOfAnArmedIndexMayTakeIt)
{
    NEED_PEER(this->a_, 2);
    this->rig_.Build(this->server_, false);
    auto& p = *this->rig_.parents;
    for (int idx : {32, -1, 1000, 0, 3}) EXPECT_TRUE(p.IsAlreadyEstablished(idx)) << idx;  // never armed
    // An index armed by a restore whose candidate holds back: the channel's
    // question (the link's handshake asks it) gets false once, then true.
    this->a_.svc->Script(TestFixture::Ids::kReq, Act(testsvc::Action::Ignore));
    {
        ScopedEngineClock clock;
        EXPECT_NE(0u, p.RestoreParent(*this->rig_.streams[3], {this->a_.rec}));
    }
    EXPECT_TRUE(this->rig_.ch->MayTakeRestored(3));  // first asker
    EXPECT_FALSE(this->rig_.ch->MayTakeRestored(3));
    EXPECT_TRUE(p.IsAlreadyEstablished(3));
    EXPECT_TRUE(p.IsAlreadyEstablished(2));
}

TYPED_TEST(ParentsTest, RestoreLimitEndsPendingAndALateWinnerStillAttaches)
{
    NEED_PEER(this->a_, 2);
    this->rig_.Build(this->server_, false);
    auto& p = *this->rig_.parents;
    const auto S = this->server_.rec, A = this->a_.rec;
    ASSERT_EQ(0u, p.OpenAllStreams(this->rig_.AllStreams(), {S, S, S, S}, 1));
    // A holds its answer until the restore has ended. The node holds 6 s of
    // video, so the restore link waits for the answer with the socket's whole
    // receive time-out (with less it gets a quarter second).
    this->HoldVideo(6);
    this->a_.svc->Script(TestFixture::Ids::kReq, Held(testsvc::Step{}));
    {
        // The 9000 ms limit passes on the engine clock while A holds back.
        ScopedEngineClock clock(ScopedEngineClock::kStart, false);
        this->RestoreOnLimit(clock, *this->rig_.streams[2], {A}, this->a_, 0xFFFFFFFFu);
    }
    EXPECT_EQ(0u, this->Count(this->a_, TestFixture::Ids::kAck));
    this->a_.svc->Release();
    ASSERT_TRUE(CTestService::WaitUntil([&] { return this->Acks(this->a_) == std::vector<int64_t>{0}; }, 3000));
    EXPECT_TRUE(CTestService::WaitUntil([&] { return this->Count(this->server_, TestFixture::Ids::kDel) == 1; }, 3000));
    EXPECT_TRUE(CTestService::WaitUntil([&] { return this->rig_.streams[2]->GetParent().ipv4 == A.ipv4; }, 3000));
    EXPECT_EQ(0b1011u, p.FindParent(S)->GetSubStreams());
}

TYPED_TEST(ParentsTest, ASecondRestoreOfTheIndexLeavesTheFirstsLateThreadWithoutEntry)
{
    NEED_PEER(this->a_, 2);
    NEED_PEER(this->b_, 3);
    this->rig_.Build(this->server_, false);
    // A refuses once both restores have ended on the limit, B never answers.
    // (With the video held, the links wait with the socket's whole time-out.)
    this->HoldVideo(6);
    this->a_.svc->Script(TestFixture::Ids::kReq, Held(Refuse(0xE0000777)));
    this->b_.svc->Script(TestFixture::Ids::kReq, Act(testsvc::Action::Ignore));
    LogCapture log;
    {
        ScopedEngineClock clock(ScopedEngineClock::kStart, false);
        this->RestoreOnLimit(clock, *this->rig_.streams[1], {this->a_.rec}, this->a_, 0xFFFFFFFFu);
        this->RestoreOnLimit(clock, *this->rig_.streams[1], {this->b_.rec}, this->b_, 0xFFFFFFFFu);
    }
    this->a_.svc->Release();
    ASSERT_TRUE(CTestService::WaitUntil([&] { return log.Added().find("error:not found(1,") != std::string::npos; },
                                        3000));
}

TYPED_TEST(ParentsTest, NodeKilledMidStreamIsReplacedWithoutDuplicatesOrLoss)
{
    constexpr uint32_t kUnits = 400;
    NEED_PEER(this->a_, 2);
    NEED_PEER(this->b_, 3);
    this->a_.svc->Script(TestFixture::Ids::kReq, Act(testsvc::Action::Close, 20));
    this->rig_.Build(this->server_);
    this->rig_.pool->restore = {this->b_.rec};
    auto& p = *this->rig_.parents;
    const auto S = this->server_.rec, A = this->a_.rec;
    p.Start();
    ASSERT_EQ(0u, p.OpenAllStreams(this->rig_.AllStreams(), {S, A, A, S}, 1));

    std::map<int, std::vector<int64_t>> seen;
    auto done = [&] {
        for (int i = 0; i < kSubStreams; ++i)
            while (auto u = this->rig_.streams[static_cast<size_t>(i)]->PopHead())
                seen[i].push_back(static_cast<int64_t>(u->GetSeqNum()));
        for (int i = 0; i < kSubStreams; ++i) {
            const int64_t newest = kUnits - (kUnits - i) % kSubStreams;
            if (seen[i].empty() || seen[i].back() != newest) return false;
        }
        return true;
    };
    ASSERT_TRUE(CTestService::WaitUntil(done, 15000));
    for (int i = 0; i < kSubStreams; ++i) {
        SCOPED_TRACE(i);
        const auto& v = seen[i];
        // No unit twice, in order, and nothing lost after the first one.
        for (size_t k = 1; k < v.size(); ++k) ASSERT_EQ(v[k - 1] + kSubStreams, v[k]);
    }
    EXPECT_TRUE(p.FindParent(this->b_.rec));
    EXPECT_EQ(0b0110u, p.FindParent(this->b_.rec)->GetSubStreams());
}

TYPED_TEST(ParentsTest, StopEndsEverythingAndLaterCallsAnswerStopped)
{
    NEED_PEER(this->a_, 2);
    this->rig_.Build(this->server_);
    auto& p = *this->rig_.parents;
    p.Start();
    ASSERT_EQ(0u, p.OpenAllStreams(this->rig_.AllStreams(), {this->server_.rec, this->a_.rec, this->a_.rec,
                                                            this->server_.rec}, 1));
    auto links = p.GetLinks();
    const auto t0 = std::chrono::steady_clock::now();
    this->rig_.ch->Close();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    for (auto& l : links) EXPECT_TRUE(CTestService::WaitUntil([&] { return l->IsClear(); }, 1000));
    EXPECT_EQ(0xE0000101u, p.OpenStream(this->rig_.Streams({0}), {this->a_.rec}, 1));
    EXPECT_EQ(0xE0000101u, p.RestoreParent(*this->rig_.streams[0], {this->a_.rec}));
    EXPECT_EQ(0xE0000101u, this->rig_.ch->RestoreChannel(*this->rig_.streams[0], 0, {}));
}

// Unlike Stop, dropping every link leaves the collection open: when it
// returns the links are stopped, finished and without threads (nothing
// pushes into the in-streams any more), the list is empty, and the next
// open connects on the same collection.
TYPED_TEST(ParentsTest, DropAllParentsEndsEveryLinkButKeepsTheCollectionOpen)
{
    NEED_PEER(this->a_, 2);
    this->rig_.Build(this->server_);
    auto& p = *this->rig_.parents;
    p.Start();
    const auto S = this->server_.rec, A = this->a_.rec;
    ASSERT_EQ(0u, p.OpenAllStreams(this->rig_.AllStreams(), {S, A, A, S}, 1));
    ASSERT_TRUE(CTestService::WaitUntil([&] { return this->AllFlowing(); }, 5000));
    auto links = p.GetLinks();
    ASSERT_EQ(2u, links.size());

    const auto t0 = std::chrono::steady_clock::now();
    p.DropAllParents(0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    for (auto& l : links) {
        EXPECT_TRUE(l->IsClear());
        EXPECT_TRUE(l->IsAlreadyStopped());
        EXPECT_EQ(parentlink::kStateFinished, l->GetState());
    }
    EXPECT_EQ(0, p.GetCount());
    EXPECT_FALSE(p.IsAlreadyStopped());
    p.DropAllParents(0);  // an empty list: nothing to do

    // The next attempt, with the candidates swapped: new links, new handshakes.
    ASSERT_EQ(0u, p.OpenAllStreams(this->rig_.AllStreams(), {A, S, S, A}, 1));
    ASSERT_EQ(2u, p.GetLinks().size());
    EXPECT_EQ(0b0110u, p.FindParent(S)->GetSubStreams());
    EXPECT_EQ(0b1001u, p.FindParent(A)->GetSubStreams());
    EXPECT_EQ(2u, this->Count(this->server_, TestFixture::Ids::kReq));
    EXPECT_EQ(2u, this->Count(this->a_, TestFixture::Ids::kReq));
    EXPECT_EQ(this->a_.rec.ipv4, this->rig_.streams[0]->GetParent().ipv4);
    EXPECT_EQ(this->server_.rec.ipv4, this->rig_.streams[1]->GetParent().ipv4);
    this->ExpectNoViolations(this->server_);
    this->ExpectNoViolations(this->a_);
}

// Restores racing opens, garbage collection, self-checks, cut-downs and the
// stop: nothing hangs, nothing is touched after it is freed.
TYPED_TEST(ParentsTest, RestoresRaceOpensCollectionSelfChecksAndStop)
{
    NEED_PEER(this->a_, 2);
    NEED_PEER(this->b_, 3);
    NEED_PEER(this->c_, 4);
    this->rig_.Build(this->server_);
    auto& p = *this->rig_.parents;
    const auto S = this->server_.rec, A = this->a_.rec, B = this->b_.rec, C = this->c_.rec;
    p.Start();
    ASSERT_EQ(0u, p.OpenAllStreams(this->rig_.Streams({0, 1}), {S, A}, 1));
    std::atomic<bool> go{true};
    std::vector<std::thread> ts;
    ts.emplace_back([&] {
        for (int k = 0; go.load() && k < 6; ++k) (void)p.RestoreParent(*this->rig_.streams[1], {k % 2 ? B : C, A});
    });
    ts.emplace_back([&] {
        for (int k = 0; go.load() && k < 6; ++k) (void)p.RestoreParent(*this->rig_.streams[0], {k % 2 ? C : B});
    });
    ts.emplace_back([&] { (void)p.OpenStream(this->rig_.Streams({2, 3}), {B, C}, 1); });
    ts.emplace_back([&] {
        while (go.load()) {
            p.gcParentList();
            p.DoSelfCheck();
            (void)p.GetServerStreamCount();
            (void)p.IsAllServerConnected();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    this->rig_.ch->Close();
    go.store(false);
    for (auto& t : ts) t.join();
    this->rig_.ch.reset();
}

}  // namespace
