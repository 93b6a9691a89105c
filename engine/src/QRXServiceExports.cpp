// The C interface of the QRX service record (declared in the public header).
// A host getter keeps its answer in a thread_local copy of its own.
#include "zorvqrx/zorvqrx_service.h"

#include "CMoxLog.h"
#include "CQRXServiceInfo.h"

namespace {

CQRXServiceInfo& Info() { return CQRXServiceInfo::Instance(); }

// Keeps a getter's answer for the calling thread until its next call of the
// same getter (each getter passes its own thread_local slot).
const wchar_t* Hold(CStdStrW& slot, CStdStrW value)
{
    slot = std::move(value);
    return slot.c_str();
}

}  // namespace

float GetBandwidthWeightingFactor(void) { return Info().GetBandwidthWeightingFactor(); }
int GetMaxRelays(void) { return Info().GetMaxRelays(); }
bool DoWeSendLog(void) { return Info().DoWeSendLog(); }

void SetOpMode(int mode)
{
    const auto word = static_cast<uint32_t>(mode);
    MOX_LOG(MOX_LOG_INFO, L"opMode=0x%08X", word);
    Info().SetOpMode(word);
}

uint32_t GetOpMode(void) { return Info().GetOpMode(); }
int GetPayloadSizeForUpload(void) { return Info().GetPayloadSizeForUpload(); }
uint32_t QRX_GetP2PMode(void) { return Info().GetP2PMode(); }
bool QRX_DoWeSendStatus(void) { return Info().DoWeSendStatus(); }

const wchar_t* QRX_GetRedirServerName(void)
{
    thread_local CStdStrW held;
    return Hold(held, Info().GetRedirServerName());
}
void QRX_SetRedirServerName(const wchar_t* host) { Info().SetRedirServerName(host); }
uint16_t QRX_GetRedirServerDefaultPort(void) { return Info().GetRedirServerDefaultPort(); }
void QRX_SetRedirServerDefaultPort(uint16_t port) { Info().SetRedirServerDefaultPort(port); }
uint16_t QRX_GetMediaServerDefaultPort(void) { return Info().GetMediaServerDefaultPort(); }
void QRX_SetMediaServerDefaultPort(uint16_t port) { Info().SetMediaServerDefaultPort(port); }

const wchar_t* QRX_GetSnapShotServerName(void)
{
    thread_local CStdStrW held;
    return Hold(held, Info().GetSnapShotServerName());
}
void QRX_SetSnapShotServerName(const wchar_t* host) { Info().SetSnapShotServerName(host); }

const wchar_t* QRX_GetLogServerName(void)
{
    thread_local CStdStrW held;
    return Hold(held, Info().GetLogServerName());
}
void QRX_SetLogServerName(const wchar_t* host) { Info().SetLogServerName(host); }

const wchar_t* QRX_GetAPIServerName(void)
{
    thread_local CStdStrW held;
    return Hold(held, Info().GetAPIServerName(false));
}
void QRX_SetAPIServerName(const wchar_t* host) { Info().SetAPIServerName(host, false); }
