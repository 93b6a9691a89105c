// The channel-information holder of one generation: what the channel object
// embeds (see CChannelInfoHolder.h for the contract). The generations differ
// only in whether the copy keeps uniqid and svctype: the ZVP channel never
// copies, fills or sends them.
#pragma once

#include "core/channel/CChannelInfoHolder.h"
#include "core/wire/MsgGeneration.h"

// Per generation: the one difference is whether the copy keeps uniqid and
// svctype.
template <class G>
struct TChannelInfoTraits;
template <>
struct TChannelInfoTraits<QRXGeneration> {
    static constexpr bool kKeepsIds = true;
};
template <>
struct TChannelInfoTraits<ZVPGeneration> {
    static constexpr bool kKeepsIds = false;
};

template <class G>
class TChannelInfoHolder : public CChannelInfoHolder {
public:
    explicit TChannelInfoHolder(IChannelInfoAlloc* alloc = nullptr)
        : CChannelInfoHolder(TChannelInfoTraits<G>::kKeepsIds, alloc)
    {
    }
};
