// The ZVP candidate pool: the shared pool over the ZVP generation (u32
// sequence numbers).
#pragma once

#include <memory>

#include "core/channel/TChannelPoolHost.h"
#include "core/overlay/TPeerCandidatePool.h"

class CZVPPeerCandidates : public TPeerCandidatePool<ZVPGeneration> {
public:
    using TPeerCandidatePool<ZVPGeneration>::TPeerCandidatePool;
    // The pool of a channel, reading it through its own adapter.
    explicit CZVPPeerCandidates(TChannel<ZVPGeneration>& channel)
        : TPeerCandidatePool(std::make_unique<TChannelPoolHost<ZVPGeneration>>(channel))
    {
    }
    // The pool's threads call its virtual functions: they end while the
    // whole object stands.
    ~CZVPPeerCandidates() override { EndThreads(); }
};
