// The non-blocking investigator of both generations over real loopback
// sockets: the payload choice, the first-cycle probe, scripted faults of the
// test service and of a hand-driven listener, the strict time-outs on the
// manual engine clock, a refused connect, idle cycles, the thread's stop and
// descriptors above 1024.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "CTestService.h"
#include "QRXCommon/SockTestUtil.h"
#include "core/overlay/TCandidateInvestigator.h"
#include "engine/core/overlay/CandidateServiceRig.h"

namespace {

using namespace testsvc;
// Drives the investigator mostly by hand: a test adds a candidate to the set, runs cycles on its
// own thread until a condition holds, and moves the manual clock to make a probe due or a wait run
// out. Peers are the loopback test service or a listener whose bytes the test writes itself, so
// socket traffic is real while periods and time-outs follow the engine clock. Three tests start
// the investigator's own thread instead and wait in real time. The typed tests run once for each
// generation's candidate class.
constexpr int64_t kChannel = 4545;

// ---- the payload choice as a pure function ----

TEST(InvestigatorPayload, QrxChoiceByCounterWishAndNetwork)
{
    using I = TCandidateInvestigator<QRXGeneration>;
    ScopedConfig<QRXGeneration> cfg;
    // Bit 0x1 asks for filler and comes with counters 0, 6 and 12; 0x2 goes with a requested
    // length. A video channel on probe 0 gets 0x3 and 65536, and audio-only cuts the length to
    // 8192. Audio-only on network mode 1 with the economic rule on loses only 0x1, leaving 0x2.
    // With length requests off, 0x2 and the length both vanish.
    struct Case {
        const char* what;
        uint32_t counter;
        bool audioOnly;
        int netMode;
        int32_t lenReq, economic;
        uint32_t flags, len;
    } cases[] = {
        {"first probe", 0, false, 0, 1, 1, 0x3, 65536},
        {"seventh probe", 6, false, 2, 1, 1, 0x3, 65536},
        {"second probe", 1, false, 0, 1, 1, 0x0, 0},
        {"audio-only, wired", 0, true, 0, 1, 1, 0x3, 8192},
        {"audio-only, mobile: economic", 0, true, 1, 1, 1, 0x2, 8192},
        {"audio-only, mobile, rule off", 12, true, 1, 1, 0, 0x3, 8192},
        {"audio-only, disconnected", 0, true, -1, 1, 1, 0x3, 8192},
        {"no length requests", 0, false, 0, 0, 1, 0x1, 0},
        {"no length requests, economic", 0, true, 2, 0, 1, 0x0, 0},
    };
    // Both parameters are set again for every row, because cfg outlives the loop and a value left
    // by the previous row would otherwise decide this one.
    for (const Case& c : cases) {
        cfg.SetParam(ESysParam::QRX_INFO_PAYLOAD_LEN_REQ, c.lenReq);
        cfg.SetParam(ESysParam::QRX_ECONOMIC_AUDIO_ONLY_MODE, c.economic);
        const I::PayloadChoice p = I::ChoosePayload(c.counter, c.audioOnly, c.netMode);
        EXPECT_EQ(c.flags, p.flags) << c.what;
        EXPECT_EQ(c.len, p.len) << c.what;
    }
}

TEST(InvestigatorPayload, ZvpAsksFlagsOnly)
{
    using I = TCandidateInvestigator<ZVPGeneration>;
    ScopedConfig<ZVPGeneration> cfg;
    // Counters 0 and 6 ask for filler and 5 does not, as on the other generation, but audio-only
    // and network mode 2 change nothing here and no length is requested.
    for (bool audioOnly : {false, true})
        for (int net : {0, 2}) {
            EXPECT_EQ(0x1u, I::ChoosePayload(0, audioOnly, net).flags);
            EXPECT_EQ(0u, I::ChoosePayload(0, audioOnly, net).len);
            EXPECT_EQ(0x1u, I::ChoosePayload(6, audioOnly, net).flags);
            EXPECT_EQ(0x0u, I::ChoosePayload(5, audioOnly, net).flags);
        }
}

// ---- against real sockets ----

template <class C>
class InvestigatorTest : public CandidateServiceTest<C> {
protected:
    using G = typename CandGen<C>::G;
    using Investigator = TCandidateInvestigator<G>;
    using Cand = TPeerCandidate<G>;

    void SetUp() override { this->StartService(kChannel); }
    // The investigator stops first, so its thread is no longer stepping candidates when the set is
    // emptied and the service goes down. Stop is also reached by tests that never started the
    // thread or have already stopped it, so it must tolerate both.
    void TearDown() override
    {
        inv_.Stop();
        set_.Clear();
        this->svc_->Stop();
    }

    // Port 0 stands for the test service's own port. The returned pointer keeps the candidate
    // readable after the set has dropped it.
    std::shared_ptr<Cand> Add(uint16_t port = 0)
    {
        return set_.Add(LoopbackPeer(port ? port : this->svc_->Port(), kChannel));
    }
    uint32_t State(const std::shared_ptr<Cand>& c)
    {
        return set_.Locked([&] { return c->GetProbeState(); });
    }
    // Runs cycles on this thread until pred holds (at most n cycles).
    bool CycleUntil(const std::function<bool()>& pred, int n = 60)
    {
        // The condition is checked before each cycle and once more after the last, so one that
        // already holds costs no cycle, and n = 3 means at most three cycles and four checks.
        // Running out returns false instead of hanging.
        for (int i = 0; i < n; ++i) {
            if (pred()) return true;
            inv_.RunCycle();
        }
        return pred();
    }
    // The service's log keeps growing through a test, so loops over several cases note its size
    // first and look only at what comes after.
    std::vector<RequestNote> Asked() { return this->svc_->Requests(msg::kInfoReq); }

    // Declared before inv_, which holds on to it: members are destroyed in reverse order, so the
    // investigator goes before the set it works on.
    FakeCandidateSet<C> set_{this->host_};
    Investigator inv_{set_};
};

using Candidates = ::testing::Types<CQRXPeerCandidate, CZVPPeerCandidate>;
TYPED_TEST_SUITE(InvestigatorTest, Candidates);

TYPED_TEST(InvestigatorTest, NewCandidateIsProbedInTheFirstCycle)
{
    auto c = this->Add();
    EXPECT_EQ(1, this->inv_.RunCycle());  // connected at once, whatever its period
    EXPECT_FALSE(this->set_.Locked([&] { return c->IsProbeNow(); }));
    ASSERT_TRUE(this->CycleUntil([&] { return c->GetUpdateCount() == 1; }));
    EXPECT_EQ(peercand::kIdle, this->State(c));
    EXPECT_EQ(1u, c->GetSampleCount());
    // One finished probe moves the counter to 1, which is why the following probe asks for no
    // filler.
    EXPECT_EQ(1u, this->set_.Locked([&] { return c->GetProbeCounter(); }));
    const ChannelSnapshot snap = this->svc_->Channel(kChannel);
    EXPECT_EQ(snap.lastSeq, static_cast<int64_t>(c->GetLastSeq()));
    EXPECT_EQ(16u, c->GetAttr());
    EXPECT_TRUE(this->svc_->Violations().empty());
}

TYPED_TEST(InvestigatorTest, PayloadLengthsOnTheWire)
{
    using G = typename TestFixture::G;
    struct Case {
        const char* what;
        bool audioOnly;
        int netMode;
        int64_t flags, len;
    } cases[] = {
        {"video channel", false, 0, 0x3, 65536},
        {"audio-only, wired", true, 0, 0x3, 8192},
        {"audio-only, mobile", true, 1, 0x2, 8192},
    };
    for (const Case& k : cases) {
        // Set before the candidate is added, so that its very first probe is already chosen from
        // these values.
        this->host_.audioOnly = k.audioOnly;
        this->host_.netMode = k.netMode;
        // The log's size before the probe is also the index of the request this case is about to
        // cause.
        const size_t before = this->Asked().size();
        auto c = this->Add();
        ASSERT_TRUE(this->CycleUntil([&] { return c->GetUpdateCount() == 1; })) << k.what;
        const RequestNote note = this->Asked().at(before);
        if constexpr (G::kCheckSignedValues) {
            EXPECT_EQ(k.flags, note.fields.at("flags")) << k.what;
            EXPECT_EQ(k.len, note.fields.at("payloadLen")) << k.what;
            // A sample is counted only when filler was asked for: the mobile audio case sends 0x2,
            // so its update is recorded but its sample count stays 0.
            EXPECT_EQ((k.flags & 1) ? 1u : 0u, c->GetSampleCount()) << k.what;
        } else {
            // ZVP: the flag alone, whatever the channel and network.
            EXPECT_EQ(1, note.fields.at("flags")) << k.what;
            EXPECT_EQ(0u, note.fields.count("payloadLen")) << k.what;
            EXPECT_EQ(1u, c->GetSampleCount()) << k.what;
        }
        this->set_.Clear();
    }
}

TYPED_TEST(InvestigatorTest, FillerOnProbesZeroSixTwelve)
{
    auto c = this->Add();
    // Thirteen probes use counters 0 to 12. Filler falls on 0, 6 and 12, which gives the three
    // samples expected at the end.
    for (uint32_t n = 1; n <= 13; ++n) {
        ASSERT_TRUE(this->CycleUntil([&] { return c->GetUpdateCount() == n; })) << "probe " << n;
        // Not due again until a period has passed, strictly.
        this->clock_.Advance(5000);
        // The clock moves only where the test moves it, so the probe's end is known exactly: one
        // that ended at T is not due at T + 5000 but is at T + 5001.
        EXPECT_EQ(0, this->inv_.RunCycle());
        this->clock_.Advance(1);
    }
    const auto notes = this->Asked();
    // Exactly thirteen requests also shows that none of the cycles run at the 5000 mark sent one.
    ASSERT_EQ(13u, notes.size());
    for (size_t i = 0; i < notes.size(); ++i)
        EXPECT_EQ((i % 6 == 0) ? 1 : 0, notes[i].fields.at("flags") & 1) << "probe " << i;
    EXPECT_EQ(3u, c->GetSampleCount());
}

TYPED_TEST(InvestigatorTest, IdlePoolSleepsWithoutPolling)
{
    const uint64_t polls = this->inv_.GetPollCount();
    EXPECT_EQ(0, this->inv_.RunCycle());  // no candidate at all
    auto c = this->Add();
    ASSERT_TRUE(this->CycleUntil([&] { return c->GetUpdateCount() == 1; }));
    const uint64_t pollsAfterProbe = this->inv_.GetPollCount();
    EXPECT_GT(pollsAfterProbe, polls);
    const uint64_t sleeps = this->inv_.GetIdleSleepCount();
    // The clock stands still, so the candidate is not due again and nothing is armed. Each of
    // these cycles must then sleep once and leave the poll count alone.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, this->inv_.RunCycle());
    EXPECT_EQ(pollsAfterProbe, this->inv_.GetPollCount());
    EXPECT_EQ(sleeps + 3, this->inv_.GetIdleSleepCount());
}

TYPED_TEST(InvestigatorTest, ScriptedFaultsFailTheProbe)
{
    for (const ProbeFault& k : ProbeFaults()) {
        // The step is scripted before the candidate exists, so the fault is in place when its
        // request arrives.
        this->svc_->Script(msg::kInfoReq, k.step);
        // The wait below asks for a new request as well as the idle state, so idleness from before
        // the probe went out cannot pass for a failure.
        const size_t before = this->Asked().size();
        auto c = this->Add();
        // Each fails at once: no clock movement, no time-out.
        ASSERT_TRUE(this->CycleUntil([&] { return this->Asked().size() > before && this->State(c) == peercand::kIdle; }))
            << k.what;
        EXPECT_EQ(0u, c->GetUpdateCount()) << k.what;
        EXPECT_EQ(0u, c->GetSampleCount()) << k.what;
        EXPECT_EQ(-1, this->set_.Locked([&] { return c->GetSocket().GetSocket(); })) << k.what;
        // A failed probe also records its end, at the unmoved clock's time; the next period counts
        // from there.
        EXPECT_EQ(this->clock_.Now(), this->set_.Locked([&] { return c->GetLastProbeEnd(); })) << k.what;
        this->set_.Clear();
    }
}

TYPED_TEST(InvestigatorTest, SilentPeerIsResetAfterTheReceiveTimeout)
{
    this->svc_->Script(msg::kInfoReq, StepOf(Action::Ignore));
    auto c = this->Add();
    ASSERT_TRUE(this->CycleUntil([&] { return this->State(c) == peercand::kRecvHeader; }));
    // The service reads on its own thread, so the request's arrival is awaited in real time. The
    // engine clock does not move meanwhile and none of the receive time-out is used up.
    ASSERT_TRUE(CTestService::WaitUntil([&] { return !this->Asked().empty(); }, 2000));
    this->clock_.Advance(3000);  // exactly the time-out: not yet
    this->inv_.RunCycle();
    EXPECT_EQ(peercand::kRecvHeader, this->State(c));
    this->clock_.Advance(1);
    this->inv_.RunCycle();
    EXPECT_EQ(peercand::kIdle, this->State(c));
    EXPECT_EQ(0u, c->GetUpdateCount());
}

TYPED_TEST(InvestigatorTest, HeaderThenSilenceIsResetAfterTheReceiveTimeout)
{
    using G = typename TestFixture::G;
    RawListener peer;
    auto c = this->Add(peer.Port());
    this->inv_.RunCycle();
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(this->CycleUntil([&] { return this->State(c) == peercand::kRecvHeader; }));
    EXPECT_FALSE(peer.Read().empty());
    this->clock_.Advance(2000);
    // The header comes in two pieces, then silence: the body's wait starts
    // when the header is whole.
    const auto hdr = WireHeader<G>(peercand::kInfoRes, kChannel, 64);
    // The header announces 64 body bytes that are never sent, so once it is whole only the
    // time-out can end the probe.
    ASSERT_TRUE(peer.Write(std::vector<uint8_t>(hdr.begin(), hdr.begin() + 5)));
    ASSERT_TRUE(this->CycleUntil([&] { return this->State(c) == peercand::kRecvHeader; }, 3));
    ASSERT_TRUE(peer.Write(std::vector<uint8_t>(hdr.begin() + 5, hdr.end())));
    ASSERT_TRUE(this->CycleUntil([&] { return this->State(c) == peercand::kRecvBody; }));
    // If the wait for the header began at T, the header is completed at T + 2000 and this moves to
    // T + 5000. A single limit for the whole answer would have run out at T + 3000; the body's own
    // limit passes only at T + 5001.
    this->clock_.Advance(3000);
    this->inv_.RunCycle();
    EXPECT_EQ(peercand::kRecvBody, this->State(c));
    this->clock_.Advance(1);
    this->inv_.RunCycle();
    EXPECT_EQ(peercand::kIdle, this->State(c));
}

TYPED_TEST(InvestigatorTest, InnerLengthsThatDoNotFitFailTheProbe)
{
    using G = typename TestFixture::G;
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
    } cases[] = {
        {"text length = body length", InfoResBody("DEPTH=1", 0, 15)},
        {"filler length beyond the body", InfoResBody("DEPTH=1", 0, -1, 1000)},
    };
    for (const Case& k : cases) {
        RawListener peer;
        auto c = this->Add(peer.Port());
        this->inv_.RunCycle();
        ASSERT_TRUE(peer.Accept()) << k.what;
        ASSERT_TRUE(this->CycleUntil([&] { return this->State(c) == peercand::kRecvHeader; })) << k.what;
        // The outer header carries the body's real size, so the message is framed correctly and
        // only the lengths inside the body can make the probe fail.
        auto msg = WireHeader<G>(peercand::kInfoRes, kChannel, static_cast<uint32_t>(k.body.size()));
        msg.insert(msg.end(), k.body.begin(), k.body.end());
        ASSERT_TRUE(peer.Write(msg));
        // The clock has not moved since the candidate was added, so returning to idle here cannot
        // be a time-out.
        ASSERT_TRUE(this->CycleUntil([&] { return this->State(c) == peercand::kIdle; })) << k.what;
        EXPECT_EQ(0u, c->GetUpdateCount()) << k.what;
        this->set_.Clear();
    }
}

TYPED_TEST(InvestigatorTest, RefusedConnectIsRecordedAndRetriedAPeriodLater)
{
    const uint16_t closed = socktest::FreePort();
    auto c = this->Add(closed);
    ASSERT_TRUE(this->CycleUntil([&] { return this->set_.Locked([&] { return c->IsConnInTrouble(); }); }, 10));
    EXPECT_EQ(peercand::kIdle, this->State(c));
    const uint64_t end = this->set_.Locked([&] { return c->GetLastProbeEnd(); });
    // Not due: nothing armed, nothing tried.
    this->clock_.Advance(5000);
    EXPECT_EQ(0, this->inv_.RunCycle());
    EXPECT_EQ(end, this->set_.Locked([&] { return c->GetLastProbeEnd(); }));
    // Due one period after the failure: tried (and refused) again.
    this->clock_.Advance(1);
    // The trouble mark is still set from the first refusal and would prove nothing. The end time
    // does: it equals the present clock only if a second attempt was made and failed after the
    // 5001 ms step.
    ASSERT_TRUE(this->CycleUntil(
        [&] { return this->set_.Locked([&] { return c->GetLastProbeEnd(); }) == this->clock_.Now(); }, 10));
    EXPECT_TRUE(c->IsConnInTrouble());
    // Once the peer listens, a connection clears the trouble.
    RawListener peer;
    auto d = this->Add(peer.Port());
    this->inv_.RunCycle();
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(this->CycleUntil([&] { return this->State(d) == peercand::kRecvHeader; }));
    EXPECT_FALSE(d->IsConnInTrouble());
    EXPECT_EQ(0, d->GetLastConnectError());
}

TYPED_TEST(InvestigatorTest, ConnectTimeoutIsStrict)
{
    // A peer that never completes the handshake: a listener whose backlog
    // is full does not answer the SYN.
    int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(0, ::bind(lfd, reinterpret_cast<sockaddr*>(&a), len));
    ASSERT_EQ(0, ::listen(lfd, 0));
    // The bind left the port at 0, so the kernel picked one; it is read back into a, which the
    // filling connections below use as their target.
    ASSERT_EQ(0, ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len));
    const uint16_t port = ntohs(a.sin_port);
    // These connections take the places in the listener's queue. Nobody accepts them and they stay
    // open until the test ends, so the queue does not drain while the candidate tries to connect.
    std::vector<socktest::Fd> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        (void)::connect(fillers.back().get(), reinterpret_cast<sockaddr*>(&a), len);
    }
    // Real time for the kernel to settle the filling connections; the engine clock is not
    // involved.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto c = this->Add(port);
    this->inv_.RunCycle();
    // How many connections a backlog of 0 admits is up to the kernel. If the candidate got past
    // connecting, there is no connect wait left to measure, so the test is skipped and not failed.
    if (this->State(c) != peercand::kConnecting) {
        ::close(lfd);
        GTEST_SKIP() << "the loopback completed the connection anyway";
    }
    this->clock_.Advance(3000);
    this->inv_.RunCycle();
    EXPECT_EQ(peercand::kConnecting, this->State(c));
    this->clock_.Advance(1);
    this->inv_.RunCycle();
    EXPECT_EQ(peercand::kIdle, this->State(c));
    ::close(lfd);
}

TYPED_TEST(InvestigatorTest, RemovedCandidateIsNotHandled)
{
    RawListener peer;
    auto c = this->Add(peer.Port());
    this->inv_.RunCycle();
    ASSERT_TRUE(peer.Accept());
    // One cycle may leave the probe still connecting or already further on, so the state is noted
    // here and compared later instead of being fixed in advance.
    const uint32_t state = this->State(c);
    ASSERT_NE(peercand::kIdle, state);
    this->set_.Clear();
    // Still alive through this test's reference, but no longer the pool's:
    // neither stepped nor timed out.
    this->clock_.Advance(10000);
    // The 10000 ms step exceeds both the 3000 ms time-outs and the 5000 ms period, so a candidate
    // still handled would be reset or probed again. The unchanged state and open socket show that
    // it was left alone.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, this->inv_.RunCycle());
    EXPECT_EQ(state, c->GetProbeState());
    EXPECT_NE(-1, c->GetSocket().GetSocket());
}

TYPED_TEST(InvestigatorTest, StopEndsTheThreadWithinACycle)
{
    auto c = this->Add();
    ASSERT_EQ(0u, this->inv_.Start());
    EXPECT_TRUE(this->inv_.IsRunning());
    // The first probe must be finished before the silent step is scripted, or that step could
    // swallow the first request and this wait would fail.
    ASSERT_TRUE(CTestService::WaitUntil([&] { return c->GetUpdateCount() >= 1; }, 3000));
    // Keep a probe armed (a silent peer) so the thread sits in poll.
    this->svc_->Script(msg::kInfoReq, StepOf(Action::Ignore));
    this->clock_.Advance(5001);
    // The second request has gone out and gets no answer. As the clock stays put from here, its
    // receive time-out cannot pass and the probe is still armed when Stop is called.
    ASSERT_TRUE(CTestService::WaitUntil([&] { return this->Asked().size() >= 2; }, 3000));
    const auto t0 = std::chrono::steady_clock::now();
    this->inv_.Stop();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(this->inv_.IsRunning());
    EXPECT_LT(ms, 1000);  // one 100 ms cycle, with room for a loaded machine
}

TYPED_TEST(InvestigatorTest, RunsBesideAddsRemovesAndReaders)
{
    // The investigator's thread, a thread that adds and drops candidates and
    // a reader of their fields, as the pool's monitor and selection read them.
    ASSERT_EQ(0u, this->inv_.Start());
    std::atomic<bool> done{false};
    std::atomic<uint64_t> reads{0};
    std::thread churn([&] {
        // Forty additions at 5 ms each take about 200 ms, with the set emptied after every tenth.
        // The last one empties it too, so the candidate added after the join starts alone.
        for (int i = 0; i < 40; ++i) {
            this->Add();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (i % 10 == 9) this->set_.Clear();
        }
    });
    std::thread reader([&] {
        while (!done.load()) {
            this->set_.ForEachCandidate([&](const std::shared_ptr<typename TestFixture::Cand>& c) {
                reads += c->GetProbeState() + c->GetUpdateCount() + c->GetCurBW() + c->GetFilteredBW() +
                         c->GetSampleCount() + static_cast<uint64_t>(c->GetDepth()) + c->GetLastUpdateTick();
                // The reader writes as well, so this field has a writer outside the investigator's
                // thread.
                c->SetCurBW(c->GetCurBW() / 2);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    churn.join();
    auto last = this->Add();
    // A completed probe after the churn shows that the investigator's thread survived it and still
    // picks up new candidates. The reader goes on until this is settled.
    EXPECT_TRUE(CTestService::WaitUntil([&] { return last->GetUpdateCount() >= 1; }, 3000));
    done.store(true);
    reader.join();
    this->inv_.Stop();
    EXPECT_GT(reads.load(), 0u);
}

TYPED_TEST(InvestigatorTest, PoolStopEndsTheThread)
{
    ASSERT_EQ(0u, this->inv_.Start());
    // Only the set's flag is raised and Stop is not called, so the thread has to notice the flag
    // and end by itself.
    this->set_.stopped = true;
    EXPECT_TRUE(CTestService::WaitUntil([&] { return !this->inv_.IsRunning(); }, 2000));
}

TYPED_TEST(InvestigatorTest, ProbesWorkAboveDescriptor1024)
{
    rlimit rl{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &rl));
    const rlimit saved = rl;
    // Only the soft limit is raised, to 1300 or to the hard limit if that is lower. The result is
    // read back, because the request may be refused.
    if (rl.rlim_cur < 1300) {
        rl.rlim_cur = rl.rlim_max < 1300 ? rl.rlim_max : 1300;
        setrlimit(RLIMIT_NOFILE, &rl);
        getrlimit(RLIMIT_NOFILE, &rl);
    }
    if (rl.rlim_cur < 1200) GTEST_SKIP() << "the descriptor limit cannot be raised to 1200";
    std::vector<int> fds;
    // The kernel hands out the lowest free descriptor, so with these 1100 held the probe's socket
    // gets a number of at least 1100. That is beyond the 1024 descriptors an fd_set usually holds.
    for (int i = 0; i < 1100; ++i) fds.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    auto c = this->Add();
    this->inv_.RunCycle();
    EXPECT_GT(this->set_.Locked([&] { return c->GetSocket().GetSocket(); }), 1024);
    EXPECT_TRUE(this->CycleUntil([&] { return c->GetUpdateCount() == 1; }));
    EXPECT_EQ(1u, c->GetSampleCount());
    // The checks above are of the kind that lets the test go on, so the descriptors are closed and
    // the process-wide limit is restored for later tests even if one of them fails.
    for (int fd : fds) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
