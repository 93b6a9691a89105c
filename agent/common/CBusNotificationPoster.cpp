/*
 * Forwards both notices to the shared session bus and ignores the post's result.
 */
#include "CBusNotificationPoster.h"

#include "CSessionBus.h"

void CBusNotificationPoster::PostKeepAlive()
{
    (void)CSessionBus::Instance().Post(kKeepAlive);
}

void CBusNotificationPoster::PostQuit()
{
    (void)CSessionBus::Instance().Post(kQuit);
}
