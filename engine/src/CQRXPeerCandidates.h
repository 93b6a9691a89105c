// The QRX candidate pool: the shared pool over the QRX generation.
#pragma once

#include <memory>

#include "core/channel/TChannelPoolHost.h"
#include "core/overlay/TPeerCandidatePool.h"

class CQRXPeerCandidates : public TPeerCandidatePool<QRXGeneration> {
public:
    using TPeerCandidatePool<QRXGeneration>::TPeerCandidatePool;
    // The pool of a channel, reading it through its own adapter.
    explicit CQRXPeerCandidates(TChannel<QRXGeneration>& channel)
        : TPeerCandidatePool(std::make_unique<TChannelPoolHost<QRXGeneration>>(channel))
    {
    }
    // The pool's threads call its virtual functions: they end while the
    // whole object stands.
    ~CQRXPeerCandidates() override { EndThreads(); }
};
