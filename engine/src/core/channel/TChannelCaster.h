// The broadcaster uplink of a single-source broadcast channel (CQRXCaster /
// CZVPCaster) as the channel sees it, on top of what the messages need
// (TMsgCaster). The channel owns it; its presence makes the channel a
// broadcaster.
#pragma once

#include "core/wire/TMsgCaster.h"

template <class G>
class TChannelCaster : public TMsgCaster<G> {
public:
    ~TChannelCaster() override = default;
    // Ends the uplink and its workers; idempotent.
    virtual void Stop() = 0;
};
