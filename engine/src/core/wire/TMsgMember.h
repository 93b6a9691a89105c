// Member messages: one member record spread by gossip (MEMBER_INFO,
// MEMBER_INFO_EX) and member lists fetched on request (MEMBER_LIST_REQ(_EX),
// MEMBER_LIST_RES(_EX)).
//
// A received record's time-to-live is cut to the configured default so that
// no peer can make a record circulate for ever, and an IPv4-mapped IPv6
// address is filed as the IPv4 address it is. A record without a usable
// IPv4 address is never sent as 255.255.255.255: the plain MEMBER_INFO,
// which has no other address field, refuses it, and a short member list
// leaves it out (with its count).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/wire/CMsgAddress.h"
#include "core/wire/CMsgChannelFields.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/TMemberChannel.h"
#include "core/wire/TMsgBody.h"
#include "core/wire/TMsgPeerEntry.h"
#include "core/wire/TPeerCandidatesOps.h"
#include "core/wire/TPeerChildOps.h"

template <class G>
class TMsgMember {
    using B = TMsgBody<G>;
    using Traits = TMsgTraits<G>;
    using Entry = TMsgPeerEntry<G>;
    using W = TMsgWriteCall<G>;
    using R = TMsgReadCall<G>;
    using Member = TMemberRecord<G>;

public:
    static constexpr uint16_t kAttrHasIsp = 0x1000;  // the ISP index follows in the 16-bit forms
    static constexpr size_t kPlainSize = 40;         // 44 with the ISP index

    static TMsgHandler<G> Handler(uint16_t code)
    {
        constexpr uint8_t C = MSG_NEEDS_CTX;
        constexpr bool qrx = Traits::kHasMediaWishes;  // QRX asks with the _EX request
        switch (code) {
        case 0x5A: return {&WriteInfo<false>, C, &ReadInfo<false>, C};
        case 0x69: return {&WriteInfo<true>, C, &ReadInfo<true>, C};
        case 0x5F: return {qrx ? nullptr : &WriteListReq<false>, C, &ReadListReq<false>, C};
        case 0x6A: return {qrx ? &WriteListReq<true> : nullptr, C, &ReadListReq<true>, C};
        case 0x60: return {&WriteListRes<false>, C, &ReadListRes<false>, C};
        case 0x6B: return {&WriteListRes<true>, C, &ReadListRes<true>, C};
        default: return {nullptr, 0, nullptr, 0};
        }
    }

    // QRX_MEMBER_INFO_DEFAULT_TTL; a negative value counts as 0.
    static uint32_t DefaultTtl()
    {
        const int32_t v = TEngineConfig<G>::Param(ESysParam::QRX_MEMBER_INFO_DEFAULT_TTL);
        return v > 0 ? static_cast<uint32_t>(v) : 0;
    }

private:
    static bool HasIsp(uint64_t attr) { return (attr & kAttrHasIsp) != 0; }
    // The ISP index follows: always in the QRX _EX form, else with attribute bit 0x1000.
    static bool CarriesIsp(bool ex, uint64_t attr) { return (ex && Traits::kLongEntryHasAttr64) || HasIsp(attr); }
    static std::string Line(const Member& m, size_t bodyLen)
    {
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
        const Member* rec = B::template Arg<Member>(call);
        if (!rec) return mox::kErrInvalidArgument;
        const Member& m = *rec;
        CMoxByteWriter& w = call.body;
        B::PutId(w, m.peerId, Ex);
        if constexpr (Ex) {
            CMsgChannelFields::PutFieldText(w, m.ipv4.c_str(), MsgFieldSizes::kIpv4Text);
            CMsgChannelFields::PutFieldText(w, m.ipv6.c_str(), MsgFieldSizes::kIpv6Text);
            w.PutU16(m.port);
            if constexpr (Traits::kLongEntryHasAttr64) {
                w.PutU16(0);
                w.PutU64(m.attr);
            } else {
                w.PutU16(static_cast<uint16_t>(m.attr));
            }
        } else {
            uint8_t a[4];
            if (!CMsgAddress::Ipv4Bytes(m.ipv4, a)) {
                MSG_LOGA(MOX_LOG_WARN, G::kMsgLogFile, call.name, "no IPv4 address, not sent=%s", m.GetString().c_str());
                return mox::kErrInvalidArgument;
            }
            w.PutBytes(a, 4);
            w.PutU16(m.port);
            w.PutU16(static_cast<uint16_t>(m.attr));
        }
        w.PutU32(m.serial);
        w.PutU32(m.bandwidth);
        w.PutU32(m.members);
        w.PutU32(m.ttl);
        B::PutSeq(w, m.firstSeq, Ex);
        B::PutSeq(w, m.lastSeq, Ex);
        w.PutU32(m.depth);
        if (CarriesIsp(Ex, m.attr)) w.PutU32(m.isp);
        MSG_LOGA(MOX_LOG_DBGX, G::kMsgLogFile, call.name, "%s", Line(m, w.size()).c_str());
        return mox::kOk;
    }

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
        if (len < fixed) return B::BadLength(call, static_cast<long long>(len));

        Member m;
        m.chid = mch->GetChannelID();
        uint8_t a[4] = {};
        m.peerId = B::GetId(r, Ex);
        if constexpr (Ex) {
            m.ipv4 = CMsgChannelFields::GetFieldString(r, MsgFieldSizes::kIpv4Text);
            m.ipv6 = CMsgChannelFields::GetFieldString(r, MsgFieldSizes::kIpv6Text);
            m.port = r.GetU16();
            if constexpr (Traits::kLongEntryHasAttr64) {
                r.GetU16();
                m.attr = r.GetU64();
            } else {
                m.attr = r.GetU16();
            }
        } else {
            r.GetBytes(a, 4);
            m.port = r.GetU16();
            m.attr = r.GetU16();
        }
        m.serial = r.GetU32();
        m.bandwidth = r.GetU32();
        m.members = r.GetU32();
        m.ttl = r.GetU32();
        m.firstSeq = B::GetSeq(r, Ex);
        m.lastSeq = B::GetSeq(r, Ex);
        m.depth = r.GetU32();
        if ((Ex && Traits::kLongEntryHasAttr64) || (HasIsp(m.attr) && r.remaining() >= 4)) m.isp = r.GetU32();
        if (!r.ok()) return B::BadLength(call, static_cast<long long>(len));

        // Nobody makes a record live longer than the configured hops.
        const uint32_t maxTtl = DefaultTtl();
        if (m.ttl > maxTtl) {
            MSG_LOGA(MOX_LOG_WARN, G::kMsgLogFile, call.name, "ttl cut to the default(%u->%u)", m.ttl, maxTtl);
            m.ttl = maxTtl;
        }
        // Straight from the member: its address is the link's remote end.
        std::string remote;
        if (m.ttl == maxTtl && link->GetRemoteAddress(remote)) {
            std::string v4;
            if (CMsgAddress::MappedIpv4(remote, &v4))
                m.ipv4 = v4;
            else if (remote.find(':') != std::string::npos)
                m.ipv6 = remote;
            else
                m.ipv4 = remote;
        } else if (!Ex) {
            m.ipv4 = CMsgAddress::Ipv4Text(a);
        }
        std::string v4;
        if (CMsgAddress::MappedIpv4(m.ipv6, &v4)) {
            if (m.ipv4.empty()) m.ipv4 = v4;
            m.ipv6.clear();
        }
        MSG_LOGA(MOX_LOG_DBGX, G::kMsgLogFile, call.name, "%s", Line(m, len).c_str());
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
        B::PutId(call.body, sid, Ex);
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "sid=%lld", static_cast<long long>(sid));
        return mox::kOk;
    }
    template <bool Ex>
    static MoxResult ReadListReq(R& call)
    {
        TPeerChildOps<G>* child = nullptr;
        if (MoxResult rc = B::LiveArg(call, &child)) return rc;
        const int64_t sid = B::GetId(call.body, Ex);
        if (!call.body.ok()) return B::BadLength(call, 0);
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "sid=%lld", static_cast<long long>(sid));
        return mox::kOk;
    }

    // MEMBER_LIST_RES(_EX): u32 n, then n short or long peer entries. The
    // entry's u16 carries the low 16 bits of the attribute, except in the
    // QRX long entry, which carries 0 there and the whole attribute behind.
    template <bool Ex>
    static MoxResult WriteListRes(W& call)
    {
        TPeerCandidatesOps<G>* cands = nullptr;
        if (MoxResult rc = B::LiveArg(call, &cands)) return rc;
        std::vector<Member> list;
        cands->GetMemberList(list);
        Entry::WriteList(
            call, list, Ex,
            [](const Member& m, uint16_t* u16, uint64_t* attr) {
                const bool wide = Ex && Traits::kLongEntryHasAttr64;
                *u16 = wide ? 0 : static_cast<uint16_t>(m.attr);
                *attr = wide ? m.attr : 0;
            },
            [&](const Member& m) {
                MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "member=%s", m.GetString().c_str());
            });
        return mox::kOk;
    }

    template <bool Ex>
    static MoxResult ReadListRes(R& call)
    {
        TMsgChannel<G>* mch = B::Channel(call);
        if (!mch) return mox::kErrInvalidArgument;
        TPeerCandidatesOps<G>* cands = nullptr;
        if (MoxResult rc = B::LiveArg(call, &cands)) return rc;
        std::vector<MsgPeerRecord> peers;
        // Every entry must be in the body before any record is handed on.
        if (MoxResult rc = Entry::ReadList(call, call.body.remaining(), Ex, Entry::U16::kAttr, &peers)) return rc;
        for (MsgPeerRecord& p : peers) {
            p.chid = mch->GetChannelID();
            // A short entry's attribute is 16 bits wide in both generations.
            const typename B::AttrHex attr(p.attr, Ex ? Traits::kAttrHexDigits : 8);
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "member=%s,attr=%s", p.GetString().c_str(), attr.text);
        }
        return cands->AddCandidates(peers);
    }
};
