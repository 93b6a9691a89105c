// A candidate record of both generations: the measurement, the filler
// schedule, the answer's fields, the reply handling's refusals, and the
// blocking probe thread over real sockets against the loopback test service
// (and through a SOCKS5 proxy), driven on the engine's manual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "CTestService.h"
#include "QRXCommon/SockTestUtil.h"
#include "engine/Socks5TestProxy.h"
#include "engine/core/overlay/CandidateServiceRig.h"

namespace {

using namespace testsvc;
// The one channel id behind the peer records, the fake host, the hand-built reply headers and the
// test service; a reply that differs from it by one must be refused.
constexpr int64_t kChannel = 4343;

// ---- the measurement as a pure function ----

TEST(CandidateMeasure, KbpsOfBytesAndElapsedTime)
{
    using C = CQRXPeerCandidate;
    // The expected rates are bits per second over 1024, rounded down, with a floor on the time and
    // a cap on the result. 65536 bytes in 0.5 s are 1048576 bits per second, so 1024. One byte
    // timed at 0 counts as 8 bits in 1 ms, 8000 per second, so 7. The row with the largest byte
    // count fails if the product wraps instead of reaching the cap.
    struct Case {
        uint64_t bytes, us;
        uint32_t kbps;
    } cases[] = {
        {65536, 500000, 1024},       // 1 Mibit in 0.5 s
        {131072, 1000000, 1024},
        {8192, 1000000, 64},
        {0, 500000, 0},
        {65536, 0, 102400},          // timed at 0: the floor, then the cap
        {1, 0, 7},                   // the floor alone: 8 bits in 1 ms
        {65536, 3, 102400},          // a few microseconds on loopback
        {std::numeric_limits<uint64_t>::max(), 1, 102400},
        {100, std::numeric_limits<uint64_t>::max(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.kbps, C::MeasureKbps(c.bytes, c.us)) << c.bytes << " in " << c.us;
}

// The result feeds an unsigned integer, and in C++ converting a NaN, a negative or a too large
// double to one is undefined. So the value has to be clamped before the cast: nothing below 0, NaN
// as 0, and 1e15 microseconds as the ceiling for infinity and 1e300 alike.
TEST(CandidateMeasure, SecondsToMicrosecondsStaysInRange)
{
    using C = CZVPPeerCandidate;
    EXPECT_EQ(500000u, C::SecondsToUs(0.5));
    EXPECT_EQ(0u, C::SecondsToUs(0.0));
    EXPECT_EQ(0u, C::SecondsToUs(-2.0));
    EXPECT_EQ(0u, C::SecondsToUs(std::nan("")));
    EXPECT_EQ(1'000'000'000'000'000ULL, C::SecondsToUs(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(1'000'000'000'000'000ULL, C::SecondsToUs(1e300));
}

// Probe numbers count from 0 and a multiple of the gap carries filler, so number 0 measures
// whatever the gap is. The gap is read from the configuration, which is why the loop sets the
// parameter before it asks.
TEST(CandidateSchedule, FillerProbesByGap)
{
    ScopedConfig<QRXGeneration> cfg;
    struct Case {
        int32_t gap;
        std::vector<uint32_t> yes, no;
    } cases[] = {
        {6, {0, 6, 12, 18}, {1, 5, 7, 11, 13}},
        {1, {0, 1, 2, 7}, {}},
        {3, {0, 3, 6}, {1, 2, 4}},
        // Below 1 the gap cannot divide: every probe measures.
        {0, {0, 1, 5, 6}, {}},
        {-4, {0, 1, 2}, {}},
    };
    for (const Case& c : cases) {
        cfg.SetParam(ESysParam::QRX_INFO_DEF_PAYLOAD_CHECK_GAP, c.gap);
        for (uint32_t n : c.yes) EXPECT_TRUE(CQRXPeerCandidate::IsPayloadProbe(n)) << "gap " << c.gap << " #" << n;
        for (uint32_t n : c.no) EXPECT_FALSE(CQRXPeerCandidate::IsPayloadProbe(n)) << "gap " << c.gap << " #" << n;
    }
}

// ---- the record and its reply handling, without sockets ----

template <class C>
class CandidateRecordTest : public ::testing::Test {
protected:
    using G = typename CandGen<C>::G;
    void SetUp() override { host_.channel.chid = kChannel; }
    // Port 1 is a placeholder: these tests feed replies in by hand, and the one call to Start
    // comes after Stop and is refused, so no connection is tried.
    std::unique_ptr<C> Make() { return std::make_unique<C>(LoopbackPeer(1, kChannel), host_); }
    // Hands a built header and body straight to HandleReply, as if a socket had delivered them.
    // The header's size is taken from the real body, so a bad length in a test lies inside the
    // body, never between header and body.
    MoxResult Reply(C& c, uint16_t type, const std::vector<uint8_t>& body, int64_t chid = kChannel,
                    uint8_t version = G::kVersion)
    {
        const auto h = WireHeader<G>(type, chid, static_cast<uint32_t>(body.size()), version);
        return c.HandleReply(h.data(), body.data(), static_cast<uint32_t>(body.size()));
    }

    ScopedConfig<G> config_;
    // Engine time stands still until a test advances it, so stamps can be compared with Now() for
    // exact equality.
    ScopedEngineClock clock_;
    FakeCandidateHost<G> host_;
};

using Candidates = ::testing::Types<CQRXPeerCandidate, CZVPPeerCandidate>;
TYPED_TEST_SUITE(CandidateRecordTest, Candidates);

TYPED_TEST(CandidateRecordTest, ConstructionSetsTimeoutsAndStamps)
{
    auto c = this->Make();
    CMoxSocket& s = c->GetSocket();
    EXPECT_EQ(3000u, s.m_nSendTimeout);
    EXPECT_EQ(3000u, s.m_nRecvTimeout);
    EXPECT_EQ(3000u, s.m_nConnTimeout);
    EXPECT_EQ(500u, s.m_nWaitTimeout);
    EXPECT_EQ(5, c->GetProbePeriod());
    EXPECT_EQ(this->clock_.Now(), c->GetLastUpdateTick());
    EXPECT_EQ(this->clock_.Now(), c->GetLastProbeEnd());
    // Both stamps equal the present, yet a probe is due: a fresh candidate does not sit out a
    // probe period first.
    EXPECT_TRUE(c->IsProbeNow());
    EXPECT_EQ(peercand::kIdle, c->GetProbeState());
    EXPECT_EQ(0u, c->GetUpdateCount());
    EXPECT_TRUE(c->IsClear());
}

TYPED_TEST(CandidateRecordTest, AnswerFieldsAreStored)
{
    using G = typename TestFixture::G;
    auto c = this->Make();
    // The values sit where a wrong width or sign would show. One generation must keep a negative
    // number and 9000000000, which needs more than 32 bits; the other gets 4000000000, above the
    // signed 32-bit maximum of 2147483647 but within the unsigned one.
    const std::string text = G::kCheckSignedValues
                                 ? "FSEQ=-5;LSEQ=9000000000;DEPTH=3;NSERVING=7;UCPU=41;UMEM=62;ATTR=4660;ISPINDEX=12"
                                 : "FSEQ=5;LSEQ=4000000000;DEPTH=3;NSERVING=7;UCPU=41;UMEM=62;ATTR=4660;ISPINDEX=12";
    // Construction already stamped the update tick, so the clock moves first; otherwise the tick
    // check below would pass even if the reply stamped nothing.
    this->clock_.Advance(250);
    ASSERT_EQ(0u, this->Reply(*c, peercand::kInfoRes, InfoResBody(text, 0)));
    if constexpr (G::kCheckSignedValues) {
        EXPECT_EQ(-5, c->GetFirstSeq());
        EXPECT_EQ(9000000000LL, c->GetLastSeq());
    } else {
        EXPECT_EQ(5u, c->GetFirstSeq());
        EXPECT_EQ(4000000000u, c->GetLastSeq());
    }
    EXPECT_EQ(3, c->GetDepth());
    EXPECT_EQ(7, c->GetServing());
    EXPECT_EQ(41, c->GetCpuLoad());
    EXPECT_EQ(62, c->GetMemLoad());
    EXPECT_EQ(4660u, c->GetAttr());
    EXPECT_EQ(4660u, c->ToRecord().attr);
    EXPECT_EQ(12u, c->GetIsp());
    EXPECT_EQ(1u, c->GetUpdateCount());
    EXPECT_EQ(this->clock_.Now(), c->GetLastUpdateTick());
    // No filler was asked for: nothing measured.
    EXPECT_EQ(0u, c->GetSampleCount());
    EXPECT_EQ(0u, c->GetMeasuredBW());
}

TYPED_TEST(CandidateRecordTest, AttributeKeepsTheGenerationsWidth)
{
    using G = typename TestFixture::G;
    auto c = this->Make();
    // Where the attribute is 16 bits wide the upper part is dropped, not refused or clamped:
    // 0x12345 becomes 0x2345 and the reply still counts as good.
    ASSERT_EQ(0u, this->Reply(*c, peercand::kInfoRes, InfoResBody("ATTR=74565", 0)));  // 0x12345
    EXPECT_EQ(G::kCheckSignedValues ? 0x12345u : 0x2345u, c->GetAttr());
}

TYPED_TEST(CandidateRecordTest, RefusedRepliesLeaveTheRecord)
{
    using G = typename TestFixture::G;
    auto c = this->Make();
    // An accepted reply comes first, so the record holds an update count of 1 and a serving count
    // of 1 that a refused reply could spoil.
    ASSERT_EQ(0u, this->Reply(*c, peercand::kInfoRes, InfoResBody("DEPTH=2;NSERVING=1", 0)));
    // A body is a four-byte text length, the text, a filler length and the filler. "DEPTH=9" has 7
    // characters, so the body without filler is 4 + 7 + 4 = 15 bytes; claiming a text of 15 fits
    // the body's size but runs past its end once the prefix is skipped. 0x80000000 turns negative
    // when read as a signed 32-bit number.
    struct Case {
        const char* what;
        uint16_t type;
        std::vector<uint8_t> body;
        int64_t chid;
        uint8_t version;
        MoxResult rc;
    } cases[] = {
        {"text length = body length", peercand::kInfoRes, InfoResBody("DEPTH=9", 0, 15), kChannel, G::kVersion,
         mox::kErrBadLength},
        {"negative text length", peercand::kInfoRes, InfoResBody("DEPTH=9", 0, 0x80000000u), kChannel, G::kVersion,
         mox::kErrBadLength},
        {"filler length beyond the body", peercand::kInfoRes, InfoResBody("DEPTH=9", 0, -1, 4096), kChannel,
         G::kVersion, mox::kErrBadLength},
        {"body cut before the filler length", peercand::kInfoRes, {0, 0, 0, 1, 'x'}, kChannel, G::kVersion,
         mox::kErrBadLength},
        {"empty body", peercand::kInfoRes, {}, kChannel, G::kVersion, mox::kErrBadLength},
        {"other channel", peercand::kInfoRes, InfoResBody("DEPTH=9", 0), kChannel + 1, G::kVersion,
         mox::kErrHeaderRefused},
        {"other version", peercand::kInfoRes, InfoResBody("DEPTH=9", 0), kChannel, 0x41, mox::kErrUnsupportedVersion},
        {"another message", 0x5E, InfoResBody("DEPTH=9", 0), kChannel, G::kVersion, peercand::kErrUnexpected},
        {"an alert", 0x06, {0, 0, 0, 1}, kChannel, G::kVersion, peercand::kErrUnexpected},
    };
    // One candidate takes the whole table in turn, so a count or state changed by one refusal also
    // shows in the rows after it.
    for (Case& k : cases) {
        EXPECT_EQ(k.rc, this->Reply(*c, k.type, k.body, k.chid, k.version)) << k.what;
        EXPECT_EQ(1u, c->GetUpdateCount()) << k.what;
        EXPECT_EQ(peercand::kIdle, c->GetProbeState()) << k.what;
    }
    EXPECT_EQ(1u, c->GetUpdateCount());
    EXPECT_EQ(1, c->GetServing());
}

TYPED_TEST(CandidateRecordTest, StopIsIdempotentAndAbortsSocketWaits)
{
    auto c = this->Make();
    // The callback's result steers a socket wait: 0 lets it go on, -1 aborts it. A null context
    // has no candidate to ask and counts as not stopped.
    EXPECT_EQ(0, TypeParam::cb_moxsock(c.get()));
    EXPECT_EQ(0, TypeParam::cb_moxsock(nullptr));
    EXPECT_FALSE(c->IsAlreadyStopped());
    c->Stop();
    EXPECT_TRUE(c->IsAlreadyStopped());
    EXPECT_EQ(-1, TypeParam::cb_moxsock(c.get()));
    c->Stop();
    EXPECT_TRUE(c->IsStopped());
    // Stopping is final for a candidate: a later Start reports an error and launches no thread, so
    // the record still reads as clear.
    EXPECT_EQ(mox::kErrAlreadyStopped, c->Start());
    EXPECT_TRUE(c->IsClear());
}

// ---- the blocking probe thread against the test service ----

template <class C>
class BlockingProbeTest : public CandidateServiceTest<C> {
protected:
    void SetUp() override { this->StartService(kChannel); }
    void TearDown() override
    {
        // The candidate goes before the service, so that its probe thread does not outlive the
        // peer it talks to.
        cand_.reset();
        this->svc_->Stop();
    }

    // Port 0 stands for the service's own port. The reference is good until cand_ is reset or the
    // next Start replaces it.
    C& Start(uint16_t port = 0)
    {
        cand_ = std::make_unique<C>(LoopbackPeer(port ? port : this->svc_->Port(), kChannel), this->host_);
        EXPECT_EQ(0u, cand_->Start());
        return *cand_;
    }
    // Counts requests from every candidate since the service started, so tests with several
    // candidates compare against an earlier value.
    size_t Asked() { return this->svc_->Requests(msg::kInfoReq).size(); }
    // Moves the manual clock a period at a time until pred holds.
    bool NextProbe(const std::function<bool()>& pred)
    {
        // The first round waits 300 ms without touching the clock, for a probe that is already
        // due. After that each miss moves the clock by 5000, one probe period, and allows a second
        // of real time for the answer. The clock stays put once pred holds, so waiting for one
        // more update does not skip ahead over several probes.
        for (int i = 0; i < 20; ++i) {
            if (CTestService::WaitUntil(pred, i == 0 ? 300 : 1000)) return true;
            this->clock_.Advance(5000);
        }
        return pred();
    }

    std::unique_ptr<C> cand_;
};

TYPED_TEST_SUITE(BlockingProbeTest, Candidates);

TYPED_TEST(BlockingProbeTest, FillerOnEverySixthProbe)
{
    auto& c = this->Start();
    for (uint32_t n = 1; n <= 13; ++n)
        ASSERT_TRUE(this->NextProbe([&] { return c.GetUpdateCount() >= n; })) << "probe " << n;
    const auto notes = this->svc_->Requests(msg::kInfoReq);
    ASSERT_GE(notes.size(), 13u);
    // The test sets no gap, so the default of 6 is in force: among requests 0 to 12, numbers 0, 6
    // and 12 ask for filler (bit 1 of the flags), which gives the three samples expected below.
    // Bit 2 would mean a named length.
    for (size_t i = 0; i < 13; ++i) {
        const bool filler = i == 0 || i == 6 || i == 12;
        EXPECT_EQ(filler ? 1 : 0, notes[i].fields.at("flags") & 1) << "probe " << i;
        // The probe thread never names a length.
        EXPECT_EQ(0, notes[i].fields.at("flags") & 2) << "probe " << i;
    }
    EXPECT_EQ(3u, c.GetSampleCount());
    EXPECT_GT(c.GetMeasuredBW(), 0u);
    EXPECT_LE(c.GetMeasuredBW(), 102400u);
    EXPECT_TRUE(this->svc_->Violations().empty());
}

TYPED_TEST(BlockingProbeTest, ProbeWithoutFillerChangesOnlyTheUpdate)
{
    auto& c = this->Start();
    ASSERT_TRUE(this->NextProbe([&] { return c.GetUpdateCount() >= 1; }));
    const uint32_t measured = c.GetMeasuredBW(), filtered = c.GetFilteredBW(), cur = c.GetCurBW();
    const uint32_t samples = c.GetSampleCount();
    const uint64_t tick = c.GetLastUpdateTick();
    EXPECT_EQ(1u, samples);
    EXPECT_GT(measured, 0u);
    EXPECT_EQ(measured, filtered);  // one sample: the filter's mean
    EXPECT_EQ(filtered, cur);
    ASSERT_TRUE(this->NextProbe([&] { return c.GetUpdateCount() >= 2; }));
    EXPECT_EQ(measured, c.GetMeasuredBW());
    EXPECT_EQ(filtered, c.GetFilteredBW());
    EXPECT_EQ(cur, c.GetCurBW());
    EXPECT_EQ(samples, c.GetSampleCount());
    // The second probe came due only because NextProbe moved the clock, so its stamp must be
    // later.
    EXPECT_GT(c.GetLastUpdateTick(), tick);
}

TYPED_TEST(BlockingProbeTest, FieldsOfTheServicesAnswer)
{
    auto& c = this->Start();
    ASSERT_TRUE(this->NextProbe([&] { return c.GetUpdateCount() >= 1; }));
    const ChannelSnapshot snap = this->svc_->Channel(kChannel);
    EXPECT_EQ(snap.firstSeq, static_cast<int64_t>(c.GetFirstSeq()));
    EXPECT_EQ(snap.lastSeq, static_cast<int64_t>(c.GetLastSeq()));
    EXPECT_EQ(16u, c.GetAttr());  // the service's ATTR=16
    EXPECT_EQ(0, c.GetDepth());
    EXPECT_EQ(kChannel, this->svc_->Requests(msg::kInfoReq).at(0).chid);
}

TYPED_TEST(BlockingProbeTest, FailedFirstProbeAsksForFillerAgain)
{
    // Scripted before Start because the first probe goes out at once.
    this->svc_->Script(msg::kInfoReq, StepOf(Action::Close));
    auto& c = this->Start();
    ASSERT_TRUE(this->NextProbe([&] { return this->Asked() >= 1; }));
    ASSERT_TRUE(this->NextProbe([&] { return c.GetUpdateCount() >= 1; }));
    ASSERT_TRUE(this->NextProbe([&] { return c.GetUpdateCount() >= 2; }));
    const auto notes = this->svc_->Requests(msg::kInfoReq);
    ASSERT_GE(notes.size(), 3u);
    // A failed probe does not use up its turn in the filler schedule: the filler bits run 1, 1, 0,
    // and the single sample comes from the second request.
    EXPECT_EQ(1, notes[0].fields.at("flags") & 1);  // failed
    EXPECT_EQ(1, notes[1].fields.at("flags") & 1);  // asked again
    EXPECT_EQ(0, notes[2].fields.at("flags") & 1);
    EXPECT_EQ(1u, c.GetSampleCount());
}

TYPED_TEST(BlockingProbeTest, ScriptedFaultsFailOneProbe)
{
    for (const ProbeFault& k : ProbeFaults()) {
        this->svc_->Script(msg::kInfoReq, k.step);
        const size_t before = this->Asked();
        auto& c = this->Start();
        // The faulty answer fails the first probe; the next one, a period
        // later, is answered and asks for the filler again.
        ASSERT_TRUE(this->NextProbe([&] { return c.GetUpdateCount() >= 1; })) << k.what;
        // Exactly two requests, the failed one and its successor: NextProbe returns at the first
        // update, before the clock can make a third one due.
        EXPECT_EQ(before + 2, this->Asked()) << k.what;
        EXPECT_EQ(1u, c.GetUpdateCount()) << k.what;
        EXPECT_EQ(1u, c.GetSampleCount()) << k.what;
        // Dropped before the next fault is scripted, or this candidate's thread could consume the
        // step meant for the next one.
        this->cand_.reset();
    }
}

TYPED_TEST(BlockingProbeTest, RefusedConnectIsRecorded)
{
    const uint16_t closed = socktest::FreePort();
    auto& c = this->Start(closed);
    // No clock movement is needed, since the first probe is due at once and the refusal comes back
    // without a timeout.
    EXPECT_TRUE(CTestService::WaitUntil([&] { return c.IsConnInTrouble(); }, 3000));
    EXPECT_EQ(ECONNREFUSED, c.GetLastConnectError());
    EXPECT_EQ(0u, c.GetUpdateCount());
}

TYPED_TEST(BlockingProbeTest, FirstProbeWaitsWhileTheChannelOpens)
{
    // Before the open each first probe is spread over 0..400 ms: on the
    // manual clock only those that drew 0 probe until the clock moves (all
    // eight drawing 0 has a chance of 1 in 390625), and none waits longer.
    this->host_.openCompleted = false;
    // Local to the test, so these candidates are gone before TearDown stops the service.
    std::vector<std::unique_ptr<TypeParam>> cands;
    for (int i = 0; i < 8; ++i) {
        cands.push_back(std::make_unique<TypeParam>(LoopbackPeer(this->svc_->Port(), kChannel, 100 + i), this->host_));
        ASSERT_EQ(0u, cands.back()->Start());
    }
    auto probed = [&] {
        size_t n = 0;
        for (auto& c : cands) n += c->GetUpdateCount() >= 1 ? 1 : 0;
        return n;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(probed(), cands.size());
    bool all = false;
    // The chance of 1 in 390625 is 5 to the power of 8, five possible delays for eight candidates.
    // One step of 400 covers the longest delay; further steps help a thread that began its wait
    // late. Six steps make 2400, short of the 5000 period, so no second probe can come due and the
    // count of 1 below holds.
    for (int i = 0; i < 6 && !all; ++i) {
        this->clock_.Advance(400);
        // Real time for the probes' round trips, generous for a loaded machine.
        all = CTestService::WaitUntil([&] { return probed() == cands.size(); }, 3000);
    }
    EXPECT_TRUE(all);
    // The next probe waits a whole period.
    for (auto& c : cands) EXPECT_EQ(1u, c->GetUpdateCount());
}

TYPED_TEST(BlockingProbeTest, StopEndsABlockedProbe)
{
    // The service accepts and never answers: the probe blocks in its
    // receive until the abort callback sees the stop.
    this->svc_->Script(msg::kInfoReq, StepOf(Action::Ignore));
    auto& c = this->Start();
    // Stopping only after the request has arrived makes sure that the probe is past connecting and
    // sending.
    ASSERT_TRUE(CTestService::WaitUntil([&] { return this->Asked() >= 1; }, 3000));
    c.Stop();
    // The limit of 1000 is below the socket's receive timeout of 3000, so the thread must have
    // ended through the abort and not by timing out.
    EXPECT_TRUE(CTestService::WaitUntil([&] { return c.IsClear(); }, 1000));
    EXPECT_EQ(0u, c.GetUpdateCount());
}

TYPED_TEST(BlockingProbeTest, ProbesGoThroughTheSocks5Proxy)
{
    if (!Socks5TestProxy::Installed()) GTEST_SKIP() << "microsocks is not installed (Debian package microsocks)";
    // Through a running proxy the probes are answered; through a proxy
    // that is set but not running none connects, though the service runs.
    for (bool running : {true, false}) {
        // Set up before Start so that the candidate finds the proxy in place from its first
        // connect.
        Socks5TestProxy proxy(running);
        if (running) {
            ASSERT_TRUE(proxy.Ready());
        }
        const size_t before = this->Asked();
        auto& c = this->Start();
        if (running) {
            EXPECT_TRUE(this->NextProbe([&] { return c.GetUpdateCount() >= 2; })) << "running proxy";
        } else {
            // A failed connect is the evidence awaited here; an unchanged request count then shows
            // that the candidate did not fall back to a direct connection.
            EXPECT_TRUE(CTestService::WaitUntil([&] { return c.GetLastConnectError() != 0; }, 3000));
            EXPECT_EQ(0u, c.GetUpdateCount());
            EXPECT_EQ(before, this->Asked());
        }
        // Released while this round's proxy still exists, so the thread cannot probe directly, or
        // through the next round's proxy, and disturb the counts.
        this->cand_.reset();
    }
}

}  // namespace
