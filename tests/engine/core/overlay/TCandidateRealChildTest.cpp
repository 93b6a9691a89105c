// Candidates of both generations probing a real child link (the serving side
// of the overlay) on loopback, with both drivers: the blocking probe thread
// and the investigator. The link answers from a fake channel around a real
// media queue; the candidate stores what it answered. Then the real pool
// around such candidates: a peer dropped and listed again while the link
// holds back its filler keeps the bandwidth measured before.
#include <gtest/gtest.h>

#include <cstdint>

#include "CTestService.h"
#include "ChildLinkServer.h"
#include "FakeChildLinkParts.h"
#include "core/overlay/CProbeFillerGate.h"
#include "core/overlay/TCandidateInvestigator.h"
#include "core/overlay/TPeerChild.h"
#include "engine/QueueTestUnits.h"
#include "engine/core/overlay/CandidateRig.h"
#include "engine/core/overlay/FakePoolHost.h"
#include "engine/core/overlay/PoolGenOf.h"
#include "engine/core/services/EngineTestClock.h"

namespace {

using childtest::FakeChildChannel;

template <class G>
struct CandOf;
template <>
struct CandOf<QRXGeneration> {
    using Type = CQRXPeerCandidate;
};
template <>
struct CandOf<ZVPGeneration> {
    using Type = CZVPPeerCandidate;
};

// The channel the child links serve from: 40 units of a real media queue.
template <class G>
void FillChildChannel(FakeChildChannel<G>& ch)
{
    ch.minDepth = 3;
    ch.childStreams = 2;
    ch.attribute = 0x1234;
    using Unit = TOverlayUnit<G>;
    for (int64_t s = 100; s < 140; ++s) {
        Unit* u = qtest::Make<Unit>(qtest::V, uint64_t(s), uint64_t(s), s % 8 == 0 ? qtest::kKey : 0,
                                    s * qtest::kSec / 30, 16);
        if (ch.queue.AddData(u) != 0) delete u;
    }
}

template <class G>
class CandidateRealChildTest : public ::testing::Test {
protected:
    using C = typename CandOf<G>::Type;
    void SetUp() override { host_.channel.chid = child_.ch.chid; }
    MsgPeerRecord Peer() { return LoopbackPeer(child_.Port(), child_.ch.chid, 900); }

    void ExpectAnswer(TPeerCandidate<G>& c)
    {
        EXPECT_EQ(100, static_cast<int64_t>(c.GetFirstSeq()));
        EXPECT_EQ(139, static_cast<int64_t>(c.GetLastSeq()));
        EXPECT_EQ(3, c.GetDepth());
        EXPECT_EQ(2, c.GetServing());
        EXPECT_EQ(0x1234u, c.GetAttr());
        EXPECT_EQ(1u, c.GetSampleCount());  // the first probe measures
        EXPECT_GT(c.GetMeasuredBW(), 0u);
        EXPECT_LE(c.GetMeasuredBW(), 102400u);
        EXPECT_EQ(c.GetMeasuredBW(), c.GetCurBW());
    }

    ScopedConfig<G> config_;
    childtest::ChildLinkServer<G> child_{&FillChildChannel<G>};
    FakeCandidateHost<G> host_;
};

using Gens = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(CandidateRealChildTest, Gens);

TYPED_TEST(CandidateRealChildTest, BlockingProbeStoresTheLinksAnswer)
{
    typename TestFixture::C c(this->Peer(), this->host_);
    ASSERT_EQ(0u, c.Start());
    ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return c.GetUpdateCount() >= 1; }, 5000));
    this->ExpectAnswer(c);
    c.Stop();
    EXPECT_TRUE(testsvc::CTestService::WaitUntil([&] { return c.IsClear(); }, 1000));
}

TYPED_TEST(CandidateRealChildTest, InvestigatorStoresTheLinksAnswer)
{
    using C = typename TestFixture::C;
    FakeCandidateSet<C> set(this->host_);
    TCandidateInvestigator<TypeParam> inv(set);
    auto c = set.Add(this->Peer());
    for (int i = 0; i < 100 && c->GetUpdateCount() == 0; ++i) inv.RunCycle();
    ASSERT_EQ(1u, c->GetUpdateCount());
    this->ExpectAnswer(*c);
    EXPECT_EQ(peercand::kIdle, set.Locked([&] { return c->GetProbeState(); }));
}

// Two probers behind one address (a shared NAT address, or one host
// reconnecting) probe the same link, every probe asking for filler: within
// one filler window only one of them has it. The other's answer carries the
// figures alone, and that prober keeps the bandwidth values it had: no
// sample of 0 kbit/s out of a probe that measured nothing.
TYPED_TEST(CandidateRealChildTest, ProbeAnsweredWithoutFillerKeepsTheLastBandwidth)
{
    using C = typename TestFixture::C;
    this->config_.SetParam(ESysParam::QRX_INFO_DEF_PAYLOAD_CHECK_GAP, 1);  // every probe asks; window 5 s
    this->child_.owner.fillerGate.SetLoopbackCounted(true);  // the probers stand for one remote address
    ScopedEngineClock clock;
    FakeCandidateSet<C> set(this->host_);
    TCandidateInvestigator<TypeParam> inv(set);
    auto first = set.Add(this->Peer());
    for (int i = 0; i < 100 && first->GetUpdateCount() == 0; ++i) inv.RunCycle();
    ASSERT_EQ(1u, first->GetUpdateCount());
    ASSERT_EQ(1u, first->GetSampleCount());
    const uint32_t measured = first->GetMeasuredBW();
    ASSERT_GT(measured, 0u);
    // Past the link's window and the first prober's period: both probe now.
    clock.Advance(6000);
    auto second = set.Add(this->Peer());
    for (int i = 0; i < 200 && (first->GetUpdateCount() < 2 || second->GetUpdateCount() < 1); ++i) inv.RunCycle();
    ASSERT_EQ(2u, first->GetUpdateCount());
    ASSERT_EQ(1u, second->GetUpdateCount());
    // One filler among the two probes of this window.
    EXPECT_EQ(2u, first->GetSampleCount() + second->GetSampleCount());
    if (first->GetSampleCount() == 1) {
        EXPECT_EQ(measured, first->GetMeasuredBW());
        EXPECT_EQ(measured, first->GetCurBW());
        EXPECT_GT(second->GetMeasuredBW(), 0u);
    } else {
        EXPECT_EQ(0u, second->GetSampleCount());
        EXPECT_EQ(0u, second->GetMeasuredBW());
        EXPECT_EQ(0u, second->GetCurBW());
        EXPECT_GT(first->GetMeasuredBW(), 0u);
    }
}

// The real pool (probing by the investigator, which the test drives) around
// candidates of the real child link; the link's filler gate counts the
// loopback prober as one remote address.
template <class Pool>
class CandidatePoolRealChildTest : public ::testing::Test {
protected:
    using G = typename GenOf<Pool>::G;
    using CandidatePtr = std::shared_ptr<TPeerCandidate<G>>;

    void SetUp() override
    {
        host_.probeChannel.chid = child_.ch.chid;
        child_.owner.fillerGate.SetLoopbackCounted(true);
    }
    MsgPeerRecord Peer(int64_t id = 900) { return LoopbackPeer(child_.Port(), child_.ch.chid, id); }
    // The pool's candidate of p once it has answered `updates` probes.
    CandidatePtr Probed(const MsgPeerRecord& p, uint32_t updates)
    {
        CandidatePtr c = pool_.FindCandidate(p);
        if (!c) return c;
        for (int i = 0; i < 400 && c->GetUpdateCount() < updates; ++i) inv_.RunCycle();
        EXPECT_EQ(updates, c->GetUpdateCount());
        return c;
    }
    static uint64_t WindowMs() { return CProbeFillerGate::WindowMs<TEngineConfig<G>>(); }

    ScopedConfig<G> config_;
    ScopedEngineClock clock_;
    NoProbing<G> nio_{config_};
    childtest::ChildLinkServer<G> child_{&FillChildChannel<G>};
    FakePoolHost<G> host_;
    Pool pool_{host_};
    TCandidateInvestigator<G> inv_{pool_};
};

using Pools = ::testing::Types<CQRXPeerCandidates, CZVPPeerCandidates>;
TYPED_TEST_SUITE(CandidatePoolRealChildTest, Pools);

// A parent link that fails takes its candidate out of the pool; the next
// peer list brings the peer back as a new candidate. Its first probe asks
// for filler, which the link holds back (it gave this prober filler a moment
// ago): the new candidate starts from the figures measured before, not 0.
TYPED_TEST(CandidatePoolRealChildTest, ListedAgainWithinTheFillerWindowKeepsTheMeasuredBandwidth)
{
    const MsgPeerRecord peer = this->Peer();
    ASSERT_EQ(mox::kOk, this->pool_.AddCandidate(peer));
    auto first = this->Probed(peer, 1);
    ASSERT_TRUE(first);
    ASSERT_EQ(1u, first->GetSampleCount());
    const uint32_t measured = first->GetFilteredBW();
    ASSERT_GT(measured, 0u);

    ASSERT_EQ(mox::kOk, this->pool_.RemoveCandidate(peer));
    this->clock_.Advance(2000);
    ASSERT_EQ(mox::kOk, this->pool_.AddCandidate(peer));
    auto again = this->Probed(peer, 1);
    ASSERT_TRUE(again);
    ASSERT_NE(first, again);
    // No filler in this answer (else a second sample): the figures are the earlier ones.
    EXPECT_EQ(1u, again->GetSampleCount());
    EXPECT_EQ(measured, again->GetMeasuredBW());
    EXPECT_EQ(measured, again->GetFilteredBW());
    EXPECT_EQ(measured, again->GetCurBW());
    EXPECT_EQ(measured, this->pool_.GetCurAveBW(peer));
}

// A figure as old as the prober's filler window is one a live candidate
// would have measured again by now: a peer listed again that late starts
// from nothing, as a peer seen for the first time does, and its first probe
// (the link's window has passed too) measures afresh.
TYPED_TEST(CandidatePoolRealChildTest, AFigureAsOldAsTheWindowIsMeasuredAfresh)
{
    const MsgPeerRecord peer = this->Peer();
    ASSERT_EQ(mox::kOk, this->pool_.AddCandidate(peer));
    auto first = this->Probed(peer, 1);
    ASSERT_TRUE(first);
    ASSERT_GT(first->GetFilteredBW(), 0u);

    ASSERT_EQ(mox::kOk, this->pool_.RemoveCandidate(peer));
    this->clock_.Advance(this->WindowMs());
    ASSERT_EQ(mox::kOk, this->pool_.AddCandidate(peer));
    auto late = this->pool_.FindCandidate(peer);
    ASSERT_TRUE(late);
    EXPECT_EQ(0u, late->GetSampleCount());
    EXPECT_EQ(0u, late->GetCurBW());
    auto again = this->Probed(peer, 1);
    ASSERT_EQ(late, again);
    EXPECT_EQ(1u, again->GetSampleCount());
    EXPECT_GT(again->GetFilteredBW(), 0u);

    // Another peer, never measured, starts from nothing too (added after the
    // probe above, so that the link's one filler went to that probe).
    const MsgPeerRecord other = this->Peer(901);
    ASSERT_EQ(mox::kOk, this->pool_.AddCandidate(other));
    auto fresh = this->pool_.FindCandidate(other);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(0u, fresh->GetSampleCount());
    EXPECT_EQ(0u, fresh->GetFilteredBW());
    EXPECT_EQ(0u, fresh->GetCurBW());
}

}  // namespace
