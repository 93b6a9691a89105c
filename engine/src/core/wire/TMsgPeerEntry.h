// The peer entries of the message bodies, shared by the redirection,
// peer-list and member-list messages:
//   short entry, 12 bytes, both generations: IPv4 address (network order),
//     port u16, a u16, id u32 (read back widened as an unsigned number);
//   long entry: IPv4 text [16], IPv6 text [64] (zero-filled; a full field has
//     no terminating zero), port u16, a u16, QRX only an i64 attribute, id
//     i64: 100 (QRX) or 92 (ZVP) bytes.
// The u16 behind the port is the flags of a redirection entry and the
// attribute of a peer-list or member-list entry (ZVP long entries have no
// other attribute); the message says which.
//
// Short entries take their address through inet_pton/inet_ntop, so a record
// without a usable IPv4 address is never sent as 255.255.255.255: it is left
// out of a short list and its count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CMoxByteReader.h"
#include "CMoxByteWriter.h"
#include "core/wire/CMsgAddress.h"
#include "core/wire/CMsgChannelFields.h"
#include "core/wire/MsgLog.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/wire/TMsgBody.h"
#include "core/wire/TMsgCall.h"
#include "core/wire/TMsgTraits.h"

template <class G>
class TMsgPeerEntry {
public:
    using Traits = TMsgTraits<G>;
    using B = TMsgBody<G>;
    static constexpr size_t kShortSize = MsgFieldSizes::kShortEntrySize;
    static constexpr size_t kLongSize = Traits::kLongEntrySize;
    static_assert(kLongSize == MsgFieldSizes::kIpv4Text + MsgFieldSizes::kIpv6Text + 2 + 2 +
                                   (Traits::kLongEntryHasAttr64 ? 8 : 0) + 8,
                  "long entry layout");

    // What the u16 behind the port means to the message.
    enum class U16 { kFlags, kAttr };

    // Reads one short entry; false when it does not fit.
    static bool ReadShort(CMoxByteReader& r, MsgPeerRecord* rec, U16 meaning)
    {
        uint8_t addr[4];
        r.GetBytes(addr, sizeof(addr));
        rec->port = r.GetU16();
        const uint16_t u16 = r.GetU16();
        rec->peerId = static_cast<int64_t>(static_cast<uint64_t>(r.GetU32()));
        if (!r.ok()) return false;
        rec->ipv4 = CMsgAddress::Ipv4Text(addr);
        rec->ipv6.clear();
        Take(rec, meaning, u16, u16);
        return true;
    }

    // Writes one short entry; false (nothing written) when the record has no
    // IPv4 address that inet_pton accepts, or the entry does not fit.
    static bool WriteShort(CMoxByteWriter& w, const MsgPeerRecord& rec, uint16_t u16)
    {
        uint8_t addr[4];
        if (!CMsgAddress::Ipv4Bytes(rec.ipv4, addr)) return false;
        if (w.room() < kShortSize) {
            w.reserve(kShortSize);  // marks the writer failed
            return false;
        }
        w.PutBytes(addr, sizeof(addr));
        w.PutU16(rec.port);
        w.PutU16(u16);
        w.PutU32(B::Low32(rec.peerId));
        return w.ok();
    }

    // Reads one long entry: the texts within their fields, port, the u16,
    // (QRX) the i64 attribute and the id.
    static bool ReadLong(CMoxByteReader& r, MsgPeerRecord* rec, U16 meaning)
    {
        std::string v4 = CMsgChannelFields::GetFieldString(r, MsgFieldSizes::kIpv4Text);
        std::string v6 = CMsgChannelFields::GetFieldString(r, MsgFieldSizes::kIpv6Text);
        rec->port = r.GetU16();
        const uint16_t u16 = r.GetU16();
        uint64_t attr = u16;
        if constexpr (Traits::kLongEntryHasAttr64) attr = r.GetU64();
        rec->peerId = r.GetI64();
        if (!r.ok()) return false;
        rec->ipv4 = std::move(v4);
        rec->ipv6 = std::move(v6);
        Take(rec, meaning, u16, attr);
        return true;
    }

    // Writes one long entry: the texts copied with at most 16 and 64 bytes.
    static bool WriteLong(CMoxByteWriter& w, const MsgPeerRecord& rec, uint16_t u16, uint64_t attr)
    {
        CMsgChannelFields::PutFieldText(w, rec.ipv4.c_str(), MsgFieldSizes::kIpv4Text);
        CMsgChannelFields::PutFieldText(w, rec.ipv6.c_str(), MsgFieldSizes::kIpv6Text);
        w.PutU16(rec.port);
        w.PutU16(u16);
        if constexpr (Traits::kLongEntryHasAttr64) w.PutU64(attr);
        w.PutI64(rec.peerId);
        return w.ok();
    }

    // A u32 count and that many short or long entries. The count is checked
    // against the body (`len`: the body's length) and every entry parsed
    // before the caller acts on any: a count that is negative or not below
    // the body's length is "invalid length", more entries than the body holds
    // "invalid number", both 0xE0000007.
    static MoxResult ReadList(TMsgReadCall<G>& call, size_t len, bool ex, U16 meaning,
                              std::vector<MsgPeerRecord>* out)
    {
        CMoxByteReader& r = call.body;
        const uint32_t count = r.GetU32();
        if (!r.ok() || B::Negative(count) || count >= len) return B::BadLength(call, count);
        if (count > r.remaining() / (ex ? kLongSize : kShortSize)) return B::BadNumber(call, count);
        out->resize(count);
        for (MsgPeerRecord& rec : *out)
            if (!(ex ? ReadLong(r, &rec, meaning) : ReadShort(r, &rec, meaning))) return B::BadNumber(call, count);
        return mox::kOk;
    }

    // A u32 count and one entry per record. `fields(rec, &u16, &attr)` gives
    // what goes behind the port; `written(rec)` runs for each entry written.
    // A record without a usable IPv4 address is left out of a short list and
    // its count. A list that does not fit leaves the writer failed, which the
    // frame refuses.
    template <class R, class Fields, class Written>
    static void WriteList(TMsgWriteCall<G>& call, const std::vector<R>& list, bool ex, Fields fields,
                          Written written)
    {
        CMoxByteWriter& w = call.body;
        uint8_t* countField = w.reserve(4);
        uint32_t count = 0;
        for (const R& rec : list) {
            uint16_t u16 = 0;
            uint64_t attr = 0;
            fields(rec, &u16, &attr);
            const bool done = ex ? WriteLong(w, rec, u16, attr) : WriteShort(w, rec, u16);
            if (!w.ok()) return;
            if (!done) {
                MSG_LOGA(MOX_LOG_WARN, G::kMsgLogFile, call.name, "no IPv4 address, left out=%s",
                         rec.GetString().c_str());
                continue;
            }
            ++count;
            written(rec);
        }
        if (countField != nullptr) {
            CMoxByteWriter c(countField, 4);
            c.PutU32(count);
        }
    }

private:
    static void Take(MsgPeerRecord* rec, U16 meaning, uint16_t u16, uint64_t attr)
    {
        rec->flags = meaning == U16::kFlags ? u16 : 0;
        rec->attr = meaning == U16::kAttr ? attr : 0;
    }
};
