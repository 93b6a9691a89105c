// A parent link of both generations against the loopback test service's
// parent-link role: the handshake and its answers, units into the in-streams,
// the goodbye and its reason, adds and deletes, detaches.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CMoxProxy.h"
#include "CQRXPeerParent.h"
#include "CTestService.h"
#include "QRXCommon/SockTestUtil.h"
#include "engine/core/overlay/FakeParentChannel.h"
#include "engine/FakeMsgOwner.h"
#include "core/overlay/TInStreamHost.h"
#include "core/wire/TPeerServiceChannel.h"
#include "mox/CZVPPeerParent.h"

namespace {

using namespace testsvc;
constexpr int64_t kChannel = 4242;

template <class Link>
struct Gen;
template <>
struct Gen<CQRXPeerParent> {
    using G = QRXGeneration;
    static constexpr Generation kGen = Generation::QRX;
    static constexpr uint16_t kGoodbye = 0x4D, kAdd = 0x65, kDel = 0x66;
};
template <>
struct Gen<CZVPPeerParent> {
    using G = ZVPGeneration;
    static constexpr Generation kGen = Generation::ZVP;
    static constexpr uint16_t kGoodbye = 0x3B, kAdd = 0x56, kDel = 0x57;
};

template <class Link>
class PeerParentTest : public ::testing::Test {
protected:
    using G = typename Gen<Link>::G;
    using InStream = TPeerInStream<G>;

    void SetUp() override
    {
        ServiceConfig cfg;
        cfg.gen = Gen<Link>::kGen;
        cfg.channelId = kChannel;
        cfg.subStreams = 4;
        svc_ = std::make_unique<CTestService>(cfg);
        ASSERT_EQ(0u, svc_->Start());
        svc_->AddUnits(kChannel, 40, 64);
        ch_.chid = kChannel;
        ch_.sid = 1001;
        ch_.streams = 4;
        ch_.server.ipv4 = "127.0.0.1";
        ch_.server.port = svc_->Port();
        for (int i = 0; i < 4; ++i) streams_.push_back(std::make_unique<InStream>(ch_, i));
    }
    void TearDown() override { svc_->Stop(); }

    std::unique_ptr<Link> MakeLink()
    {
        MsgPeerRecord r;
        r.ipv4 = "127.0.0.1";
        r.port = svc_->Port();
        r.chid = kChannel;
        r.peerId = 0;
        return std::make_unique<Link>(r, ch_);
    }
    std::vector<RequestNote> Notes(uint16_t type, size_t atLeast)
    {
        CTestService::WaitUntil([&] { return svc_->Requests(type).size() >= atLeast; }, 3000);
        return svc_->Requests(type);
    }
    static constexpr uint16_t kRequest = std::is_same_v<Link, CQRXPeerParent> ? 0x64 : 0x53;
    static bool WaitClear(Link& l) { return CTestService::WaitUntil([&] { return l.IsClear(); }, 5000); }

    ScopedConfig<G> config_;
    FakeParentChannel<G> ch_;
    std::unique_ptr<CTestService> svc_;
    std::vector<std::unique_ptr<InStream>> streams_;
};

using Links = ::testing::Types<CQRXPeerParent, CZVPPeerParent>;
TYPED_TEST_SUITE(PeerParentTest, Links);

TYPED_TEST(PeerParentTest, ServedUnitsReachTheirInStreamsAndStopSaysGoodbye)
{
    auto link = this->MakeLink();
    for (int i = 0; i < 2; ++i) ASSERT_EQ(0u, link->AttachSubStream(this->streams_[i].get()));
    EXPECT_EQ(0x3u, link->GetSubStreams());
    EXPECT_EQ(-200, this->ch_.pool.Sum());  // charged one sub-stream each
    ASSERT_EQ(0u, link->Start(1));
    EXPECT_EQ(1, link->GetState());
    // Sub-streams 0 and 1 of 40 units: 10 each, in order, each of its own index.
    ASSERT_TRUE(CTestService::WaitUntil(
        [&] { return this->streams_[0]->GetQueueLength() >= 9 && this->streams_[1]->GetQueueLength() >= 9; }, 5000));
    for (int i = 0; i < 2; ++i) {
        int64_t last = -1;
        while (auto u = this->streams_[i]->PopHead()) {
            const int64_t s = static_cast<int64_t>(u->GetSeqNum());
            EXPECT_EQ(i, static_cast<int>(s % 4));
            EXPECT_GT(s, last);
            last = s;
        }
    }
    EXPECT_EQ(0, this->streams_[2]->GetQueueLength());
    // A second Start on the working link refuses and leaves it serving.
    EXPECT_EQ(0xE1010000u, link->Start(5));
    EXPECT_EQ(1, link->GetState());
    EXPECT_TRUE(link->GetSocket().IsValid());
    EXPECT_EQ(0x3u, link->GetSubStreams());
    link->Stop(0);
    ASSERT_TRUE(this->WaitClear(*link));
    EXPECT_EQ(1, link->GetState());  // stopped from outside: state kept
    EXPECT_EQ(0u, link->GetSubStreams());
    EXPECT_EQ(0, this->ch_.pool.Sum());  // all credited back
    const auto bye = this->Notes(Gen<TypeParam>::kGoodbye, 1);
    ASSERT_EQ(1u, bye.size());
    EXPECT_EQ(0, bye[0].fields.at("reason"));
    EXPECT_EQ(1001, bye[0].fields.at("sid"));
    EXPECT_TRUE(this->svc_->Violations().empty());
}

TYPED_TEST(PeerParentTest, RefusalFailsWithTheServiceResult)
{
    Step refuse;
    refuse.action = Action::SvcRes;
    refuse.code = 4;
    ASSERT_TRUE(this->svc_->Script(std::is_same_v<TypeParam, CQRXPeerParent> ? 0x64 : 0x53, refuse));
    auto link = this->MakeLink();
    ASSERT_EQ(0u, link->AttachSubStream(this->streams_[0].get()));
    EXPECT_EQ(4u, link->Start(1));
    EXPECT_EQ(2, link->GetState());
    EXPECT_FALSE(link->GetSocket().IsValid());
    EXPECT_EQ(0u, link->GetSubStreams());
    EXPECT_EQ(0, this->ch_.pool.Sum());
    EXPECT_TRUE(link->IsClear());
}

TYPED_TEST(PeerParentTest, AlertWithoutChannelErrorIsForcedToAnError)
{
    Step alert;
    alert.action = Action::Alert;
    alert.code = 0x1234;
    ASSERT_TRUE(this->svc_->Script(std::is_same_v<TypeParam, CQRXPeerParent> ? 0x64 : 0x53, alert));
    auto link = this->MakeLink();
    ASSERT_EQ(0u, link->AttachSubStream(this->streams_[0].get()));
    EXPECT_EQ(0xE0000007u, link->Start(1));
    ASSERT_EQ(1u, this->ch_.alerts.size());
    EXPECT_EQ(0x1234u, this->ch_.alerts[0]);
    EXPECT_EQ(2, link->GetState());

    // With the channel's error recorded, that error is the result.
    ASSERT_TRUE(this->svc_->Script(std::is_same_v<TypeParam, CQRXPeerParent> ? 0x64 : 0x53, alert));
    this->ch_.error = 0xE0000321;
    auto again = this->MakeLink();
    ASSERT_EQ(0u, again->AttachSubStream(this->streams_[0].get()));
    EXPECT_EQ(0xE0000321u, again->Start(1));
}

TYPED_TEST(PeerParentTest, DiscardedRestoreLinkAcksAllOnes)
{
    auto link = this->MakeLink();
    ASSERT_EQ(0u, link->AttachSubStream(this->streams_[1].get()));
    link->SetRestoreTarget(this->streams_[1].get());
    this->ch_.mayTake = false;
    EXPECT_EQ(0xFFFFFFFFu, link->Start(1));
    EXPECT_EQ(2, link->GetState());
    const auto acks = this->Notes(0x55, 1);
    ASSERT_EQ(1u, acks.size());
    EXPECT_EQ(0xFFFFFFFFll, acks[0].fields.at("ack"));
}

TYPED_TEST(PeerParentTest, AddAndDeleteNameTheirSubStream)
{
    auto link = this->MakeLink();
    ASSERT_EQ(0u, link->AttachSubStream(this->streams_[0].get()));
    ASSERT_EQ(0u, link->AttachSubStream(this->streams_[1].get()));
    ASSERT_EQ(0u, link->Start(1));
    // Origin server: no quality gate; the add names index 3 and the requested start.
    ASSERT_EQ(0u, link->AttachSubStream(this->streams_[3].get(), 7));
    EXPECT_EQ(0xBu, link->GetSubStreams());
    // The same index again: nothing sent.
    ASSERT_EQ(0u, link->AttachSubStream(this->streams_[3].get(), 7));
    link->DetachSubStream(this->streams_[1].get());
    EXPECT_EQ(0x9u, link->GetSubStreams());
    const auto adds = this->Notes(Gen<TypeParam>::kAdd, 1);
    const auto dels = this->Notes(Gen<TypeParam>::kDel, 1);
    ASSERT_EQ(1u, adds.size());
    EXPECT_EQ(0x8, adds[0].fields.at("mask"));
    EXPECT_EQ(7, adds[0].fields.at("start"));
    ASSERT_EQ(1u, dels.size());
    EXPECT_EQ(0x2, dels[0].fields.at("mask"));
    EXPECT_EQ(-200, this->ch_.pool.Sum());  // three charged, one credited
    // Detaching the last two: the last one is credited too, and ends the link.
    link->DetachSubStream(this->streams_[0].get());
    link->DetachSubStream(this->streams_[3].get());
    EXPECT_EQ(0, this->ch_.pool.Sum());
    EXPECT_EQ(2, link->GetState());
    ASSERT_TRUE(this->WaitClear(*link));
    const auto bye = this->Notes(Gen<TypeParam>::kGoodbye, 1);
    ASSERT_EQ(1u, bye.size());
    EXPECT_EQ(5, bye[0].fields.at("reason"));  // state 2 at the goodbye
    EXPECT_TRUE(this->svc_->Violations().empty());
}

TYPED_TEST(PeerParentTest, AnotherAnswerTypeFailsTheHandshake)
{
    Step member;
    member.fault = Fault::UnexpectedType;
    member.unexpectedType = 0x5A;  // MEMBER_INFO
    ASSERT_TRUE(this->svc_->Script(this->kRequest, member));
    auto link = this->MakeLink();
    ASSERT_EQ(0u, link->AttachSubStream(this->streams_[0].get()));
    EXPECT_EQ(0xE0000005u, link->Start(1));
    EXPECT_EQ(2, link->GetState());
    EXPECT_FALSE(link->GetSocket().IsValid());
}

TYPED_TEST(PeerParentTest, RedirectionEndsTheLinkWithFour)
{
    Step redirect;
    redirect.action = Action::Redirect;
    redirect.targets.push_back(PeerTarget{});
    redirect.targets[0].ipv4 = "127.0.0.9";
    redirect.targets[0].port = 9999;
    ASSERT_TRUE(this->svc_->Script(this->kRequest, redirect));
    auto link = this->MakeLink();
    ASSERT_EQ(0u, link->AttachSubStream(this->streams_[0].get()));
    EXPECT_EQ(4u, link->Start(1));
    EXPECT_EQ(2, link->GetState());
    EXPECT_FALSE(link->GetSocket().IsValid());
    EXPECT_EQ(0, this->ch_.pool.Sum());
}

TYPED_TEST(PeerParentTest, ServiceStopEndsTheLinkWithReasonFive)
{
    Step stop;
    stop.action = Action::SvcStop;
    stop.afterUnits = 4;
    ASSERT_TRUE(this->svc_->Script(this->kRequest, stop));
    auto link = this->MakeLink();
    ASSERT_EQ(0u, link->AttachSubStream(this->streams_[0].get()));
    ASSERT_EQ(0u, link->Start(1));
    ASSERT_TRUE(this->WaitClear(*link));
    EXPECT_EQ(2, link->GetState());
    EXPECT_EQ(0u, link->GetSubStreams());
    EXPECT_GE(this->streams_[0]->GetQueueLength(), 1);
    const auto bye = this->Notes(Gen<TypeParam>::kGoodbye, 1);
    ASSERT_EQ(1u, bye.size());
    EXPECT_EQ(5, bye[0].fields.at("reason"));
}

TYPED_TEST(PeerParentTest, CutDownClosesAtTheNextControlMessage)
{
    Step info;
    info.action = Action::BroadcastInfo;
    info.code = 1;
    info.text = "x=1";
    info.afterUnits = 6;
    ASSERT_TRUE(this->svc_->Script(this->kRequest, info));
    auto link = this->MakeLink();
    for (int i = 0; i < 4; ++i) ASSERT_EQ(0u, link->AttachSubStream(this->streams_[i].get()));
    link->CutDown();
    ASSERT_EQ(0u, link->Start(1));
    ASSERT_TRUE(this->WaitClear(*link));
    EXPECT_EQ(2, link->GetState());
    int units = 0;
    for (auto& s : this->streams_) units += s->GetQueueLength();
    EXPECT_GE(units, 6);  // units kept flowing until the control message
}

TYPED_TEST(PeerParentTest, StopAbortsABlockedReadWithTheCallback)
{
    this->config_.SetParam(ESysParam::QRX_SOCK_USE_CALLBACK, 1);
    Step hold;
    hold.action = Action::Ignore;
    hold.afterUnits = 2;
    ASSERT_TRUE(this->svc_->Script(this->kRequest, hold));
    auto link = this->MakeLink();
    ASSERT_EQ(0u, link->AttachSubStream(this->streams_[0].get()));
    ASSERT_EQ(0u, link->Start(1));
    ASSERT_TRUE(CTestService::WaitUntil([&] { return this->streams_[0]->GetQueueLength() >= 2; }, 3000));
    link->Stop(0);
    // Far below the link's 3000 ms receive time-out: the abort callback ended the read.
    EXPECT_TRUE(CTestService::WaitUntil([&] { return link->IsClear(); }, 1000));
    EXPECT_EQ(1, link->GetState());
}

TYPED_TEST(PeerParentTest, BrokenUnitsDropTheLink)
{
    const Fault faults[] = {Fault::BodyShortByOne, Fault::RecordTooShort, Fault::SeqAllOnes};
    for (Fault f : faults) {
        SCOPED_TRACE(static_cast<int>(f));
        const bool zvpSeq = f == Fault::SeqAllOnes && !std::is_same_v<TypeParam, CQRXPeerParent>;
        Step step;
        step.fault = f;
        step.afterUnits = 3;
        ASSERT_TRUE(this->svc_->Script(this->kRequest, step));
        auto link = this->MakeLink();
        ASSERT_EQ(0u, link->AttachSubStream(this->streams_[0].get()));
        ASSERT_EQ(0u, link->Start(1));
        if (zvpSeq) {
            // u32 0xFFFFFFFF is a valid ZVP number: sub-stream 3, not carried,
            // so the unit is dropped and the link goes on with the rest.
            EXPECT_TRUE(
                CTestService::WaitUntil([&] { return this->streams_[0]->GetQueueLength() >= 9; }, 2000));
            EXPECT_EQ(1, link->GetState());
            link->Stop(0);
        }
        ASSERT_TRUE(this->WaitClear(*link));
        if (!zvpSeq) {
            EXPECT_EQ(2, link->GetState());
            EXPECT_EQ(3, this->streams_[0]->GetQueueLength());  // the units before the broken one
        }
        while (this->streams_[0]->PopHead()) {
        }
        this->streams_[0] = std::make_unique<typename TestFixture::InStream>(this->ch_, 0);
    }
}

TYPED_TEST(PeerParentTest, SilenceFailsTheNextRead)
{
    Step hold;
    hold.action = Action::Ignore;
    hold.afterUnits = 2;
    ASSERT_TRUE(this->svc_->Script(this->kRequest, hold));
    auto link = this->MakeLink();
    ASSERT_EQ(0u, link->AttachSubStream(this->streams_[0].get()));
    ASSERT_EQ(0u, link->Start(1));
    // The handshake set 3000 ms receive time-outs.
    ASSERT_TRUE(CTestService::WaitUntil([&] { return link->GetState() == 2; }, 6000));
    ASSERT_TRUE(this->WaitClear(*link));
    const auto bye = this->Notes(Gen<TypeParam>::kGoodbye, 1);
    ASSERT_EQ(1u, bye.size());
    EXPECT_EQ(5, bye[0].fields.at("reason"));
}

TYPED_TEST(PeerParentTest, ConcurrentChangesAndGoodbyeArriveWhole)
{
    auto link = this->MakeLink();
    ASSERT_EQ(0u, link->AttachSubStream(this->streams_[0].get()));
    ASSERT_EQ(0u, link->Start(1));
    std::atomic<int> adds{0}, dels{0};
    auto churn = [&](int idx) {
        for (int i = 0; i < 8; ++i) {
            if (link->AttachSubStream(this->streams_[idx].get(), 1) == 0) ++adds;
            link->DetachSubStream(this->streams_[idx].get());
            ++dels;
        }
    };
    std::thread a(churn, 1), b(churn, 2), c(churn, 3);
    std::thread stopper([&] {
        CEngineClock::SleepMs(150);
        link->Stop(0);
    });
    a.join();
    b.join();
    c.join();
    stopper.join();
    ASSERT_TRUE(this->WaitClear(*link));
    // Every message the service read parsed as a whole one: no framing violation.
    EXPECT_TRUE(this->svc_->Violations().empty()) << (this->svc_->Violations().empty() ? "" : this->svc_->Violations()[0]);
    EXPECT_EQ(1u, this->Notes(Gen<TypeParam>::kGoodbye, 1).size());
    EXPECT_GE(adds.load(), 1);
}

// microsocks on a free loopback port, ended (and reaped) with the test.
class Socks5Proxy {
public:
    Socks5Proxy()
    {
        const char* prog = "/usr/bin/microsocks";
        if (access(prog, X_OK) != 0) return;
        port_ = socktest::FreePort();
        const std::string p = std::to_string(port_);
        const char* argv[] = {prog, "-i", "127.0.0.1", "-p", p.c_str(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, prog, &fa, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        for (int i = 0; pid_ > 0 && i < 250 && !ready_; ++i) {
            ready_ = socktest::Connect4(port_).get() >= 0;
            if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (ready_) CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_SOCKS5, L"127.0.0.1", port_, nullptr, nullptr);
    }
    ~Socks5Proxy()
    {
        CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_NONE, nullptr, 0, nullptr, nullptr);
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool installed() const { return access("/usr/bin/microsocks", X_OK) == 0; }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    unsigned short port_ = 0;
    bool ready_ = false;
};

TYPED_TEST(PeerParentTest, ServesThroughASocks5Proxy)
{
    Socks5Proxy proxy;
    if (!proxy.installed()) GTEST_SKIP() << "microsocks is not installed (Debian package microsocks)";
    ASSERT_TRUE(proxy.ready());
    auto link = this->MakeLink();
    ASSERT_EQ(0u, link->AttachSubStream(this->streams_[2].get()));
    ASSERT_EQ(0u, link->Start(1));
    EXPECT_TRUE(CTestService::WaitUntil([&] { return this->streams_[2]->GetQueueLength() >= 9; }, 5000));
    link->Stop(0);
    ASSERT_TRUE(this->WaitClear(*link));
    EXPECT_EQ(1u, this->Notes(Gen<TypeParam>::kGoodbye, 1).size());
    EXPECT_TRUE(this->svc_->Violations().empty());
}

TYPED_TEST(PeerParentTest, UpdateAllResendsEveryCarriedSubStream)
{
    if constexpr (std::is_same_v<TypeParam, CQRXPeerParent>) {
        auto link = this->MakeLink();
        ASSERT_EQ(0u, link->AttachSubStream(this->streams_[0].get()));
        ASSERT_EQ(0u, link->AttachSubStream(this->streams_[2].get()));
        ASSERT_EQ(0u, link->Start(1));
        ASSERT_TRUE(CTestService::WaitUntil([&] { return this->streams_[2]->GetQueueLength() >= 9; }, 3000));
        link->UpdateAllSubStream();
        const auto adds = this->Notes(Gen<TypeParam>::kAdd, 2);
        ASSERT_EQ(2u, adds.size());
        EXPECT_EQ(0x1, adds[0].fields.at("mask"));
        EXPECT_EQ(0x4, adds[1].fields.at("mask"));
        EXPECT_EQ(static_cast<int64_t>(this->streams_[2]->GetLastSeq()), adds[1].fields.at("start"));
        link->Stop(0);
        ASSERT_TRUE(this->WaitClear(*link));
    }
    // ZVP links have no UpdateAllSubStream (it does not compile there).
}

TYPED_TEST(PeerParentTest, PushingPastTheInStreamBoundDropsTheLink)
{
    typename TestFixture::InStream small(this->ch_, 0, 4);
    auto link = this->MakeLink();
    ASSERT_EQ(0u, link->AttachSubStream(&small));
    ASSERT_EQ(0u, link->Start(1));
    ASSERT_TRUE(this->WaitClear(*link));
    EXPECT_EQ(2, link->GetState());
    EXPECT_EQ(4, small.GetQueueLength());  // the bound held; nothing lost silently
    const auto bye = this->Notes(Gen<TypeParam>::kGoodbye, 1);
    ASSERT_EQ(1u, bye.size());
    EXPECT_EQ(5, bye[0].fields.at("reason"));
}

TEST(PeerParentStopReason, Map)
{
    const struct { int reason; uint32_t code; } rows[] = {{0, 0}, {1, 0}, {3, 5}, {7, 1}, {15, 1}, {16, 2}, {11, 0}, {22, 0}};
    for (const auto& r : rows) EXPECT_EQ(r.code, CQRXPeerParent::MapStopReason(r.reason)) << r.reason;
}

TYPED_TEST(PeerParentTest, StopReasonTravelsInTheGoodbye)
{
    auto link = this->MakeLink();
    ASSERT_EQ(0u, link->AttachSubStream(this->streams_[0].get()));
    ASSERT_EQ(0u, link->Start(1));
    link->Stop(16);
    ASSERT_TRUE(this->WaitClear(*link));
    const auto bye = this->Notes(Gen<TypeParam>::kGoodbye, 1);
    ASSERT_EQ(1u, bye.size());
    EXPECT_EQ(2, bye[0].fields.at("reason"));
}

}  // namespace
