// The server's stop orders: BROADCAST_STOP (0x39, also 0x0A), BROADCAST_BLOCK
// (0x3A, also 0x15) and BROADCAST_TERMINATE (0x3C) without body, and
// BROADCAST_STOP_EX (0x42) with a u32 code. Writers: BROADCAST_BLOCK (empty
// body) and BROADCAST_STOP_EX (arg: pointer to the code, or null for 0).
#pragma once

#include <cstdint>

#include "ChannelMsgRefuse.h"
#include "MsgLog.h"
#include "TMsgCall.h"
#include "TMsgChannelOps.h"

template <class G>
class TMsgBroadcastStop {
public:
    static MoxResult WriteBlock(TMsgWriteCall<G>&) { return mox::kOk; }

    static MoxResult WriteStopEx(TMsgWriteCall<G>& call)
    {
        const uint32_t code = call.arg ? *static_cast<const uint32_t*>(call.arg) : 0;
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "stopError=0x%08X", code);
        call.body.PutU32(code);
        return mox::kOk;
    }

    static MoxResult ReadStop(TMsgReadCall<G>& call) { return Apply(call, &TMsgChannelOps<G>::BRStop); }
    static MoxResult ReadBlock(TMsgReadCall<G>& call) { return Apply(call, &TMsgChannelOps<G>::BlockBR); }
    static MoxResult ReadTerminate(TMsgReadCall<G>& call) { return Apply(call, &TMsgChannelOps<G>::TerminateBR); }

    static MoxResult ReadStopEx(TMsgReadCall<G>& call)
    {
        const uint32_t code = call.body.GetU32();
        if (!call.body.ok()) return MsgRefuseLength<G>(call.name, call.body.position() + call.body.remaining());
        TMsgChannelOps<G>* ch = TMsgChannelOps<G>::Of(call.ctx);
        if (ch == nullptr) return MsgRefuseArgument<G>(call.name);
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "errCode=0x%08X", code);
        ch->BRStopEx(code);
        return mox::kOk;
    }

private:
    static MoxResult Apply(TMsgReadCall<G>& call, void (TMsgChannelOps<G>::*order)())
    {
        TMsgChannelOps<G>* ch = TMsgChannelOps<G>::Of(call.ctx);
        if (ch == nullptr) return MsgRefuseArgument<G>(call.name);
        (ch->*order)();
        return mox::kOk;
    }
};
