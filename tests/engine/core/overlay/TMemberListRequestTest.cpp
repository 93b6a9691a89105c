// Member-list requests of the candidate pool, both generations, over real
// loopback sockets: against a real child link whose answer comes from a
// serving pool's member list, and against the test service's scripted peer
// (a list, another type, no body, a count that does not fit, a refused
// header, a close, silence). The pool never asks a candidate that is this
// node or one of its children, never asks one peer twice at a time, and its
// stop ends a request that waits on a silent peer.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CQRXPeerCandidates.h"
#include "CTestService.h"
#include "ChildLinkServer.h"
#include "FakeChildLinkParts.h"
#include "core/overlay/TMemberListRequest.h"
#include "core/overlay/TPeerChild.h"
#include "engine/FakeMsgOwner.h"
#include "engine/core/overlay/FakePoolHost.h"
#include "mox/CZVPPeerCandidates.h"
#include "support/LoopbackSockets.h"

namespace {

using testsvc::Action;
using testsvc::CTestService;
using testsvc::Fault;

template <class Pool>
struct GenOf;
template <>
struct GenOf<CQRXPeerCandidates> {
    using G = QRXGeneration;
    static constexpr testsvc::Generation kGen = testsvc::Generation::QRX;
    static constexpr uint16_t kRequest = testsvc::msg::kMemberListReqEx;
};
template <>
struct GenOf<CZVPPeerCandidates> {
    using G = ZVPGeneration;
    static constexpr testsvc::Generation kGen = testsvc::Generation::ZVP;
    static constexpr uint16_t kRequest = testsvc::msg::kMemberListReq;
};

// Probing by the investigator, which an unstarted pool never runs.
template <class G>
struct NoProbing {
    explicit NoProbing(ScopedConfig<G>& c) { c.SetParam(ESysParam::QRX_CANDIDATE_NIO, 1); }
};

std::vector<int64_t> IdsOf(const std::vector<MsgPeerRecord>& v)
{
    std::vector<int64_t> ids;
    for (const MsgPeerRecord& r : v) ids.push_back(r.peerId);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// ---- against the test service ----

template <class Pool>
class MemberListRequestTest : public ::testing::Test {
protected:
    using G = typename GenOf<Pool>::G;
    using Pool_ = Pool;
    static constexpr int64_t kChannel = 4242;
    static constexpr int64_t kOwnId = 1001;

    void SetUp() override
    {
        testsvc::ServiceConfig cfg;
        cfg.gen = GenOf<Pool>::kGen;
        cfg.channelId = kChannel;
        svc_ = std::make_unique<CTestService>(cfg);
        ASSERT_EQ(0u, svc_->Start());
        host_.probeChannel.chid = kChannel;
    }
    // A candidate at the service.
    MsgPeerRecord AtService(int64_t id) { return FakePoolHost<G>::Peer("127.0.0.1", id, svc_->Port(), kChannel); }
    static testsvc::PeerTarget Target(const char* ip, uint16_t port, int64_t id)
    {
        testsvc::PeerTarget t;
        t.ipv4 = ip;
        t.port = port;
        t.id = id;
        t.attribute = 0x1;
        return t;
    }
    void Script(const testsvc::Step& s) { ASSERT_TRUE(svc_->Script(GenOf<Pool>::kRequest, s)); }
    size_t Asked() { return svc_->Requests(GenOf<Pool>::kRequest).size(); }

    ScopedConfig<G> config_;
    NoProbing<G> noProbing_{config_};
    FakePoolHost<G> host_;
    std::unique_ptr<CTestService> svc_;
    Pool pool_{host_};
};

using Pools = ::testing::Types<CQRXPeerCandidates, CZVPPeerCandidates>;
TYPED_TEST_SUITE(MemberListRequestTest, Pools);

// One request per scripted reply: its result and what reached the pool.
TYPED_TEST(MemberListRequestTest, ReplyDecidesResultAndWhatIsAdded)
{
    using G = typename TestFixture::G;
    const auto t1 = TestFixture::Target("127.0.5.1", 7301, 501);
    const auto t2 = TestFixture::Target("127.0.5.2", 7302, 502);
    const auto step = [](Action a, Fault f, std::vector<testsvc::PeerTarget> targets, uint32_t count = 0) {
        testsvc::Step s;
        s.action = a;
        s.fault = f;
        s.targets = std::move(targets);
        s.code = count;
        s.unexpectedType = testsvc::msg::kMonitorRes;
        return s;
    };
    struct Case {
        const char* what;
        testsvc::Step step;
        bool ok;
        std::vector<int64_t> added;
    };
    const Case cases[] = {
        {"a list of two", step(Action::Default, Fault::None, {t1, t2}), true, {501, 502}},
        {"another type", step(Action::Default, Fault::UnexpectedType, {t1, t2}), true, {}},
        {"no body", step(Action::Default, Fault::EmptyBody, {t1}), true, {}},
        {"a count that does not fit", step(Action::Default, Fault::None, {t1}, 3), false, {}},
        {"another channel", step(Action::Default, Fault::WrongChannel, {t1}), false, {}},
        {"a length above the limit", step(Action::Default, Fault::OversizeLength, {t1}), false, {}},
        {"closed without an answer", step(Action::Close, Fault::None, {}), false, {}},
    };
    for (const Case& c : cases) {
        typename TestFixture::Pool_ pool(this->host_);
        this->Script(c.step);
        const size_t before = this->Asked();
        TMemberListRequest<G> req(this->AtService(500), pool, pool, TestFixture::kOwnId, &pool.cb_moxsock, &pool);
        const MoxResult rc = req.Run();
        if (c.ok)
            EXPECT_EQ(rc, 0u) << c.what;
        else
            EXPECT_NE(rc, 0u) << c.what;
        if (std::string(c.what) == "a count that does not fit") {
            EXPECT_EQ(rc, 0xE0000007u);
        }
        EXPECT_EQ(IdsOf(pool.GetCandidateList()), c.added) << c.what;
        ASSERT_EQ(this->Asked(), before + 1) << c.what;
        EXPECT_EQ(this->svc_->Requests(GenOf<typename TestFixture::Pool_>::kRequest).back().fields["sid"],
                  TestFixture::kOwnId)
            << c.what;
    }
    // What the list carried: address, port and the asking channel's id.
    typename TestFixture::Pool_ pool(this->host_);
    this->Script(step(Action::Default, Fault::None, {t1}));
    TMemberListRequest<G> req(this->AtService(500), pool, pool, TestFixture::kOwnId, &pool.cb_moxsock, &pool);
    ASSERT_EQ(req.Run(), 0u);
    const auto list = pool.GetCandidateList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ipv4, "127.0.5.1");
    EXPECT_EQ(list[0].port, 7301);
    EXPECT_EQ(list[0].chid, TestFixture::kChannel);
    EXPECT_TRUE(this->svc_->Violations().empty());
}

// ReqMemberList asks neither this node's peer id nor a child; of the others
// it asks each once.
TYPED_TEST(MemberListRequestTest, NeverAsksItselfOrAChild)
{
    auto& pool = this->pool_;
    ASSERT_EQ(0u, pool.AddCandidate(this->AtService(TestFixture::kOwnId)));  // another address, my id
    ASSERT_EQ(0u, pool.AddCandidate(this->AtService(600)));
    ASSERT_EQ(0u, pool.AddCandidate(this->AtService(700)));
    {
        std::lock_guard<std::mutex> g(this->host_.lock);
        this->host_.children.push_back(this->AtService(600));
    }
    pool.ReqMemberList();
    ASSERT_TRUE(CTestService::WaitUntil([&] { return pool.GetMemberRequestCount() == 0; }, 5000));
    EXPECT_EQ(this->Asked(), 1u);
    EXPECT_EQ(IdsOf(pool.GetCandidateList()), (std::vector<int64_t>{600, 700, TestFixture::kOwnId}));
}

// A silent peer: a second pass does not ask it again while the first request
// waits, and the pool's stop ends that wait well before the 3000 ms time-out.
TYPED_TEST(MemberListRequestTest, StopEndsARequestWaitingOnASilentPeer)
{
    auto& pool = this->pool_;
    testsvc::Step silent;
    silent.action = Action::Ignore;
    this->Script(silent);
    ASSERT_EQ(0u, pool.AddCandidate(this->AtService(700)));
    pool.ReqMemberList();
    ASSERT_TRUE(CTestService::WaitUntil([&] { return this->Asked() == 1; }, 5000));
    pool.ReqMemberList();
    EXPECT_EQ(pool.GetMemberRequestCount(), 1u);
    const auto t0 = std::chrono::steady_clock::now();
    pool.Stop();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 1000);
    EXPECT_EQ(pool.GetMemberRequestCount(), 0u);
    EXPECT_EQ(this->Asked(), 1u);
    EXPECT_EQ(pool.GetCandidateCount(), 1);
}

// A running pool: while gossip arrives and the member list is read from
// other threads, its monitor promotes the members and asks its candidates
// for their lists (the service lists one more peer); then its stop joins
// every request.
TYPED_TEST(MemberListRequestTest, MonitorPromotesAndAsksWhileGossipArrives)
{
    using G = typename TestFixture::G;
    auto& pool = this->pool_;
    testsvc::Step list;
    list.targets = {TestFixture::Target("127.0.0.1", this->svc_->Port(), 501)};
    list.repeat = true;
    this->Script(list);
    const auto member = [&](int64_t id, uint32_t stamp) {
        TMemberRecord<G> m;
        static_cast<MsgPeerRecord&>(m) = this->AtService(id);
        m.serial = stamp;
        m.bandwidth = 900;
        return m;
    };
    ASSERT_TRUE(pool.UpdateMember(member(901, 1)));
    pool.Start();
    std::atomic<bool> done{false};
    std::thread gossip([&] {
        for (uint32_t stamp = 2; !done.load(); ++stamp) {
            (void)pool.UpdateMember(member(902, stamp));
            std::vector<TMemberRecord<G>> out;
            pool.GetMemberList(out);
            (void)pool.GetMemberListCount();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto has = [&](int64_t id) {
        const auto ids = IdsOf(pool.GetCandidateList());
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    EXPECT_TRUE(CTestService::WaitUntil([&] { return has(901) && has(902) && has(501); }, 8000));
    EXPECT_GE(this->Asked(), 1u);
    done.store(true);
    gossip.join();
    pool.Stop();
    EXPECT_EQ(pool.GetMemberRequestCount(), 0u);
}

// ---- against a real child link ----

// The child link's channel, whose pool is a real one holding members.
template <class G>
class MemberServingChannel : public childtest::FakeChildChannel<G> {
public:
    TCandidatePool<G>* GetCandidatePool() override { return served; }
    TCandidatePool<G>* served = nullptr;
};

template <class Pool>
class MemberListFromChildTest : public ::testing::Test {
protected:
    using G = typename GenOf<Pool>::G;
    using Seq = typename G::Seq;

    void SetUp() override
    {
        links_.ch.served = &serving_;
        askingHost_.probeChannel.chid = links_.ch.chid;
    }
    static TMemberRecord<G> Member(const char* ip, uint16_t port, int64_t id)
    {
        TMemberRecord<G> m;
        m.ipv4 = ip;
        m.port = port;
        m.peerId = id;
        m.chid = 5;
        m.serial = 1;
        m.bandwidth = 900;
        return m;
    }

    ScopedConfig<G> config_;
    NoProbing<G> noProbing_{config_};
    FakePoolHost<G> servingHost_;
    Pool serving_{servingHost_};
    childtest::ChildLinkServer<G, MemberServingChannel<G>> links_;
    FakePoolHost<G> askingHost_;
    Pool asking_{askingHost_};
};

TYPED_TEST_SUITE(MemberListFromChildTest, Pools);

// The child link answers from the serving pool's members; the asking pool
// takes every one of them as a candidate of its own channel.
TYPED_TEST(MemberListFromChildTest, MembersOfTheServingPoolBecomeCandidates)
{
    auto& serving = this->serving_;
    ASSERT_TRUE(serving.UpdateMember(TestFixture::Member("127.0.6.1", 7401, 801)));
    ASSERT_TRUE(serving.UpdateMember(TestFixture::Member("127.0.6.2", 7402, 802)));
    ASSERT_TRUE(serving.UpdateMember(TestFixture::Member("127.0.6.3", 7403, 803)));
    auto& asking = this->asking_;
    const int64_t chid = this->links_.ch.chid;
    ASSERT_EQ(0u, asking.AddCandidate(FakePoolHost<typename TestFixture::G>::Peer("127.0.0.1", 900,
                                                                                   this->links_.Port(), chid)));
    asking.ReqMemberList();
    ASSERT_TRUE(CTestService::WaitUntil([&] { return asking.GetMemberRequestCount() == 0; }, 5000));
    const auto list = asking.GetCandidateList();
    EXPECT_EQ(IdsOf(list), (std::vector<int64_t>{801, 802, 803, 900}));
    for (const MsgPeerRecord& r : list) {
        EXPECT_EQ(r.chid, chid);
        if (r.peerId == 802) {
            EXPECT_EQ(r.ipv4, "127.0.6.2");
            EXPECT_EQ(r.port, 7402);
        }
    }
}

}  // namespace
