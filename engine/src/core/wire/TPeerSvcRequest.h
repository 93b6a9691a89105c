// The service request of a parent link as each generation sends it:
// SVC_REQ_EX (QRX) or SVC_REQ (ZVP). The request's writer itself names a
// neighbour server's channel in the header (TMsgPeerService).
#pragma once

#include <cstdint>

#include "MoxBin.h"
#include "MoxResult.h"
#include "core/wire/TMsgCodec.h"
#include "core/wire/TMsgHeader.h"
#include "core/wire/TMsgTraits.h"
#include "core/wire/TPeerParentOps.h"

template <class G>
class TPeerSvcRequest {
public:
    // The code the generation sends.
    static constexpr uint16_t kType = TMsgTraits<G>::kHasMediaWishes ? 0x64 : 0x53;

    static MoxResult Create(TMsgCodec<G>& codec, TMsgOwner<G>* channel, TPeerParentOps<G>* parent,
                            TMsgHeader<G>* hdr, _BIN* bin)
    {
        return codec.Create(channel, kType, hdr, bin, parent);
    }
};
