// The peer listener of a channel (CQRXListener / CZVPListener) as the channel
// sees it: it accepts child connections on its own worker. The channel owns it.
#pragma once

#include <cstdint>

#include "MoxResult.h"

template <class G>
class TChannelListener {
public:
    virtual ~TChannelListener() = default;

    [[nodiscard]] virtual MoxResult Start() = 0;
    // Wakes and ends its accept worker; the worker unregisters as it leaves.
    virtual void Stop() = 0;
    // Workers still registered with the listener's thread manager.
    virtual int GetWorkerCount() = 0;
    // The port it listens on (0 while it does not).
    virtual uint16_t GetPort() = 0;
};
