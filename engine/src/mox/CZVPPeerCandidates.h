// The ZVP candidate pool: the shared pool over the ZVP generation (u32
// sequence numbers).
#pragma once

#include <memory>

#include "core/channel/TChannelPoolHost.h"
#include "core/overlay/TServerCandidatePool.h"

class CZVPPeerCandidates : public TServerCandidatePool<ZVPGeneration> {
public:
    using TServerCandidatePool<ZVPGeneration>::TServerCandidatePool;
    // The pool of a channel, reading it through its own adapter.
    explicit CZVPPeerCandidates(TChannel<ZVPGeneration>& channel)
        : TServerCandidatePool(std::make_unique<TChannelPoolHost<ZVPGeneration>>(channel))
    {
    }
};
