// Channel directory, conversion and notice messages between a channel and its
// servers: channel lists (CHANNEL_LIST_REQ(_EX) / _RES(_EX)) from which the
// caller builds light channels, sequence conversions (CONV_REQ / CONV_RES),
// system notices passed on to the children (SYS_NOTIFY), and the viewer's
// state report (PEER_NOTIFY(_EX)) with the server's answer (PEER_INFO).
//
// Every body is read within its length; a channel list whose count does not
// fit is refused before any channel is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/services/TPropertyTable.h"
#include "core/wire/CMsgAddress.h"
#include "core/wire/CMsgChannelFields.h"
#include "core/wire/PeerMsgTypes.h"
#include "core/wire/TChannelListSink.h"
#include "core/wire/TDirectoryChannel.h"
#include "core/wire/TMsgBody.h"
#include "core/wire/TMsgHeader.h"

template <class G>
class TMsgDirectory {
    using B = TMsgBody<G>;
    using Traits = TMsgTraits<G>;
    using NoticeTime = typename Traits::NoticeTime;
    using W = TMsgWriteCall<G>;
    using R = TMsgReadCall<G>;

public:
    static constexpr size_t kShortChannelEntry = 30;
    static constexpr size_t kLongChannelEntry = 118;
    static constexpr uint32_t kNotifyEvent = 0x80;
    static constexpr uint16_t kSysNotifyCode = 0x71;
    static constexpr size_t kPeerInfoSize = 84;

    static TMsgHandler<G> Handler(uint16_t code)
    {
        constexpr uint8_t C = MSG_NEEDS_CTX;
        constexpr bool qrx = !Traits::kNotifyHasUserTexts;  // QRX sends the _EX forms and SYS_NOTIFY
        switch (code) {
        case 0x61: return {qrx ? nullptr : &WriteListReq<false>, C, nullptr, 0};
        case 0x6C: return {qrx ? &WriteListReq<true> : nullptr, C, nullptr, 0};
        case 0x62: return {nullptr, 0, &ReadListRes<false>, C};
        case 0x6D: return {nullptr, 0, &ReadListRes<true>, C};
        case 0x81: return {&WriteConvReq, C, nullptr, 0};
        case 0x82: return {nullptr, 0, &ReadConvRes, C};
        case 0x71: return {qrx ? &WriteSysNotify : nullptr, C, &ReadSysNotify, C};
        case 0x5C: return {qrx ? nullptr : &WritePeerNotify<false>, C, &ReadPeerNotify, 0};
        case 0x63: return {qrx ? &WritePeerNotify<true> : nullptr, C, &ReadPeerNotify, 0};
        case 0x6E: return {nullptr, 0, &ReadPeerInfo, C};
        default: return {nullptr, 0, nullptr, 0};
        }
    }

    // The property text of PEER_NOTIFY(_EX): the keys in this order, those
    // that a row answers std::nullopt for left out. "NSERVING" needs a
    // sub-stream count to divide by; "ID" and "NICKNAME" are ZVP's (an empty
    // one is refused and logged); "IPV4" and "IPV6" are written as the key
    // and '=' alone when that family is switched off. QRX writes the
    // attribute as %lld, ZVP as a 16-bit %u.
    using Notify = TPeerNotifyState<G>;
    static constexpr bool kUserTexts = Traits::kNotifyHasUserTexts;
    static constexpr auto kNotifyRows = std::tuple{
        TPropRow{&propkey::kBwUp, [](const Notify& s) { return s.bwUp; }},
        TPropRow{&propkey::kBwDn, [](const Notify& s) { return s.bwDn; }},
        TPropRow{&propkey::kNServing,
                 [](const Notify& s) {
                     return s.hasChildren && s.subStreams > 0 ? std::optional<int>(s.totalStreams / s.subStreams)
                                                              : std::nullopt;
                 }},
        TPropRow{&propkey::kId,
                 [](const Notify& s) {
                     return kUserTexts ? std::optional(CPropWideText{s.userId}) : std::nullopt;
                 }},
        TPropRow{&propkey::kNickname,
                 [](const Notify& s) {
                     return kUserTexts ? std::optional(CPropWideText{s.nickname}) : std::nullopt;
                 }},
        TPropRow{&propkey::kAttr, [](const Notify& s) { return s.attr; }},
        TPropRow{&propkey::kPort, [](const Notify& s) { return s.port; }},
        TPropRow{&propkey::kSvrStream,
                 [](const Notify& s) { return s.hasParents ? std::optional<int>(s.serverStreams) : std::nullopt; }},
        TPropRow{&propkey::kDepth, [](const Notify& s) { return s.minDepth; }},
        TPropRow{&propkey::kNCurrent,
                 [](const Notify& s) { return s.hasCaster ? std::optional<int>(s.currentUsers) : std::nullopt; }},
        TPropRow{&propkey::kUStat, [](const Notify& s) { return s.qualityQuotient; }},
        TPropRow{&propkey::kIspIndex, [](const Notify& s) { return s.isp; }},
        TPropRow{&propkey::kIpv4,
                 [](const Notify& s) { return s.ipv4Enabled ? std::nullopt : std::optional(CPropEmptyText{}); }},
        TPropRow{&propkey::kIpv6,
                 [](const Notify& s) { return s.ipv6Enabled ? std::nullopt : std::optional(CPropEmptyText{}); }},
    };

    static std::string BuildNotifyText(const Notify& s)
    {
        std::string t;
        TPropertyTable<G>::Write(&t, s, kNotifyRows);
        return t;
    }

private:
    // CHANNEL_LIST_REQ_EX (QRX): i64 parent, i64 root, u32 options;
    // CHANNEL_LIST_REQ (ZVP): u32 parent, u32 root, u32 options.
    template <bool Ex>
    static MoxResult WriteListReq(W& call)
    {
        TMsgChannel<G>* mch = B::Channel(call);
        auto* ch = B::template As<TDirectoryChannel<G>>(call);
        if (!mch || !ch) return mox::kErrInvalidArgument;
        const uint32_t* opt = B::template Value<uint32_t>(call);
        if (!opt) return mox::kErrInvalidArgument;
        const uint32_t options = *opt;
        const int64_t parent = ch->GetParentChannelID(), root = ch->GetRootChannelID();
        B::PutId(call.body, parent, Ex);
        B::PutId(call.body, root, Ex);
        call.body.PutU32(options);
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "ch(%lld,%lld,%lld),options=0x%08x",
                 static_cast<long long>(mch->GetChannelID()), static_cast<long long>(parent),
                 static_cast<long long>(root), options);
        return mox::kOk;
    }

    template <bool Ex>
    static MoxResult ReadListRes(R& call)
    {
        auto* sink = B::template Arg<TChannelListSink<G>>(call);
        if (!sink) return mox::kErrInvalidArgument;
        CMoxByteReader& r = call.body;
        const size_t len = r.remaining();
        const size_t entrySize = Ex ? kLongChannelEntry : kShortChannelEntry;
        const uint32_t n = r.GetU32();
        if (!r.ok() || B::Negative(n) || n >= len) return B::BadLength(call, n);
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "numList=%d", static_cast<int>(n));
        if (n > r.remaining() / entrySize) return B::BadNumber(call, n);
        // The whole list is parsed before the first channel is built.
        std::vector<MsgChannelEntry> list(n);
        for (MsgChannelEntry& e : list) {
            if constexpr (Ex) {
                e.ipv4 = CMsgChannelFields::GetFieldString(r, MsgFieldSizes::kIpv4Text);
                e.ipv6 = CMsgChannelFields::GetFieldString(r, MsgFieldSizes::kIpv6Text);
            } else {
                uint8_t a[4];
                r.GetBytes(a, 4);
                e.ipv4 = CMsgAddress::Ipv4Text(a);
            }
            e.port = r.GetU16();
            e.chid = B::GetId(r, Ex);
            e.parentChid = B::GetId(r, Ex);
            e.rootChid = B::GetId(r, Ex);
            e.resH = r.GetU16();
            e.resV = r.GetU16();
            e.qV = r.GetU16();
            e.fps = r.GetU16();
            e.sound = r.GetU8();
            e.freq = r.GetU8();
            e.qA = r.GetU16();
        }
        if (!r.ok()) return B::BadNumber(call, n);
        for (const MsgChannelEntry& e : list) {
            if (Ex)
                MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name,
                         "ch_info:%lld(%lld/%lld)@[%s(%s)]:%d,v[%dx%d,%d,%dfps],a[%d,%d,%d]",
                         static_cast<long long>(e.chid), static_cast<long long>(e.parentChid),
                         static_cast<long long>(e.rootChid), e.ipv4.c_str(), e.ipv6.c_str(), e.port, e.resH, e.resV,
                         e.qV, e.fps, e.sound, e.freq, e.qA);
            else
                MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name,
                         "ch_info:%lld(%lld/%lld)@%s:%d,v[%dx%d,%d,%dfps],a[%d,%d,%d]",
                         static_cast<long long>(e.chid), static_cast<long long>(e.parentChid),
                         static_cast<long long>(e.rootChid), e.ipv4.c_str(), e.port, e.resH, e.resV, e.qV, e.fps,
                         e.sound, e.freq, e.qA);
            if (MoxResult rc = sink->AddChannel(e)) return rc;
        }
        return mox::kOk;
    }

    // CONV_REQ: u32 kind, i64 value. CONV_RES: i64 result.
    static MoxResult WriteConvReq(W& call)
    {
        const MsgConvData* c = B::template Arg<MsgConvData>(call);
        if (!c) return mox::kErrInvalidArgument;
        call.body.PutU32(c->kind);
        call.body.PutI64(c->value);
        return mox::kOk;
    }
    static MoxResult ReadConvRes(R& call)
    {
        MsgConvData* c = B::template Arg<MsgConvData>(call);
        if (!c) return mox::kErrInvalidArgument;
        const int64_t result = call.body.GetI64();
        if (!call.body.ok()) return B::BadLength(call, static_cast<long long>(call.body.remaining()));
        if (c->kind & 0x3) c->result = result;
        return mox::kOk;
    }

    // SYS_NOTIFY: time stamp (QRX i64, ZVP u32), u32 code, u32 n, text[n].
    static MoxResult WriteSysNotify(W& call)
    {
        const MsgSysNotice* n = B::template Arg<MsgSysNotice>(call);
        if (!n) return mox::kErrInvalidArgument;
        const uint32_t len = (n->text != nullptr && n->textLen > 0) ? static_cast<uint32_t>(n->textLen) : 0;
        call.body.PutI64(n->timeStamp);
        call.body.PutU32(n->code);
        call.body.PutU32(len);
        call.body.PutBytes(n->text, len);
        const std::string text(len ? n->text : "", len);
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "acCode=0x%08X,msg=%s", n->code, text.c_str());
        return mox::kOk;
    }
    static MoxResult ReadSysNotify(R& call)
    {
        TMsgChannel<G>* mch = B::Channel(call);
        auto* ch = B::template As<TDirectoryChannel<G>>(call);
        if (!mch || !ch) return mox::kErrInvalidArgument;
        CMoxByteReader& r = call.body;
        const uint8_t* raw = r.cursor();
        const size_t len = r.remaining();
        NoticeTime ts;
        if constexpr (sizeof(NoticeTime) == 8)
            ts = static_cast<NoticeTime>(r.GetI64());
        else
            ts = static_cast<NoticeTime>(r.GetU32());
        const uint32_t code = r.GetU32();
        const uint32_t n = r.GetU32();
        if (!r.ok() || B::Negative(n) || n > r.remaining()) return B::BadLength(call, n);
        const uint8_t* text = r.GetSpan(n);
        const std::string s(n ? reinterpret_cast<const char*>(text) : "", n);
        // Only the delivery that takes the notice passes it on: the same
        // notice may arrive from several parents at once.
        if (ch->SysNotify(ts, code, s)) {
            if (ch->HasChildren()) {
                TMsgHeader<G> h;
                h.Fill(mch->GetVersionByte(), 0, kSysNotifyCode, mch->GetChannelID(), static_cast<uint32_t>(len));
                ch->BroadcastMsg(h.raw, sizeof h.raw, raw, len);
            }
        }
        return mox::kOk;
    }

    // PEER_NOTIFY_EX (QRX): i64 sid, u32 event 0x80, u32 n, text[n];
    // PEER_NOTIFY (ZVP): u32 sid, then the same.
    template <bool Ex>
    static MoxResult WritePeerNotify(W& call)
    {
        auto* ch = B::template As<TDirectoryChannel<G>>(call);
        if (!ch) return mox::kErrInvalidArgument;
        TPeerNotifyState<G> st;
        ch->GetNotifyState(st);
        const std::string text = BuildNotifyText(st);
        B::PutId(call.body, ch->GetPeerId(), Ex);
        call.body.PutU32(kNotifyEvent);
        call.body.PutU32(static_cast<uint32_t>(text.size()));
        call.body.PutBytes(text.data(), text.size());
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "event=0x%08X,s=[%s]", kNotifyEvent, text.c_str());
        return mox::kOk;
    }
    // Servers' business: taken and left alone.
    static MoxResult ReadPeerNotify(R&) { return mox::kOk; }

    // PEER_INFO: u32 option, IPv4 text [16], IPv6 text [64].
    static MoxResult ReadPeerInfo(R& call)
    {
        auto* ch = B::template As<TDirectoryChannel<G>>(call);
        if (!ch) return mox::kErrInvalidArgument;
        CMoxByteReader& r = call.body;
        if (r.remaining() < kPeerInfoSize) return B::BadLength(call, static_cast<long long>(r.remaining()));
        const uint32_t option = r.GetU32();
        const std::string v4 = CMsgChannelFields::GetFieldString(r, MsgFieldSizes::kIpv4Text);
        const std::string v6 = CMsgChannelFields::GetFieldString(r, MsgFieldSizes::kIpv6Text);
        if (!v4.empty()) ch->SetOwnIPv4(v4);
        if (!v6.empty()) ch->SetOwnIPv6(v6);
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "option=0x%08X,ipv4=%s,ipv6=%s", option,
                 ch->GetOwnIPv4().c_str(), ch->GetOwnIPv6().c_str());
        return mox::kOk;
    }
};
