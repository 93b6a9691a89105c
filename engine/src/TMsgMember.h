// Member messages: one member record spread by gossip (MEMBER_INFO,
// MEMBER_INFO_EX) and member lists fetched on request (MEMBER_LIST_REQ(_EX),
// MEMBER_LIST_RES(_EX)).
//
// A received record's time-to-live is cut to the configured default so that
// no peer can make a record circulate for ever, and an IPv4-mapped IPv6
// address is filed as the IPv4 address it is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "IEngineServices.h"
#include "MoxResult.h"
#include "MsgLog.h"
#include "TEngineServices.h"
#include "TMemberChannel.h"
#include "TMsgCall.h"
#include "TPeerCandidatesOps.h"
#include "TPeerChildOps.h"
#include "TPeerEntry.h"
#include "TPeerMsgBase.h"

// Turns member records and lists into message bodies and back. Handler supplies the writer and
// reader for a message code, and the bool template argument picks the short form with 32-bit ids
// or the extended one with 64-bit ids and address texts. A received record is parsed whole, then
// its time-to-live and addresses are normalised before it goes to the channel's UpdateMember. A
// received list is collected into peer records and handed to AddCandidates in one call. The
// handlers hold no state of their own and work on the call's context, argument and body.
template <class G>
class TMsgMember : private TPeerMsgBase<G> {
    using B = TPeerMsgBase<G>;
    using Seq = typename G::Seq;
    using Traits = TPeerMsgTraits<G>;
    using Entry = TPeerEntry<G>;
    using W = TMsgWriteCall<G>;
    using R = TMsgReadCall<G>;

public:
    static constexpr uint16_t kAttrHasIsp = 0x1000;  // the ISP index follows in the 16-bit forms
    // Id 4, address 4, port 2 and attribute 2 make 12 bytes, and the seven u32 fields from serial
    // to depth add 28, giving 40.
    static constexpr size_t kPlainSize = 40;         // 44 with the ISP index
    static constexpr uint32_t kBuiltInDefaultTtl = 12;

    // Both generations read both list request forms but write only one: with qrx true 0x5F has no
    // writer and 0x6A has one, otherwise the reverse. A code outside these six yields a null
    // writer and reader, so the result must be tested before calling through it.
    static TMsgHandler<G> Handler(uint16_t code)
    {
        constexpr uint8_t C = MSG_NEEDS_CTX;
        constexpr bool qrx = Traits::kHasMediaWishes;  // QRX asks with the _EX request
        switch (code) {
        case 0x5A: return {&WriteInfo<false>, C, &ReadInfo<false>, C};
        case 0x69: return {&WriteInfo<true>, C, &ReadInfo<true>, C};
        case 0x5F: return {qrx ? nullptr : &WriteListReq<false>, MSG_NEEDS_CTX, &ReadListReq<false>, C};
        case 0x6A: return {qrx ? &WriteListReq<true> : nullptr, MSG_NEEDS_CTX, &ReadListReq<true>, C};
        case 0x60: return {&WriteListRes<false>, C, &ReadListRes<false>, C};
        case 0x6B: return {&WriteListRes<true>, C, &ReadListRes<true>, C};
        default: return {nullptr, 0, nullptr, 0};
        }
    }

    // QRX_MEMBER_INFO_DEFAULT_TTL, or its built-in default while unset.
    static uint32_t DefaultTtl()
    {
        const int32_t v = TEngineServices<G>::Get().GetSysParam(G::kParamMemberInfoDefaultTtl);
        // Zero and negative settings count as unset, so the limit is at least 1.
        return v > 0 ? static_cast<uint32_t>(v) : kBuiltInDefaultTtl;
    }

private:
    static bool HasIsp(uint64_t attr) { return (attr & kAttrHasIsp) != 0; }
    static std::string Line(const TMemberRecord<G>& m, size_t bodyLen)
    {
        // snprintf cuts a longer text at the buffer's end and still terminates it, so oversized
        // address texts only shorten the log line.
        char buf[384];
        const typename B::AttrHex attr(m.attr);
        std::snprintf(buf, sizeof buf, "member_info[%s,(%u,%u)]bw=%u,members=%u,bm=[%lld,%lld],depth=%d,attr=%s,isp=%d,bodyLen=%d",
                      m.GetString().c_str(), m.serial, m.ttl, m.bandwidth, m.members,
                      static_cast<long long>(m.firstSeq), static_cast<long long>(m.lastSeq),
                      static_cast<int>(m.depth), attr.text, static_cast<int>(m.isp), static_cast<int>(bodyLen));
        return buf;
    }

    // MEMBER_INFO (both): u32 id, IPv4 address, u16 port, u16 attribute, u32
    // serial, bandwidth, members, ttl, first, last, depth [, ISP with 0x1000].
    // MEMBER_INFO_EX: i64 id, texts [16][64], u16 port, QRX u16 0 + u64
    // attribute / ZVP u16 attribute, u32 serial, bandwidth, members, ttl,
    // first and last (QRX i64, ZVP u32), u32 depth, ISP (QRX always, ZVP with 0x1000).
    template <bool Ex>
    static MoxResult WriteInfo(W& call)
    {
        const TMemberRecord<G>* rec = B::template Arg<const TMemberRecord<G>>(call);
        if (!rec) return mox::kErrInvalidArgument;
        const TMemberRecord<G>& m = *rec;
        CMoxByteWriter& w = call.body;
        if constexpr (Ex) {
            w.PutI64(m.peerId);
            Entry::PutText(w, m.ipv4, Entry::kIPv4TextSize);
            Entry::PutText(w, m.ipv6, Entry::kIPv6TextSize);
            w.PutU16(m.port);
            if constexpr (Traits::kLongEntryHasAttr64) {
                // The 16-bit slot keeps its place in the layout but carries nothing; ReadInfo
                // skips it and takes the attribute from the 64 bits behind it.
                w.PutU16(0);
                w.PutU64(m.attr);
            } else {
                // The cut to 16 bits keeps bit 0x1000, which tells the reader whether an ISP index
                // follows.
                w.PutU16(static_cast<uint16_t>(m.attr));
            }
        } else {
            // The short form has no field for an IPv6 address, so only the IPv4 address of the
            // record is sent.
            uint8_t a[4];
            Entry::AddrBytes(m.ipv4, a);
            w.PutU32(B::Low32(m.peerId));
            w.PutBytes(a, 4);
            w.PutU16(m.port);
            w.PutU16(static_cast<uint16_t>(m.attr));
        }
        w.PutU32(m.serial);
        w.PutU32(m.bandwidth);
        w.PutU32(m.members);
        w.PutU32(m.ttl);
        // The short form keeps just the low 32 bits of a sequence number: 0x100000005 goes out as
        // 5.
        if (Ex) {
            B::PutSeq(w, m.firstSeq);
            B::PutSeq(w, m.lastSeq);
        } else {
            w.PutU32(static_cast<uint32_t>(m.firstSeq));
            w.PutU32(static_cast<uint32_t>(m.lastSeq));
        }
        w.PutU32(m.depth);
        // This condition must agree with the one in ReadInfo. A short record with attribute 0x1001
        // takes 44 bytes, one with 0x0001 takes 40.
        if ((Ex && Traits::kLongEntryHasAttr64) || HasIsp(m.attr)) w.PutU32(m.isp);
        MSG_LOGA(MOX_LOG_DBGX, G::kMsgLogFile, call.name, "%s", Line(m, w.size()).c_str());
        return mox::kOk;
    }

    // Nothing reaches the channel until the whole record has been read. The order after that
    // matters: the time-to-live is cut first because the choice of address compares it with the
    // limit, and the mapped address is unwrapped last so that it also covers an address taken from
    // the link.
    template <bool Ex>
    static MoxResult ReadInfo(R& call)
    {
        TMsgChannel<G>* mch = B::Channel(call);
        auto* ch = B::template As<TMemberChannel<G>>(call);
        if (!mch || !ch) return mox::kErrInvalidArgument;
        auto* link = B::template Arg<TPeerLinkOps<G>>(call);
        if (!link) return mox::kErrInvalidArgument;
        CMoxByteReader& r = call.body;
        const size_t len = r.remaining();
        const size_t fixed = Ex ? Traits::kMemberInfoExSize : kPlainSize;
        // This is only a lower bound. Bytes behind the known fields are left unread, so a longer
        // body still parses.
        if (len < fixed) return B::BadLength(call, static_cast<long long>(len));

        TMemberRecord<G> m;
        m.chid = mch->GetChannelID();
        uint8_t a[4] = {};
        if constexpr (Ex) {
            m.peerId = r.GetI64();
            m.ipv4 = Entry::GetText(r, Entry::kIPv4TextSize);
            m.ipv6 = Entry::GetText(r, Entry::kIPv6TextSize);
            m.port = r.GetU16();
            if constexpr (Traits::kLongEntryHasAttr64) {
                r.GetU16();
                m.attr = r.GetU64();
            } else {
                m.attr = r.GetU16();
            }
        } else {
            // The id is widened as an unsigned number: 0xFFFFFFFF becomes 4294967295, not -1.
            m.peerId = static_cast<int64_t>(r.GetU32());
            r.GetBytes(a, 4);
            m.port = r.GetU16();
            m.attr = r.GetU16();
        }
        m.serial = r.GetU32();
        m.bandwidth = r.GetU32();
        m.members = r.GetU32();
        m.ttl = r.GetU32();
        m.firstSeq = Ex ? B::GetSeq(r) : B::GetSeq32(r);
        m.lastSeq = Ex ? B::GetSeq(r) : B::GetSeq32(r);
        m.depth = r.GetU32();
        // The form with the 64-bit attribute must contain the index, so a body without it fails
        // the check below. In the other forms a set bit with fewer than 4 bytes left is tolerated
        // and isp stays as the record was constructed.
        if ((Ex && Traits::kLongEntryHasAttr64) || (HasIsp(m.attr) && r.remaining() >= 4)) m.isp = r.GetU32();
        if (!r.ok()) return B::BadLength(call, static_cast<long long>(len));

        // Nobody makes a record live longer than the configured hops.
        const uint32_t maxTtl = DefaultTtl();
        // With a limit of 12, a received 200 becomes 12 while 5 stays 5.
        if (m.ttl > maxTtl) {
            MSG_LOGA(MOX_LOG_WARN, G::kMsgLogFile, call.name, "ttl cut to the default(%u->%u)", m.ttl, maxTtl);
            m.ttl = maxTtl;
        }
        // Straight from the member: its address is the link's remote end.
        std::string remote;
        // With a limit of 12, a record showing 12 takes the link's remote address over the one in
        // its body, while one showing 11 has been passed on and keeps the body's address.
        if (m.ttl == maxTtl && link->GetRemoteAddress(remote)) {
            // The mapped test must come before the search for a colon, because a mapped address
            // contains colons too and would otherwise be filed as IPv6.
            std::string v4;
            if (PeerMappedIPv4(remote, v4))
                m.ipv4 = v4;
            else if (remote.find(':') != std::string::npos)
                m.ipv6 = remote;
            else
                m.ipv4 = remote;
        } else if (!Ex) {
            // The raw address bytes become text only when the link gave no address; the extended
            // form already has its texts.
            m.ipv4 = Entry::AddrText(a);
        }
        std::string v4;
        if (PeerMappedIPv4(m.ipv6, v4)) {
            if (m.ipv4.empty()) m.ipv4 = v4;
            m.ipv6.clear();
        }
        MSG_LOGA(MOX_LOG_DBGX, G::kMsgLogFile, call.name, "%s", Line(m, len).c_str());
        // Our own record can come back through other members. It is dropped before UpdateMember,
        // yet the result is kOk because the message itself is well formed.
        if (m.peerId == ch->GetPeerId()) {
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error:it's my info(%s)", m.GetString().c_str());
            return mox::kOk;
        }
        ch->UpdateMember(m, link);
        return mox::kOk;
    }

    // MEMBER_LIST_REQ_EX: i64 sid; MEMBER_LIST_REQ: u32 sid.
    template <bool Ex>
    static MoxResult WriteListReq(W& call)
    {
        auto* ch = B::template As<TMemberChannel<G>>(call);
        if (!ch) return mox::kErrInvalidArgument;
        const int64_t sid = ch->GetPeerId();
        if (Ex)
            call.body.PutI64(sid);
        else
            call.body.PutU32(B::Low32(sid));
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "sid=%lld", static_cast<long long>(sid));
        return mox::kOk;
    }
    // The id is checked for presence and logged, but neither stored nor compared with the child's;
    // the answer is built separately by WriteListRes.
    template <bool Ex>
    static MoxResult ReadListReq(R& call)
    {
        auto* child = B::template Arg<TPeerChildOps<G>>(call);
        if (!child) return mox::kErrInvalidArgument;
        if (B::Stopped(call, child)) return mox::kErrAlreadyStopped;
        const int64_t sid = Ex ? call.body.GetI64() : static_cast<int64_t>(call.body.GetU32());
        if (!call.body.ok()) return B::BadLength(call, 0);
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "sid=%lld", static_cast<long long>(sid));
        return mox::kOk;
    }

    // MEMBER_LIST_RES(_EX): u32 n, then n short or long peer entries.
    template <bool Ex>
    static MoxResult WriteListRes(W& call)
    {
        auto* cands = B::template Arg<TPeerCandidatesOps<G>>(call);
        if (!cands) return mox::kErrInvalidArgument;
        if (B::Stopped(call, cands)) return mox::kErrAlreadyStopped;
        std::vector<TMemberRecord<G>> list;
        cands->GetMemberList(list);
        CMoxByteWriter& w = call.body;
        w.PutU32(static_cast<uint32_t>(list.size()));
        for (const TMemberRecord<G>& m : list) {
            PeerEntryFields f;
            f.ipv4 = m.ipv4;
            f.ipv6 = m.ipv6;
            f.port = m.port;
            f.id = m.peerId;
            // The long entry with a 64-bit attribute leaves the 16-bit field zero; the other
            // entries carry the low 16 bits of the attribute in that field.
            if (Ex && Traits::kLongEntryHasAttr64) {
                f.flags = 0;
                f.attr = m.attr;
            } else {
                f.flags = static_cast<uint16_t>(m.attr);
            }
            if (!(Ex ? Entry::WriteLong(w, f) : Entry::WriteShort(w, f))) break;
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "member=%s", m.GetString().c_str());
        }
        return mox::kOk;
    }

    // The list is taken whole or not at all: an entry that cannot be read ends the call before
    // AddCandidates sees any peer.
    template <bool Ex>
    static MoxResult ReadListRes(R& call)
    {
        TMsgChannel<G>* mch = B::Channel(call);
        if (!mch) return mox::kErrInvalidArgument;
        auto* cands = B::template Arg<TPeerCandidatesOps<G>>(call);
        if (!cands) return mox::kErrInvalidArgument;
        if (B::Stopped(call, cands)) return mox::kErrAlreadyStopped;
        CMoxByteReader& r = call.body;
        const size_t len = r.remaining();
        // Dividing the bytes left by the entry size gives the largest possible n without the
        // overflow a product could have. If an entry took 12 bytes, 30 bytes left would allow 2.
        const size_t entry = Ex ? Entry::kLongSize : Entry::kShortSize;
        const uint32_t n = r.GetU32();
        // len was taken before the count was read and includes its 4 bytes. An empty list is a
        // 4-byte body with n = 0, which passes and ends in AddCandidates with an empty vector.
        if (!r.ok() || B::Negative(n) || n >= len) return B::BadLength(call, n);
        // Every entry must be in the body before any record is built.
        if (n > r.remaining() / entry) return B::BadNumber(call, n);
        std::vector<TPeerRecord<G>> peers;
        // The reservation is bounded by the body's real size because n has passed the check above.
        peers.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            PeerEntryFields f;
            if (!(Ex ? Entry::ReadLong(r, f) : Entry::ReadShort(r, f))) return B::BadNumber(call, n);
            TPeerRecord<G> p;
            p.ipv4 = f.ipv4;
            p.ipv6 = f.ipv6;
            p.port = f.port;
            p.peerId = f.id;
            p.attr = f.attr;
            // Entries name no channel, so each record is stamped with the channel that received
            // the list.
            p.chid = mch->GetChannelID();
            // A short entry's attribute is 16 bits wide in both generations.
            char attr[24];
            std::snprintf(attr, sizeof attr, "%0*llX", Ex ? Traits::kAttrHexDigits : 8,
                          static_cast<unsigned long long>(p.attr));
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "member=%s,attr=%s", p.GetString().c_str(), attr);
            peers.push_back(std::move(p));
        }
        return cands->AddCandidates(peers);
    }
};
