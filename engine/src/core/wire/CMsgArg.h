// The per-message argument of Create and Process: a port, a code, a record to
// send or fill, a peer link or a collection. Every argument type derives from
// this base, and each writer and reader asks for the one type it needs by
// dynamic_cast, so that an object of another type is refused (0xE0000001)
// instead of being read as something it is not. Interfaces derive from it
// virtually, so that one object may offer several of them.
#pragma once

class CMsgArg {
public:
    virtual ~CMsgArg() = default;

protected:
    CMsgArg() = default;
    CMsgArg(const CMsgArg&) = default;
    CMsgArg& operator=(const CMsgArg&) = default;
};
