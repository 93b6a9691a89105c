// A parent link as these messages see it (overlay): the argument of the
// redirection and broadcast-information readers and of the viewer-stop writer,
// when the message comes or goes through a link.
#pragma once

#include <cstdint>

#include "MsgPeerRecord.h"

template <class G>
class TMsgParentLink {
public:
    virtual ~TMsgParentLink() = default;

    virtual bool IsAlreadyStopped() = 0;
    // The reason sent in VIEWER_STOP(_EX) when the link closes.
    virtual uint32_t GetStopReason() = 0;
    // True when the peer is a previous parent of one of the link's sub-streams.
    virtual bool FindFailedPeer(const MsgPeerRecord& peer) = 0;
};
