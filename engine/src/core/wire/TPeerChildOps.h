// The serving side of one peer link (CQRXPeerChild), as the service, probe,
// monitor, member-list and viewer-stop messages see it (passed as the
// message argument).
#pragma once

#include <cstdint>

#include "core/wire/PeerMsgTypes.h"
#include "core/wire/TPeerLinkOps.h"

template <class G>
class TPeerChildOps : public TPeerLinkOps<G> {
public:
    // The reason the viewer-stop readers stop the link with.
    static constexpr int kStopViewerLeft = 4;

    // Service and probe fields; the mask only under LockStreams.
    virtual TChildLinkState<G>& ChildState() = 0;
    // The child's wishes (QRX; the ZVP child has none and answers false).
    virtual bool IsAudioOnly() = 0;
    virtual bool IsVideoOnly() = 0;
    // Depth byte of the header that brought the message being read.
    virtual uint8_t GetLastDepth() = 0;
    // The lock over the sub-stream mask and the send list.
    virtual void LockStreams() = 0;
    virtual void UnlockStreams() = 0;
    // Under the link's lock, drops queued units of sub-streams no longer in the mask.
    virtual void FilterData() = 0;
    // Stops the link (and tells the child peer why, by the reason).
    virtual void Stop(int reason) = 0;
};
