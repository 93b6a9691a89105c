// The root channel id query of a broadcast channel: CHANNEL_ID_REQ_EX (0x46,
// QRX) and CHANNEL_ID_REQ (0x3D, ZVP) carry u32 options (arg: MsgU32Arg);
// the answers CHANNEL_ID_RES (0x3E, u32 id, zero-extended) and
// CHANNEL_ID_RES_EX (0x47, i64 id) are read by both generations.
#pragma once

#include <cstdint>

#include "core/wire/MsgLog.h"
#include "core/wire/TMsgBody.h"
#include "core/wire/TMsgCall.h"
#include "core/wire/TMsgChannelOps.h"

template <class G>
class TMsgChannelId {
    using B = TMsgBody<G>;

public:
    static MoxResult WriteReq(TMsgWriteCall<G>& call) { return B::PutU32Arg(call, "options", false); }

    static MoxResult ReadRes(TMsgReadCall<G>& call) { return Read(call, false); }
    static MoxResult ReadResEx(TMsgReadCall<G>& call) { return Read(call, true); }

private:
    static MoxResult Read(TMsgReadCall<G>& call, bool ex)
    {
        const int64_t root = B::GetId(call.body, ex);
        if (!call.body.ok()) return B::BadLength(call, B::BodyLength(call.body));
        TMsgChannelOps<G>* ch = B::template ChannelAs<TMsgChannelOps<G>>(call);
        if (ch == nullptr) return mox::kErrInvalidArgument;
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "root chID=%lld", static_cast<long long>(root));
        ch->SetRootChannelID(root);
        return mox::kOk;
    }
};
