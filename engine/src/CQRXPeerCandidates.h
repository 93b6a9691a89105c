// The QRX candidate pool: the shared pool over the QRX generation.
#pragma once

#include <memory>

#include "core/channel/TChannelPoolHost.h"
#include "core/overlay/TServerCandidatePool.h"

class CQRXPeerCandidates : public TServerCandidatePool<QRXGeneration> {
public:
    using TServerCandidatePool<QRXGeneration>::TServerCandidatePool;
    // The pool of a channel, reading it through its own adapter.
    explicit CQRXPeerCandidates(TChannel<QRXGeneration>& channel)
        : TServerCandidatePool(std::make_unique<TChannelPoolHost<QRXGeneration>>(channel))
    {
    }
};
