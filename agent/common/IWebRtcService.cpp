/*
 * Keeps the process-wide service in one slot, whose initializer calls Shared and thereby creates
 * the link.
 */
#include "IWebRtcService.h"

#include "CInstalledSlot.h"
#include "CWebRtcServiceLink.h"

namespace {

CInstalledSlot<IWebRtcService> g_installed{&CWebRtcServiceLink::Shared()};

}  // namespace

IWebRtcService& IWebRtcService::Installed()
{
    return g_installed.Get();
}

IWebRtcService* IWebRtcService::Install(IWebRtcService* service)
{
    return g_installed.Install(service);
}
