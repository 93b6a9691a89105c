// The receiving side of one peer link (CQRXPeerParent), as the service,
// redirection, broadcast-information and viewer-stop messages see it (passed
// as the message argument).
#pragma once

#include <cstdint>

#include "core/wire/MsgGeneration.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/wire/PeerMsgTypes.h"
#include "core/wire/TPeerLinkOps.h"

template <class G>
class TPeerParentOps : public TPeerLinkOps<G> {
public:
    virtual MsgParentLinkState& ParentState() = 0;
    // Mask of the sub-streams attached to this parent.
    virtual uint32_t GetSubStreams() = 0;
    // Start sequence number asked of this parent.
    virtual typename G::Seq GetReqSeqNum() = 0;
    // A server link (peer id 0) that is not the channel's own origin.
    virtual bool IsNeighborServer() = 0;
    // The channel id of the peer at the other end.
    virtual int64_t GetPeerChannelID() = 0;
    // The reason sent in VIEWER_STOP(_EX) when the link closes.
    virtual uint32_t GetStopReason() = 0;
    // True when the peer is a previous parent of one of the link's sub-streams.
    virtual bool FindFailedPeer(const MsgPeerRecord& peer) = 0;
    virtual void SetState(int state) = 0;
    virtual void Stop(int reason) = 0;
};
