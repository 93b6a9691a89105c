// The portable code's three entry points into the installed WebRTC service
// link (IWebRtcService::Installed()).
#pragma once

#include <optional>
#include <string>

namespace WebRtcAdapter {

// Queues the request text and makes sure the service runs; true.
bool requestWithCString(const char* text);
// Asks the service to stop its WebRTC work.
void stopWebRTC();
// The last status text the service reported (UTF-8), or nothing.
std::optional<std::string> getQRXStatus();

}  // namespace WebRtcAdapter
