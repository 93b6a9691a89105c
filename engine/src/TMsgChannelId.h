// The root channel id query of a broadcast channel: CHANNEL_ID_REQ_EX (0x46,
// QRX) and CHANNEL_ID_REQ (0x3D, ZVP) carry u32 options (arg: pointer to
// them); the answers CHANNEL_ID_RES (0x3E, u32 id, zero-extended) and
// CHANNEL_ID_RES_EX (0x47, i64 id) are read by both generations.
#pragma once

#include <cstdint>

#include "ChannelMsgRefuse.h"
#include "MsgLog.h"
#include "TMsgCall.h"
#include "TMsgChannelOps.h"

template <class G>
class TMsgChannelId {
public:
    static MoxResult WriteReq(TMsgWriteCall<G>& call)
    {
        const uint32_t options = *static_cast<const uint32_t*>(call.arg);
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "options=0x%08X", options);
        call.body.PutU32(options);
        return mox::kOk;
    }

    static MoxResult ReadRes(TMsgReadCall<G>& call) { return Apply(call, static_cast<int64_t>(call.body.GetU32())); }
    static MoxResult ReadResEx(TMsgReadCall<G>& call) { return Apply(call, call.body.GetI64()); }

private:
    static MoxResult Apply(TMsgReadCall<G>& call, int64_t root)
    {
        if (!call.body.ok()) return MsgRefuseLength<G>(call.name, call.body.position() + call.body.remaining());
        TMsgChannelOps<G>* ch = TMsgChannelOps<G>::Of(call.ctx);
        if (ch == nullptr) return MsgRefuseArgument<G>(call.name);
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "root chID=%lld", static_cast<long long>(root));
        ch->SetRootChannelID(root);
        return mox::kOk;
    }
};
