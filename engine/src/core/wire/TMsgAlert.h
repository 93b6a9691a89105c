// ALERT (0x06): a fault report carrying a u32 result code. Servers send it to
// casters and viewer channels; a child link sends it to its child peer when
// its channel stops on an alert. Writer arg: the code (MsgU32Arg).
#pragma once

#include <cstdint>

#include "core/wire/MsgLog.h"
#include "core/wire/TMsgBody.h"
#include "core/wire/TMsgCall.h"
#include "core/wire/TMsgChannelOps.h"

template <class G>
class TMsgAlert {
    using B = TMsgBody<G>;

public:
    static MoxResult Write(TMsgWriteCall<G>& call) { return B::PutU32Arg(call, "alertCode", false); }

    static MoxResult Read(TMsgReadCall<G>& call)
    {
        const uint32_t code = call.body.GetU32();
        if (!call.body.ok()) return B::BadLength(call, B::BodyLength(call.body));
        TMsgChannelOps<G>* ch = B::template ChannelAs<TMsgChannelOps<G>>(call);
        if (ch == nullptr) return mox::kErrInvalidArgument;
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "alert=0x%08X", code);
        ch->Alert(code, false);
        return mox::kOk;
    }
};
