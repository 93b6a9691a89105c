// The ZVP C interface's first and last calls, the engine-wide setters and
// version query, and the system-parameter exports. The ZVP side maps no
// ports, leaves the log to the QRX side and may be initialised again.
#include "ZorvZVP.h"

#include "CMoxProxy.h"
#include "CMoxSocket.h"
#include "CMoxThreadManager.h"
#include "CZVPChannelList.h"
#include "CZVPOverlayManager.h"
#include "CZVPServiceInfo.h"
#include "CZVPSysParam.h"
#include "CZVPTaskEstimateBW.h"
#include "CZVPTaskGetSysParam.h"
#include "CZVPTaskInformPeer.h"
#include "CZVPTaskManager.h"
#include "CZVPTaskNetworkCheck.h"
#include "CZVPTaskSysUsage.h"
#include "ZVPNetworkExports.h"
#include "core/channel/TEngineLifecycle.h"
#include "core/channel/TEngineParts.h"
#include "core/services/TEngineTaskSet.h"
#include "zorvqrx/zorvqrx_engine.h"
#include "zorvqrx/zorvqrx_param.h"

std::atomic<bool> g_zvp_bInit{false};
CMoxThreadManager g_zvp_thrMngr;
CMoxTask* g_zvp_pTaskCheckNetwork = nullptr;
CMoxTask* g_zvp_pTaskGetSysParam = nullptr;
CMoxTask* g_zvp_pTaskSysUsage = nullptr;
CMoxTask* g_zvp_pTaskInformPeer = nullptr;
CMoxTask* g_zvp_pTaskEstimateBW = nullptr;

using ZVPTaskSet = TEngineTaskSet<CZVPTaskNetworkCheck, CZVPTaskGetSysParam, CZVPTaskSysUsage,
                                  CZVPTaskInformPeer, CZVPTaskEstimateBW>;

IEngineTasks& ZVPEngineTasks()
{
    // Never freed: a UPnP check or a caller's thread may still reach it at exit.
    static ZVPTaskSet* const s_tasks = new ZVPTaskSet(EngineTaskSlots{
        &g_zvp_pTaskCheckNetwork, &g_zvp_pTaskGetSysParam, &g_zvp_pTaskSysUsage, &g_zvp_pTaskInformPeer,
        &g_zvp_pTaskEstimateBW});
    return *s_tasks;
}

namespace {

int32_t Param(ESysParam p) { return CZVPSysParam::Instance().Get(p); }

struct ZVPEngine {
    using Generation = ZVPGeneration;
    static constexpr bool kOnce = false;
    static constexpr bool kOwnsRuntime = false;
    static constexpr bool kChecksUPnP = false;
    static constexpr const char* kLogFile = "ZorvZVP.cpp";

    static CZVPChannelList& Registry() { return CZVPChannelList::Instance(); }
    static CMoxTaskManager& TaskManager() { return CZVPTaskManager::Instance(); }
    static CServiceValues& ServiceInfo() { return CZVPServiceInfo::Instance(); }
    static std::atomic<bool>& InitFlag() { return g_zvp_bInit; }
    static CMoxThreadManager& ThreadManager() { return g_zvp_thrMngr; }
    static void StopLogSender(unsigned int ms) { (void)StopZVPLogSender(ms); }
    static void CheckUPnP() {}
    static void ReleaseUPnP(unsigned int) {}
};

using Lifecycle = TEngineLifecycle<ZVPEngine>;

}  // namespace

uint32_t ZVP_Initialize(int logLevel, uint32_t opMode, bool startServices)
{
    (void)ZVP_InitializeEx(logLevel, nullptr, opMode, startServices);
    return 0;
}

uint32_t ZVP_InitializeEx(int logLevel, const wchar_t* logFile, uint32_t opMode, bool startServices)
{
    // Channels made from here on get the overlay's parts.
    TEngineParts<ZVPGeneration>::Install();
    // The engine's own tasks, unless another set was installed.
    if (TEngineServices<ZVPGeneration>::Tasks() == nullptr)
        TEngineServices<ZVPGeneration>::SetTasks(&ZVPEngineTasks());
    // The overlay manager likewise; its thread starts with the services.
    if (TEngineServices<ZVPGeneration>::OverlayManager() == nullptr)
        TEngineServices<ZVPGeneration>::SetOverlayManager(&CZVPOverlayManager::Instance());
    return Lifecycle::Initialize(logLevel, logFile, opMode, startServices);
}

void ZVP_Finalize(void) { Lifecycle::Finalize(); }

void ZVP_SetProxyInfo(uint32_t type, const wchar_t* host, uint16_t port, const wchar_t* user,
                      const wchar_t* password)
{
    QRX_SetProxyInfo(type, host, port, user, password);
}

uint32_t ZVP_SetPeerSvrPort(uint16_t first, uint16_t last) { return QRX_SetPeerSvrPort(first, last); }

uint32_t ZVP_GetQRXVersion(void) { return ZVPGeneration::kVersion; }

// QRX_APPLY_CONVERT_IPV4TO6 is stored but never handed out.
int ZVP_GetSysParam(int index)
{
    if (index == CZVPSysParam::IndexOf(ESysParam::QRX_APPLY_CONVERT_IPV4TO6)) return 0;
    return CZVPSysParam::Instance().GetAt(index);
}
int ZVP_GetAfterAdvPos(void) { return Param(ESysParam::QRX_AFTER_ADV_POS); }
int ZVP_GetMaxBPSLimit(void) { return Param(ESysParam::QRX_MAX_BPS_LIMIT); }
int ZVP_GetMinBPSLimit(void) { return Param(ESysParam::QRX_MIN_BPS_LIMIT); }
int ZVP_GetSnapShotPeriod(void) { return Param(ESysParam::QRX_SNAPSHOT_PERIOD); }
bool ZVP_GetCheckStartPage(void) { return Param(ESysParam::QRX_CHECK_START_PAGE) != 0; }
int ZVP_GetMaxBroadcastQuality(void) { return Param(ESysParam::QRX_MAX_BR_QUALITY); }
bool ZVP_IsMultiSourceEnabled(bool toEncoder) { return CZVPSysParam::Instance().IsMultiSourceEnabled(toEncoder); }
void zvp_UpdateSysParam(void) { CZVPSysParam::Instance().UpdateOrDefault(); }
