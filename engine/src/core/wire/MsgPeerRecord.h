// A peer or server as the message bodies carry it: the codec's value type for
// the records of the overlay (CQRXPeer). Readers build these from entries and
// hand them on by value, so no reader owns a record past its own call; the
// overlay copies what it keeps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/wire/TMsgValueArg.h"

struct MsgPeerRecord {
    std::string ipv4;        // dotted text, empty when none
    std::string ipv6;        // text, empty when none
    uint16_t port = 0;
    uint16_t flags = 0;      // redirection entries: bit 0 = migrate
    uint64_t attr = 0;       // viewer attribute (ZVP: 16 bits); peer lists: bit 0x10 = a server
    int64_t peerId = -1;     // 0 marks a server; a redirection target's channel id (-1: the own)
    int64_t chid = -1;       // the channel the record belongs to

    static constexpr uint16_t kFlagMigrate = 0x0001;
    static constexpr uint64_t kAttrServer = 0x10;

    // True when text is not empty and equals the record's non-empty IPv4 or IPv6 text.
    bool IsEqualIP(const std::string& text) const
    {
        return !text.empty() && ((!ipv4.empty() && ipv4 == text) || (!ipv6.empty() && ipv6 == text));
    }
    // The same peer: an address of o that IsEqualIP accepts, the same channel
    // id and the same peer id. The port is not compared.
    bool IsEqual(const MsgPeerRecord& o) const
    {
        return (IsEqualIP(o.ipv4) || IsEqualIP(o.ipv6)) && chid == o.chid && peerId == o.peerId;
    }

    // "%lld@[%s(%s)]:%d": peer id, IPv4 text, IPv6 text, port (for log lines).
    std::string GetString() const
    {
        char buf[160];
        std::snprintf(buf, sizeof(buf), "%lld@[%s(%s)]:%d", static_cast<long long>(peerId), ipv4.c_str(),
                      ipv6.c_str(), port);
        return buf;
    }
};

// The redirection list of REDIRECT_INFO(_EX) and the output list of LIST_RES(_EX).
using MsgPeerListArg = TMsgValueArg<std::vector<MsgPeerRecord>>;
