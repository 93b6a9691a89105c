// The QRX C interface's first and last calls, the engine-wide setters and
// version queries, and the system-parameter exports.
#include "ZorvQRX.h"

#include "CMoxProxy.h"
#include "CMoxSocket.h"
#include "CMoxThreadManager.h"
#include "CQRXChannelList.h"
#include "CQRXOverlayManager.h"
#include "CQRXServiceInfo.h"
#include "CQRXSysParam.h"
#include "CQRXTaskEstimateBW.h"
#include "CQRXTaskGetSysParam.h"
#include "CQRXTaskInformPeer.h"
#include "CQRXTaskManager.h"
#include "CQRXTaskNetworkCheck.h"
#include "CQRXTaskSysUsage.h"
#include "QRXNetworkExports.h"
#include "core/channel/TEngineLifecycle.h"
#include "core/channel/TEngineParts.h"
#include "core/services/TEngineTaskSet.h"
#include "core/services/TEngineServices.h"
#include "zorvqrx/zorvqrx_engine.h"
#include "zorvqrx/zorvqrx_param.h"

// Starts false, so an initialise made before this object is constructed would still see a zero
// value: statics with constant initialisers are set up before any code runs.
std::atomic<bool> g_bInit{false};
CMoxThreadManager g_thrMngr;
CMoxTask* g_pTaskCheckNetwork = nullptr;
CMoxTask* g_pTaskGetSysParam = nullptr;
CMoxTask* g_pTaskSysUsage = nullptr;
CMoxTask* g_pTaskInformPeer = nullptr;
CMoxTask* g_pTaskEstimateBW = nullptr;

using QRXTaskSet = TEngineTaskSet<CQRXTaskNetworkCheck, CQRXTaskGetSysParam, CQRXTaskSysUsage,
                                  CQRXTaskInformPeer, CQRXTaskEstimateBW>;

// The set is built on the first call, and C++ makes that safe for threads arriving together. The
// slot addresses are matched by position, so their order has to stay in step with the task types
// of QRXTaskSet.
IEngineTasks& QRXEngineTasks()
{
    // Never freed: a UPnP check or a caller's thread may still reach it at exit.
    static QRXTaskSet* const s_tasks = new QRXTaskSet(EngineTaskSlots{
        &g_pTaskCheckNetwork, &g_pTaskGetSysParam, &g_pTaskSysUsage, &g_pTaskInformPeer,
        &g_pTaskEstimateBW});
    return *s_tasks;
}

// Independent of QRX_GetQRXVersion, which returns the generation's kVersion: changing one does not
// change the other.
const double ZorvQRXVersionNumber = 1.0;
const unsigned char ZorvQRXVersionString[] = "@(#)PROGRAM:ZorvQRX  PROJECT:ZorvQRX-1\n";

namespace {

// Asks the parameter object at each call and keeps no copy here, so the getters below hold no
// value of their own that could go stale.
int32_t Param(ESysParam p) { return CQRXSysParam::Instance().Get(p); }

// What the UPnP check does once this process's ports are mapped: listeners
// move to the mapped ports, the bandwidth is measured again and every channel
// tells its server.
void PortsMapped()
{
    // The order matters: the listeners move first, so that the servers are told only after the
    // restart has been asked for.
    CQRXChannelList& list = CQRXChannelList::Instance();
    list.RestartListener();
    // The task slot is empty until an initialise fills it. The estimate's result is dropped, so a
    // failure there does not hold back the notice to the servers.
    if (IEngineTasks* tasks = TEngineServices<QRXGeneration>::Tasks()) (void)tasks->EstimateBandwidthNow();
    list.Notify(true);
}

// The compile-time description from which TEngineLifecycle is built for QRX. The parts are reached
// through functions, so a singleton is first touched when the lifecycle asks for it and not while
// statics are being set up.
struct QRXEngine {
    using Generation = QRXGeneration;
    static constexpr bool kOnce = true;
    static constexpr bool kOwnsRuntime = true;
    static constexpr bool kChecksUPnP = true;
    static constexpr const char* kLogFile = "ZorvQRX.cpp";

    static CQRXChannelList& Registry() { return CQRXChannelList::Instance(); }
    static CMoxTaskManager& TaskManager() { return CQRXTaskManager::Instance(); }
    static CServiceValues& ServiceInfo() { return CQRXServiceInfo::Instance(); }
    static std::atomic<bool>& InitFlag() { return g_bInit; }
    static CMoxThreadManager& ThreadManager() { return g_thrMngr; }
    static void StopLogSender(unsigned int ms) { (void)StopQRXLogSender(ms); }
    static void CheckUPnP() { QRX_CheckUPnP(); }
    // Exactly 1 asks for the mapped port to be released; 0, 2 or any other value passes false.
    static void ReleaseUPnP(unsigned int ms)
    {
        (void)_qrx_release_upnp(Param(ESysParam::QRX_RELEASE_MAPPED_PORT) == 1, ms);
    }
};

using Lifecycle = TEngineLifecycle<QRXEngine>;

}  // namespace

// Passes no log file name and shares the rest with QRX_InitializeEx, so both entries install the
// same parts.
uint32_t QRX_Initialize(int logLevel, uint32_t opMode, bool startServices)
{
    return QRX_InitializeEx(logLevel, nullptr, opMode, startServices);
}

// The hooks, parts, tasks and overlay manager go in before Lifecycle::Initialize, because starting
// the services may already need them. These steps run on every call; the null tests let a set or
// manager installed earlier by someone else stay in place.
uint32_t QRX_InitializeEx(int logLevel, const wchar_t* logFile, uint32_t opMode, bool startServices)
{
    _qrx_set_upnp_check_hooks(&g_thrMngr, PortsMapped);
    // Channels made from here on get the overlay's parts.
    TEngineParts<QRXGeneration>::Install();
    // The engine's own tasks, unless another set was installed.
    if (TEngineServices<QRXGeneration>::Tasks() == nullptr)
        TEngineServices<QRXGeneration>::SetTasks(&QRXEngineTasks());
    // The overlay manager likewise; its thread starts with the services.
    if (TEngineServices<QRXGeneration>::OverlayManager() == nullptr)
        TEngineServices<QRXGeneration>::SetOverlayManager(&CQRXOverlayManager::Instance());
    return Lifecycle::Initialize(logLevel, logFile, opMode, startServices);
}

void QRX_Finalize(void) { Lifecycle::Finalize(); }

void QRX_SetProxyInfo(uint32_t type, const wchar_t* host, uint16_t port, const wchar_t* user,
                      const wchar_t* password)
{
    // The number is cast as it stands, so the caller has to pass a value of ENUM_PROXY_TYPE.
    CMoxProxy::Instance()->SetProxyInfo(static_cast<ENUM_PROXY_TYPE>(type), host, port, user, password);
}

uint32_t QRX_SetPeerSvrPort(uint16_t first, uint16_t last) { return CMoxSocket::SetPeerSvrPort(first, last); }

uint32_t QRX_GetQRXVersion(void) { return QRXGeneration::kVersion; }

// Takes a plain position, where the named getters below go through ESysParam.
int QRX_GetSysParam(int index) { return CQRXSysParam::Instance().GetAt(index); }
int QRX_GetAfterAdvPos(void) { return Param(ESysParam::QRX_AFTER_ADV_POS); }
int QRX_GetMaxBPSLimit(void) { return Param(ESysParam::QRX_MAX_BPS_LIMIT); }
int QRX_GetMinBPSLimit(void) { return Param(ESysParam::QRX_MIN_BPS_LIMIT); }
int QRX_GetSnapShotPeriod(void) { return Param(ESysParam::QRX_SNAPSHOT_PERIOD); }
// Any non-zero value counts as on here, unlike the exact test for 1 in ReleaseUPnP.
bool QRX_GetCheckStartPage(void) { return Param(ESysParam::QRX_CHECK_START_PAGE) != 0; }
int QRX_GetMaxBroadcastQuality(void) { return Param(ESysParam::QRX_MAX_BR_QUALITY); }
bool QRX_IsMultiSourceEnabled(bool toEncoder) { return CQRXSysParam::Instance().IsMultiSourceEnabled(toEncoder); }
bool QRX_IsMultiBPSEnabled(void) { return Param(ESysParam::QRX_MULTI_BPS) != 0; }
void UpdateSysParam(void) { CQRXSysParam::Instance().UpdateOrDefault(); }
