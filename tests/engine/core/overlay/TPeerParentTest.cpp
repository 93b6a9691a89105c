// A parent link of both generations against the loopback test service's
// parent-link role: the handshake and its answers, units into the in-streams,
// the goodbye and its reason, adds and deletes, detaches.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "engine/Socks5TestProxy.h"
#include "engine/core/services/EngineTestClock.h"
#include "core/services/CServiceValues.h"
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
    // Units the in-streams hold in all.
    int Held()
    {
        int n = 0;
        for (auto& s : streams_) n += s->GetQueueLength();
        return n;
    }
    // The service appends n units; true once the in-streams hold `total`.
    bool Feed(uint32_t n, int total)
    {
        svc_->AddUnits(kChannel, n, 64);
        return CTestService::WaitUntil([&] { return Held() >= total; }, 5000);
    }
    void FreshStreams()
    {
        for (size_t i = 0; i < streams_.size(); ++i) streams_[i] = std::make_unique<InStream>(ch_, static_cast<int>(i));
    }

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

TYPED_TEST(PeerParentTest, ServesThroughASocks5Proxy)
{
    if (!Socks5TestProxy::Installed()) GTEST_SKIP() << "microsocks is not installed (Debian package microsocks)";
    Socks5TestProxy proxy(true);
    ASSERT_TRUE(proxy.Ready());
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
        // Units keep arriving: the resent start is the newest at the moment of the resend.
        const auto before = static_cast<int64_t>(this->streams_[2]->GetLastSeq());
        link->UpdateAllSubStream();
        const auto adds = this->Notes(Gen<TypeParam>::kAdd, 2);
        ASSERT_EQ(2u, adds.size());
        EXPECT_EQ(0x1, adds[0].fields.at("mask"));
        EXPECT_EQ(0x4, adds[1].fields.at("mask"));
        EXPECT_GE(adds[1].fields.at("start"), before);
        EXPECT_LE(adds[1].fields.at("start"), static_cast<int64_t>(this->streams_[2]->GetLastSeq()));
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

// ---- the receiver's rules on the engine clock, notices, redirections, connects ----

int CountEvents(const std::vector<int>& events, int e) { return static_cast<int>(std::count(events.begin(), events.end(), e)); }

// The channel wishes audio only (or video only, or both): a QRX node that
// keeps sending units the wish excludes, with a payload, for 5001 ms of the
// engine clock is dropped as one that cannot serve the wish; lifting the wish
// or a unit without payload restarts the count. ZVP receivers have no guard.
TYPED_TEST(PeerParentTest, MediaWishGuardDropsAt5001MsAndRestarts)
{
    constexpr bool kGuard = std::is_same_v<TypeParam, CQRXPeerParent>;
    this->config_.SetParam(ESysParam::QRX_SOCK_USE_CALLBACK, 1);
    this->ch_.sockTimeoutMs = 20000;  // only the guard may end the link
    struct Row {
        const char* name;
        bool audioOnly, videoOnly;
        bool emptyUnit;  // restarts through a unit without payload, else by lifting the wish
    };
    const Row rows[] = {{"audio only, lifted", true, false, false},
                        {"video only, lifted", false, true, false},
                        {"both, an empty unit", true, true, true}};
    int64_t next = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ScopedEngineClock clock(ScopedEngineClock::kStart, false);
        auto wish = [&](bool on) {
            this->ch_.audioOnly = on && r.audioOnly;
            this->ch_.videoOnly = on && r.videoOnly;
        };
        this->FreshStreams();
        wish(true);
        if (r.emptyUnit) {
            Step empty;  // the 49th unit of the link goes out without its payload
            empty.fault = Fault::EmptyPayload;
            empty.afterUnits = 48;
            ASSERT_TRUE(this->svc_->Script(this->kRequest, empty));
        }
        auto link = this->MakeLink();
        for (auto& s : this->streams_) ASSERT_EQ(0u, link->AttachSubStream(s.get()));
        // The first row takes the fixture's 40 units, the others 40 new ones.
        int total = 40;
        if (next != 1) (void)this->svc_->AddUnits(kChannel, 40, 64);
        ASSERT_EQ(0u, link->Start(next));
        // The first excluded unit starts the count.
        ASSERT_TRUE(CTestService::WaitUntil([&] { return this->Held() >= total; }, 5000));
        clock.Advance(5000);
        ASSERT_TRUE(this->Feed(8, total += 8));
        EXPECT_EQ(1, link->GetState());
        // The count starts again at the next excluded unit with a payload.
        if (!r.emptyUnit) wish(false);
        ASSERT_TRUE(this->Feed(4, total += 4));
        wish(true);
        ASSERT_TRUE(this->Feed(4, total += 4));
        clock.Advance(5000);  // 10 s since the first unit, 5 s since the restart
        ASSERT_TRUE(this->Feed(8, total += 8));
        EXPECT_EQ(1, link->GetState());
        clock.Advance(1);
        next = this->svc_->AddUnits(kChannel, 8, 64) + 1;
        if constexpr (kGuard) {
            ASSERT_TRUE(this->WaitClear(*link));
            EXPECT_EQ(2, link->GetState());
            // Dropped at the batch's first excluded unit (any 4 units in a row hold both kinds).
            EXPECT_LT(this->Held(), total + 4);
            for (auto& s : this->streams_) EXPECT_TRUE(s->IsStreamEventSet(instream::kEventRestore));
        } else {
            ASSERT_TRUE(CTestService::WaitUntil([&] { return this->Held() >= total + 8; }, 5000));
            EXPECT_EQ(1, link->GetState());
            link->Stop(0);
            ASSERT_TRUE(this->WaitClear(*link));
        }
        wish(false);
        EXPECT_TRUE(this->svc_->Violations().empty());
    }
}

// Negative media times are logged (QRX) and the unit is delivered all the same.
TYPED_TEST(PeerParentTest, UnitWithNegativeTimeIsDelivered)
{
    using G = typename TestFixture::G;
    this->config_.SetParam(ESysParam::QRX_SOCK_USE_CALLBACK, 1);
    Step neg;
    neg.fault = Fault::TimeNegative;
    neg.afterUnits = 3;
    ASSERT_TRUE(this->svc_->Script(this->kRequest, neg));
    auto link = this->MakeLink();
    for (auto& s : this->streams_) ASSERT_EQ(0u, link->AttachSubStream(s.get()));
    ASSERT_EQ(0u, link->Start(1));
    ASSERT_TRUE(CTestService::WaitUntil([&] { return this->Held() >= 40; }, 5000));
    EXPECT_EQ(1, link->GetState());
    std::vector<int64_t> negative;
    for (auto& s : this->streams_)
        while (auto u = s->PopHead()) {
            const unsigned char* t = u->GetUnit()->data + G::kTimeOffset;
            if ((t[0] & 0x80) && (t[8] & 0x80)) negative.push_back(static_cast<int64_t>(u->GetSeqNum()));
        }
    EXPECT_EQ(std::vector<int64_t>{4}, negative);  // the fourth unit served
    link->Stop(0);
    ASSERT_TRUE(this->WaitClear(*link));
}

// A link that drops because its node sent a broken unit tells every carried
// in-stream to restore (notice 0: the restore event); a link the channel
// stops tells nobody.
TYPED_TEST(PeerParentTest, DroppedLinkSendsTheRestoreNotice)
{
    constexpr bool kQrx = std::is_same_v<TypeParam, CQRXPeerParent>;
    this->config_.SetParam(ESysParam::QRX_SOCK_USE_CALLBACK, 1);
    struct Row {
        const char* name;
        Fault fault;
        bool restore;
    };
    std::vector<Row> rows = {{"body n + 51", Fault::BodyShortByOne, true},
                             {"body under 52 bytes", Fault::RecordTooShort, true},
                             {"stopped by the channel", Fault::None, false}};
    if (kQrx) rows.push_back({"sequence -1", Fault::SeqAllOnes, true});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        this->FreshStreams();
        if (r.fault != Fault::None) {
            Step step;
            step.fault = r.fault;
            step.afterUnits = 3;
            ASSERT_TRUE(this->svc_->Script(this->kRequest, step));
        }
        auto link = this->MakeLink();
        ASSERT_EQ(0u, link->AttachSubStream(this->streams_[0].get()));
        ASSERT_EQ(0u, link->AttachSubStream(this->streams_[1].get()));
        ASSERT_EQ(0u, link->Start(1));
        if (!r.restore) {
            ASSERT_TRUE(CTestService::WaitUntil([&] { return this->streams_[1]->GetQueueLength() >= 9; }, 5000));
            link->Stop(0);
        }
        ASSERT_TRUE(this->WaitClear(*link));
        EXPECT_EQ(r.restore ? 2 : 1, link->GetState());
        for (int i = 0; i < 2; ++i) {
            const std::vector<int> ev = this->streams_[static_cast<size_t>(i)]->GetQueuedEvents();
            EXPECT_EQ(r.restore ? 1 : 0, CountEvents(ev, instream::kEventRestore)) << "stream " << i;
            EXPECT_EQ(r.restore ? 1u : 0u, ev.size()) << "stream " << i;
        }
        EXPECT_TRUE(this->streams_[2]->GetQueuedEvents().empty());  // not carried
    }
}

// A redirection offers its nodes to the candidate pool except the failed
// ones: while the channel opens, those on the channel's failed-peer list; on
// a serving link, the previous parents of its sub-streams.
TYPED_TEST(PeerParentTest, RedirectionOffersAllButFailedPeers)
{
    using G = typename TestFixture::G;
    this->config_.SetP2PMode(p2pmode::kApplyRedirect);
    Step redirect;
    redirect.action = Action::Redirect;
    for (int i = 7; i <= 9; ++i) {
        PeerTarget t;
        t.ipv4 = "127.0.0." + std::to_string(i);
        t.port = static_cast<uint16_t>(9990 + i);
        t.id = 70 + i;  // an id both entry forms carry alike
        redirect.targets.push_back(t);
    }
    MsgPeerRecord failed;
    failed.ipv4 = "127.0.0.8";
    failed.port = 9998;
    failed.chid = kChannel;
    failed.peerId = 78;
    auto offered = [&] {
        std::vector<std::string> out;
        for (const MsgPeerRecord& p : this->ch_.candidates.added) out.push_back(p.ipv4 + ":" + std::to_string(p.port));
        return out;
    };
    const std::vector<std::string> want = {"127.0.0.7:9997", "127.0.0.9:9999"};

    // The answer to the request, while the channel opens.
    this->ch_.failedPeers.push_back(failed);
    ASSERT_TRUE(this->svc_->Script(this->kRequest, redirect));
    auto link = this->MakeLink();
    ASSERT_EQ(0u, link->AttachSubStream(this->streams_[0].get()));
    EXPECT_EQ(4u, link->Start(1));
    EXPECT_EQ(want, offered());

    // Mid-stream on a serving link of an open channel.
    this->ch_.failedPeers.clear();
    this->ch_.candidates.added.clear();
    this->ch_.openCompleted = true;
    this->ch_.sockTimeoutMs = 1000;  // the node goes quiet after the redirection
    TPeer<G> prev(failed);
    this->streams_[1]->AddPrevParentList(prev);
    redirect.afterUnits = 3;
    ASSERT_TRUE(this->svc_->Script(this->kRequest, redirect));
    auto serving = this->MakeLink();
    ASSERT_EQ(0u, serving->AttachSubStream(this->streams_[0].get()));
    ASSERT_EQ(0u, serving->AttachSubStream(this->streams_[1].get()));
    ASSERT_EQ(0u, serving->Start(1));
    ASSERT_TRUE(this->WaitClear(*serving));  // ended by the silence after the redirection
    EXPECT_EQ(want, offered());
}

// A listener whose accept queue is full: the kernel drops further SYNs, so a
// connect to it blocks until its time-out.
class FullBacklog {
public:
    FullBacklog() : listener_(socktest::Listen4(0, 0))
    {
        if (listener_.get() < 0) return;
        port_ = socktest::LocalPort(listener_.get());
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port_);
        for (int i = 0; i < 16 && !full_; ++i) {
            socktest::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) return;
            pollfd p{fd.get(), POLLOUT, 0};
            full_ = ::poll(&p, 1, 200) == 0;
            fillers_.push_back(std::move(fd));
        }
    }
    bool full() const { return full_; }
    uint16_t port() const { return port_; }

private:
    socktest::Fd listener_;
    std::vector<socktest::Fd> fillers_;
    uint16_t port_ = 0;
    bool full_ = false;
};

// Stop while the handshake's connect blocks: with QRX_SOCK_USE_CALLBACK the
// connect looks at the link's abort test every 50 ms slice and ends at once;
// without it the connect waits out its 3000 ms time-out.
TYPED_TEST(PeerParentTest, StopAbortsABlockedConnectWithTheCallback)
{
    FullBacklog node;
    if (!node.full()) GTEST_SKIP() << "could not fill a loopback listener's accept queue";
    struct Row {
        const char* name;
        int useCallback;
        MoxResult rc;
    };
    const Row rows[] = {{"callback on", 1, mox::kSockConnect}, {"callback off", 0, mox::kSockConnectTimeout}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        this->config_.SetParam(ESysParam::QRX_SOCK_USE_CALLBACK, r.useCallback);
        MsgPeerRecord rec;
        rec.ipv4 = "127.0.0.1";
        rec.port = node.port();
        rec.chid = kChannel;
        rec.peerId = 7;
        auto link = std::make_unique<TypeParam>(rec, this->ch_);
        ASSERT_EQ(0u, link->AttachSubStream(this->streams_[0].get()));
        std::atomic<bool> done{false};
        std::atomic<MoxResult> rc{0};
        std::thread starter([&] {
            rc = link->Start(1);
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(done.load());  // the connect blocks
        const auto stopAt = std::chrono::steady_clock::now();
        link->Stop(0);
        if (r.useCallback) {
            // One slice is 50 ms; the margin is for sanitizer builds and stays
            // far below the 3000 ms connect time-out.
            EXPECT_TRUE(CTestService::WaitUntil([&] { return done.load(); }, 1000));
            EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::milliseconds(1000));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_FALSE(done.load());
        }
        starter.join();
        EXPECT_EQ(r.rc, rc.load());
        EXPECT_EQ(2, link->GetState());
        EXPECT_FALSE(link->GetSocket().IsValid());
        EXPECT_EQ(0u, link->GetSubStreams());
        EXPECT_TRUE(link->IsClear());
        EXPECT_EQ(0, this->ch_.pool.Sum());
    }
}

// A server link's monitor hands sub-streams over to peers ("server
// connected": event 5 on the first carried in-streams) once per cooling
// period, as the P2P-mode bits, the children's share and the push modulus
// allow. N = 4 and the link carries all four, so one in-stream (index 0) is
// told per notice. Channel 4242 and peer 1001 differ modulo 2.
TYPED_TEST(PeerParentTest, ServerLinkNoticesFollowCoolingAndModulus)
{
    this->config_.SetParam(ESysParam::QRX_SOCK_USE_CALLBACK, 1);
    this->ch_.sockTimeoutMs = 20000;
    struct Row {
        const char* name;
        uint32_t p2p;
        int modulus;
        int children;
        uint64_t quietAt;   // ms after the link was made: a check without a notice
        uint64_t noticeAt;  // the first check with one; 0: none at 60 s either
    };
    const Row rows[] = {
        {"30 s cooling", 0, 2, 0, 27000, 30000},
        {"bit 3 halves the cooling", 0x08, 2, 0, 12000, 15000},
        {"children take all, no bit 4", 0, 2, 4, 30000, 0},
        {"bit 4, modulus classes differ", 0x10, 2, 4, 27000, 30000},
        {"bit 4, same modulus class", 0x10, 1, 4, 30000, 0},
        {"bit 4, no modulus test", 0x10, 0, 4, 27000, 30000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        this->config_.SetP2PMode(r.p2p);
        this->config_.SetParam(ESysParam::QRX_PUSH_PEER_MODULUS, r.modulus);
        this->ch_.childStreams = r.children;
        ScopedEngineClock clock(ScopedEngineClock::kStart, false);
        // A waiter on the engine clock reads it every real millisecond.
        auto monitorWaits = [&] {
            const uint64_t reads = clock.Reads();
            return CTestService::WaitUntil([&] { return clock.Reads() >= reads + 3; }, 3000);
        };
        // Moves the clock once the monitor waits; true after its check ran.
        auto checkAt = [&](uint64_t ms) {
            const int before = this->ch_.noticeChecks.load();
            if (!monitorWaits()) return false;
            clock.Set(ScopedEngineClock::kStart + ms);
            return CTestService::WaitUntil([&] { return this->ch_.noticeChecks.load() > before; }, 3000) &&
                   monitorWaits();
        };
        auto notices = [&](size_t i) {
            return CountEvents(this->streams_[i]->GetQueuedEvents(), instream::kEventServerConnected);
        };
        this->FreshStreams();
        auto link = this->MakeLink();
        for (auto& s : this->streams_) ASSERT_EQ(0u, link->AttachSubStream(s.get()));
        ASSERT_EQ(0u, link->Start(1));
        ASSERT_TRUE(CTestService::WaitUntil([&] { return this->Held() >= 40; }, 5000));

        ASSERT_TRUE(checkAt(r.quietAt));
        EXPECT_EQ(0, notices(0));
        if (r.noticeAt == 0) {
            ASSERT_TRUE(checkAt(60000));
            EXPECT_EQ(0, notices(0));
        } else {
            ASSERT_TRUE(checkAt(r.noticeAt));
            EXPECT_EQ(1, notices(0));
            // The cooling starts again at the notice.
            ASSERT_TRUE(checkAt(r.noticeAt + 3000));
            EXPECT_EQ(1, notices(0));
            ASSERT_TRUE(checkAt(2 * r.noticeAt));
            EXPECT_EQ(2, notices(0));
        }
        for (size_t i = 1; i < this->streams_.size(); ++i) EXPECT_EQ(0, notices(i)) << "stream " << i;
        EXPECT_EQ(1, link->GetState());
        link->Stop(0);
        ASSERT_TRUE(this->WaitClear(*link));
        link.reset();
    }
}

}  // namespace
