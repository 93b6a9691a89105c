// The viewer's leave: VIEWER_STOP_EX (0x4D; i64 sid, u32 reason) and
// VIEWER_STOP (0x3B; u32 sid, u32 reason). Writer: ctx the channel, arg the
// parent link that closes (TPeerParentOps<G>; its stop reason is sent) or
// null (the channel's viewer-stop reason). Reader: ctx the serving channel,
// arg the child link it came on (TPeerChildOps<G>, required), which it stops
// with reason 4; the received reason is only logged.
#pragma once

#include <cstdint>

#include "core/wire/MsgLog.h"
#include "core/wire/TMsgBody.h"
#include "core/wire/TMsgCall.h"
#include "core/wire/TMsgChannelOps.h"
#include "core/wire/TPeerChildOps.h"
#include "core/wire/TPeerParentOps.h"

template <class G>
class TMsgViewerStop {
    using B = TMsgBody<G>;

public:
    static MoxResult WriteEx(TMsgWriteCall<G>& call) { return Write(call, true); }
    static MoxResult WritePlain(TMsgWriteCall<G>& call) { return Write(call, false); }
    static MoxResult ReadEx(TMsgReadCall<G>& call) { return Read(call, true); }
    static MoxResult ReadPlain(TMsgReadCall<G>& call) { return Read(call, false); }

private:
    static MoxResult Write(TMsgWriteCall<G>& call, bool ex)
    {
        TMsgChannelOps<G>* ch = B::template ChannelAs<TMsgChannelOps<G>>(call);
        if (ch == nullptr) return mox::kErrInvalidArgument;
        TPeerParentOps<G>* link = nullptr;
        if (!B::OptArg(call, &link)) return mox::kErrInvalidArgument;
        const int64_t sid = ch->GetSid();
        const uint32_t reason = link ? link->GetStopReason() : ch->GetViewerStopReason();
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "sid=%lld,reason=0x%08X", static_cast<long long>(sid),
                 reason);
        B::PutId(call.body, sid, ex);
        call.body.PutU32(reason);
        return mox::kOk;
    }

    static MoxResult Read(TMsgReadCall<G>& call, bool ex)
    {
        const int64_t sid = B::GetId(call.body, ex);
        const uint32_t reason = call.body.GetU32();
        if (!call.body.ok()) return B::BadLength(call, B::BodyLength(call.body));
        TPeerChildOps<G>* child = nullptr;
        if (MoxResult rc = B::LiveArg(call, &child)) return rc;
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "sid=%lld,reason=0x%08X", static_cast<long long>(sid),
                 reason);
        child->Stop(TPeerChildOps<G>::kStopViewerLeft);
        return mox::kOk;
    }
};
