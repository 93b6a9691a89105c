// One receive sub-stream of a channel (CQRXInStream / CZVPInStream) as the
// channel sees it. The channel owns its in-streams; their monitor threads
// call back into the channel's RestoreChannel when a parent is lost.
// NotifyFromPeer is called from parent links and from the channel registry's
// walks (under the registry's map lock): it only queues an event.
#pragma once

#include <cstdint>

#include "core/wire/MsgGeneration.h"

template <class G>
class TInStream {
public:
    virtual ~TInStream() = default;

    virtual void Start() = 0;
    // Ends the sub-stream's workers; idempotent.
    virtual void Stop() = 0;
    // Its sub-stream index.
    virtual int GetIdx() = 0;
    // Sequence number of the last unit it accepted.
    virtual typename G::Seq GetLastSeq() = 0;
    // News from a parent link or from the registry's refresh: codes 0..6
    // queue stream event code + 1 (0: the parent is lost, the sub-stream
    // restores itself); other codes are ignored. parent is not used.
    virtual void NotifyFromPeer(void* parent, int code) = 0;
};
