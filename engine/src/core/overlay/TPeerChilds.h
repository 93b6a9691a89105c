// A channel's child links (CQRXPeerChilds / CZVPPeerChilds) as the channel
// sees them, on top of what the messages passed on to them need
// (TMsgChildren). The channel owns the collection.
#pragma once

#include "core/wire/TMsgChildren.h"
#include "core/wire/TPeerChildOps.h"

template <class G>
class TPeerChilds : public TMsgChildren<G> {
public:
    virtual void Start() = 0;
    // Ends every child link with the channel's stop reason; idempotent.
    virtual void Stop(int reason) = 0;
    // Tells every child the channel's audio-only and video-only wishes.
    virtual void UpdateAllChilds() = 0;
    // Sub-streams served to all children together.
    virtual int GetTotalStreams() = 0;
    // True when the link is one of this collection's children.
    virtual bool IsPeer(TPeerChildOps<G>& link) = 0;
};
