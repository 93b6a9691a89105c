// The bandwidth probe's codec messages: NEG_START_EX (0x26, QRX) and
// NEG_START (0x11, ZVP), which tell the redirection server the port of the
// probe's call-back listener (arg: the port, MsgU16Arg; no channel, so the
// header carries the generation's version byte and channel id -1), and the
// reader of NEG_ACK (0x14), which ends the probe. NEG_ON and NEG_PAYLOAD are
// built and read by the probe itself.
#pragma once

#include <cstdint>

#include "core/wire/MsgLog.h"
#include "core/wire/TMsgBody.h"
#include "core/wire/TMsgCall.h"
#include "core/wire/TMsgTraits.h"

template <class G>
class TMsgProbe {
    using B = TMsgBody<G>;

public:
    static MoxResult WriteNegStart(TMsgWriteCall<G>& call)
    {
        const uint16_t* port = B::template Value<uint16_t>(call);
        if (port == nullptr) return mox::kErrInvalidArgument;
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "port=%d", *port);
        call.body.PutU16(*port);
        call.body.PutU16(0);
        if constexpr (TMsgTraits<G>::kNegStartHasReserved64) call.body.PutI64(0);
        return mox::kOk;
    }

    static MoxResult ReadNegAck(TMsgReadCall<G>&) { return mox::kOk; }
};
