// Candidates of both generations probing a real child link (the serving side
// of the overlay) on loopback, with both drivers: the blocking probe thread
// and the investigator. The link answers from a fake channel around a real
// media queue; the candidate stores what it answered.
#include <gtest/gtest.h>

#include <cstdint>

#include "CTestService.h"
#include "ChildLinkServer.h"
#include "FakeChildLinkParts.h"
#include "core/overlay/TCandidateInvestigator.h"
#include "core/overlay/TPeerChild.h"
#include "engine/QueueTestUnits.h"
#include "engine/core/overlay/CandidateRig.h"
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


// Filler comes at most once per window, so between measurements the node's
// answers carry only its serving count. The sub-streams it took on since it
// was measured are booked against that measurement, as its other children
// now draw on the uplink the measurement saw free; serving fewer never books
// more than was measured.
TYPED_TEST(CandidateRealChildTest, SubStreamsServedSinceTheMeasurementAreBookedAgainstIt)
{
    using C = typename TestFixture::C;
    this->config_.SetParam(ESysParam::QRX_INFO_DEF_PAYLOAD_CHECK_GAP, 100);  // only the first probe asks
    this->host_.minBW = 100.0f;
    ScopedEngineClock clock;
    FakeCandidateSet<C> set(this->host_);
    TCandidateInvestigator<TypeParam> inv(set);
    auto c = set.Add(this->Peer());
    auto probe = [&](uint32_t n) {
        for (int i = 0; i < 200 && c->GetUpdateCount() < n; ++i) inv.RunCycle();
        ASSERT_EQ(n, c->GetUpdateCount());
        clock.Advance(6000);  // past the probe period: the next cycle probes
    };
    probe(1);  // with filler, serving 2
    const uint32_t measured = c->GetMeasuredBW();
    ASSERT_GT(measured, 1000u);  // loopback: far above what is booked below
    ASSERT_EQ(measured, c->GetCurBW());
    struct Step {
        int serving;
        uint32_t cur;
    } steps[] = {
        {6, measured - 400},  // 4 more sub-streams
        {6, measured - 400},  // no change: nothing more booked
        {3, measured - 100},  // some children left
        {0, measured},        // fewer than when measured: the measurement holds
        {2, measured},
        {1000000, 0},         // never below 0
    };
    uint32_t n = 1;
    for (const Step& st : steps) {
        this->child_.ch.childStreams = st.serving;
        probe(++n);
        ASSERT_EQ(1u, c->GetSampleCount()) << "a probe without filler";
        EXPECT_EQ(st.serving, c->GetServing());
        EXPECT_EQ(st.cur, c->GetCurBW()) << "serving " << st.serving;
        EXPECT_EQ(measured, c->GetFilteredBW());
    }
}

}  // namespace
