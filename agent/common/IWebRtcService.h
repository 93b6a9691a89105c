// The agent's link to the WebRTC service, which does WebRTC viewing in a
// process of its own. The local control server hands it the page's offers;
// the monitor page asks it for the engine's status text. The installed
// service is CWebRtcServiceLink: a socket pair to a service program it
// spawns on the first request.
#pragma once

#include <string>

class IWebRtcService {
public:
    virtual ~IWebRtcService() = default;

    // Queues a request text (the "rtc/offer" handler's request text) for the
    // service and makes sure it runs.
    virtual void Request(const std::string& text) = 0;
    // The last status text the service reported: false when it has reported
    // none (the caller then keeps what it had).
    virtual bool GetStatus(std::string& out) = 0;
    // Asks the service to stop its WebRTC work.
    virtual void Stop() = 0;

    // The process-wide link: never null. Install before the agent's threads
    // start (tests install a fake and restore the previous one); nullptr
    // restores the link.
    static IWebRtcService& Installed();
    static IWebRtcService* Install(IWebRtcService* service);
};
