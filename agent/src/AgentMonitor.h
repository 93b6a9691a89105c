// The monitor page as the "monitor=" request asks for it: the stored status
// of the streaming-helper controller, refreshed first from the WebRTC service
// while peer-to-peer monitoring is on.
#pragma once

#include <cstddef>

class AMOndriva;
class IWebRtcService;

// Writes the page for prgmid (0: every program) into out, never past
// capacity; returns its length without the terminating zero (-1 when the
// capacity cannot hold a page).
int agentMonitorEx(unsigned int prgmid, char* out, size_t capacity);

class AgentMonitor {
public:
    // With monitoring on, stores the service's status text in the controller
    // without moving its keep-alive tick: that text says nothing about the
    // streaming helper. No status from the service keeps the stored texts.
    static void Refresh(AMOndriva& controller, IWebRtcService& service);
    // Refresh, then the page from the controller's stored status.
    static int Render(AMOndriva& controller, IWebRtcService& service, unsigned int prgmid, char* out,
                      size_t capacity);
};
