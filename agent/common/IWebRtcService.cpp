#include "IWebRtcService.h"

#include "CInstalledSlot.h"
#include "CSystemLogBridge.h"

namespace {

// No service yet: requests are dropped, visibly.
class CSilentWebRtcService final : public IWebRtcService {
public:
    void Request(const std::string&) override
    {
        CSystemLogBridge::log(__FUNCTION__, __LINE__, L"No WebRTC service; request dropped.");
    }
    bool GetStatus(std::string&) override { return false; }
    void Stop() override {}
};

CSilentWebRtcService g_silent;
CInstalledSlot<IWebRtcService> g_installed{&g_silent};

}  // namespace

IWebRtcService& IWebRtcService::Installed()
{
    return g_installed.Get();
}

IWebRtcService* IWebRtcService::Install(IWebRtcService* service)
{
    return g_installed.Install(service);
}
