// The ZVP channel: the shared channel (TChannel) over the ZVP generation.
// Every difference from the QRX channel is a member of
// TChannelTraits<ZVPGeneration> (16-bit viewer attribute without media
// wishes, VIEWER_STOP with a 32-bit sid, no own-server test on migration,
// special channels that do not restore themselves, a switch queue); this
// class adds the ZVP names.
#pragma once

#include "core/channel/TChannel.h"
#include "mox/CZVPListener.h"

extern template class TChannel<ZVPGeneration>;
// The channel's helpers over it are compiled with it, once.
extern template class TViewerOpen<TChannel<ZVPGeneration>>;
extern template class TChannelPeerWorkers<TChannel<ZVPGeneration>>;
extern template class TServerQuery<TChannel<ZVPGeneration>>;

class CZVPChannel : public TChannel<ZVPGeneration> {
public:
    CZVPChannel() : CZVPChannel(true) {}
    explicit CZVPChannel(bool allocate) : TChannel(allocate)
    {
        if (allocate) InstallListener(std::make_unique<CZVPListener>(*this));
    }
    ~CZVPChannel() override
    {
        EndThreads();
    }

    // One VIEWER_STOP to the server on a fresh connection: 0 or a code.
    [[nodiscard]] MoxResult send_ZVP_VIEWER_STOP(int reason) { return SendViewerStop(reason); }
    // The channel information marks a special broadcast (option bit 0x4).
    bool IsSpecial() { return (Info().GetBropt() & ZORVQRX_BROPT_SPECIAL) != 0; }

protected:
    void* HandleTarget() override { return this; }
    // A CZVPCaster.
    std::unique_ptr<TChannelCaster<ZVPGeneration>> NewCaster() override;
    // A CZVPChannel for a sub-channel of a multi-source broadcast.
    std::unique_ptr<TChannel<ZVPGeneration>> NewSubChannel() override;
    // Moves this channel's registry entry (when it is registered under oldId).
    void ChangeRegisteredId(int64_t oldId, int64_t newId) override;
};
