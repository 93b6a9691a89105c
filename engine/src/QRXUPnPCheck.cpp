#include "QRXUPnPCheck.h"

#include <chrono>
#include <mutex>

#include "CMoxLog.h"
#include "CMoxThread.h"
#include "CMoxThreadManager.h"
#include "CMoxUtility.h"
#include "CUPnPWrapper.h"
#include "core/wire/MsgGeneration.h"
#include "CQRXSysParam.h"

std::atomic<int32_t> g_netMode{0};
std::atomic<bool> g_chk_upnp{false};
std::atomic<CUPnPWrapper*> g_pUPnPWrapper{nullptr};

namespace {

std::mutex s_hooksLock;
CMoxThreadManager* s_threadManager = nullptr;  // guarded by s_hooksLock
void (*s_portsMapped)() = nullptr;             // guarded by s_hooksLock

// Granularity of the finalise's wait for a running check.
constexpr unsigned int kReleasePollMs = 10;

}  // namespace

void _qrx_set_upnp_check_hooks(CMoxThreadManager* threadManager, void (*portsMapped)())
{
    std::lock_guard<std::mutex> g(s_hooksLock);
    s_threadManager = threadManager;
    s_portsMapped = portsMapped;
}

void* _qrx_check_upnp_proc(void* param)
{
    auto* record = static_cast<_MOX_THREAD_RECORD*>(param);
    if (record == nullptr || record->thread == nullptr) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument");
        return nullptr;
    }
    CMoxThread* self = record->thread;
    MOX_LOGA(MOX_LOG_INFO, "start");
    // QRX_CheckUPnP set the flag before this thread started.
    g_chk_upnp.store(true);
    CMoxThreadManager* manager = nullptr;
    void (*portsMapped)() = nullptr;
    {
        std::lock_guard<std::mutex> g(s_hooksLock);
        manager = s_threadManager;
        portsMapped = s_portsMapped;
    }
    if (manager != nullptr)
        manager->Add(self);

    CUPnPWrapper* wrapper = CUPnPWrapper::Instance();
    g_pUPnPWrapper.store(wrapper);
    wrapper->DoCheck();
    if (wrapper->IsAvailable() &&
        CQRXSysParam::Instance().Get(ESysParam::QRX_ADJUST_MAPPED_PORT_INFO) != 0 &&
        portsMapped != nullptr)
        portsMapped();

    if (manager != nullptr)
        manager->Remove(self);
    MOX_LOGA(MOX_LOG_INFO, "end");
    if ((self->flags & MOX_THREAD_DETACHED) != 0)
        delete self;
    // Cleared last: the finalise may go on as soon as it sees it.
    g_chk_upnp.store(false);
    return nullptr;
}

void QRX_CheckUPnP()
{
    int32_t mode = g_netMode.load();
    if (mode == -1 || mode > 1)
        return;
    bool expected = false;
    if (!g_chk_upnp.compare_exchange_strong(expected, true))
        return;
    CMoxThread* thread = getCMoxThread();
    int rc = thread != nullptr
                 ? thread->Create(nullptr, 0, _qrx_check_upnp_proc, nullptr, 0, MOX_THREAD_DETACHED | MOX_THREAD_RECORD)
                 : -1;
    if (rc != 0) {
        MOX_LOGA(MOX_LOG_EOPR, "error[%u]:create upnp thread", static_cast<unsigned>(rc));
        delete thread;
        g_chk_upnp.store(false);
    }
}

bool _qrx_release_upnp(bool force, unsigned int waitMs)
{
    // A check that outlives the wait is still awaited, as the thread
    // manager's kill awaits its workers: one that ended after finalise would
    // leave its mappings on the gateway. Its gateway search and the gateway's
    // answers are bounded by their own delays and time-outs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    bool warned = false;
    while (g_chk_upnp.load()) {
        if (!warned && std::chrono::steady_clock::now() >= deadline) {
            MOX_LOGA(MOX_LOG_WARN, "upnp check still running: waiting for its end");
            warned = true;
        }
        CMoxUtility::Sleep(kReleasePollMs);
    }
    CUPnPWrapper* wrapper = g_pUPnPWrapper.load();
    if (wrapper == nullptr)
        return false;
    wrapper->ReleaseAvailPortList(force);
    return true;
}
