// A channel's candidate peers as the redirection reader feeds them (overlay).
#pragma once

#include "MoxResult.h"
#include "MsgPeerRecord.h"

template <class G>
class TMsgCandidates {
public:
    virtual ~TMsgCandidates() = default;

    virtual bool IsAlreadyStopped() = 0;
    // Adds a copy of the record and starts probing it: 0 when added (or when
    // the channel takes no peers), 0xE0000007 when refused.
    virtual MoxResult AddCandidate(const MsgPeerRecord& peer) = 0;
};
