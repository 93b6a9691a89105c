// ALERT (0x06): a fault report carrying a u32 result code. Servers send it to
// casters and viewer channels; a child link sends it to its child peer when
// its channel stops on an alert. Writer arg: pointer to the u32 code.
#pragma once

#include <cstdint>

#include "ChannelMsgRefuse.h"
#include "MsgLog.h"
#include "TMsgCall.h"
#include "TMsgChannelOps.h"

template <class G>
class TMsgAlert {
public:
    static MoxResult Write(TMsgWriteCall<G>& call)
    {
        const uint32_t code = *static_cast<const uint32_t*>(call.arg);
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "alertCode=0x%08X", code);
        call.body.PutU32(code);
        return mox::kOk;
    }

    static MoxResult Read(TMsgReadCall<G>& call)
    {
        const uint32_t code = call.body.GetU32();
        if (!call.body.ok()) return MsgRefuseLength<G>(call.name, call.body.position() + call.body.remaining());
        TMsgChannelOps<G>* ch = TMsgChannelOps<G>::Of(call.ctx);
        if (ch == nullptr) return MsgRefuseArgument<G>(call.name);
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "alert=0x%08X", code);
        ch->Alert(code, false);
        return mox::kOk;
    }
};
