// A channel's parent links (CQRXPeerParents / CZVPPeerParents) as the channel
// sees them: start and stop, the repair of one sub-stream, and the wishes the
// parents are told about. The channel owns the collection.
#pragma once

#include <cstdint>
#include <vector>

#include "MoxResult.h"
#include "core/overlay/TInStream.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/wire/TPeerChildOps.h"

template <class G>
class TPeerParents {
public:
    virtual ~TPeerParents() = default;

    virtual void Start() = 0;
    // Ends every parent link with the channel's stop reason; idempotent.
    virtual void Stop(int reason) = 0;
    // Moves the in-stream's sub-stream to one of the candidates: 0 or a code.
    [[nodiscard]] virtual MoxResult RestoreParent(TInStream<G>& stream, const std::vector<MsgPeerRecord>& candidates) = 0;
    // Tells every parent the channel's audio-only and video-only wishes.
    virtual void UpdateAllParents() = 0;
    // Number of parent links.
    virtual int GetCount() = 0;
    // True when the peer at the other end of the child link is also a parent.
    virtual bool IsPeer(TPeerChildOps<G>& link) = 0;
};
