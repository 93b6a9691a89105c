// A viewer channel's peer-list, self-notify and self-update work against the
// loopback test service, both generations, with the engine's parts (real
// candidate pool, parents collection and member record, no children): the
// requests as the service decodes them, the pool refreshed from a peer list,
// an ALERT taken as the channel's alert, the period from the parameter
// document on the web side, the lag and its status line on the log host, the
// notify's property text and the addresses its answer carries, the retry
// and the throttle, and the member gossip's hop count.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CTestService.h"
#include "CTestWebService.h"
#include "ChannelTestUtil.h"
#include "QRXNetworkExports.h"
#include "ZVPNetworkExports.h"
#include "core/channel/TChannelPeerWorkers.h"
#include "core/channel/TEngineParts.h"
#include "NoChilds.h"
#include "core/services/CEngineSettings.h"
#include "engine/FakeMsgOwner.h"
#include "engine/QueueTestUnits.h"
#include "engine/core/services/EngineTestClock.h"
#include "engine/core/services/SettingsTestUtil.h"
#include "zorvqrx/zorvqrx_network.h"

namespace {

using testsvc::Action;
namespace msg = testsvc::msg;

template <class C>
class PeerWorkersTest : public ::testing::Test {
protected:
    using G = typename C::Generation;
    using Seq = typename G::Seq;
    using Workers = TChannelPeerWorkers<TChannel<G>>;
    static constexpr bool kQrx = G::kIndex == 0;
    static constexpr int64_t kChannel = 1000;
    static constexpr uint16_t kListReq = kQrx ? msg::kListReqEx : msg::kListReq;
    static constexpr uint16_t kNotify = kQrx ? msg::kPeerNotifyEx : msg::kPeerNotify;

    void SetUp() override
    {
        prevFactory_ = TChannelParts<G>::GetFactory();
        TEngineParts<G>::Install();
        ASSERT_EQ(0u, svc.Start());
        ch = std::make_unique<C>();
        ch->SetChannelID(kChannel);
        ch->SetSid(1001);
        ch->SetServer(svc.Host(), "", svc.Port());
    }
    void TearDown() override
    {
        if (ch) ch->Stop(0);
        ch.reset();
        svc.Stop();
        TChannelParts<G>::SetFactory(prevFactory_);
    }
    static testsvc::ServiceConfig ServiceCfg()
    {
        testsvc::ServiceConfig cfg;
        cfg.gen = kQrx ? testsvc::Generation::QRX : testsvc::Generation::ZVP;
        cfg.channelId = kChannel;
        cfg.peerInfoIpv4 = "127.0.0.9";
        cfg.peerInfoIpv6 = "::9";
        testsvc::PeerTarget a, b, nbr;
        a.ipv4 = "127.0.0.2";
        a.port = 7001;
        a.id = 2001;
        b.ipv4 = "127.0.0.3";
        b.port = 7002;
        b.id = 2002;
        nbr.attribute = 0x10;  // a neighbour server: never a candidate
        nbr.id = 77;
        cfg.peers = {a, b, nbr};
        return cfg;
    }
    auto* Pool() { return dynamic_cast<TPeerCandidatePool<G>*>(ch->GetCandidatePool()); }
    size_t Seen(uint16_t type) const { return svc.Requests(type).size(); }
    MoxResult Cycle() { return Cycle(*ch); }
    static MoxResult Cycle(C& c)
    {
        CMoxSocket sock(false);
        std::vector<MsgPeerRecord> peers;
        uint32_t period = 0;
        return Workers::PeerListCycle(c, sock, peers, period);
    }
    // A channel made now (it reads the period parameter as it is made).
    std::unique_ptr<C> MakeChannel() const
    {
        auto c = std::make_unique<C>();
        c->SetChannelID(kChannel);
        c->SetSid(1001);
        c->SetServer(svc.Host(), "", svc.Port());
        return c;
    }
    static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
    static void SetNetworkMode(int m)
    {
        if constexpr (kQrx)
            QRX_SetNetworkMode(m);
        else
            ZVP_SetNetworkMode(m);
    }
    static bool StopLogSender() { return kQrx ? StopQRXLogSender(1000) : StopZVPLogSender(1000); }

    ScopedConfig<G> config;
    testsvc::CTestService svc{ServiceCfg()};
    std::unique_ptr<C> ch;
    typename TChannelParts<G>::Factory prevFactory_ = nullptr;
};
TYPED_TEST_SUITE(PeerWorkersTest, ChannelTypes);

TYPED_TEST(PeerWorkersTest, EngineFactoryGivesPoolParentsMemberAndNoChildren)
{
    ASSERT_NE(this->Pool(), nullptr);
    EXPECT_NE(this->ch->GetParents(), nullptr);
    EXPECT_NE(this->ch->GetMember(), nullptr);
    ASSERT_NE(this->ch->GetChilds(), nullptr);
    EXPECT_EQ(this->ch->GetChilds()->GetTotalStreams(), 0);
}

// LIST_REQ(_EX) carries the sid; the answer's viewers become candidates (the
// neighbour server does not) and the server's window reaches the pool.
TYPED_TEST(PeerWorkersTest, PeerListRefreshesThePool)
{
    this->svc.AddUnits(TestFixture::kChannel, 700);
    this->Pool()->Start();
    ASSERT_EQ(0u, this->Cycle());
    const auto notes = this->svc.Requests(TestFixture::kListReq);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].fields.at("sid"), 1001);
    const auto cands = this->Pool()->GetCandidateList();
    ASSERT_EQ(cands.size(), 2u);
    EXPECT_EQ(cands[0].ipv4, "127.0.0.2");
    EXPECT_EQ(cands[0].peerId, 2001);
    EXPECT_EQ(cands[1].peerId, 2002);
    EXPECT_EQ(static_cast<int64_t>(this->ch->GetServerLastSeq()), 700);
    // The server's window as the pool holds it: every place goes to the
    // server, starting 600 units (10 s of copy time) behind its newest.
    std::vector<MsgPeerRecord> out;
    typename TestFixture::Seq start = 0;
    ASSERT_EQ(0u, this->Pool()->GetCandidatesEx(out, start, 1));
    EXPECT_EQ(static_cast<int64_t>(start), 100);
    EXPECT_TRUE(this->svc.Violations().empty());
}

// An ALERT answer runs the channel's alert handling (a code that asks for no
// restore ends the channel with it) and adds nothing.
TYPED_TEST(PeerWorkersTest, PeerListAlertRunsAlertHandlingAndAddsNothing)
{
    testsvc::Step alert;
    alert.action = Action::Alert;
    alert.code = 0xE0000123;
    ASSERT_TRUE(this->svc.Script(TestFixture::kListReq, alert));
    this->Pool()->Start();
    EXPECT_EQ(0u, this->Cycle());
    EXPECT_TRUE(this->Pool()->GetCandidateList().empty());
    EXPECT_TRUE(this->ch->IsStopped());
    EXPECT_EQ(this->ch->GetError(), 0xE0000123u);
}

// The thread waits at least one second per cycle, even with a period of 0,
// and a stop ends it at once.
TYPED_TEST(PeerWorkersTest, PeerListThreadWaitsAtLeastASecondAndEndsOnStop)
{
    this->config.SetParam(ESysParam::QRX_PERIOD_GET_PEER_LIST, 0);
    auto fresh = std::make_unique<TypeParam>();  // reads the period as it is made
    fresh->SetChannelID(TestFixture::kChannel);
    fresh->SetServer(this->svc.Host(), "", this->svc.Port());
    ASSERT_EQ(0u, TestFixture::Workers::StartPeerList(*fresh));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const size_t seen = this->Seen(TestFixture::kListReq);
    EXPECT_GE(seen, 1u);
    EXPECT_LE(seen, 3u);
    const auto t0 = std::chrono::steady_clock::now();
    fresh->Stop(0);
    std::unique_ptr<CMoxThread> t = fresh->PeerList().TakeStarted();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(0, t->Join(2000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
}

// The period comes from the parameter document on the web side, through the
// engine's own download: the first wait is the period the channel was made
// with, each later one the value read again after connecting.
TYPED_TEST(PeerWorkersTest, PeerListPeriodFromTheParameterDocument)
{
    using Config = TEngineConfig<typename TestFixture::G>;
    using Clock = std::chrono::steady_clock;
    const std::string path = TestFixture::kQrx ? "/ondriva/param/qrx.param" : "/ZorvAgent/qrx.param";
    const auto doc = [](int s) {
        return "<QRX_PARAM><QRX_PERIOD_GET_PEER_LIST>" + std::to_string(s) + "</QRX_PERIOD_GET_PEER_LIST></QRX_PARAM>";
    };
    svctest::ScopedSettings settings;
    testsvc::CTestWebService web;
    ASSERT_EQ(0u, web.Start());
    settings.Set(EEngineSetting::ParamFileHost, TestFixture::Wide(web.HostPort()).c_str());
    this->config.SetP2PMode(p2pmode::kFetchParams);
    TestFixture::SetNetworkMode(0);
    web.Route(path, 200, doc(2));
    Config::SysParam::Instance().UpdateOrDefault();
    ASSERT_EQ(1u, web.Requests(path).size());
    ASSERT_EQ(2, Config::Param(ESysParam::QRX_PERIOD_GET_PEER_LIST));
    auto fresh = this->MakeChannel();
    EXPECT_EQ(fresh->GetPeerListPeriod(), 2u);
    // A newer document before the first cycle: its period holds from the
    // second wait on.
    web.Route(path, 200, doc(3));
    Config::SysParam::Instance().UpdateOrDefault();
    ASSERT_EQ(3, Config::Param(ESysParam::QRX_PERIOD_GET_PEER_LIST));

    const auto t0 = Clock::now();
    ASSERT_EQ(0u, TestFixture::Workers::StartPeerList(*fresh));
    const auto secondsTo = [&](size_t n) {
        EXPECT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->Seen(TestFixture::kListReq) >= n; }, 8000));
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    const double first = secondsTo(1);
    const double second = secondsTo(2);
    EXPECT_GE(first, 2.0);
    EXPECT_LT(first, 3.0);  // not the 3 s of the newer document, nor the default 60
    EXPECT_GE(second - first, 2.9);
    EXPECT_LT(second - first, 4.0);
    EXPECT_EQ(this->Seen(TestFixture::kListReq), 2u);
    fresh->Stop(0);
    std::unique_ptr<CMoxThread> t = fresh->PeerList().TakeStarted();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(0, t->Join(2000));
    EXPECT_TRUE(this->svc.Violations().empty());
}

// A server window far ahead of the queue: the lag is recorded on every
// cycle, and at 31 s or more the type-L line reaches the log host with the
// channel's values (the peer-to-peer-mode word under DnBw); at 30 s none.
TYPED_TEST(PeerWorkersTest, LagOf31SecondsSendsTheTypeLLine)
{
    using Config = TEngineConfig<typename TestFixture::G>;
    using Unit = typename TypeParam::Tr::Unit;
    testsvc::CTestWebService web;
    ASSERT_EQ(0u, web.Start());
    auto& info = Config::ServiceInfo::Instance();
    info.ResetForTest();
    struct Restore {  // the log host and the sender back, also after a failure
        typename Config::ServiceInfo& info;
        ~Restore()
        {
            (void)TestFixture::StopLogSender();
            info.ResetForTest();
        }
    } restore{info};
    info.SetLogServerName(TestFixture::Wide(web.HostPort()).c_str());
    info.SetSendStatus(1);
    this->config.SetP2PMode(p2pmode::kFetchParams);
    this->svc.AddUnits(TestFixture::kChannel, 321);  // the server's newest: 321
    // n video units 0.1 s apart: 10 units a second, the newest is n.
    // (321 - 12) / 10 = 30.9 s, then (321 - 11) / 10 = 31 s.
    const int64_t cases[] = {12, 11};
    for (const int64_t units : cases) {
        SCOPED_TRACE(units);
        auto fresh = this->MakeChannel();
        fresh->SetOwnIPv4("127.0.0.9");
        for (int64_t i = 1; i <= units; ++i)
            ASSERT_EQ(0u, fresh->Queue().AddData(qtest::Make<Unit>(qtest::V, static_cast<uint64_t>(i),
                                                                   static_cast<uint64_t>(i), i == 1 ? qtest::kKey : 0,
                                                                   (i - 1) * qtest::kSec / 10)));
        // The rate is the queue's as measured in this cycle, not the value
        // left from an earlier look at the queue.
        fresh->GetCandidatePool()->Start();
        const size_t before = fresh->Stat().GetCounts().latencies;
        ASSERT_EQ(0u, TestFixture::Cycle(*fresh));
        EXPECT_EQ(static_cast<int64_t>(fresh->GetServerLastSeq()), 321);
        EXPECT_EQ(fresh->Queue().GetTotalAveSeqPerSec(), 10);
        EXPECT_EQ(fresh->Stat().GetCounts().latencies, before + 1);
        fresh->Stop(0);
    }
    // The sender keeps order: a line of the 30 s case would come first.
    ASSERT_TRUE(web.WaitForRequests(1, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // no second line
    EXPECT_TRUE(TestFixture::StopLogSender());
    const std::string logPath = TestFixture::kQrx ? "/svc/trelvin/log/info" : "/vandel/log/Trelvin.do";
    const auto got = web.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "GET");
    EXPECT_EQ(got[0].target, logPath + "?Type=L&ChID=1000&NetDelay=321&AVDelay=11&ConnectIP=127.0.0.9&UserID=1001"
                                       "&Gap=31&Index=10&DnBw=" +
                                 std::to_string(p2pmode::kFetchParams));
}

// The notify's property text as the service decodes it, and the addresses of
// the PEER_INFO answer in the own record (ZVP: sent, no answer awaited).
TYPED_TEST(PeerWorkersTest, NotifyCarriesStateAndTakesTheAnswer)
{
    auto& cap = TypeParam::Tr::NetCapacity();
    const bool v6Was = cap.GetIPV6Enabled();
    // No children served; parents (none serving); no caster. A family that
    // is not enabled is named with an empty value.
    const std::string base = "BWUP=" + std::to_string(cap.GetPeerUpBW()) + ";BWDN=" +
                             std::to_string(cap.GetPeerDnBW()) + ";NSERVING=0;ATTR=0;PORT=0;SVRSTREAM=0;DEPTH=128;USTAT=" +
                             std::to_string(static_cast<int>(this->ch->Stat().GetQualityQuotient())) +
                             ";ISPINDEX=" + std::to_string(cap.GetISPIndex());
    const struct {
        bool v6;
        std::string text;
    } cases[] = {{true, base}, {false, base + ";IPV6="}};
    size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v6);
        cap.SetIPV6Enabled(c.v6);
        ASSERT_EQ(0u, this->ch->PeerNotifyToServer("127.0.0.1", this->svc.Port(), 1));
        ++sent;
        ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->Seen(TestFixture::kNotify) == sent; }, 3000));
        const auto note = this->svc.Requests(TestFixture::kNotify).back();
        EXPECT_EQ(note.fields.at("sid"), 1001);
        EXPECT_EQ(note.fields.at("event"), 0x80);
        EXPECT_EQ(note.texts.at("text"), c.text);
    }
    cap.SetIPV6Enabled(v6Was);
    if constexpr (TestFixture::kQrx) {
        EXPECT_EQ(this->ch->GetOwnIPv4(), "127.0.0.9");
        EXPECT_EQ(this->ch->GetOwnIPv6(), "::9");
    }
    EXPECT_TRUE(this->svc.Violations().empty());
}

// The self-notify thread: an ALERT answer makes it try once more (mode 1),
// an unexpected type does not; ZVP awaits no answer, so one send each.
TYPED_TEST(PeerWorkersTest, SelfNotifyRetriesAfterAlertOnly)
{
    struct Case {
        Action action;
        size_t qrxSends;
    } cases[] = {{Action::Default, 1}, {Action::Alert, 2}, {Action::ChannelInfo, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        const size_t before = this->Seen(TestFixture::kNotify);
        testsvc::Step s;
        s.action = c.action;
        s.code = 0xE0000124;
        this->svc.ClearScript();
        if (c.action != Action::Default) {
            ASSERT_TRUE(this->svc.Script(TestFixture::kNotify, s));
        }
        ASSERT_TRUE(this->ch->SelfNotify(true));
        const size_t want = TestFixture::kQrx ? c.qrxSends : 1;
        EXPECT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->Seen(TestFixture::kNotify) == before + want; },
                                                     3000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // no further attempt
        EXPECT_EQ(this->Seen(TestFixture::kNotify), before + want);
        EXPECT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->ch->Threads().GetCount() == 0; }, 3000));
    }
}

// Unforced notifies at most once per QRX_SELF_NOTIFY_PERIOD_MIN; forced ones
// always, and they move the mark; operation-mode bit 0 sends none; a
// disconnected network ends the channel.
TYPED_TEST(PeerWorkersTest, SelfNotifyThrottleModesAndDisconnection)
{
    ScopedEngineClock clock;
    const size_t start = this->Seen(TestFixture::kNotify);
    EXPECT_TRUE(this->ch->SelfNotify(false));
    clock.Advance(1000);
    EXPECT_FALSE(this->ch->SelfNotify(false));
    EXPECT_TRUE(this->ch->SelfNotify(true));
    EXPECT_EQ(this->ch->GetLastSelfNotifyTick(), clock.Now());
    clock.Advance(4999);
    EXPECT_FALSE(this->ch->SelfNotify(false));
    clock.Advance(1);
    EXPECT_TRUE(this->ch->SelfNotify(false));
    // Each announcement runs on a worker of its own, which may not have
    // registered yet: wait for the three to reach the service.
    EXPECT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->Seen(TestFixture::kNotify) == start + 3; }, 3000));
    EXPECT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->ch->Threads().GetCount() == 0; }, 3000));

    this->config.SetOpMode(1);
    clock.Advance(10000);
    const size_t before = this->Seen(TestFixture::kNotify);
    EXPECT_FALSE(this->ch->SelfNotify(true));
    this->config.SetOpMode(0);

    if constexpr (TestFixture::kQrx)
        QRX_SetNetworkMode(-1);
    else
        ZVP_SetNetworkMode(-1);
    EXPECT_FALSE(this->ch->SelfNotify(true));
    if constexpr (TestFixture::kQrx)
        QRX_SetNetworkMode(0);
    else
        ZVP_SetNetworkMode(0);
    EXPECT_TRUE(this->ch->IsStopped());
    EXPECT_EQ(this->ch->GetError(), 0xE0000210u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(this->Seen(TestFixture::kNotify), before);
}

}  // namespace

namespace {

// Parents that record the gossip handed to them.
template <class G>
class GossipParents : public TPeerParents<G> {
public:
    struct Sent {
        std::vector<unsigned char> plain, ex;
        std::vector<MsgPeerRecord> excluded;
        int n = 0;
    };
    void Start() override {}
    void Stop(int) override {}
    MoxResult RestoreParent(TInStream<G>&, const std::vector<MsgPeerRecord>&) override { return 0xE0000703; }
    void UpdateAllParents() override {}
    int GetCount() override { return 0; }
    bool IsPeer(TPeerChildOps<G>&) override { return false; }
    MoxResult RandomBroadcastMsgEx(const TMsgHeader<G>*, const _BIN* b1, const TMsgHeader<G>*, const _BIN* b2,
                                   const std::vector<MsgPeerRecord>* excluded, int n) override
    {
        std::lock_guard<std::mutex> g(mu);
        Sent s;
        s.plain.assign(b1->data, b1->data + b1->size);
        s.ex.assign(b2->data, b2->data + b2->size);
        if (excluded != nullptr) s.excluded = *excluded;
        s.n = n;
        sent.push_back(std::move(s));
        return 0;
    }
    std::mutex mu;
    std::vector<Sent> sent;
};

// Children that record the gossip handed to them: how many and whom to skip.
template <class G>
class GossipChilds : public TNoChilds<G> {
public:
    MoxResult RandomBroadcastMsgEx(const TMsgHeader<G>*, const _BIN*, const TMsgHeader<G>*, const _BIN*,
                                   const std::vector<MsgPeerRecord>* excluded, int n) override
    {
        std::lock_guard<std::mutex> g(mu);
        sent.push_back({n, excluded != nullptr ? excluded->size() : 0});
        return 0;
    }
    std::mutex mu;
    std::vector<std::pair<int, size_t>> sent;  // n, excluded peers
};

// The engine's parts with the recording parents and children.
template <class G>
struct GossipParts {
    static TChannelParts<G> Make(TMsgChannelOps<G>& ops)
    {
        TChannelParts<G> p = TEngineParts<G>::Make(ops);
        auto parents = std::make_unique<GossipParents<G>>();
        last = parents.get();
        p.parents = std::move(parents);
        auto childs = std::make_unique<GossipChilds<G>>();
        lastChilds = childs.get();
        p.childs = std::move(childs);
        return p;
    }
    static inline GossipParents<G>* last = nullptr;
    static inline GossipChilds<G>* lastChilds = nullptr;
};

template <class C>
class MemberGossipTest : public ::testing::Test {
protected:
    using G = typename C::Generation;
    static constexpr bool kQrx = G::kIndex == 0;
    void SetUp() override
    {
        prev_ = TChannelParts<G>::GetFactory();
        TChannelParts<G>::SetFactory(&GossipParts<G>::Make);
        ch = std::make_unique<C>();
        parents = GossipParts<G>::last;
        childs = GossipParts<G>::lastChilds;
        ch->SetChannelID(1000);
        ch->SetServer("127.0.0.1", "", 9000);
        ch->GetCandidatePool()->Start();
    }
    void TearDown() override
    {
        ch.reset();
        TChannelParts<G>::SetFactory(prev_);
    }
    // The time-to-live in what the parents got: QRX sends the long form
    // (ttl 28 bytes before its end), ZVP the short one (16 before, no ISP).
    uint32_t SentTtl(size_t i)
    {
        const auto& body = kQrx ? parents->sent[i].ex : parents->sent[i].plain;
        const size_t at = body.size() - (kQrx ? 28 : 16);
        return (uint32_t{body[at]} << 24) | (uint32_t{body[at + 1]} << 16) | (uint32_t{body[at + 2]} << 8) |
               uint32_t{body[at + 3]};
    }

    ScopedConfig<G> config;
    std::unique_ptr<C> ch;
    GossipParents<G>* parents = nullptr;
    GossipChilds<G>* childs = nullptr;
    typename TChannelParts<G>::Factory prev_ = nullptr;
};
TYPED_TEST_SUITE(MemberGossipTest, ChannelTypes);

// A new record is passed on with one hop less while hops remain; never to
// the server, the member itself or the peer it came from; an old record is
// not passed on.
TYPED_TEST(MemberGossipTest, ForwardsNewRecordsWithOneHopLess)
{
    using G = typename TestFixture::G;
    const struct {
        uint32_t ttl;
        bool forwarded;
        uint32_t sentTtl;
    } cases[] = {{2, true, 1}, {1, false, 0}, {0, false, 0}, {12, true, 11}};
    int64_t id = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ttl);
        TMemberRecord<G> m;
        m.ipv4 = "127.0.0.5";
        m.port = 7005;
        m.chid = 1000;
        m.peerId = ++id;
        m.serial = 1;
        m.ttl = c.ttl;
        const size_t before = this->parents->sent.size();
        this->ch->UpdateMember(m, nullptr);
        ASSERT_EQ(this->parents->sent.size(), before + (c.forwarded ? 1 : 0));
        if (c.forwarded) {
            EXPECT_EQ(this->SentTtl(before), c.sentTtl);
            const auto& s = this->parents->sent[before];
            EXPECT_EQ(s.n, 2);  // QRX_MEMBER_INFO_RANDOM_TARGET_NUM / 2
            bool server = false, self = false;
            for (const auto& e : s.excluded) {
                server = server || (e.ipv4 == "127.0.0.1" && e.peerId == 0);
                self = self || e.IsEqual(m);
            }
            EXPECT_TRUE(server);
            EXPECT_TRUE(self);
            // The children get it too, with the same count and exclusions.
            ASSERT_EQ(this->childs->sent.size(), this->parents->sent.size());
            EXPECT_EQ(this->childs->sent.back(), std::make_pair(2, s.excluded.size()));
        }
        // The pool took it: the same record again is old news.
        const size_t after = this->parents->sent.size();
        this->ch->UpdateMember(m, nullptr);
        EXPECT_EQ(this->parents->sent.size(), after);
    }
    std::vector<TMemberRecord<G>> held;
    this->ch->GetCandidatePool()->GetMemberList(held);
    EXPECT_EQ(held.size(), 4u);
}

}  // namespace
