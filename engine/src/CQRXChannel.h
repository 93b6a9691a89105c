// The QRX channel: the shared channel (TChannel) over the QRX generation.
// Every difference from the ZVP channel is a member of
// TChannelTraits<QRXGeneration>; this class adds the QRX names.
//
// CQRXChannel() and CQRXChannel(true) build a full channel, CQRXChannel(false)
// a light descriptor (channel lists). The registry owns and deletes channels.
#pragma once

#include "CQRXListener.h"
#include "core/channel/TChannel.h"

extern template class TChannel<QRXGeneration>;
// The channel's helpers over it are compiled with it, once.
extern template class TViewerOpen<TChannel<QRXGeneration>>;
extern template class TChannelPeerWorkers<TChannel<QRXGeneration>>;
extern template class TServerQuery<TChannel<QRXGeneration>>;

class CQRXChannel : public TChannel<QRXGeneration> {
public:
    CQRXChannel() : CQRXChannel(true) {}
    explicit CQRXChannel(bool allocate) : TChannel(allocate)
    {
        if (allocate) InstallListener(std::make_unique<CQRXListener>(*this));
    }
    ~CQRXChannel() override
    {
        EndThreads();
    }

    // One VIEWER_STOP_EX to the server on a fresh connection: 0 or a code.
    [[nodiscard]] MoxResult send_QRX_VIEWER_STOP(int reason) { return SendViewerStop(reason); }

protected:
    void* HandleTarget() override { return this; }
    // A CQRXCaster.
    std::unique_ptr<TChannelCaster<QRXGeneration>> NewCaster() override;
    // A CQRXChannel for a sub-channel of a multi-source broadcast.
    std::unique_ptr<TChannel<QRXGeneration>> NewSubChannel() override;
    // Moves this channel's registry entry (when it is registered under oldId).
    void ChangeRegisteredId(int64_t oldId, int64_t newId) override;
};
