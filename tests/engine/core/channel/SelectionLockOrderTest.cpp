// Selection under load on a real channel, with QRX_ONLY_NEWBIE set, so that
// a search asks whether a candidate is a connected parent. Viewers A, B, C
// and D join the loopback test service; C takes sub-stream 0 from A and
// serves D; C's pool holds A and B (probed by C). Then, for a few seconds at
// once: restores of C's sub-streams onto the already serving link (the
// parents collection's list lock, then the pool's candidate lock), the
// channel's own restores (selection, then the parents collection), opens of
// sub-streams through the parents collection, the three selections straight
// on the pool, candidates leaving and coming back (their probes start
// again), and D moving on and off C. Everything must end; under
// ThreadSanitizer the run must report no lock-order inversion (the label
// threaded runs it there).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "RelayNodesRig.h"

namespace {

using testsvc::CTestService;

template <class C>
class SelectionLockOrderTest : public relayrig::RelayNodes<C> {
protected:
    using Rig = relayrig::RelayNodes<C>;
    using G = typename C::Generation;
    using Seq = typename G::Seq;
    // How long the workers run, and how long they may take to end after that.
    static constexpr auto kRun = std::chrono::seconds(3);
    static constexpr int kEndMs = 30000;

    void SetUp() override
    {
        Rig::SetUp();
        this->config.SetParam(ESysParam::QRX_ONLY_NEWBIE, 1);
        this->config.SetParam(ESysParam::QRX_CHECK_USER_CPU, 101);
        this->config.SetParam(ESysParam::QRX_CHECK_USER_MEMORY, 101);
    }

    // Runs every body in a loop on its own thread until kRun has passed,
    // then waits for all of them. A worker that does not end (a deadlock)
    // ends the run: it cannot be joined.
    void RunTogether(const std::vector<std::function<void()>>& bodies)
    {
        std::atomic<bool> stop{false};
        std::atomic<int> ended{0};
        std::vector<std::thread> threads;
        std::vector<std::atomic<long>> rounds(bodies.size());
        for (size_t i = 0; i < bodies.size(); ++i)
            threads.emplace_back([&, i] {
                while (!stop.load()) {
                    bodies[i]();
                    rounds[i].fetch_add(1);
                }
                ended.fetch_add(1);
            });
        const auto until = std::chrono::steady_clock::now() + kRun;
        while (std::chrono::steady_clock::now() < until) {
            this->DrainAll();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop.store(true);
        const int n = static_cast<int>(bodies.size());
        if (!CTestService::WaitUntil([&] { this->DrainAll(); return ended.load() == n; }, kEndMs)) {
            std::fprintf(stderr, "%d of %d workers did not end within %d ms (deadlock?)\n", n - ended.load(), n,
                         kEndMs);
            std::abort();
        }
        for (auto& t : threads) t.join();
        for (size_t i = 0; i < bodies.size(); ++i) EXPECT_GT(rounds[i].load(), 0) << "worker " << i;
    }

    // The newest sequence number C holds.
    static Seq Newest(C& v)
    {
        Seq s{};
        (void)v.GetFinalSeq(s);
        return s;
    }
};
TYPED_TEST_SUITE(SelectionLockOrderTest, ChannelTypes);

TYPED_TEST(SelectionLockOrderTest, RestoresProbesOpensAndSelectionsInParallelAllEnd)
{
    using G = typename TestFixture::G;
    using Seq = typename TestFixture::Seq;
    const int64_t chid = this->StartBroadcast(40);
    ASSERT_GT(chid, 0) << spawned::ReadAll(this->castOut_);
    TypeParam& a = this->Join(chid);
    TypeParam& b = this->Join(chid);
    TypeParam& c = this->Join(chid);
    TypeParam& d = this->Join(chid);
    std::vector<std::vector<relayrig::Taken>> got(4);
    const size_t some = 8 * static_cast<size_t>(c.GetSubStreamCount());
    ASSERT_TRUE(CTestService::WaitUntil(
        [&] {
            bool all = a.IsBWAvailable() && c.IsBWAvailable();
            int i = 0;
            for (TypeParam* v : {&a, &b, &c, &d}) {
                TestFixture::Drain(*v, got[i]);
                all = all && got[i++].size() > some;
            }
            return all;
        },
        15000));

    const std::vector<TInStream<G>*> streams = TestFixture::InStreams(c);
    ASSERT_GT(streams.size(), 1u);
    const MsgPeerRecord recA = TestFixture::AsParent(a);
    const MsgPeerRecord recB = TestFixture::AsParent(b);
    const MsgPeerRecord recC = TestFixture::AsParent(c);
    // C's sub-stream 0 comes from A, and D's sub-streams from C.
    ASSERT_TRUE(CTestService::WaitUntil(
        [&] {
            this->DrainAll();
            return c.GetParents()->RestoreParent(*streams[0], {recA}) == 0;
        },
        10000));
    this->MoveTo(d, c);
    ASSERT_FALSE(::testing::Test::HasFailure());

    auto* pool = TestFixture::PoolOf(c);
    ASSERT_NE(nullptr, pool);
    ASSERT_EQ(0u, pool->AddCandidate(recA));
    ASSERT_EQ(0u, pool->AddCandidate(recB));
    // Not vacuous: the search reaches the connected-parent test, i.e. some
    // candidate passes every test before it and is chosen.
    std::vector<MsgPeerRecord> seen;
    ASSERT_TRUE(CTestService::WaitUntil(
        [&] {
            this->DrainAll();
            seen.clear();
            if (pool->GetCandidateEx(-1, TestFixture::Newest(c), 3, nullptr, seen, 0, {}, -1, 128) != 0) return false;
            for (const MsgPeerRecord& r : seen)
                if (r.peerId == recA.peerId || r.peerId == recB.peerId) return true;
            return false;
        },
        15000))
        << "no candidate of C's pool was ever chosen";

    std::atomic<unsigned> turn{0};
    const auto pick = [&](size_t i) { return streams[i % streams.size()]; };
    this->RunTogether({
        // Restores onto the serving link to A and onto B.
        [&] {
            const unsigned t = turn.fetch_add(1);
            (void)c.GetParents()->RestoreParent(*pick(t), {t % 2 == 0 ? recA : recB});
        },
        // The channel's own restores: selection, then the parents collection.
        [&] {
            const unsigned t = turn.fetch_add(1);
            (void)c.RestoreChannel(*pick(t), static_cast<int>(t % 3 == 0 ? 0 : (t % 3 == 1 ? 2 : 5)), {});
        },
        // Opens of a sub-stream through the parents collection.
        [&] {
            const unsigned t = turn.fetch_add(1);
            (void)c.GetParents()->OpenStream({pick(t)}, {t % 2 == 0 ? recA : recB}, TestFixture::Newest(c));
        },
        // The three selections, straight on the pool.
        [&] {
            const unsigned t = turn.fetch_add(1);
            const Seq seq = TestFixture::Newest(c);
            std::vector<MsgPeerRecord> out;
            (void)pool->GetCandidateEx(-1, seq, 3, nullptr, out, 0, {}, -1, 128);
            out.clear();
            (void)pool->GetCandidateEx(static_cast<int>(t % streams.size()), seq, 3, &recB, out, 0, {}, 3, 1);
            out.clear();
            (void)pool->GetCandidate(*pick(t), out, 0, {recA});
            out.clear();
            Seq start{};
            (void)pool->GetCandidatesEx(out, start, t % 2 == 0 ? 5 : 6);
        },
        // Candidates leave and come back: their probes start again.
        [&] {
            (void)pool->RemoveCandidate(recB);
            (void)pool->AddCandidate(recB);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        },
        // D moves its first sub-stream off C and back (C's children change).
        [&] {
            const std::vector<TInStream<G>*> ds = TestFixture::InStreams(d);
            (void)d.GetParents()->RestoreParent(*ds.at(0), {recA});
            (void)d.GetParents()->RestoreParent(*ds.at(0), {recC});
        },
    });
    EXPECT_FALSE(c.IsStopped()) << std::hex << c.GetError();
    EXPECT_TRUE(this->svc_->Violations().empty()) << this->svc_->Violations()[0];
}

}  // namespace
