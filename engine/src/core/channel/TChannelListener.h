// The peer listener of a channel (CQRXListener / CZVPListener) as the channel
// sees it: it accepts child connections on its own worker. The channel owns it.
#pragma once

#include <cstdint>

#include "MoxResult.h"

template <class G>
class TChannelListener {
public:
    virtual ~TChannelListener() = default;

    // Runs the accept worker on the sockets Bind holds, binding first when
    // none are held; 0 at once when it already runs.
    [[nodiscard]] virtual MoxResult Start() = 0;
    // Binds and listens without accepting yet (dual stack when ipv6, else
    // IPv4 only) and answers the port; a listener already bound or running
    // answers its port. 0 when nothing could be bound.
    virtual uint16_t Bind(bool ipv6) = 0;
    // Wakes and ends its accept worker, which closes the sockets as it leaves.
    virtual void Stop() = 0;
    // Accept workers still alive (a stopped one counts until it has ended).
    virtual int GetWorkerCount() = 0;
    // True while its worker runs and no stop was asked.
    virtual bool IsRunning() = 0;
    // The port it listens on (0 while it does not).
    virtual uint16_t GetPort() = 0;
};
