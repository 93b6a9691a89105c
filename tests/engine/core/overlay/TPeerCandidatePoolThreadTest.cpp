// The candidate pool's threads, both generations, against the loopback test
// service's probe answer: the driver that the parameter and a proxy choose,
// probing by the investigator and by the candidates' own threads, the monitor
// cutting the list after the open as the engine clock moves, Stop ending the
// threads and Start re-arming the pool, and everything at once from several
// threads (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "CMoxProxy.h"
#include "CQRXPeerCandidates.h"
#include "CTestService.h"
#include "engine/FakeMsgOwner.h"
#include "engine/Socks5TestProxy.h"
#include "QRXCommon/SockTestUtil.h"
#include "engine/core/overlay/FakePoolHost.h"
#include "engine/core/services/EngineTestClock.h"
#include "mox/CZVPPeerCandidates.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class Pool>
struct GenOf;
template <>
struct GenOf<CQRXPeerCandidates> {
    using G = QRXGeneration;
    static constexpr testsvc::Generation kSvc = testsvc::Generation::QRX;
};
template <>
struct GenOf<CZVPPeerCandidates> {
    using G = ZVPGeneration;
    static constexpr testsvc::Generation kSvc = testsvc::Generation::ZVP;
};

// True once cond holds, polled for at most ms of real time.
bool WaitFor(const std::function<bool()>& cond, int ms = 5000)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

template <class Pool>
class TPeerCandidatePoolThreadTest : public ::testing::Test {
protected:
    using G = typename GenOf<Pool>::G;
    using Host = FakePoolHost<G>;
    static constexpr int64_t kChannel = 1000;

    void SetUp() override
    {
        testsvc::ServiceConfig cfg;
        cfg.gen = GenOf<Pool>::kSvc;
        cfg.channelId = kChannel;
        svc_ = std::make_unique<testsvc::CTestService>(cfg);
        ASSERT_EQ(0u, svc_->Start());
        host_.probeChannel.chid = kChannel;
        host_.opened = true;  // first probes at once
        config_.SetParam(ESysParam::QRX_CANDIDATE_NIO, 1);
    }
    void TearDown() override { svc_->Stop(); }

    // n candidates at the service, ids from first up.
    std::vector<MsgPeerRecord> AtService(int n, int64_t first = 2001) const
    {
        std::vector<MsgPeerRecord> v;
        for (int i = 0; i < n; ++i) v.push_back(Host::Peer("127.0.0.1", first + i, svc_->Port(), kChannel));
        return v;
    }
    size_t Probes() const { return svc_->Requests(testsvc::msg::kInfoReq).size(); }

    ScopedConfig<G> config_;
    Host host_;
    std::unique_ptr<testsvc::CTestService> svc_;
};

using Pools = ::testing::Types<CQRXPeerCandidates, CZVPPeerCandidates>;
TYPED_TEST_SUITE(TPeerCandidatePoolThreadTest, Pools);

TYPED_TEST(TPeerCandidatePoolThreadTest, ParameterAndProxyChooseTheDriver)
{
    const struct {
        int nio;
        bool proxy;
        bool investigator;
    } cases[] = {{1, false, true}, {0, false, false}, {1, true, false}, {0, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "nio " << c.nio << " proxy " << c.proxy);
        this->config_.SetParam(ESysParam::QRX_CANDIDATE_NIO, c.nio);
        std::unique_ptr<Socks5TestProxy> proxy;
        if (c.proxy) proxy = std::make_unique<Socks5TestProxy>(false);  // set, not running
        TypeParam pool(this->host_);
        EXPECT_EQ(pool.IsNonBlockingProbing(), c.investigator);
        pool.Start();
        EXPECT_EQ(pool.IsInvestigatorRunning(), c.investigator);
        pool.Stop();
        EXPECT_FALSE(pool.IsInvestigatorRunning());
    }
}

// Each driver probes every candidate: the first probe asks for filler, so
// the candidate has an answer, a bandwidth sample and a current bandwidth
// equal to its filtered one. Stop ends the probe threads.
TYPED_TEST(TPeerCandidatePoolThreadTest, BothDriversProbeEveryCandidate)
{
    for (int nio : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "nio " << nio);
        this->config_.SetParam(ESysParam::QRX_CANDIDATE_NIO, nio);
        const size_t before = this->Probes();
        TypeParam pool(this->host_);
        pool.Start();
        const std::vector<MsgPeerRecord> listed = this->AtService(3);
        ASSERT_EQ(0u, pool.AddCandidates(listed));
        std::vector<std::shared_ptr<typename TypeParam::Candidate>> cands;
        for (const MsgPeerRecord& p : listed) cands.push_back(pool.FindCandidate(p));
        // A probe thread counts its sample before it stores the filtered
        // value and counts the update: wait for all three.
        ASSERT_TRUE(WaitFor([&] {
            for (const auto& c : cands)
                if (c->GetSampleCount() == 0 || c->GetUpdateCount() == 0 || c->GetFilteredBW() == 0) return false;
            return true;
        }));
        for (const auto& c : cands) {
            EXPECT_LE(c->GetFilteredBW(), 102400u);
            EXPECT_EQ(pool.GetCurAveBW(c->ToRecord()), c->GetCurBW());
            EXPECT_FALSE(c->IsConnInTrouble());
        }
        EXPECT_GE(this->Probes() - before, 3u);
        pool.Stop();
        EXPECT_TRUE(WaitFor([&] {
            for (const auto& c : cands)
                if (!c->IsClear()) return false;
            return true;
        }, 2000));
    }
}

// A candidate that refuses connections is recorded so by either driver, and
// the pool's collection then drops it ("connection may be in trouble").
TYPED_TEST(TPeerCandidatePoolThreadTest, RefusedCandidateIsDroppedByTheCollection)
{
    for (int nio : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "nio " << nio);
        this->config_.SetParam(ESysParam::QRX_CANDIDATE_NIO, nio);
        TypeParam pool(this->host_);
        pool.Start();
        const MsgPeerRecord closed = FakePoolHost<typename TestFixture::G>::Peer(
            "127.0.0.1", 4001, socktest::FreePort(), TestFixture::kChannel);
        const MsgPeerRecord answering = this->AtService(1)[0];
        ASSERT_EQ(0u, pool.AddCandidates({closed, answering}));
        auto refused = pool.FindCandidate(closed);
        auto fine = pool.FindCandidate(answering);
        ASSERT_TRUE(WaitFor([&] { return refused->IsConnInTrouble() && fine->GetUpdateCount() > 0; }));
        refused.reset();
        fine.reset();
        pool.gcCandidateList();
        const std::vector<MsgPeerRecord> left = pool.GetCandidateList();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].peerId, answering.peerId);
        pool.Stop();
    }
}

// With a proxy set, the candidates' own threads probe through it even though
// the parameter asks for the investigator: through a running proxy the
// service answers; through one that is set but not running no probe reaches
// the service, which runs all the while.
TYPED_TEST(TPeerCandidatePoolThreadTest, WithAProxyEveryProbeGoesThroughIt)
{
    if (!Socks5TestProxy::Installed()) GTEST_SKIP() << "microsocks is not installed (Debian package microsocks)";
    for (bool running : {true, false}) {
        SCOPED_TRACE(running ? "running proxy" : "dead proxy");
        Socks5TestProxy proxy(running);
        if (running) {
            ASSERT_TRUE(proxy.Ready());
        }
        const size_t before = this->Probes();
        TypeParam pool(this->host_);
        ASSERT_FALSE(pool.IsNonBlockingProbing());
        pool.Start();
        const MsgPeerRecord p = this->AtService(1)[0];
        ASSERT_EQ(0u, pool.AddCandidate(p));
        auto c = pool.FindCandidate(p);
        if (running) {
            EXPECT_TRUE(WaitFor([&] { return c->GetUpdateCount() > 0; }));
            EXPECT_GT(this->Probes(), before);
        } else {
            EXPECT_TRUE(WaitFor([&] { return c->GetLastConnectError() != 0; }, 3000));
            EXPECT_EQ(0u, c->GetUpdateCount());
            EXPECT_EQ(before, this->Probes());
        }
        pool.Stop();
    }
}

// The running monitor ticks on the engine clock: after the open it cuts the
// listed candidates back to the limit, and only once the clock has moved.
TYPED_TEST(TPeerCandidatePoolThreadTest, MonitorCutsTheListAfterTheOpenAsTheClockMoves)
{
    ScopedEngineClock clock;
    this->host_.opened = false;
    TypeParam pool(this->host_);
    pool.Start();
    ASSERT_EQ(0u, pool.AddCandidates(this->AtService(20)));
    ASSERT_EQ(pool.GetCandidateCount(), 20);
    this->host_.opened = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pool.GetCandidateCount(), 20);  // the clock has not moved
    clock.Advance(1000);
    EXPECT_TRUE(WaitFor([&] { return pool.GetCandidateCount() == 15; }));
    pool.Stop();
}

// Stop ends the monitor and the investigator and stops every candidate; a
// second Start re-arms the pool without the old candidates, and it probes
// the new ones.
TYPED_TEST(TPeerCandidatePoolThreadTest, StopEndsTheThreadsAndStartReArms)
{
    TypeParam pool(this->host_);
    pool.Start();
    ASSERT_EQ(0u, pool.AddCandidates(this->AtService(2)));
    auto old = pool.FindCandidate(this->AtService(1)[0]);
    pool.Stop();
    pool.Stop();  // idempotent
    EXPECT_FALSE(pool.IsInvestigatorRunning());
    EXPECT_TRUE(old->IsStopped());
    EXPECT_EQ(0xE0000101u, pool.AddCandidate(this->AtService(1, 3001)[0]));
    pool.Start();
    EXPECT_TRUE(pool.IsInvestigatorRunning());
    EXPECT_EQ(pool.GetCandidateCount(), 0);
    const MsgPeerRecord fresh = this->AtService(1, 3001)[0];
    ASSERT_EQ(0u, pool.AddCandidate(fresh));
    auto c = pool.FindCandidate(fresh);
    EXPECT_TRUE(WaitFor([&] { return c->GetUpdateCount() > 0; }));
}

// The investigator (QRX here) or the probe threads (ZVP's default), the
// monitor, adds and removes, the links' bandwidth book and the readers of
// the candidates, all at once.
TYPED_TEST(TPeerCandidatePoolThreadTest, EverythingAtOnce)
{
    constexpr bool kQrx = std::is_same_v<typename TestFixture::G, QRXGeneration>;
    this->config_.SetParam(ESysParam::QRX_CANDIDATE_NIO, kQrx ? 1 : 0);  // each generation's default
    TypeParam pool(this->host_);
    pool.Start();
    const std::vector<MsgPeerRecord> listed = this->AtService(12);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; !stop.load(); ++i) {
            const MsgPeerRecord& p = listed[static_cast<size_t>(i) % listed.size()];
            if (i % 3 == 2)
                (void)pool.RemoveCandidate(p);
            else
                (void)pool.AddCandidate(p);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; !stop.load(); ++i) {
            pool.CalibrateBW(listed[static_cast<size_t>(i) % listed.size()], i % 2 == 0 ? -232 : 232);
            std::this_thread::yield();
        }
    });
    threads.emplace_back([&] {
        while (!stop.load()) {
            for (const MsgPeerRecord& p : pool.GetCandidateList()) (void)pool.GetCurAveBW(p);
            if (auto c = pool.FindCandidate(listed[0])) (void)pool.IsCandidateQualtified(*c);
            std::vector<MsgPeerRecord> out;
            typename TypeParam::Seq start{};
            (void)pool.GetCandidatesEx(out, start, 1);
            (void)pool.EstimateLatency();
            (void)pool.IsValidLastSeq(5);
            pool.SetServerInfo(1000, "127.0.0.1", "", 9000, 1, 100);
            std::this_thread::yield();
        }
    });
    threads.emplace_back([&] {
        while (!stop.load()) {
            pool.TruncateCandidates();
            pool.gcCandidateList();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    const size_t before = this->Probes();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the monitor ticks at least once
    stop.store(true);
    for (std::thread& t : threads) t.join();
    EXPECT_GT(this->Probes(), before);
    pool.Stop();
}

}  // namespace
