// Member gossip among real viewer nodes: A, B and C join the loopback test
// service and form the chain service -> A -> B -> C. A node's self update
// goes to its parents and children; the receiver keeps the record in its
// pool's member list and passes it on with one hop less while hops remain.
// With a time-to-live of 1 the record reaches the next node only; with 2 it
// reaches the node after that too; both ways along the chain.
//
// The service listens on 127.0.0.2: gossip never goes to a parent at the
// server's address, and the nodes' listeners are all on 127.0.0.1.
//
// The gossiping node's uplink budget is set to exactly the minimum bandwidth
// while it updates itself: such a member is kept but never promoted to a
// candidate, so it stays in the member list where the test looks for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RelayNodesRig.h"

namespace {

using testsvc::CTestService;

template <class C>
class MemberGossipTest : public relayrig::RelayNodes<C> {
protected:
    using Rig = relayrig::RelayNodes<C>;
    using G = typename C::Generation;

    // Whether `at`'s pool keeps `who` as a member.
    static bool Knows(C& at, C& who)
    {
        auto* pool = Rig::PoolOf(at);
        if (pool == nullptr) return false;
        std::vector<TMemberRecord<G>> list;
        pool->GetMemberList(list);
        for (const TMemberRecord<G>& m : list)
            if (m.peerId == who.GetPeerId() && m.port == Rig::AsParent(who).port) return true;
        return false;
    }

    // Whether A serves B and B serves C, mending a link that ended.
    bool KeepChain()
    {
        this->DrainAll();
        const bool ab = Rig::KeepServing(A(), B());
        return Rig::KeepServing(B(), C_()) && ab && !this->Serves(A(), C_());
    }

    // `from` updates itself over the standing chain until `to` knows it
    // (deadline 10 s).
    bool GossipUntilKnown(C& from, C& to)
    {
        auto& cap = C::Tr::NetCapacity();
        return CTestService::WaitUntil(
            [&] {
                if (!KeepChain()) return false;
                cap.SetPeerUpBW(static_cast<uint32_t>(from.GetMinBW()));
                from.SelfUpdate();
                cap.SetPeerUpBW(100000);
                return CTestService::WaitUntil([&] { return Knows(to, from); }, 1000);
            },
            10000);
    }

    // A -> B -> C under the service; false (with a failure) when it did not come up.
    bool BuildChain()
    {
        // Gossip to parents skips every link at the server's address.
        this->serviceAddress = "127.0.0.2";
        const int64_t chid = this->StartBroadcast(40);
        EXPECT_GT(chid, 0) << spawned::ReadAll(this->castOut_);
        if (chid <= 0) return false;
        for (int i = 0; i < 3; ++i) nodes_.push_back(&this->Join(chid));
        const size_t some = 8 * static_cast<size_t>(A().GetSubStreamCount());
        std::vector<std::vector<relayrig::Taken>> got(nodes_.size());
        const auto flowing = [&] {
            bool all = true;
            for (size_t i = 0; i < nodes_.size(); ++i) {
                Rig::Drain(*nodes_[i], got[i]);
                all = all && got[i].size() > some;
            }
            return all;
        };
        EXPECT_TRUE(CTestService::WaitUntil([&] { return flowing() && A().IsBWAvailable(); }, 15000));
        this->MoveTo(B(), A());
        EXPECT_TRUE(CTestService::WaitUntil(
            [&] { return Rig::KeepServing(A(), B()) && (this->DrainAll(), B().IsBWAvailable()); }, 10000));
        this->MoveTo(C_(), B());
        EXPECT_TRUE(CTestService::WaitUntil([&] { return KeepChain(); }, 15000));
        // One child each from now on: a restore on a loaded machine cannot
        // make C a child of A, which would carry A's records to C directly.
        TEngineConfig<G>::ServiceInfo::Instance().SetMaxRelays(1);
        return !::testing::Test::HasFailure();
    }

    C& A() { return *nodes_[0]; }
    C& B() { return *nodes_[1]; }
    C& C_() { return *nodes_[2]; }

    std::vector<C*> nodes_;
};
TYPED_TEST_SUITE(MemberGossipTest, ChannelTypes);

TYPED_TEST(MemberGossipTest, SelfUpdateReachesTheNeighbourAndTravelsOnWhileHopsRemain)
{
    ASSERT_TRUE(this->BuildChain());
    TypeParam& a = this->A();
    TypeParam& b = this->B();
    TypeParam& c = this->C_();
    EXPECT_FALSE(TestFixture::Knows(b, a));
    EXPECT_FALSE(TestFixture::Knows(b, c));

    // One hop: A's record reaches B (its child) and C's reaches B (its
    // parent); B passes neither on. B's own record, sent after them on the
    // same links, marks the point by which a relayed record would be there.
    this->config.SetParam(ESysParam::QRX_MEMBER_INFO_DEFAULT_TTL, 1);
    ASSERT_TRUE(this->GossipUntilKnown(a, b)) << "A's record never reached its child";
    ASSERT_TRUE(this->GossipUntilKnown(c, b)) << "C's record never reached its parent";
    ASSERT_TRUE(this->GossipUntilKnown(b, c));
    ASSERT_TRUE(this->GossipUntilKnown(b, a));
    EXPECT_FALSE(TestFixture::Knows(c, a)) << "a record with one hop went two";
    EXPECT_FALSE(TestFixture::Knows(a, c)) << "a record with one hop went two";
    EXPECT_FALSE(TestFixture::Knows(a, a));
    EXPECT_FALSE(TestFixture::Knows(c, c));

    // Two hops: a newer record of A's goes through B to C, and C's to A.
    this->config.SetParam(ESysParam::QRX_MEMBER_INFO_DEFAULT_TTL, 2);
    EXPECT_TRUE(this->GossipUntilKnown(a, c)) << "B did not pass A's record on";
    EXPECT_TRUE(this->GossipUntilKnown(c, a)) << "B did not pass C's record on";
    EXPECT_TRUE(this->svc_->Violations().empty()) << this->svc_->Violations()[0];
}

}  // namespace
