// The ISP and address query: IP_INFO_REQ (0x3F; arg: pointer to the u32
// options; no channel) and its answer IP_INFO_RES (0x40; arg: the network
// capacity, TMsgNetCapacity<G>*). The answer is parsed whole before anything
// is applied: the ISP name length and, when announced, the 80-byte address
// part must lie inside the body.
#pragma once

#include <cstdint>
#include <string>

#include "ChannelMsgRefuse.h"
#include "ChannelMsgTraits.h"
#include "CMsgChannelFields.h"
#include "MsgLog.h"
#include "TMsgCall.h"
#include "TMsgNetCapacity.h"

template <class G>
class TMsgIpInfo {
public:
    static constexpr uint32_t kFlagIsp = 0x01;
    static constexpr uint32_t kFlagAddress = 0x02;

    static MoxResult WriteReq(TMsgWriteCall<G>& call)
    {
        const uint32_t options = *static_cast<const uint32_t*>(call.arg);
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "options=0x%08X", options);
        call.body.PutU32(options);
        return mox::kOk;
    }

    static MoxResult ReadRes(TMsgReadCall<G>& call)
    {
        CMoxByteReader& r = call.body;
        const uint32_t flags = r.GetU32();
        r.Skip(2);
        const uint16_t code = r.GetU16();
        if (!r.ok()) return MsgRefuseLength<G>(call.name, r.remaining());
        const uint32_t n = r.GetU32();
        const uint8_t* name = r.ok() && n <= r.remaining() ? r.GetSpan(n) : nullptr;
        if (name == nullptr) return MsgRefuseLength<G>(call.name, n);
        // The address part, when announced and begun, must be whole.
        const bool hasAddress = (flags & kFlagAddress) && r.remaining() > 0;
        char v4[ChannelMsgSizes::kIpv4Text + 1] = {};
        char v6[ChannelMsgSizes::kIpv6Text + 1] = {};
        if (hasAddress) {
            CMsgChannelFields::GetFieldText(r, v4, sizeof(v4), ChannelMsgSizes::kIpv4Text);
            CMsgChannelFields::GetFieldText(r, v6, sizeof(v6), ChannelMsgSizes::kIpv6Text);
            if (!r.ok()) return MsgRefuseLength<G>(call.name, r.position() + r.remaining());
        }
        auto* cap = static_cast<TMsgNetCapacity<G>*>(call.arg);
        if (cap == nullptr) return MsgRefuseArgument<G>(call.name);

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
