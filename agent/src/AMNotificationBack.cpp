/*
 * Sends the agent's notices and turns the icon notices it hears into calls on the shell's icon. An
 * icon notice goes out over the session bus, comes in through the listener's handler and is passed
 * to the main thread, where callbackWithNotification acts on whichever icon is registered at that
 * moment.
 */
#include "AMNotificationBack.h"

#include "CAgentNotice.h"
#include "CSessionBus.h"
#include "CSystemLogBridge.h"
#include "IMainThread.h"
#include "INotificationPoster.h"
#include "ITaskBarIconShell.h"

AMNotificationBack& AMNotificationBack::sharedInstance()
{
    static AMNotificationBack* instance = new AMNotificationBack;  // queued main-thread work may still use it
    return *instance;
}

void AMNotificationBack::postNotification()
{
    INotificationPoster::Installed().PostKeepAlive();
}

void AMNotificationBack::postQuitNotification()
{
    INotificationPoster::Installed().PostQuit();
}

void AMNotificationBack::postSetIcon()
{
    (void)CSessionBus::Instance().Post(CAgentNotice::kSetIcon);
}

void AMNotificationBack::postRemoveIcon()
{
    (void)CSessionBus::Instance().Post(CAgentNotice::kRemoveIcon);
}

MoxResult AMNotificationBack::addObserverBack(ITaskBarIconShell* icon, IMainThread* mainThread)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Registering again while the listener runs only swaps the icon; the handler keeps the
    // mainThread it was first started with.
    icon_ = icon;
    if (listener_.Running()) return 0;
    return listener_.Start({CAgentNotice::kSetIcon, CAgentNotice::kRemoveIcon}, [this, mainThread](const std::string& name) {
        mainThread->RunOnMain([this, name] { callbackWithNotification(name); });
    });
}

void AMNotificationBack::removeObserverBack()
{
    std::lock_guard<std::mutex> hold(lock_);
    listener_.Stop();
    icon_ = nullptr;
}

void AMNotificationBack::callbackWithNotification(const std::string& name)
{
    // Copied out so that the icon is called without lock_ held. A notice still queued when
    // removeObserverBack runs finds null here and is dropped.
    ITaskBarIconShell* icon = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        icon = icon_;
    }
    if (icon == nullptr) return;
    if (name == CAgentNotice::kSetIcon) {
        if (icon->IsIconInstalled()) return;
        icon->InstallIcon();
        CSystemLogBridge::log(__func__, __LINE__, L"Set Ondriva Taskbar Icon.");
        return;
    }
    icon->RemoveIcon();
    CSystemLogBridge::log(__func__, __LINE__, L"Remove Ondriva Taskbar Icon.");
}
