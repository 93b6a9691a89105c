// The ZVP children collection: the shared collection over the ZVP generation
// (u32 sequences, 12-byte headers, the plain member message as gossip, no
// UpdateAllChilds), bound to its channel.
#pragma once

#include <memory>

#include "core/channel/TChannel.h"
#include "core/channel/TChannelChildsHost.h"
#include "core/overlay/TPeerChildsCollection.h"

class CZVPPeerChilds : public TPeerChildsCollection<ZVPGeneration> {
public:
    explicit CZVPPeerChilds(TChannel<ZVPGeneration>& channel)
        : TPeerChildsCollection(std::make_unique<TChannelChildsHost<ZVPGeneration>>(channel))
    {
    }
    ~CZVPPeerChilds() override { EndLinks(); }
};
