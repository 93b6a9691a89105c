// Candidates of both generations probing a real child link (the serving side
// of the overlay) on loopback, with both drivers: the blocking probe thread
// and the investigator. The link answers from a fake channel around a real
// media queue; the candidate stores what it answered.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CTestService.h"
#include "FakeChildLinkParts.h"
#include "core/overlay/TCandidateInvestigator.h"
#include "core/overlay/TPeerChild.h"
#include "engine/QueueTestUnits.h"
#include "engine/core/overlay/CandidateRig.h"
#include "support/LoopbackSockets.h"

namespace {

using childtest::FakeChildChannel;
using childtest::FakeChildOwner;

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

// A child link per accepted connection, served from one channel.
template <class G>
class ChildSide {
public:
    using Link = TPeerChild<G>;
    ChildSide()
    {
        lfd_ = testsupport::ListenLoopback(&port_, 16);
        ch.minDepth = 3;
        ch.childStreams = 2;
        ch.attribute = 0x1234;
        using Unit = TOverlayUnit<G>;
        for (int64_t s = 100; s < 140; ++s) {
            Unit* u = qtest::Make<Unit>(qtest::V, uint64_t(s), uint64_t(s), s % 8 == 0 ? qtest::kKey : 0,
                                        s * qtest::kSec / 30, 16);
            if (ch.queue.AddData(u) != 0) delete u;
        }
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~ChildSide()
    {
        stop_.store(true);
        acceptor_.join();
        std::lock_guard<std::mutex> g(mu_);
        for (auto& l : links_) l->Stop(0);
        links_.clear();
        if (lfd_ >= 0) ::close(lfd_);
    }
    uint16_t Port() const { return port_; }
    size_t Accepted()
    {
        std::lock_guard<std::mutex> g(mu_);
        return links_.size();
    }

    FakeChildChannel<G> ch;
    FakeChildOwner<G> owner{ch};

private:
    void Accept()
    {
        while (!stop_.load()) {
            pollfd p{lfd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1) continue;
            const int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            auto link = std::make_shared<Link>(ch, owner);
            if (link->Start(fd) != 0) continue;
            std::lock_guard<std::mutex> g(mu_);
            links_.push_back(link);
        }
    }

    int lfd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<std::shared_ptr<Link>> links_;
};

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
    ChildSide<G> child_;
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

}  // namespace
