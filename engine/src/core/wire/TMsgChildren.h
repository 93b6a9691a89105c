// A channel's children as the messages passed on to them see them (overlay).
#pragma once

#include <cstdint>

#include "CMoxByteReader.h"
#include "core/wire/TMsgHeader.h"

template <class G>
class TMsgChildren {
public:
    virtual ~TMsgChildren() = default;

    // Sends the header and body to every child of the channel.
    virtual void BroadcastMsg(const TMsgHeader<G>& hdr, const unsigned char* body, uint32_t len) = 0;

    // Passes a received message on unchanged: the whole body that `body`
    // reads, behind a header of the given version, type and channel id with
    // depth 0.
    void PassOn(uint8_t version, uint16_t type, int64_t chid, const CMoxByteReader& body)
    {
        const uint32_t len = static_cast<uint32_t>(body.position() + body.remaining());
        TMsgHeader<G> hdr;
        hdr.Fill(version, 0, type, chid, len);
        BroadcastMsg(hdr, body.cursor() - body.position(), len);
    }
};
