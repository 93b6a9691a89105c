// What a child link (TPeerChild) asks of the collection that owns it: to be
// listed as a request-phase peer when its server thread starts, to move from
// the peer list to the child list once its service is granted, and the first
// fill of a just-granted link from the channel's media queue, and the
// turn of a probe's filler.
#pragma once

#include <string>

template <class G>
class TPeerChild;

template <class G>
class TChildLinkOwner {
public:
    virtual ~TChildLinkOwner() = default;

    // The server thread started (no-op when the link is listed already).
    virtual void AddPeer(TPeerChild<G>* link) = 0;
    // Service granted: the link leaves the peer list ...
    virtual void RemovePeer(TPeerChild<G>* link) = 0;
    // ... and enters the child list (its state is 1 already).
    virtual void AddChild(TPeerChild<G>* link) = 0;
    // The fill of a just-granted link (the collection's BroadcastData(null)).
    virtual void FillNewChild(TPeerChild<G>* link) = 0;
    // A probe from `address` asks for filler: true when it may have it now
    // (at most once per requester address per filler window).
    virtual bool TakeFillerTurn(const std::string& address) = 0;
};
