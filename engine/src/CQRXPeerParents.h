// The QRX parents collection: the shared collection over the QRX generation,
// bound to its channel.
#pragma once

#include <memory>

#include "CQRXChannel.h"
#include "core/channel/TChannelParentsHost.h"
#include "core/overlay/TPeerParentsCollection.h"

class CQRXPeerParents : public TPeerParentsCollection<QRXGeneration> {
public:
    explicit CQRXPeerParents(CQRXChannel& channel)
        : TPeerParentsCollection(channel, std::make_unique<TChannelParentsHost<QRXGeneration>>(channel))
    {
    }
};
