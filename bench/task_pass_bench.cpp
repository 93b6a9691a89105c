// One pass of the QRX periodic tasks with a channel open and every job doing
// its work (parameter query and document, resource check, peer inform, ISP
// query and the two probes of a first bandwidth run), against servers that
// answer and against servers that stay silent, so that every step waits out
// its time-out. The silent pass bounds how late the other tasks of a pass
// can run. Each iteration takes seconds: one iteration, real time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

#include "CMoxTask.h"
#include "CMoxTaskManager.h"
#include "CQRXChannel.h"
#include "CQRXChannelList.h"
#include "CQRXNetCapacity.h"
#include "CQRXServiceInfo.h"
#include "CQRXSysParam.h"
#include "CTestService.h"
#include "CTestWebService.h"
#include "QRXUPnPCheck.h"
#include "ZorvQRX.h"
#include "core/services/CEngineSettings.h"
#include "core/services/IEngineTasks.h"

namespace {

constexpr const char* kParamPath = "/svc/trelvin/api/vandel/system/all";
constexpr const char* kDocPath = "/ondriva/param/qrx_m.param";
// Longer than every client time-out: a silent server never answers in time.
constexpr int kSilentMs = 60000;
// Parameter document and ISP query on every run (peer-to-peer-mode bits 8
// and 21); the reply keeps them on.
constexpr uint32_t kP2PMode = 0x00200100;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class PassMarker : public CMoxTask {
public:
    PassMarker() : CMoxTask(0) {}
    void doJob() override { ++passes; }
    std::atomic<int> passes{0};
};

void RunPass(benchmark::State& state, bool silent)
{
    testsvc::CTestWebService web;
    testsvc::ServiceConfig cfg;
    cfg.roles = testsvc::kRoleRedirect;
    testsvc::CTestService svc(cfg);
    if (web.Start() != 0 || svc.Start() != 0) {
        state.SkipWithError("test services did not start");
        return;
    }
    const std::string reply = R"({"status":200,"data":{"p2p_mode":)" + std::to_string(kP2PMode) + "}}";
    const std::string doc = "<QRX_PARAM><QRX_CHECK_USER_CPU>90</QRX_CHECK_USER_CPU></QRX_PARAM>";
    web.Route(kParamPath, testsvc::WebReply(200, reply, "application/json", silent ? kSilentMs : 0));
    web.Route(kDocPath, testsvc::WebReply(200, doc, "text/xml", silent ? kSilentMs : 0));
    if (silent) {
        testsvc::Step ignore;
        ignore.action = testsvc::Action::Ignore;
        ignore.repeat = true;
        for (uint16_t type : {testsvc::msg::kNegStartEx, testsvc::msg::kIpInfoReq}) svc.Script(type, ignore);
    }

    CEngineSettings::Set(EEngineSetting::ParamFileHost, Wide(web.HostPort()).c_str());
    CQRXServiceInfo& info = CQRXServiceInfo::Instance();
    info.SetAPIServerName(Wide(web.HostPort()).c_str(), false);
    info.SetRedirServerName(Wide(svc.Host()).c_str());
    info.SetRedirServerDefaultPort(svc.Port());
    g_netMode = 2;

    CQRXChannelList& registry = CQRXChannelList::Instance();
    auto* channel = new CQRXChannel(true);
    channel->SetChannelID(777);
    if (registry.Add(777, channel, CQRXChannelList::NewCell(channel)) != 0) {
        state.SkipWithError("channel not registered");
        return;
    }

    IEngineTasks& tasks = QRXEngineTasks();
    for (auto _ : state) {
        info.SetP2PMode(kP2PMode);
        CQRXNetCapacity::Instance().Reset();  // the ISP query runs again
        CMoxTaskManager manager;
        PassMarker marker;
        tasks.AddTasks(manager, false);
        manager.Add(&marker);
        if (manager.Start() != 0) {
            state.SkipWithError("task manager did not start");
            break;
        }
        (void)testsvc::CTestService::WaitUntil([&] { return marker.passes.load() >= 1; }, 120000);
        manager.StopAndWait();
        tasks.RemoveTasks(manager);
    }
    state.counters["service_requests"] = static_cast<double>(svc.Requests().size());
    state.counters["web_requests"] = static_cast<double>(web.Count());

    registry.Clear();
    CEngineSettings::Set(EEngineSetting::ParamFileHost, nullptr);
    info.ResetForTest();
    (void)CQRXSysParam::Instance().SetDefault();
}

void BM_TaskPassAnswering(benchmark::State& state) { RunPass(state, false); }
void BM_TaskPassSilent(benchmark::State& state) { RunPass(state, true); }

BENCHMARK(BM_TaskPassAnswering)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskPassSilent)->Iterations(1)->Repetitions(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
