/*
 * Keeps the process-wide poster in one slot; g_bus is defined first because the slot is built with
 * its address.
 */
#include "INotificationPoster.h"

#include "CBusNotificationPoster.h"
#include "CInstalledSlot.h"

namespace {

CBusNotificationPoster g_bus;
CInstalledSlot<INotificationPoster> g_slot(&g_bus);

}  // namespace

INotificationPoster& INotificationPoster::Installed()
{
    return g_slot.Get();
}

INotificationPoster* INotificationPoster::Install(INotificationPoster* poster)
{
    return g_slot.Install(poster);
}
