// The ISP and address query: IP_INFO_REQ (0x3F; arg: the u32 options,
// MsgU32Arg; no channel) and its answer IP_INFO_RES (0x40; arg: the network
// capacity, TMsgNetCapacity<G>). The answer is parsed whole before anything
// is applied: the ISP name length and, when announced, the 80-byte address
// part must lie inside the body.
#pragma once

#include <cstdint>
#include <string>

#include "core/wire/CMsgChannelFields.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TMsgBody.h"
#include "core/wire/TMsgCall.h"
#include "core/wire/TMsgTraits.h"
#include "core/wire/TMsgNetCapacity.h"

template <class G>
class TMsgIpInfo {
    using B = TMsgBody<G>;

public:
    static constexpr uint32_t kFlagIsp = 0x01;
    static constexpr uint32_t kFlagAddress = 0x02;

    static MoxResult WriteReq(TMsgWriteCall<G>& call) { return B::PutU32Arg(call, "options", false); }

    static MoxResult ReadRes(TMsgReadCall<G>& call)
    {
        CMoxByteReader& r = call.body;
        const uint32_t flags = r.GetU32();
        r.Skip(2);
        const uint16_t code = r.GetU16();
        if (!r.ok()) return B::BadLength(call, r.remaining());
        const uint32_t n = r.GetU32();
        const uint8_t* name = r.ok() && n <= r.remaining() ? r.GetSpan(n) : nullptr;
        if (name == nullptr) return B::BadLength(call, n);
        // The address part, when announced and begun, must be whole.
        const bool hasAddress = (flags & kFlagAddress) && r.remaining() > 0;
        char v4[MsgFieldSizes::kIpv4Text + 1] = {};
        char v6[MsgFieldSizes::kIpv6Text + 1] = {};
        if (hasAddress) {
            CMsgChannelFields::GetFieldText(r, v4, sizeof(v4), MsgFieldSizes::kIpv4Text);
            CMsgChannelFields::GetFieldText(r, v6, sizeof(v6), MsgFieldSizes::kIpv6Text);
            if (!r.ok()) return B::BadLength(call, B::BodyLength(r));
        }
        auto* cap = B::template Arg<TMsgNetCapacity<G>>(call);
        if (cap == nullptr) return mox::kErrInvalidArgument;

        if (n != 0 && (flags & kFlagIsp)) {
            const std::string isp(reinterpret_cast<const char*>(name), n);
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "isp_info(%d)=%d,%s", static_cast<int>(n), code,
                     isp.c_str());
            cap->SetISPInfo(isp.c_str(), code);
        }
        if (hasAddress) {
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "ipv4=%s,ipv6=%s", v4, v6);
            if (v4[0] != 0) cap->SetExtIPv4(v4);
            if (v6[0] != 0) cap->SetExtIPv6(v6);
        }
        return mox::kOk;
    }
};
