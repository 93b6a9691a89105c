// The periodic tasks of both generations as the engine registers them, one
// pass of a task manager at a time on an injected clock, against the test web
// service (service parameters, parameter document) and the test service as
// the redirection server (bandwidth probe, ISP query): which requests a pass
// sends, in order, for the channels, modes and documents of each case; and
// that a stop ends a pass that waits on a silent server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "CMoxTaskManager.h"
#include "CQRXChannel.h"
#include "CQRXChannelList.h"
#include "CQRXNetCapacity.h"
#include "CQRXServiceInfo.h"
#include "CQRXSysParam.h"
#include "CQRXTaskEstimateBW.h"
#include "CTestService.h"
#include "CTestWebService.h"
#include "ZorvQRX.h"
#include "core/services/CEngineSettings.h"
#include "core/services/TEngineServices.h"
#include "engine/core/services/SettingsTestUtil.h"
#include "mox/CZVPChannel.h"
#include "mox/CZVPChannelList.h"
#include "mox/CZVPNetCapacity.h"
#include "mox/CZVPServiceInfo.h"
#include "mox/CZVPSysParam.h"
#include "mox/CZVPTaskEstimateBW.h"
#include "mox/ZorvZVP.h"
#include "support/ChildProcess.h"
#include "zorvqrx/zorvqrx_engine.h"
#include "zorvqrx/zorvqrx_network.h"

namespace {

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

struct QrxSide {
    using G = QRXGeneration;
    using Channel = CQRXChannel;
    using BandwidthTask = CQRXTaskEstimateBW;
    static constexpr testsvc::Generation kSvc = testsvc::Generation::QRX;
    static constexpr uint16_t kProbeStart = testsvc::msg::kNegStartEx;
    static constexpr const char* kParamPath = "/svc/trelvin/api/vandel/system/all";
    // Production environment, a network mode of 1 or more.
    static constexpr const char* kDocPath = "/ondriva/param/qrx_m.param";
    static std::string ServiceReply(uint32_t p2p)
    {
        return R"({"status":200,"data":{"p2p_mode":)" + std::to_string(p2p) + "}}";
    }
    static IEngineTasks& Tasks() { return QRXEngineTasks(); }
    static std::atomic<int32_t>& NetMode() { return g_netMode; }
    static CNetCapacity& Capacity() { return CQRXNetCapacity::Instance(); }
    static CQRXChannelList& Registry() { return CQRXChannelList::Instance(); }
    static CMoxTask* ParamTask() { return g_pTaskGetSysParam; }
    static CMoxTask* InformTask() { return g_pTaskInformPeer; }
    static BandwidthTask* Bandwidth() { return static_cast<BandwidthTask*>(g_pTaskEstimateBW); }
    static void PointAt(const testsvc::CTestWebService& web, const testsvc::CTestService& svc)
    {
        CQRXServiceInfo& info = CQRXServiceInfo::Instance();
        info.SetAPIServerName(Wide(web.HostPort()).c_str(), false);
        info.SetRedirServerName(Wide(svc.Host()).c_str());
        info.SetRedirServerDefaultPort(svc.Port());
    }
    static void Reset()
    {
        CQRXServiceInfo::Instance().ResetForTest();
        (void)CQRXSysParam::Instance().SetDefault();
    }
    static void SetNetworkMode(int mode) { QRX_SetNetworkMode(mode); }
    static MoxResult ParseDocument(const std::string& doc) { return CQRXSysParam::Instance().Parse(doc.c_str()); }
};

struct ZvpSide {
    using G = ZVPGeneration;
    using Channel = CZVPChannel;
    using BandwidthTask = CZVPTaskEstimateBW;
    static constexpr testsvc::Generation kSvc = testsvc::Generation::ZVP;
    static constexpr uint16_t kProbeStart = testsvc::msg::kNegStart;
    static constexpr const char* kParamPath = "/video/vandel/PeerSystem.do";
    static constexpr const char* kDocPath = "/ZorvAgent/qrx_m.param";
    static std::string ServiceReply(uint32_t p2p) { return "p2pmode=" + std::to_string(p2p); }
    static IEngineTasks& Tasks() { return ZVPEngineTasks(); }
    static std::atomic<int32_t>& NetMode() { return g_zvp_netMode; }
    static CNetCapacity& Capacity() { return CZVPNetCapacity::Instance(); }
    static CZVPChannelList& Registry() { return CZVPChannelList::Instance(); }
    static CMoxTask* ParamTask() { return g_zvp_pTaskGetSysParam; }
    static CMoxTask* InformTask() { return g_zvp_pTaskInformPeer; }
    static BandwidthTask* Bandwidth() { return static_cast<BandwidthTask*>(g_zvp_pTaskEstimateBW); }
    static void PointAt(const testsvc::CTestWebService& web, const testsvc::CTestService& svc)
    {
        CZVPServiceInfo& info = CZVPServiceInfo::Instance();
        info.SetServletHostName(Wide(web.HostPort()).c_str());
        info.SetRedirServerName(Wide(svc.Host()).c_str());
        info.SetRedirServerDefaultPort(svc.Port());
    }
    static void Reset()
    {
        CZVPServiceInfo::Instance().ResetForTest();
        (void)CZVPSysParam::Instance().SetDefault();
    }
    static void SetNetworkMode(int mode) { ZVP_SetNetworkMode(mode); }
    static MoxResult ParseDocument(const std::string& doc) { return CZVPSysParam::Instance().Parse(doc.c_str()); }
};

constexpr uint64_t kStartMs = 1000000;
std::atomic<uint64_t> g_nowMs{kStartMs};
uint64_t TestClock() { return g_nowMs.load(); }

// Runs last in every pass: the passes it counts are complete.
class PassMarker : public CMoxTask {
public:
    PassMarker() : CMoxTask(0) {}
    void doJob() override { ++passes; }
    std::atomic<int> passes{0};
};

std::string ParamDocument(const std::string& body) { return "<QRX_PARAM>" + body + "</QRX_PARAM>"; }

// The step of a pass whose server holds the request unanswered.
enum class Silent { ServiceParam, Document, IspQuery, Probe, ProbeCallBack };

template <class S>
class EngineTasksPassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        S::Reset();
        S::Capacity().Reset();
        savedMode_ = S::NetMode().load();
        S::NetMode().store(2);  // no UPnP check; the probe's upload sample is 64 KiB
        ASSERT_EQ(0u, web_.Start());
        ASSERT_EQ(0u, svc_.Start());
        settings_.Set(EEngineSetting::ParamFileHost, Wide(web_.HostPort()).c_str());
        S::PointAt(web_, svc_);
        g_nowMs = kStartMs;
        manager_.SetClock(TestClock);
    }
    void TearDown() override
    {
        manager_.StopAndWait();
        S::Tasks().RemoveTasks(manager_);
        S::Registry().Clear();  // deletes the channels the test opened, as finalise does
        S::NetMode().store(savedMode_);
        S::Capacity().Reset();
        S::Reset();
    }

    // The service reply turns on the parameter document (peer-to-peer-mode
    // bit 8) and, when asked, the ISP query of every bandwidth run (bit 21).
    void Serve(const std::string& document, bool isp = false)
    {
        web_.Route(S::kParamPath, 200, S::ServiceReply(0x100u | (isp ? 0x200000u : 0u)));
        web_.Route(S::kDocPath, 200, ParamDocument(document));
    }
    void StartFirstPass(bool paramOnly = false)
    {
        S::Tasks().AddTasks(manager_, paramOnly);
        manager_.Add(&marker_);
        ASSERT_EQ(manager_.Start(), 0);
        ASSERT_TRUE(AwaitPasses(1));
    }
    // Moves the clock and waits for the next complete pass.
    void PassAt(uint64_t ms)
    {
        const int before = marker_.passes.load();
        g_nowMs = ms;
        ASSERT_TRUE(AwaitPasses(before + 1));
    }
    bool AwaitPasses(int n)
    {
        return testsvc::CTestService::WaitUntil([&] { return marker_.passes.load() >= n; }, 20000);
    }
    void OpenChannel(int64_t id)
    {
        auto* ch = new typename S::Channel(true);
        ch->SetChannelID(id);
        void* cell = S::Registry().NewCell(ch);
        ASSERT_NE(cell, nullptr);
        ASSERT_EQ(S::Registry().Add(id, ch, cell), 0u);
    }

    // What the web side received since the last call, in order.
    std::vector<std::string> TakeWeb()
    {
        std::vector<std::string> out;
        for (const auto& r : web_.Requests()) out.push_back(r.target);
        web_.Clear();
        return out;
    }
    // The first messages of the redirection server's connections (probe
    // starts, ISP requests), in order.
    std::vector<uint16_t> TakeService()
    {
        std::vector<uint16_t> out;
        for (const auto& r : svc_.Requests()) {
            if (r.type == S::kProbeStart || r.type == testsvc::msg::kIpInfoReq) out.push_back(r.type);
        }
        const size_t seen = out.size();
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(seen, seenService_)));
        seenService_ = seen;
        return out;
    }

    // Makes the given step of the first pass meet a server that holds its
    // request unanswered, stops the manager once the request has arrived,
    // and checks the stop's effect.
    void ExpectStopEndsThePass(Silent where)
    {
        using Clock = std::chrono::steady_clock;
        struct Case {
            Silent where;
            int stepTimeoutMs;  // what the step would wait without the stop
            std::vector<std::string> web;
            std::vector<uint16_t> service;
        } const cases[] = {
            {Silent::ServiceParam, 5000, {S::kParamPath}, {}},
            {Silent::Document, 5000, {S::kParamPath, S::kDocPath}, {}},
            {Silent::IspQuery, 3000, {S::kParamPath, S::kDocPath}, {testsvc::msg::kIpInfoReq}},
            {Silent::Probe, 3000, {S::kParamPath, S::kDocPath}, {S::kProbeStart}},
            // The download sample arrives; the call-back the probe accepts never comes.
            {Silent::ProbeCallBack, 5000, {S::kParamPath, S::kDocPath}, {S::kProbeStart}},
        };
        const Case& c =
            *std::find_if(std::begin(cases), std::end(cases), [&](const Case& k) { return k.where == where; });
        constexpr int kHoldMs = 60000;  // the web side's Stop ends the hold
        std::function<bool()> waiting;
        if (where == Silent::ServiceParam) {
            web_.Route(S::kParamPath, testsvc::WebReply(200, S::ServiceReply(0x100), "", kHoldMs));
            waiting = [&] { return !web_.Requests(S::kParamPath).empty(); };
        } else if (where == Silent::Document) {
            Serve("");
            web_.Route(S::kDocPath, testsvc::WebReply(200, ParamDocument(""), "", kHoldMs));
            waiting = [&] { return !web_.Requests(S::kDocPath).empty(); };
        } else {
            const bool isp = where == Silent::IspQuery;
            const uint16_t type = isp ? testsvc::msg::kIpInfoReq : S::kProbeStart;
            Serve("", isp);
            testsvc::Step silent;
            if (where == Silent::ProbeCallBack)
                silent.callBack = testsvc::CallBack::None;
            else
                silent.action = testsvc::Action::Ignore;
            silent.repeat = true;
            ASSERT_TRUE(svc_.Script(type, silent));
            waiting = [&, type] {
                const auto seen = svc_.Requests();
                return std::any_of(seen.begin(), seen.end(), [&](const auto& r) { return r.type == type; });
            };
        }
        OpenChannel(4245);
        S::Tasks().AddTasks(manager_, false);
        manager_.Add(&marker_);
        ASSERT_EQ(manager_.Start(), 0);
        ASSERT_TRUE(testsvc::CTestService::WaitUntil(waiting, 20000)) << "the pass never reached the step";
        // Time for the loopback download sample, so the stop mostly finds the
        // probe in its accept; a stop that comes earlier ends the download
        // instead and the checks hold all the same.
        if (where == Silent::ProbeCallBack) std::this_thread::sleep_for(std::chrono::milliseconds(300));

        const Clock::time_point asked = Clock::now();
        manager_.StopAndWait();
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
        // Half the step's time-out: far above an abort's 50 ms slices, far
        // below what waiting the step out would take.
        EXPECT_LT(tookMs, c.stepTimeoutMs / 2) << "the stop did not interrupt the step";
        EXPECT_EQ(TakeWeb(), c.web);
        EXPECT_EQ(TakeService(), c.service);
    }

    svctest::ScopedSettings settings_;
    testsvc::CTestWebService web_;
    testsvc::CTestService svc_{[] {
        testsvc::ServiceConfig cfg;
        cfg.gen = S::kSvc;
        cfg.roles = testsvc::kRoleRedirect;
        return cfg;
    }()};
    CMoxTaskManager manager_;
    PassMarker marker_;
    size_t seenService_ = 0;
    int32_t savedMode_ = 0;
};
using Sides = ::testing::Types<QrxSide, ZvpSide>;
TYPED_TEST_SUITE(EngineTasksPassTest, Sides);

// Operation-mode bit 0: the parameter task alone, fetching on the first pass
// without a channel; nothing reaches the redirection server.
TYPED_TEST(EngineTasksPassTest, ParameterOnlyFetchesOnTheFirstPass)
{
    using S = TypeParam;
    this->Serve("");
    this->StartFirstPass(true);
    EXPECT_EQ(this->TakeWeb(), (std::vector<std::string>{S::kParamPath, S::kDocPath}));
    EXPECT_NE(S::ParamTask(), nullptr);
    EXPECT_EQ(S::Bandwidth(), nullptr);
    EXPECT_EQ(S::InformTask(), nullptr);
    this->PassAt(kStartMs + 120000);
    EXPECT_TRUE(this->TakeService().empty());
}

// After the first pass, without a channel: QRX fetches nothing at the 300 s
// runs, ZVP fetches every time. The bandwidth task probed once (run-now) and
// not again without a channel.
TYPED_TEST(EngineTasksPassTest, WithoutChannelsOnlyZVPKeepsFetching)
{
    using S = TypeParam;
    constexpr bool kQrx = std::is_same_v<S, QrxSide>;
    this->Serve("");
    this->StartFirstPass();
    EXPECT_EQ(this->TakeWeb(), (std::vector<std::string>{S::kParamPath, S::kDocPath}));
    EXPECT_EQ(this->TakeService(), std::vector<uint16_t>{S::kProbeStart});

    for (uint64_t at : {kStartMs + 300000, kStartMs + 600000}) {
        this->PassAt(at);
        const std::vector<std::string> expected =
            kQrx ? std::vector<std::string>{} : std::vector<std::string>{S::kParamPath, S::kDocPath};
        EXPECT_EQ(this->TakeWeb(), expected) << "pass at +" << (at - kStartMs) / 1000 << " s";
        EXPECT_TRUE(this->TakeService().empty());
    }
}

// With a channel, the first bandwidth run probes for the run-now flag and
// again for the channel; with peer-to-peer-mode bit 21 the ISP query goes
// first.
TYPED_TEST(EngineTasksPassTest, RunNowWithAChannelProbesTwice)
{
    using S = TypeParam;
    this->OpenChannel(4242);
    this->Serve("", true);
    this->StartFirstPass();
    EXPECT_EQ(this->TakeWeb(), (std::vector<std::string>{S::kParamPath, S::kDocPath}));
    EXPECT_EQ(this->TakeService(),
              (std::vector<uint16_t>{testsvc::msg::kIpInfoReq, S::kProbeStart, S::kProbeStart}));
    EXPECT_FALSE(S::Bandwidth()->RunNow());
    EXPECT_GT(S::Capacity().GetPeerDnBW(), 0u) << "the probe's rates were not stored";

    // 120 s later: the ISP query succeeded once, so only the channel's probe.
    this->PassAt(kStartMs + 120000);
    EXPECT_EQ(this->TakeService(), std::vector<uint16_t>{S::kProbeStart});
}

// Network mode 3 with the economic mode on: no probe, the stored rates stay.
TYPED_TEST(EngineTasksPassTest, EconomicModeSkipsTheProbe)
{
    using S = TypeParam;
    S::NetMode().store(3);
    S::Capacity().SetPeerUpBW(700);
    S::Capacity().SetPeerDnBW(900);
    const unsigned up = S::Capacity().GetPeerUpBW();
    const unsigned down = S::Capacity().GetPeerDnBW();
    this->OpenChannel(4243);
    this->Serve("<QRX_ADAPTIVE_STREAMING_ECONOMIC_MODE>1</QRX_ADAPTIVE_STREAMING_ECONOMIC_MODE>");
    this->StartFirstPass();
    EXPECT_EQ(this->TakeWeb(), (std::vector<std::string>{S::kParamPath, S::kDocPath}));
    EXPECT_TRUE(this->TakeService().empty());
    EXPECT_EQ(S::Capacity().GetPeerUpBW(), up);
    EXPECT_EQ(S::Capacity().GetPeerDnBW(), down);
}

// QRX: the peer-inform period is the parameter's value after each run; a
// value below 1 keeps 53 s. ZVP stays at 53 s.
TYPED_TEST(EngineTasksPassTest, PeerInformPeriodFollowsTheDocument)
{
    using S = TypeParam;
    constexpr bool kQrx = std::is_same_v<S, QrxSide>;
    this->Serve("<QRX_PERIOD_INFORM_PEER_INFO>20</QRX_PERIOD_INFORM_PEER_INFO>");
    this->StartFirstPass();
    CMoxTask* inform = S::InformTask();
    ASSERT_NE(inform, nullptr);
    EXPECT_EQ(inform->lastRunMs.load(), kStartMs);
    EXPECT_EQ(inform->periodSec, kQrx ? 20 : 53);

    this->PassAt(kStartMs + 20000);
    EXPECT_EQ(inform->lastRunMs.load(), kQrx ? kStartMs + 20000 : kStartMs);

    ASSERT_EQ(S::ParseDocument(ParamDocument("<QRX_PERIOD_INFORM_PEER_INFO>0</QRX_PERIOD_INFORM_PEER_INFO>")), 0u);
    this->PassAt(kStartMs + 40000);
    EXPECT_EQ(inform->lastRunMs.load(), kQrx ? kStartMs + 40000 : kStartMs);
    EXPECT_EQ(inform->periodSec, 53);
    this->PassAt(kStartMs + 60000);
    EXPECT_EQ(inform->lastRunMs.load(), kQrx ? kStartMs + 40000 : kStartMs + 60000) << "no notify storm";
}

// A network-mode change after initialise clears the measured rates and makes
// the bandwidth task due at the next pass, where the channel makes it probe.
TYPED_TEST(EngineTasksPassTest, NetworkModeChangeMakesTheBandwidthTaskDue)
{
    using S = TypeParam;
    this->Serve("");
    this->StartFirstPass();
    (void)this->TakeService();
    ASSERT_GT(S::Capacity().GetPeerDnBW(), 0u);

    const bool savedRunning = TEngineServices<typename S::G>::Running();
    IEngineTasks* savedTasks = TEngineServices<typename S::G>::Tasks();
    TEngineServices<typename S::G>::SetTasks(&S::Tasks());
    TEngineServices<typename S::G>::SetRunning(true);
    S::SetNetworkMode(3);
    TEngineServices<typename S::G>::SetRunning(savedRunning);
    TEngineServices<typename S::G>::SetTasks(savedTasks);
    EXPECT_EQ(S::Capacity().GetPeerUpBW(), 0u);
    EXPECT_EQ(S::Capacity().GetPeerDnBW(), 0u);
    EXPECT_EQ(S::Bandwidth()->lastRunMs.load(), 0u);
    EXPECT_FALSE(S::Bandwidth()->RunNow());

    this->OpenChannel(4244);
    this->PassAt(kStartMs + 2000);
    EXPECT_EQ(S::Bandwidth()->lastRunMs.load(), kStartMs + 2000);
    EXPECT_EQ(this->TakeService(), std::vector<uint16_t>{S::kProbeStart});
    EXPECT_GT(S::Capacity().GetPeerDnBW(), 0u);
}

// A stop asked while a pass waits on a server that does not answer ends the
// wait and the rest of the pass: StopAndWait returns long before the waiting
// step's own time-out would have ended it, and no later step of the pass
// reaches a server. With a channel open, an unstopped pass would probe twice.
TYPED_TEST(EngineTasksPassTest, StopEndsAPassWaitingOnSilentServiceParameters)
{
    this->ExpectStopEndsThePass(Silent::ServiceParam);
}
TYPED_TEST(EngineTasksPassTest, StopEndsAPassWaitingOnASilentDocument)
{
    this->ExpectStopEndsThePass(Silent::Document);
}
TYPED_TEST(EngineTasksPassTest, StopEndsAPassWaitingOnASilentISPQuery)
{
    this->ExpectStopEndsThePass(Silent::IspQuery);
}
TYPED_TEST(EngineTasksPassTest, StopEndsAPassWaitingOnASilentProbe)
{
    this->ExpectStopEndsThePass(Silent::Probe);
}
TYPED_TEST(EngineTasksPassTest, StopEndsAPassWaitingForTheProbeCallBack)
{
    this->ExpectStopEndsThePass(Silent::ProbeCallBack);
}

}  // namespace
