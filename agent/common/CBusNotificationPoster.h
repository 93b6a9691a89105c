// Posts the streaming helper's notices on the session bus (CSessionBus);
// the agent's default INotificationPoster. Without a bus a post does nothing
// (the bus said once that notifications are off).
#pragma once

#include "INotificationPoster.h"

class CBusNotificationPoster final : public INotificationPoster {
public:
    void PostKeepAlive() override;
    void PostQuit() override;
};
