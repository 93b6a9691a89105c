// Probe and monitor messages: candidate probing asks a peer for its state
// (INFO_REQ) and gets the probe property text with an optional 0xFF filler
// whose transfer time gives the peer's bandwidth (INFO_RES); a peer's status
// text (MONITOR_REQ, MONITOR_RES).
//
// The filler is cut so that the answer always fits the body limit of the
// small codec that the prober reads it with, whatever length the server-set
// parameter names. No part of the system sends MONITOR_REQ; its status texts
// (addresses of the channel's peers) are given only to a requester on this
// machine, and any other requester gets the empty text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>

#include "core/wire/CMsgAddress.h"
#include "core/services/TEngineConfig.h"
#include "core/services/TPropertyTable.h"
#include "core/wire/TMsgBody.h"
#include "core/wire/TPeerChildOps.h"
#include "core/wire/TPeerServiceChannel.h"

template <class G>
class TMsgPeerProbe {
    using B = TMsgBody<G>;
    using Seq = typename G::Seq;
    using Traits = TMsgTraits<G>;
    using W = TMsgWriteCall<G>;
    using R = TMsgReadCall<G>;
    using Props = TProbeProps<G>;

public:
    static constexpr uint32_t kFlagPayload = 0x01;    // send a filler with the answer
    static constexpr uint32_t kFlagHasLength = 0x02;  // the request names the length
    static constexpr uint32_t kMonitorNetwork = 1;
    static constexpr uint32_t kMonitorChildren = 2;
    // INFO_RES without the text and the filler's bytes: text length,
    // payload length and the filler blob's length.
    static constexpr uint32_t kInfoResFixed = 12;

    static TMsgHandler<G> Handler(uint16_t code)
    {
        constexpr uint8_t C = MSG_NEEDS_CTX;
        switch (code) {
        case 0x58: return {&WriteInfoReq, C, &ReadInfoReq, C};
        case 0x59: return {&WriteInfoRes, C, &ReadInfoRes, C};
        case 0x5D: return {nullptr, 0, &ReadMonitorReq, C};
        case 0x5E: return {&WriteMonitorRes, C, &ReadMonitorRes, MSG_NEEDS_CTX};
        default: return {nullptr, 0, nullptr, 0};
        }
    }

    // The filler length a serving child link answers with: none without flag
    // 0x01; the asked length when 0x01 and 0x02 are set and it lies in
    // 1..cap; the cap otherwise (QRX). ZVP: the cap whenever 0x01 is set. The
    // cap is the system parameter QRX_INFO_PAYLOAD_LEN.
    static uint32_t SettlePayloadLength(uint32_t flags, uint32_t asked)
    {
        const int32_t p = TEngineConfig<G>::Param(ESysParam::QRX_INFO_PAYLOAD_LEN);
        const uint32_t cap = p > 0 ? static_cast<uint32_t>(p) : 0;
        if (!(flags & kFlagPayload)) return 0;
        if (Traits::kInfoReqHasLength && (flags & kFlagHasLength) && asked != 0 && asked <= cap) return asked;
        return cap;
    }
    // The largest filler that fits the prober's body limit behind a text of t bytes.
    static uint32_t MaxFiller(size_t t)
    {
        const uint32_t limit = TGenLimits<G>::kSmallBodyLimit;
        return t + kInfoResFixed >= limit ? 0 : static_cast<uint32_t>(limit - kInfoResFixed - t);
    }

    // The probe property text (INFO_RES): eight pairs in this order. QRX
    // writes the sequence numbers and the attribute as %lld, ZVP the
    // sequence numbers as %u and the attribute as a 16-bit %u.
    static constexpr auto kInfoResFields = std::tuple{
        TPropField{&propkey::kFSeq, &Props::firstSeq}, TPropField{&propkey::kLSeq, &Props::lastSeq},
        TPropField{&propkey::kDepth, &Props::depth},   TPropField{&propkey::kNServing, &Props::serving},
        TPropField{&propkey::kUCpu, &Props::cpu},      TPropField{&propkey::kUMem, &Props::mem},
        TPropField{&propkey::kAttr, &Props::attr},     TPropField{&propkey::kIspIndex, &Props::isp},
    };

    static std::string BuildText(const Props& p)
    {
        std::string t;
        TPropertyTable<G>::Write(&t, p, kInfoResFields);
        return t;
    }
    // Reads each key present into the props; a missing key leaves its field.
    static void ParseText(const std::string& t, Props& p) { TPropertyTable<G>::Read(t, p, kInfoResFields); }

private:
    // INFO_REQ: u32 flags, and (QRX, flag 0x02) u32 the wanted filler length.
    static MoxResult WriteInfoReq(W& call)
    {
        const TProbeCandidate<G>* c = B::template Arg<TProbeCandidate<G>>(call);
        if (!c) return mox::kErrInvalidArgument;
        call.body.PutU32(c->probeFlags);
        if (Traits::kInfoReqHasLength && (c->probeFlags & kFlagHasLength)) call.body.PutU32(c->payloadLen);
        return mox::kOk;
    }
    static MoxResult ReadInfoReq(R& call)
    {
        TPeerChildOps<G>* child = nullptr;
        if (MoxResult rc = B::LiveArg(call, &child)) return rc;
        CMoxByteReader& r = call.body;
        const uint32_t flags = r.GetU32();
        if (!r.ok()) return B::BadLength(call, 0);
        uint32_t len = 0;
        if (Traits::kInfoReqHasLength && (flags & kFlagHasLength) && r.remaining() >= 4) len = r.GetU32();
        TChildLinkState<G>& st = child->ChildState();
        st.probeFlags = flags;
        st.probePayloadLen = len;
        return mox::kOk;
    }

    // INFO_RES: u32 t, text[t], u32 p, and with p: blob of p bytes 0xFF.
    static MoxResult WriteInfoRes(W& call)
    {
        auto* child = B::template Arg<TPeerChildOps<G>>(call);
        if (!child) return mox::kErrInvalidArgument;
        const TChildLinkState<G>& st = child->ChildState();
        const std::string& text = st.probeText;
        uint32_t p = st.probePayloadLen;
        const uint32_t maxP = MaxFiller(text.size());
        if (p > maxP) {
            MSG_LOGA(MOX_LOG_WARN, G::kMsgLogFile, call.name, "payload length cut to the body limit(%u->%u)", p,
                     maxP);
            p = maxP;
        }
        CMoxByteWriter& w = call.body;
        w.PutU32(static_cast<uint32_t>(text.size()));
        w.PutBytes(text.data(), text.size());
        w.PutU32(p);
        if (p != 0) {
            w.PutU32(p);
            if (uint8_t* fill = w.reserve(p)) std::memset(fill, 0xFF, p);
        }
        return mox::kOk;
    }
    static MoxResult ReadInfoRes(R& call)
    {
        TProbeCandidate<G>* c = B::template Arg<TProbeCandidate<G>>(call);
        if (!c) return mox::kErrInvalidArgument;
        CMoxByteReader& r = call.body;
        const uint32_t len = static_cast<uint32_t>(r.remaining());
        const uint32_t t = r.GetU32();
        if (!r.ok() || B::Negative(t) || t >= len) return B::BadLength(call, t);
        const uint8_t* text = r.GetSpan(t);
        const uint32_t p = r.GetU32();
        if (!r.ok()) return B::BadLength(call, t);
        ParseText(std::string(reinterpret_cast<const char*>(text), t), c->props);
        if (B::Negative(p) || p >= len) return B::BadLength(call, p);
        c->payloadLen = p;  // the filler itself is only timed by the prober
        return mox::kOk;
    }

    static MoxResult ReadMonitorReq(R& call)
    {
        TPeerChildOps<G>* child = nullptr;
        if (MoxResult rc = B::LiveArg(call, &child)) return rc;
        uint32_t opt = call.body.GetU32();
        if (!call.body.ok()) return B::BadLength(call, 0);
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "opt=0x%08X", opt);
        if ((opt == kMonitorNetwork || opt == kMonitorChildren) && !FromThisMachine(*child)) {
            MSG_LOGA(MOX_LOG_WARN, G::kMsgLogFile, call.name, "monitor status not given to a remote peer(%s)",
                     child->GetString().c_str());
            opt = 0;
        }
        child->ChildState().monitorOption = opt;
        return mox::kOk;
    }
    static bool FromThisMachine(TPeerChildOps<G>& child)
    {
        std::string addr, v4;
        if (!child.GetRemoteAddress(addr)) return false;
        if (CMsgAddress::MappedIpv4(addr, &v4)) addr = v4;
        return addr.rfind("127.", 0) == 0 || addr == "::1";
    }

    // MONITOR_RES: i64 peer id, u32 t, text[t].
    static MoxResult WriteMonitorRes(W& call)
    {
        auto* ch = B::template As<TPeerServiceChannel<G>>(call);
        if (!ch) return mox::kErrInvalidArgument;
        auto* child = B::template Arg<TPeerChildOps<G>>(call);
        if (!child) return mox::kErrInvalidArgument;
        const uint32_t opt = child->ChildState().monitorOption;
        std::string text;
        if (opt == kMonitorNetwork)
            text = ch->GetNetworkStatus();
        else if (opt == kMonitorChildren)
            text = ch->GetChildsStatus();
        CMoxByteWriter& w = call.body;
        w.PutI64(ch->GetPeerId());
        w.PutU32(static_cast<uint32_t>(text.size()));
        w.PutBytes(text.data(), text.size());
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "monitor=%s", text.c_str());
        return mox::kOk;
    }
    static MoxResult ReadMonitorRes(R& call)
    {
        CMoxByteReader& r = call.body;
        const uint32_t len = static_cast<uint32_t>(r.remaining());
        const int64_t sid = r.GetI64();
        const uint32_t t = r.GetU32();
        if (!r.ok() || B::Negative(t) || t >= len) return B::BadLength(call, t);
        const uint8_t* text = r.GetSpan(t);
        if (text == nullptr && t != 0) return B::BadLength(call, t);
        const std::string s(reinterpret_cast<const char*>(text), text ? t : 0);
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "sid=%lld,monitor=%s", static_cast<long long>(sid),
                 s.c_str());
        return mox::kOk;
    }
};
