// The overlay manager's relay channels: one real relay channel opened against
// the loopback test service (fed by the stand-in broadcaster) with the relay
// attribute 0x20, serving the sub-streams of another node; kept while it
// serves, closed at the first collection once it has been without children
// for the idle limit, and closed at once by RemoveByRoot or RemoveAll. The
// idle limit itself is measured on a manual engine clock without a network.
//
// Needs ZQRX_STANDIN_PATH (the stand-in broadcaster program).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/channel/CReleaseSleep.h"
#include "engine/core/channel/ChannelApi.h"
#include "engine/core/channel/RelayNodesRig.h"
#include "engine/core/services/EngineTestClock.h"
#include "core/overlay/TOverlayManagerImpl.h"
#include "CQRXOverlayManager.h"
#include "mox/CZVPOverlayManager.h"
#include "zorvqrx/zorvqrx_engine.h"

namespace {

using testsvc::CTestService;

template <class C>
class OverlayRelay : public relayrig::RelayNodes<C> {
protected:
    using G = typename C::Generation;
    using Manager = TOverlayManagerImpl<G>;

    // Opens the relay of chid through the manager; the relay or null.
    C* OpenRelay(Manager& mgr, int64_t chid)
    {
        const std::wstring host(this->serviceAddress.begin(), this->serviceAddress.end());
        EXPECT_EQ(0u, mgr.OpenChannel(host.c_str(), L"", this->svc_->Port(), chid, nullptr));
        return mgr.Find(chid);
    }
    bool RelayAttrSeen()
    {
        for (const auto& r : this->svc_->Requests()) {
            if (r.type != testsvc::msg::kViewerStartEx && r.type != testsvc::msg::kViewerStart) continue;
            auto it = r.fields.find("attr");
            // The open adds bits of its own (ZVP: 0x1000) to the relay attribute.
            if (it != r.fields.end() && (it->second & 0x20) != 0) return true;
        }
        return false;
    }
};
TYPED_TEST_SUITE(OverlayRelay, ChannelTypes);

TYPED_TEST(OverlayRelay, ServesAChildThenClosesWhenIdle)
{
    const int64_t chid = this->StartBroadcast(20);
    ASSERT_GT(chid, 0) << spawned::ReadAll(this->castOut_);
    typename TestFixture::Manager mgr;
    TypeParam* relay = this->OpenRelay(mgr, chid);
    ASSERT_NE(nullptr, relay);
    EXPECT_TRUE(this->RelayAttrSeen());
    EXPECT_EQ(1, mgr.RelayCount());

    // Another node moves its sub-streams onto the relay.
    TypeParam& other = this->Join(chid);
    ASSERT_TRUE(CTestService::WaitUntil(
        [&] {
            this->DrainAll();
            return relay->IsBWAvailable() && relay->GetChildTotalStreams() == 0;
        },
        8000));
    this->MoveTo(other, *relay);
    ASSERT_TRUE(CTestService::WaitUntil([&] { this->DrainAll(); return TestFixture::Serves(*relay, other); }, 5000));
    CStdStrW status;
    EXPECT_EQ(0u, mgr.GetChildsStatus(&status));
    EXPECT_NE(std::wstring::npos, std::wstring(status.c_str()).find(L"child=")) << status.c_str();

    // Serving: an idle mark older than the limit is refreshed, nothing closes.
    relay->SetIdleSinceTick(CEngineClock::TickMs() - TestFixture::Manager::kIdleMs - 1);
    mgr.GC();
    EXPECT_EQ(1, mgr.RelayCount());

    // The child leaves; once the relay has served nothing for the limit, the
    // next collection closes it.
    other.Stop(0);
    ASSERT_TRUE(CTestService::WaitUntil([&] { return relay->GetChildTotalStreams() == 0; }, 8000));
    mgr.GC();
    EXPECT_EQ(1, mgr.RelayCount());
    relay->SetIdleSinceTick(CEngineClock::TickMs() - TestFixture::Manager::kIdleMs);
    mgr.GC();
    EXPECT_EQ(0, mgr.RelayCount());
}

TYPED_TEST(OverlayRelay, RemoveByRootAndRemoveAllCloseAtOnce)
{
    const int64_t chid = this->StartBroadcast(10);
    ASSERT_GT(chid, 0) << spawned::ReadAll(this->castOut_);
    typename TestFixture::Manager mgr;
    TypeParam* relay = this->OpenRelay(mgr, chid);
    ASSERT_NE(nullptr, relay);
    const int64_t root = relay->GetRootChannelID();
    mgr.RemoveByRoot(root + 1);
    EXPECT_EQ(1, mgr.RelayCount());
    mgr.RemoveByRoot(root);
    EXPECT_EQ(0, mgr.RelayCount());
    ASSERT_NE(nullptr, this->OpenRelay(mgr, chid));
    mgr.RemoveAll();
    EXPECT_EQ(0, mgr.RelayCount());
}

// The engine's own manager, through the C interface's initialise and
// finalise of each generation.
template <class G>
struct EngineOfGeneration;
template <>
struct EngineOfGeneration<QRXGeneration> {
    static uint32_t Initialize() { return QRX_InitializeEx(0, nullptr, 0, false); }
    static void Finalize() { QRX_Finalize(); }
    static CQRXOverlayManager& Manager() { return CQRXOverlayManager::Instance(); }
};
template <>
struct EngineOfGeneration<ZVPGeneration> {
    static uint32_t Initialize() { return ZVP_InitializeEx(0, nullptr, 0, false); }
    static void Finalize() { ZVP_Finalize(); }
    static CZVPOverlayManager& Manager() { return CZVPOverlayManager::Instance(); }
};

TYPED_TEST(OverlayRelay, FinaliseClosesEveryRelayChannel)
{
    using Engine = EngineOfGeneration<typename TestFixture::G>;
    const int64_t chid = this->StartBroadcast(10);
    ASSERT_GT(chid, 0) << spawned::ReadAll(this->castOut_);
    ASSERT_EQ(0u, Engine::Initialize());
    auto& mgr = Engine::Manager();
    ASSERT_NE(nullptr, this->OpenRelay(mgr, chid));
    ASSERT_EQ(1, mgr.RelayCount());
    Engine::Finalize();
    EXPECT_EQ(0, mgr.RelayCount());
    EXPECT_EQ(nullptr, mgr.Find(chid));
}

// The farm check over a registered viewer whose server lists two qualities
// of the broadcast: the lowest one is relayed, once; the list request asks
// for relay channels.
TYPED_TEST(OverlayRelay, PeerFarmRelaysTheLowestQualityOnce)
{
    using G = typename TestFixture::G;
    using Api = ChannelApi<G>;
    const int64_t chid = this->StartBroadcast(10);
    ASSERT_GT(chid, 0) << spawned::ReadAll(this->castOut_);
    testsvc::ServiceConfig cfg;
    cfg.gen = TestFixture::kQrx ? testsvc::Generation::QRX : testsvc::Generation::ZVP;
    for (int i = 0; i < 2; ++i) {
        testsvc::ChannelListEntry e;
        e.port = this->svc_->Port();
        e.channelId = chid + i;
        e.parentId = 880;
        e.rootId = 890;
        e.qV = static_cast<uint16_t>(500 * (i + 1));
        cfg.channelList.push_back(e);
    }
    testsvc::CTestService lister(cfg);
    ASSERT_EQ(0u, lister.Start());
    CReleaseSleep::SetHookForTest([](uint32_t) {});
    auto* mine = new typename Api::Ch(true);
    const int64_t myId = chid + 50;
    mine->SetChannelID(myId);
    mine->SetRootChannelID(890);
    mine->SetSid(1);
    mine->SetServer(lister.Host(), "", lister.Port());
    void* cell = Api::List::NewCell(mine);
    ASSERT_EQ(0u, Api::Registry().Add(myId, mine, cell));

    typename TestFixture::Manager mgr;
    mgr.CheckPeerFarm();
    EXPECT_EQ(1, mgr.RelayCount());
    EXPECT_NE(nullptr, mgr.Find(chid));
    mgr.CheckPeerFarm();  // already relayed, the other entry is not the lowest
    EXPECT_EQ(1, mgr.RelayCount());
    const uint16_t listReq = TestFixture::kQrx ? testsvc::msg::kChannelListReqEx : testsvc::msg::kChannelListReq;
    const auto asked = lister.Requests(listReq);
    ASSERT_EQ(2u, asked.size());
    EXPECT_EQ(1, asked[0].fields.at("options"));
    mgr.RemoveAll();
    EXPECT_EQ(0u, Api::Release(cell));
    lister.Stop();
    CReleaseSleep::SetHookForTest(nullptr);
}

// The idle limit on a manual clock: 120 000 ms without children keeps the
// channel, 120 001 ms closes it at the next collection.
TYPED_TEST(OverlayRelay, IdleLimitOnTheEngineClock)
{
    ScopedEngineClock clock;
    typename TestFixture::Manager mgr;
    auto ch = std::make_unique<TypeParam>(false);
    ch->SetChannelID(77);
    ch->SetIdleSinceTick(clock.Now());
    mgr.Add(std::move(ch));
    clock.Advance(TestFixture::Manager::kIdleMs - 1);
    mgr.GC();
    EXPECT_EQ(1, mgr.RelayCount());
    clock.Advance(1);
    mgr.GC();
    EXPECT_EQ(0, mgr.RelayCount());
}

// The manager thread ticks on the engine clock: nothing before a period has
// passed, the collection once it has.
TYPED_TEST(OverlayRelay, ThreadTicksOnTheEngineClock)
{
    ScopedEngineClock clock;
    typename TestFixture::Manager mgr;
    auto ch = std::make_unique<TypeParam>(false);
    ch->SetIdleSinceTick(clock.Now() - TestFixture::Manager::kIdleMs);
    mgr.Add(std::move(ch));
    ASSERT_EQ(0u, mgr.Start());
    // The thread starts its wait at the clock's current reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    clock.Advance(TestFixture::Manager::kTickMs - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1, mgr.RelayCount());
    // A whole period more, however late the thread began its wait.
    clock.Advance(TestFixture::Manager::kTickMs);
    EXPECT_TRUE(CTestService::WaitUntil([&] { return mgr.RelayCount() == 0; }, 5000));
    mgr.Stop();
    EXPECT_TRUE(CTestService::WaitUntil([&] { return !mgr.IsRunning(); }, 5000));
}

}  // namespace
