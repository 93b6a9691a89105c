// The server's stop orders: BROADCAST_STOP (0x39, also 0x0A), BROADCAST_BLOCK
// (0x3A, also 0x15) and BROADCAST_TERMINATE (0x3C) without body, and
// BROADCAST_STOP_EX (0x42) with a u32 code. Writers: BROADCAST_BLOCK (empty
// body) and BROADCAST_STOP_EX (arg: the code, MsgU32Arg, or null for 0).
#pragma once

#include <cstdint>

#include "core/wire/MsgLog.h"
#include "core/wire/TMsgBody.h"
#include "core/wire/TMsgCall.h"
#include "core/wire/TMsgChannelOps.h"

template <class G>
class TMsgBroadcastStop {
    using B = TMsgBody<G>;
    using Ops = TMsgChannelOps<G>;

public:
    static MoxResult WriteBlock(TMsgWriteCall<G>&) { return mox::kOk; }
    static MoxResult WriteStopEx(TMsgWriteCall<G>& call) { return B::PutU32Arg(call, "stopError", true); }

    static MoxResult ReadStop(TMsgReadCall<G>& call) { return Apply(call, [](Ops& ch) { ch.BRStop(); }); }
    static MoxResult ReadBlock(TMsgReadCall<G>& call) { return Apply(call, [](Ops& ch) { ch.BlockBR(); }); }
    static MoxResult ReadTerminate(TMsgReadCall<G>& call) { return Apply(call, [](Ops& ch) { ch.TerminateBR(); }); }

    static MoxResult ReadStopEx(TMsgReadCall<G>& call)
    {
        const uint32_t code = call.body.GetU32();
        if (!call.body.ok()) return B::BadLength(call, B::BodyLength(call.body));
        return Apply(call, [&](Ops& ch) {
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "errCode=0x%08X", code);
            ch.BRStopEx(code);
        });
    }

private:
    template <class Order>
    static MoxResult Apply(TMsgReadCall<G>& call, Order order)
    {
        Ops* ch = B::template ChannelAs<Ops>(call);
        if (ch == nullptr) return mox::kErrInvalidArgument;
        order(*ch);
        return mox::kOk;
    }
};
