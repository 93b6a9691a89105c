// Builds the service request of a parent link: SVC_REQ_EX (QRX) or SVC_REQ
// (ZVP). A link to a neighbour server (a server that is not the channel's own
// origin) names that server's channel in the header instead of the channel's
// own id, which the codec frame alone would write.
#pragma once

#include <cstdint>
#include <cstring>

#include "MoxBin.h"
#include "MoxResult.h"
#include "TMsgCodec.h"
#include "TMsgHeader.h"
#include "TPeerMsgTraits.h"
#include "TPeerParentOps.h"

template <class G>
class TPeerSvcRequest {
public:
    // The code the generation sends.
    static constexpr uint16_t kType = TPeerMsgTraits<G>::kHasMediaWishes ? 0x64 : 0x53;

    static MoxResult Create(TMsgCodec<G>& codec, TMsgOwner<G>* channel, TPeerParentOps<G>* parent,
                            TMsgHeader<G>* hdr, _BIN* bin)
    {
        const MoxResult rc = codec.Create(channel, kType, hdr, bin, parent);
        if (rc != mox::kOk || !parent->IsNeighborServer()) return rc;
        TMsgHeader<G> h;
        if (hdr != nullptr) {
            h = *hdr;
        } else {
            if (bin->size < G::kHeaderSize) return rc;
            std::memcpy(h.raw, bin->data, G::kHeaderSize);
        }
        h.Fill(h.Version(), h.Depth(), h.Type(), parent->GetPeerChannelID(), h.BodyLength());
        if (hdr != nullptr)
            *hdr = h;
        else
            std::memcpy(bin->data, h.raw, G::kHeaderSize);
        return rc;
    }
};
