// What the messages ask of a peer link, parent or child: its stop state, its
// text for log lines and the address of its remote end. The overlay's link
// classes implement it; a link is passed as the message argument.
#pragma once

#include <string>

#include "core/wire/CMsgArg.h"

template <class G>
class TPeerLinkOps : public virtual CMsgArg {
public:
    virtual bool IsAlreadyStopped() = 0;
    // "%lld@[%s(%s)]:%d" of the peer at the other end.
    virtual std::string GetString() = 0;
    // The remote end's address as text (IPv4 dotted or IPv6); false when unknown.
    virtual bool GetRemoteAddress(std::string& addr) = 0;
};
