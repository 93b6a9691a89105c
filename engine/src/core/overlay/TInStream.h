// One receive sub-stream of a channel (CQRXInStream / CZVPInStream) as the
// channel sees it. The channel owns its in-streams; their monitor threads
// call back into the channel's RestoreChannel when a parent is lost.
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
};
