#include "INotificationPoster.h"

#include "CInstalledSlot.h"
#include "CSystemLogBridge.h"

namespace {

// No link to the helper yet: each post only leaves a trace.
class CTraceNotificationPoster final : public INotificationPoster {
public:
    void PostKeepAlive() override { trace(kKeepAlive); }
    void PostQuit() override { trace(kQuit); }

private:
    static void trace(const char* name)
    {
        CSystemLogBridge::log(__FUNCTION__, __LINE__, L"No notification link; %s not posted.", name);
    }
};

CTraceNotificationPoster g_trace;
CInstalledSlot<INotificationPoster> g_slot(&g_trace);

}  // namespace

INotificationPoster& INotificationPoster::Installed()
{
    return g_slot.Get();
}

INotificationPoster* INotificationPoster::Install(INotificationPoster* poster)
{
    return g_slot.Install(poster);
}
