// The agent's notices: the streaming helper's two (through the installed
// INotificationPoster) and the icon's two, which the agent posts and also
// hears itself. The shell registers its icon and its main thread with
// addObserverBack; every icon notice heard, whoever sent it, is handed to
// the main thread and there installs or removes the icon. One instance,
// never destroyed.
#pragma once

#include <mutex>
#include <string>

#include "CNoticeListener.h"
#include "MoxResult.h"

class IMainThread;
class ITaskBarIconShell;

class AMNotificationBack {
public:
    static AMNotificationBack& sharedInstance();

    void postNotification();      // "KeepAziduVivoridu"
    void postQuitNotification();  // "QuitStreamer"
    void postSetIcon();           // "SetIconOndriva"
    void postRemoveIcon();        // "RemoveIconOndriva"

    // Hears both icon names from now on. 0, or CSessionBus::kNoBus (the
    // agent runs on without its icon notices).
    MoxResult addObserverBack(ITaskBarIconShell* icon, IMainThread* mainThread);
    void removeObserverBack();

    // On the main thread: "SetIconOndriva" installs the icon unless it is
    // installed; any other name removes it.
    void callbackWithNotification(const std::string& name);

    AMNotificationBack(const AMNotificationBack&) = delete;
    AMNotificationBack& operator=(const AMNotificationBack&) = delete;

private:
    AMNotificationBack() = default;

    std::mutex lock_;                     // guards icon_ and the listener's start and stop
    ITaskBarIconShell* icon_ = nullptr;  // the observer; none after removeObserverBack
    CNoticeListener listener_;
};
