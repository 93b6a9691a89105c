// The broadcaster uplink of a channel as its messages see it (channel
// subsystem): the settings it announces and the open that a redirection
// sends elsewhere. The BROADCAST_INFO writer's argument is a pointer to it.
#pragma once

#include <cstdint>
#include <string>

#include "core/wire/CMsgArg.h"
#include "MoxResult.h"

template <class G>
class TMsgCaster : public virtual CMsgArg {
public:
    // The current broadcast-information sequence number (counted up by the
    // caster before each message) and settings text, read together.
    virtual void GetBroadcastInfo(uint32_t* seq, std::string* settings) = 0;
    // Connects to the media server at host (or ipv6, null for none) and port
    // and starts casting; 0 or the failure code.
    virtual MoxResult Open(const char* host, const char* ipv6, uint16_t port) = 0;
};
