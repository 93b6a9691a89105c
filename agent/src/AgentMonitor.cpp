/*
 * Builds the monitor page from the status held by the controller. While monitoring is on, the
 * service's text is first split and stored there, so the page takes its text from the same place
 * whether or not a refresh took place.
 */
#include "AgentMonitor.h"

#include "AMOndriva.h"
#include "CAgentSettings.h"
#include "CMonitorPage.h"
#include "CStatusPost.h"
#include "CStatusTextReader.h"
#include "CSystemLogBridge.h"
#include "IWebRtcService.h"

void AgentMonitor::Refresh(AMOndriva& controller, IWebRtcService& service)
{
    if (!controller.GetP2PMon()) return;
    std::string status;
    if (!service.GetStatus(status)) return;
    CSystemLogBridge::log(__FUNCTION__, __LINE__, L"%s", status.c_str());
    // The code is read from the whole status text, not from one of the two parts that Split makes.
    const int code = CStatusTextReader::Int32(std::string_view(status));
    std::string text1, text2;
    CStatusPost::Split(status, text1, text2);
    controller.StoreMonitorStatus(code, text1.c_str(), text2.c_str());
}

int AgentMonitor::Render(AMOndriva& controller, IWebRtcService& service, unsigned int prgmid, char* out,
                         size_t capacity)
{
    Refresh(controller, service);
    // Taken after Refresh and just once, so that the text, detail and time on the page come from
    // one status object.
    const AMOndrivaStatus status = controller.GetStatus();
    CMonitorPage::Input in;
    in.networkStatus = status.text;
    in.childStatus = status.detail;
    in.updated = status.time;
    in.styleSheetUrl = CAgentSettings::Settings().styleSheetUrl;
    in.prgmid = prgmid;
    return CMonitorPage::Render(in, out, capacity);
}

int agentMonitorEx(unsigned int prgmid, char* out, size_t capacity)
{
    return AgentMonitor::Render(*AMOndriva::Instance(), IWebRtcService::Installed(), prgmid, out, capacity);
}
