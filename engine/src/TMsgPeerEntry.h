// The peer entries of the redirection and peer-list bodies (and of the member
// messages): the 12-byte short form {IPv4 address in network order, port,
// u16, u32 id} and the long form {IPv4 text[16], IPv6 text[64], port, u16,
// QRX only an i64 attribute, i64 id} of 100 (QRX) or 92 (ZVP) bytes. The u16
// behind the port is the flags of a redirection entry and the attribute of a
// peer-list entry; the message says which.
//
// Short entries take their address through inet_pton/inet_ntop, so a record
// without a usable IPv4 address is never sent as 255.255.255.255: the writer
// refuses it and the caller leaves it out of the list.
#pragma once

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CMoxByteReader.h"
#include "CMoxByteWriter.h"
#include "CMoxSocket.h"
#include "CMsgChannelFields.h"
#include "ChannelMsgTraits.h"
#include "MsgPeerRecord.h"

template <class G>
class TMsgPeerEntry {
public:
    using Traits = TChannelMsgTraits<G>;
    static constexpr size_t kShortSize = ChannelMsgSizes::kShortEntrySize;
    static constexpr size_t kLongSize = Traits::kLongEntrySize;

    // Reads one short entry: address text, port, the u16 and the id widened as
    // an unsigned number. False when it does not fit.
    static bool ReadShort(CMoxByteReader& r, MsgPeerRecord* rec, uint16_t* u16)
    {
        unsigned char addr[4];
        r.GetBytes(addr, sizeof(addr));
        rec->port = r.GetU16();
        *u16 = r.GetU16();
        rec->id = static_cast<int64_t>(static_cast<uint64_t>(r.GetU32()));
        if (!r.ok()) return false;
        char text[INET_ADDRSTRLEN] = {};
        rec->ipv4 = CMoxSocket::Inet_Ntop(AF_INET, addr, text, sizeof(text)) ? text : "";
        rec->ipv6.clear();
        return true;
    }

    // Writes one short entry; false (nothing written) when the record has no
    // IPv4 address that inet_pton accepts, or the entry does not fit.
    static bool WriteShort(CMoxByteWriter& w, const MsgPeerRecord& rec, uint16_t u16)
    {
        in_addr a{};
        if (rec.ipv4.empty() || inet_pton(AF_INET, rec.ipv4.c_str(), &a) != 1) return false;
        if (w.room() < kShortSize) {
            w.reserve(kShortSize);  // marks the writer failed
            return false;
        }
        w.PutBytes(&a.s_addr, 4);  // already in network order
        w.PutU16(rec.port);
        w.PutU16(u16);
        w.PutU32(static_cast<uint32_t>(static_cast<uint64_t>(rec.id)));
        return w.ok();
    }

    // Reads one long entry: the texts within their fields, port, the u16, the
    // attribute (QRX: the i64; ZVP: the u16 again) and the id.
    static bool ReadLong(CMoxByteReader& r, MsgPeerRecord* rec, uint16_t* u16, uint64_t* attr)
    {
        char v4[ChannelMsgSizes::kIpv4Text + 1];
        char v6[ChannelMsgSizes::kIpv6Text + 1];
        CMsgChannelFields::GetFieldText(r, v4, sizeof(v4), ChannelMsgSizes::kIpv4Text);
        CMsgChannelFields::GetFieldText(r, v6, sizeof(v6), ChannelMsgSizes::kIpv6Text);
        rec->port = r.GetU16();
        *u16 = r.GetU16();
        if constexpr (Traits::kLongEntryHasAttr64)
            *attr = r.GetU64();
        else
            *attr = *u16;
        rec->id = r.GetI64();
        if (!r.ok()) return false;
        rec->ipv4 = v4;
        rec->ipv6 = v6;
        return true;
    }

    // Writes one long entry: the texts copied with at most 16 and 64 bytes.
    static bool WriteLong(CMoxByteWriter& w, const MsgPeerRecord& rec, uint16_t u16, uint64_t attr)
    {
        CMsgChannelFields::PutFieldText(w, rec.ipv4.c_str(), ChannelMsgSizes::kIpv4Text);
        CMsgChannelFields::PutFieldText(w, rec.ipv6.c_str(), ChannelMsgSizes::kIpv6Text);
        w.PutU16(rec.port);
        w.PutU16(u16);
        if constexpr (Traits::kLongEntryHasAttr64) w.PutU64(attr);
        w.PutI64(rec.id);
        return w.ok();
    }
};
