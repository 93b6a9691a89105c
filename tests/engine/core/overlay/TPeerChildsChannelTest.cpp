// The children collection on a real channel of each generation: through the
// channel's adapter, a new child's backlog comes from the channel's media
// queue and the join waits for the unit the gathering thread has in flight;
// the status text names the channel and the media wishes are the channel's.
// The generation's own collection class is built on the channel with the
// real child links.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CQRXChannel.h"
#include "CQRXPeerChilds.h"
#include "ChildsRig.h"
#include "core/channel/TChannelChildsHost.h"
#include "engine/FakeMsgOwner.h"
#include "engine/QueueTestUnits.h"
#include "mox/CZVPChannel.h"
#include "mox/CZVPPeerChilds.h"

namespace {

using namespace childsrig;

template <class C>
struct Kind;
template <>
struct Kind<CQRXChannel> {
    using G = QRXGeneration;
    using Childs = CQRXPeerChilds;
};
template <>
struct Kind<CZVPChannel> {
    using G = ZVPGeneration;
    using Childs = CZVPPeerChilds;
};

template <class C>
class ChildsOnChannelTest : public ::testing::Test {
protected:
    using G = typename Kind<C>::G;
    using H = TOverlayUnit<G>;
    using Link = FakeChildLink<G>;
    using Coll = TPeerChildsCollection<G, Link>;

    ChildsOnChannelTest()
    {
        ch_.SetChannelID(4242);
        ch_.SetSubStreamCount(4);
        coll_ = std::make_unique<Coll>(std::make_unique<TChannelChildsHost<G>>(ch_));
    }
    ~ChildsOnChannelTest() override
    {
        coll_.reset();
        EXPECT_EQ(0, LinksAlive().load());
    }
    H* Unit(int64_t seq) { return qtest::Make<H>(qtest::V, uint64_t(seq), uint64_t(seq), 0, seq * qtest::kSec / 30); }
    // A granted child; the fill stays pending until a broadcast or its own call.
    std::shared_ptr<Link> Child(int64_t id, uint32_t mask, int64_t start)
    {
        int sv[2];
        EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        peers_.push_back(sv[1]);
        EXPECT_EQ(0u, coll_->ProcessChild(sv[0]));
        auto l = coll_->GetPeers().back();
        l->SetIds(4242, id);
        l->mask = mask;
        l->start = typename G::Seq(start);
        coll_->RemovePeerLink(l.get());
        l->state = childs::kStateServing;
        coll_->AddChildLink(l.get());
        return l;
    }

    ScopedConfig<G> config_;
    C ch_;
    std::unique_ptr<Coll> coll_;
    std::vector<int> peers_;
};
using ChannelKinds = ::testing::Types<CQRXChannel, CZVPChannel>;
TYPED_TEST_SUITE(ChildsOnChannelTest, ChannelKinds);

TYPED_TEST(ChildsOnChannelTest, TheBacklogComesFromTheChannelsQueueAndTheJoinWaitsForTheUnitInFlight)
{
    for (int64_t s = 1; s <= 10; ++s) ASSERT_EQ(0u, this->ch_.Queue().AddData(this->Unit(s)));
    std::unique_ptr<TOverlayUnit<typename TestFixture::G>> inFlight(this->Unit(11));
    ASSERT_EQ(0u, this->coll_->BroadcastData(*inFlight));
    auto child = this->Child(1, 0x5, 4);
    std::thread link([&] { this->coll_->FillNewChildLink(child.get()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(0u, this->ch_.Queue().AddData(inFlight.release()));
    link.join();
    std::unique_ptr<TOverlayUnit<typename TestFixture::G>> next(this->Unit(12));
    ASSERT_EQ(0u, this->coll_->BroadcastData(*next));
    EXPECT_EQ((std::vector<int64_t>{4, 6, 8, 10, 12}), child->Seqs());
    for (int fd : this->peers_) ::close(fd);
}

TYPED_TEST(ChildsOnChannelTest, StatusAndWishesAreTheChannels)
{
    auto child = this->Child(9, 0x3, 0);
    std::string text;
    this->coll_->GetChildsStatus(text);
    EXPECT_EQ("prgmid=4242&child=" + child->GetString() + "&stream=2&curbw=0&totalsent=0", text);
    this->ch_.SetAudioOnly(true);
    this->coll_->UpdateAllChilds();
    const std::vector<int> want =
        TPeerChildsNames<typename TestFixture::G>::kHasUpdateAll ? std::vector<int>{0} : std::vector<int>{};
    EXPECT_EQ(want, child->Stops());
    for (int fd : this->peers_) ::close(fd);
}

TYPED_TEST(ChildsOnChannelTest, TheGenerationsCollectionServesTheChannel)
{
    typename Kind<TypeParam>::Childs childs(this->ch_);
    ASSERT_EQ(0u, childs.StartMonitor());
    std::string text;
    childs.GetChildsStatus(text);
    EXPECT_EQ("prgmid=4242", text);
    EXPECT_EQ(0, childs.GetTotalStreams());
    childs.Stop(0);
}

}  // namespace
