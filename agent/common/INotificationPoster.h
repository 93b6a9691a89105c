// Notifications the agent posts to the streaming helper: the keep-alive
// "KeepAziduVivoridu" (posted while a launch finds the helper alive) and
// "QuitStreamer" (the menu's Exit). The default poster sends them on the
// D-Bus session bus (CBusNotificationPoster, names in CAgentNotice).
#pragma once

class INotificationPoster {
public:
    static constexpr const char* kKeepAlive = "KeepAziduVivoridu";
    static constexpr const char* kQuit = "QuitStreamer";

    virtual ~INotificationPoster() = default;

    virtual void PostKeepAlive() = 0;
    virtual void PostQuit() = 0;

    // The process-wide poster: never null. Install before the agent's threads
    // start (tests install a fake and restore the previous one); nullptr
    // restores the default. Answers the poster installed before.
    static INotificationPoster& Installed();
    static INotificationPoster* Install(INotificationPoster* poster);
};
