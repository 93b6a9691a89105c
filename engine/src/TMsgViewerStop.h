// The viewer's leave: VIEWER_STOP_EX (0x4D; i64 sid, u32 reason) and
// VIEWER_STOP (0x3B; u32 sid, u32 reason). Writer: ctx the channel, arg the
// parent link that closes (TMsgParentLink<G>*; its stop reason is sent) or
// null (the channel's viewer-stop reason). Reader: ctx the serving channel,
// arg the child link it came on (TMsgChildLink<G>*, required), which it stops
// with reason 4; the received reason is only logged.
#pragma once

#include <cstdint>

#include "ChannelMsgRefuse.h"
#include "MsgLog.h"
#include "TMsgCall.h"
#include "TMsgChannelOps.h"
#include "TMsgChildLink.h"
#include "TMsgParentLink.h"

template <class G>
class TMsgViewerStop {
public:
    static MoxResult WriteEx(TMsgWriteCall<G>& call) { return Write(call, true); }
    static MoxResult WritePlain(TMsgWriteCall<G>& call) { return Write(call, false); }
    static MoxResult ReadEx(TMsgReadCall<G>& call) { return Read(call, call.body.GetI64()); }
    static MoxResult ReadPlain(TMsgReadCall<G>& call)
    {
        return Read(call, static_cast<int64_t>(call.body.GetU32()));
    }

private:
    static MoxResult Write(TMsgWriteCall<G>& call, bool ex)
    {
        TMsgChannelOps<G>* ch = TMsgChannelOps<G>::Of(call.ctx);
        if (ch == nullptr) return MsgRefuseArgument<G>(call.name);
        auto* link = static_cast<TMsgParentLink<G>*>(call.arg);
        const int64_t sid = ch->GetSid();
        const uint32_t reason = link ? link->GetStopReason() : ch->GetViewerStopReason();
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "sid=%lld,reason=0x%08X", static_cast<long long>(sid),
                 reason);
        if (ex)
            call.body.PutI64(sid);
        else
            call.body.PutU32(static_cast<uint32_t>(sid));
        call.body.PutU32(reason);
        return mox::kOk;
    }

    static MoxResult Read(TMsgReadCall<G>& call, int64_t sid)
    {
        const uint32_t reason = call.body.GetU32();
        if (!call.body.ok()) return MsgRefuseLength<G>(call.name, call.body.position() + call.body.remaining());
        auto* child = static_cast<TMsgChildLink<G>*>(call.arg);
        if (child == nullptr) return MsgRefuseArgument<G>(call.name);
        if (child->IsAlreadyStopped()) {
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error:maybe already stopped");
            return mox::kErrAlreadyStopped;
        }
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "sid=%lld,reason=0x%08X", static_cast<long long>(sid),
                 reason);
        child->Stop(TMsgChildLink<G>::kStopViewerLeft);
        return mox::kOk;
    }
};
