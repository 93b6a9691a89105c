// The QRX children collection: the shared collection over the QRX generation
// with its child links, bound to its channel.
#pragma once

#include <memory>

#include "core/channel/TChannel.h"
#include "core/channel/TChannelChildsHost.h"
#include "core/overlay/TPeerChildsCollection.h"

class CQRXPeerChilds : public TPeerChildsCollection<QRXGeneration> {
public:
    explicit CQRXPeerChilds(TChannel<QRXGeneration>& channel)
        : TPeerChildsCollection(std::make_unique<TChannelChildsHost<QRXGeneration>>(channel))
    {
    }
    ~CQRXPeerChilds() override { EndLinks(); }
};
