// ZVP network and logging exports (zorvqrx_network.h, zorvqrx.hpp): thin
// wrappers around TNetworkExports.
#include "ZVPNetworkExports.h"

#include <atomic>

#include "CZVPNetCapacity.h"
#include "CZVPServiceInfo.h"
#include "ZVPUPnPCheck.h"
#include "ZorvZVP.h"
#include "core/services/CEngineSettings.h"
#include "core/services/TNetworkExports.h"
#include "core/wire/MsgGeneration.h"
#include "zorvqrx/zorvqrx.hpp"
#include "zorvqrx/zorvqrx_network.h"

namespace {

struct ZVPNetwork {
    using Generation = ZVPGeneration;
    static constexpr const char* kLogFile = "ZorvZVP";
    // The ZVP side maps no ports: a mode change only logs.
    static constexpr bool kChecksUPnP = false;
    static std::atomic<int32_t>& NetMode() { return g_zvp_netMode; }
    static CNetCapacity& Capacity() { return CZVPNetCapacity::Instance(); }
    static bool SendStatus() { return CZVPServiceInfo::Instance().DoWeSendStatus(); }
    // The ZVP log host falls back to the redirection host's built-in
    // placeholder, which no log server answers: a host is configured once
    // the service, a caller or the redirection-host setting named another.
    static CStdStrW LogHost()
    {
        CStdStrW host = CZVPServiceInfo::Instance().GetLogServerName();
        if (host == CEngineSettings::Default(EEngineSetting::ZVPRedirHost)) return CStdStrW();
        return host;
    }
    static CHttpLogSender& LogSender() { return ZVPLogSender(); }
};

using Net = TNetworkExports<ZVPNetwork>;

}  // namespace

CHttpLogSender& ZVPLogSender()
{
    static CHttpLogSender* const s_sender = new CHttpLogSender(CHttpLogSender::Config{
        .path = "/vandel/log/Trelvin.do",
        .host = &ZVPNetwork::LogHost,
        .proc = &_zvp_log_send_proc,
        .logFile = ZVPNetwork::kLogFile,
        .procName = "_zvp_log_send_proc",
    });  // never freed: its thread may outlive a finalise that timed out
    return *s_sender;
}

bool StopZVPLogSender(unsigned boundMs) { return ZVPLogSender().Stop(boundMs); }

void* _zvp_log_send_proc(void* param) { return CHttpLogSender::Run(param); }

uint32_t ZVP_GetPeerUpBW(void) { return Net::GetPeerUpBW(); }
uint32_t ZVP_GetPeerDnBW(void) { return Net::GetPeerDnBW(); }
int ZVP_GetNetworkMode(void) { return Net::GetNetworkMode(); }
void ZVP_SetNetworkMode(int mode) { Net::SetNetworkMode(mode, __func__); }
void ZVP_EnableAdaptive(bool on) { Net::EnableAdaptive(on); }
void ZVP_EnableIPV6Check(bool on) { Net::EnableIPV6Check(on); }
void ZVP_SetIPV6Enabled(bool on) { Net::SetIPV6Enabled(on); }
void ZVP_SendHttpLogA(const char* query) { Net::SendHttpLogA(query); }
void ZVP_SendHttpLogW(const wchar_t* query) { Net::SendHttpLogW(query); }
void zvp_SendHttpLog(const CStdStr<wchar_t>& query) { (void)Net::SendHttpLogEx(query, 0); }
int zvp_SendHttpLogEx(CStdStr<wchar_t> query, int force) { return Net::SendHttpLogEx(query, force); }

uint32_t ZVP_HTTPSendPost(const char* host, const char* path, const unsigned char* data, int length)
{
    return Net::HTTPSendPost(host, path, data, length, __func__);
}
