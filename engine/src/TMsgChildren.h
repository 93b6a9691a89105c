// A channel's children as the messages passed on to them see them (overlay).
#pragma once

#include <cstdint>

#include "TMsgHeader.h"

template <class G>
class TMsgChildren {
public:
    virtual ~TMsgChildren() = default;

    // Sends the header and body to every child of the channel.
    virtual void BroadcastMsg(const TMsgHeader<G>& hdr, const unsigned char* body, uint32_t len) = 0;
};
