// The ZVP parents collection: the shared collection over the ZVP generation
// (u32 sequences, 12-byte headers, the plain member message as gossip, no
// UpdateAllParents), bound to its channel.
#pragma once

#include <memory>

#include "core/channel/TChannelParentsHost.h"
#include "core/overlay/TPeerParentsCollection.h"
#include "mox/CZVPChannel.h"

class CZVPPeerParents : public TPeerParentsCollection<ZVPGeneration> {
public:
    explicit CZVPPeerParents(CZVPChannel& channel)
        : TPeerParentsCollection(channel, std::make_unique<TChannelParentsHost<ZVPGeneration>>(channel))
    {
    }
};
