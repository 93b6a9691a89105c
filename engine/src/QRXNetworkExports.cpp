// QRX network and logging exports (zorvqrx_network.h, zorvqrx.hpp): thin
// wrappers around TNetworkExports.
#include "QRXNetworkExports.h"

#include <atomic>

#include "CQRXNetCapacity.h"
#include "CQRXServiceInfo.h"
#include "QRXUPnPCheck.h"
#include "ZorvQRX.h"
#include "core/services/TNetworkExports.h"
#include "core/wire/MsgGeneration.h"
#include "zorvqrx/zorvqrx.hpp"
#include "zorvqrx/zorvqrx_network.h"

namespace {

// Tells TNetworkExports what is particular to QRX. The members are static, so the template uses
// the type itself and no object of it is needed.
struct QRXNetwork {
    using Generation = QRXGeneration;
    // QRXLogSender puts this same constant in its configuration, so the template and the sender's
    // thread use one log file name.
    static constexpr const char* kLogFile = "ZorvQRX";
    static constexpr bool kChecksUPnP = true;
    // A reference to the very atomic that QRX_CheckUPnP reads. A mode of -1 or above 1 stored
    // through it keeps a new UPnP check from starting, while 0 or 1 lets one start.
    static std::atomic<int32_t>& NetMode() { return g_netMode; }
    static void CheckUPnP() { QRX_CheckUPnP(); }
    static CNetCapacity& Capacity() { return CQRXNetCapacity::Instance(); }
    static bool SendStatus() { return CQRXServiceInfo::Instance().DoWeSendStatus(); }
    // Always set: an empty host falls back to the API host.
    static CStdStrW LogHost() { return CQRXServiceInfo::Instance().GetLogServerName(); }
    static CHttpLogSender& LogSender() { return QRXLogSender(); }
};

using Net = TNetworkExports<QRXNetwork>;

}  // namespace

CHttpLogSender& QRXLogSender()
{
    // Built on the first call, and C++ makes that initialisation happen once even when threads
    // race to it. The static is a pointer, so no destructor runs at process exit. The host entry
    // hands over the LogHost function rather than a host text.
    static CHttpLogSender* const s_sender = new CHttpLogSender(CHttpLogSender::Config{
        .path = "/svc/trelvin/log/info",
        .host = &QRXNetwork::LogHost,
        .proc = &_qrx_log_send_proc,
        .logFile = QRXNetwork::kLogFile,
        .procName = "_qrx_log_send_proc",
    });  // never freed: its thread may outlive a finalise that timed out
    return *s_sender;
}

// Goes through QRXLogSender, so a stop before any log line first creates the sender and then stops
// it.
bool StopQRXLogSender(unsigned boundMs) { return QRXLogSender().Stop(boundMs); }

// The sender's configuration refers to this procedure both by address and by the text in procName,
// so a rename has to change both.
void* _qrx_log_send_proc(void* param) { return CHttpLogSender::Run(param); }

uint32_t QRX_GetPeerUpBW(void) { return Net::GetPeerUpBW(); }
uint32_t QRX_GetPeerDnBW(void) { return Net::GetPeerDnBW(); }
int QRX_GetNetworkMode(void) { return Net::GetNetworkMode(); }
void QRX_SetNetworkMode(int mode) { Net::SetNetworkMode(mode, __func__); }
void QRX_EnableAdaptive(bool on) { Net::EnableAdaptive(on); }
void QRX_SetAdaptiveOption(int option) { Net::SetAdaptiveOption(option, __func__); }
void QRX_EnableIPV6Check(bool on) { Net::EnableIPV6Check(on); }
void QRX_SetIPV6Enabled(bool on) { Net::SetIPV6Enabled(on); }
void QRX_SendHttpLogA(const char* query) { Net::SendHttpLogA(query); }
void QRX_SendHttpLogW(const wchar_t* query) { Net::SendHttpLogW(query); }
// The short form passes 0 for force and drops the result. Callers that need either one use
// SendHttpLogEx.
void SendHttpLog(const CStdStr<wchar_t>& query) { (void)Net::SendHttpLogEx(query, 0); }
int SendHttpLogEx(CStdStr<wchar_t> query, int force) { return Net::SendHttpLogEx(query, force); }

uint32_t QRX_HTTPSendPost(const char* host, const char* path, const unsigned char* data, int length)
{
    return Net::HTTPSendPost(host, path, data, length, __func__);
}
