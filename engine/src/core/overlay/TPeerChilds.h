// A channel's child links (CQRXPeerChilds / CZVPPeerChilds) as the channel
// sees them, on top of what the messages passed on to them need
// (TMsgChildren). The channel owns the collection.
#pragma once

#include <string>
#include <vector>

#include "MoxBin.h"
#include "MoxResult.h"
#include "core/overlay/TOverlayUnit.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/wire/TMsgChildren.h"
#include "core/wire/TPeerChildOps.h"

template <class G>
class TPeerChilds : public TMsgChildren<G> {
public:
    virtual void Start() = 0;
    // Ends every child link with the channel's stop reason; idempotent.
    virtual void Stop(int reason) = 0;
    // Ends and joins every link's threads, so that none calls into the
    // channel any more; the channel calls it before it lets the collection
    // go. Idempotent.
    virtual void EndLinks() {}
    // Tells every child the channel's audio-only and video-only wishes.
    virtual void UpdateAllChilds() = 0;
    // Sub-streams served to all children together.
    virtual int GetTotalStreams() = 0;
    // True when the peer at the other end of the link (its address and
    // requester id) is already served as a child.
    virtual bool IsPeer(TPeerChildOps<G>& link) = 0;
    // True when a child has the peer's address and ids (the port is not
    // compared). Reads the current list only: safe under any other lock.
    virtual bool HasChild(const MsgPeerRecord&) { return false; }
    // Takes over a connection the channel's listener accepted: wraps it in a
    // child link and starts it. The collection owns the socket from the call
    // on, also when it fails. 0 or a code.
    virtual MoxResult ProcessChild(int socket) = 0;
    // Hands a merged unit to the children that serve its sub-stream: each
    // takes its own copy before the call returns, and the caller keeps the
    // unit. 0 or a code.
    [[nodiscard]] virtual MoxResult BroadcastData(const TOverlayUnit<G>& unit) = 0;

    // The later operations answer as a collection without children, so that
    // small fakes keep working.

    // Member gossip to at most n random children (QRX sends the second pair,
    // ZVP the first), never to a peer of `excluded` (may be null). 0 or a code.
    [[nodiscard]] virtual MoxResult RandomBroadcastMsgEx(const TMsgHeader<G>*, const _BIN*, const TMsgHeader<G>*,
                                                         const _BIN*, const std::vector<MsgPeerRecord>*, int)
    {
        return mox::kOk;
    }
    // The status text, "prgmid=<channel id>" and one "child=..." entry per
    // child; out is left as it was once the collection stopped.
    virtual void GetChildsStatus(std::string& out) { (void)out; }
    // Orders a child's add (copy from the media queue and mask change) with
    // the units being broadcast: between the two calls no unit is on its way
    // from the children into the queue. Nothing to order by default.
    virtual void LockCopies() {}
    virtual void UnlockCopies() {}
};
