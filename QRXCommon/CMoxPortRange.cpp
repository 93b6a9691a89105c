#include "CMoxPortRange.h"

#include <algorithm>
#include <vector>

#include "CMoxLog.h"
#include "CUPnPWrapper.h"

namespace {

// Guarded by CMoxPortRange::lock_: written through the C interface while
// finders on other threads read them.
unsigned short g_startScanPort = CMoxPortRange::kDefaultFirst;
unsigned short g_endScanPort = CMoxPortRange::kDefaultLast;
bool g_bApplyUserPort = false;
unsigned short g_userStartScanPort = 0;
unsigned short g_userEndScanPort = 0;

}  // namespace

std::mutex CMoxPortRange::lock_;

MoxResult CMoxPortRange::SetPeerSvrPort(unsigned short first, unsigned short last) {
    std::unique_lock<std::mutex> g(lock_);
    if (first >= kUserFirstMin && first <= last) {
        g_userStartScanPort = first;
        g_userEndScanPort = last;
        g_bApplyUserPort = true;
        g.unlock();
        MOX_LOGA(MOX_LOG_INFO, "peer server port range=[%d,%d]", first, last);
        return mox::kOk;
    }
    // The stored range stays but is no longer used.
    g_bApplyUserPort = false;
    g.unlock();
    MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%d,%d)", first, last);
    return mox::kErrInvalidArgument;
}

bool CMoxPortRange::GetMappedBlock(unsigned short* first, unsigned short* last) {
    // Before the first UPnP check the wrapper does not exist and nothing is
    // mapped: asking must not create it (and its machine-wide objects).
    CUPnPWrapper* upnp = CUPnPWrapper::Created();
    if (upnp == nullptr || !upnp->IsAvailable())
        return false;
    std::vector<unsigned short> ports;
    upnp->GetAvailPortList(ports);
    if (ports.empty())
        return false;
    *first = *std::min_element(ports.begin(), ports.end());
    *last = *std::max_element(ports.begin(), ports.end());
    return true;
}

void CMoxPortRange::GetScanRange(unsigned short* first, unsigned short* last) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (g_bApplyUserPort) {
            *first = g_userStartScanPort;
            *last = g_userEndScanPort;
            return;
        }
        *first = g_startScanPort;
        *last = g_endScanPort;
    }
    unsigned short mFirst = 0, mLast = 0;
    if (GetMappedBlock(&mFirst, &mLast)) {
        *first = mFirst;
        *last = mLast;
        MOX_LOGA(MOX_LOG_INFO, "available ports=%d~%d", mFirst, mLast);
    }
}
