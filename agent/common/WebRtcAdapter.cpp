/*
 * Forwards each call to the installed IWebRtcService, turning a null request into empty text and a
 * false status result into nullopt.
 */
#include "WebRtcAdapter.h"

#include "IWebRtcService.h"

namespace WebRtcAdapter {

bool requestWithCString(const char* text)
{
    IWebRtcService::Installed().Request(text != nullptr ? text : "");
    return true;
}

void stopWebRTC()
{
    IWebRtcService::Installed().Stop();
}

std::optional<std::string> getQRXStatus()
{
    std::string text;
    if (!IWebRtcService::Installed().GetStatus(text)) return std::nullopt;
    return text;
}

}  // namespace WebRtcAdapter
