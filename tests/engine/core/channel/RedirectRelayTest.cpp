// A node that has no bandwidth left for one more child points the child to
// its own candidates. Real viewers A, B, C, D, E and F join the loopback test
// service; with one relay per peer and sub-stream, A is full once B takes
// all its sub-streams from A. A's pool holds B, C, D and E (probed by A).
// A peer client asking A for service (plain and long form) gets a
// redirection list of at most 3 of those candidates, never itself and never
// the server; F, a real viewer, asks A, takes the list into its own pool and
// its next restore picks one of them as its parent, which then serves F.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "CTestSvcPeerClient.h"
#include "RelayNodesRig.h"
#include "core/services/CServiceValues.h"

namespace {

using testsvc::CTestService;
using testsvc::CTestSvcPeerClient;

template <class C>
class RedirectRelayTest : public relayrig::RelayNodes<C> {
protected:
    using Rig = relayrig::RelayNodes<C>;
    using G = typename C::Generation;
    using Seq = typename G::Seq;
    // An id no node of the test has.
    static constexpr int64_t kAskerId = 700001;

    void SetUp() override
    {
        Rig::SetUp();
        // A child's redirection list goes into its pool only with this bit.
        this->config.SetP2PMode(p2pmode::kApplyRedirect);
        // Load figures of a busy test machine must not disqualify anyone.
        this->config.SetParam(ESysParam::QRX_CHECK_USER_CPU, 101);
        this->config.SetParam(ESysParam::QRX_CHECK_USER_MEMORY, 101);
        // One child taking every sub-stream fills a node.
        TEngineConfig<G>::ServiceInfo::Instance().SetMaxRelays(1);
    }

    // A, full with B as its child, and B, C, D, E as A's candidates; F
    // joined as well. False (with a failure) when the rig did not come up.
    bool BuildFullNode()
    {
        const int64_t chid = this->StartBroadcast(40);
        EXPECT_GT(chid, 0) << spawned::ReadAll(this->castOut_);
        if (chid <= 0) return false;
        for (int i = 0; i < 6; ++i) nodes_.push_back(&this->Join(chid));
        // Every node has units of every sub-stream, and A can serve.
        const size_t some = 8 * static_cast<size_t>(A().GetSubStreamCount());
        std::vector<std::vector<relayrig::Taken>> got(nodes_.size());
        const bool flowing = CTestService::WaitUntil(
            [&] {
                bool all = A().IsBWAvailable();
                for (size_t i = 0; i < nodes_.size(); ++i) {
                    Rig::Drain(*nodes_[i], got[i]);
                    all = all && got[i].size() > some;
                }
                return all;
            },
            15000);
        EXPECT_TRUE(flowing);
        if (!flowing) return false;
        this->MoveTo(B(), A());
        const bool full = CTestService::WaitUntil([&] { return KeepFull(); }, 15000);
        EXPECT_TRUE(full) << A().GetChildsStatus();
        if (!full) return false;
        auto* pool = Rig::PoolOf(A());
        EXPECT_NE(nullptr, pool);
        if (pool == nullptr) return false;
        for (C* v : {&B(), &C_(), &D(), &E()}) EXPECT_EQ(0u, pool->AddCandidate(Rig::AsParent(*v)));
        return !::testing::Test::HasFailure();
    }

    // Whether A is full, with B as its child: B moved back first when the
    // load ended its link (see KeepServing).
    bool KeepFull()
    {
        this->DrainAll();
        if (!Rig::KeepServing(A(), B())) return false;
        return A().GetChildTotalStreams() >= A().GetSubStreamCount() && !A().IsBWAvailable();
    }

    // Whether the record names one of A's candidates (B, C, D, E).
    bool IsACandidate(int64_t peerId, uint16_t port)
    {
        for (C* v : {&B(), &C_(), &D(), &E()})
            if (v->GetPeerId() == peerId && Rig::AsParent(*v).port == port) return true;
        return false;
    }
    C* CandidateWithId(int64_t peerId)
    {
        for (C* v : {&B(), &C_(), &D(), &E()})
            if (v->GetPeerId() == peerId) return v;
        return nullptr;
    }

    C& A() { return *nodes_[0]; }
    C& B() { return *nodes_[1]; }
    C& C_() { return *nodes_[2]; }
    C& D() { return *nodes_[3]; }
    C& E() { return *nodes_[4]; }
    C& F() { return *nodes_[5]; }

    std::vector<C*> nodes_;
};
TYPED_TEST_SUITE(RedirectRelayTest, ChannelTypes);

TYPED_TEST(RedirectRelayTest, FullNodeRedirectsToAtMostThreeCandidatesAndTheChildFollows)
{
    ASSERT_TRUE(this->BuildFullNode());
    TypeParam& a = this->A();
    const auto gen = TestFixture::kQrx ? testsvc::Generation::QRX : testsvc::Generation::ZVP;
    const uint32_t mask = (1u << a.GetSubStreamCount()) - 1;
    const uint16_t port = TestFixture::AsParent(a).port;

    // A peer client asks in both forms; each list names only A's candidates,
    // and once four of them are probed and fresh the list holds 3.
    for (const bool ex : {false, true}) {
        SCOPED_TRACE(ex ? "long form" : "plain form");
        const uint16_t listType = ex ? testsvc::msg::kRedirectInfoEx : testsvc::msg::kRedirectInfo;
        size_t longest = 0;
        std::string why;
        const bool three = CTestService::WaitUntil(
            [&] {
                if (!this->KeepFull()) return false;
                typename TestFixture::Seq last{};
                if (a.GetFinalSeq(last) != 0) return false;
                CTestSvcPeerClient asker(gen, a.GetChannelID());
                CTestSvcPeerClient::ServiceAnswer ans;
                if (!asker.Connect("127.0.0.1", port) ||
                    !asker.SendServiceReq(ex, TestFixture::kAskerId, mask, static_cast<int64_t>(last), 3, 0) ||
                    asker.ReadServiceAnswer(&ans) != CTestSvcPeerClient::kOk) {
                    why = asker.LastError();
                    return false;
                }
                if (!ans.IsRedirect()) {
                    // Refused for bandwidth while no candidate fits yet.
                    EXPECT_EQ(4u, ans.code);
                    return false;
                }
                EXPECT_EQ(listType, ans.type);
                EXPECT_LE(ans.entries.size(), 3u);
                std::set<int64_t> ids;
                for (const auto& e : ans.entries) {
                    EXPECT_TRUE(this->IsACandidate(e.id, e.port)) << "id=" << e.id << " port=" << e.port;
                    EXPECT_NE(TestFixture::kAskerId, e.id);
                    EXPECT_EQ("127.0.0.1", e.ipv4);
                    ids.insert(e.id);
                }
                EXPECT_EQ(ans.entries.size(), ids.size()) << "a candidate listed twice";
                longest = std::max(longest, ans.entries.size());
                return ans.entries.size() == 3 || ::testing::Test::HasFailure();
            },
            20000);
        ASSERT_FALSE(::testing::Test::HasFailure());
        EXPECT_TRUE(three) << "longest list " << longest << " " << why;
    }

    // F asks A for its first sub-stream and is redirected: the list lands in
    // F's pool, and F's own selection then takes one of A's candidates.
    TypeParam& f = this->F();
    TInStream<typename TestFixture::G>* s = TestFixture::InStreams(f).at(0);
    const MsgPeerRecord recA = TestFixture::AsParent(a);
    auto* fPool = TestFixture::PoolOf(f);
    ASSERT_NE(nullptr, fPool);
    const auto listedInF = [&] {
        for (const MsgPeerRecord& r : fPool->GetCandidateList())
            if (this->IsACandidate(r.peerId, r.port)) return true;
        return false;
    };
    ASSERT_TRUE(CTestService::WaitUntil(
        [&] {
            if (!this->KeepFull()) return false;
            EXPECT_NE(0u, f.GetParents()->RestoreParent(*s, {recA})) << "A took F although full";
            return listedInF() || ::testing::Test::HasFailure();
        },
        15000));
    ASSERT_FALSE(::testing::Test::HasFailure());
    EXPECT_FALSE(this->Serves(a, f));

    TypeParam* parent = nullptr;
    const bool followed = CTestService::WaitUntil(
        [&] {
            this->DrainAll();
            parent = this->CandidateWithId(s->GetParent().peerId);
            if (parent != nullptr && this->Serves(*parent, f)) return true;
            (void)f.RestoreChannel(*s, 0, {});
            return false;
        },
        20000);
    ASSERT_TRUE(followed) << "F's sub-stream stays with peer " << s->GetParent().peerId;
    EXPECT_NE(a.GetPeerId(), s->GetParent().peerId);
    EXPECT_TRUE(this->svc_->Violations().empty()) << this->svc_->Violations()[0];
}

}  // namespace
