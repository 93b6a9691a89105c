// What the member messages ask of the channel (the message context; the
// channel also implements TMsgChannel).
#pragma once

#include <cstdint>

#include "core/wire/PeerMsgTypes.h"
#include "core/wire/TPeerLinkOps.h"

template <class G>
class TMemberChannel {
public:
    virtual ~TMemberChannel() = default;

    virtual int64_t GetPeerId() = 0;
    // Offers the record to the candidates and relays it when new (the caller keeps it).
    virtual void UpdateMember(const TMemberRecord<G>& record, TPeerLinkOps<G>* from) = 0;
};
