// The viewer's admission request: VIEWER_START_EX (0x49, QRX; reserved u16 and
// i64 viewer attribute at the end) and VIEWER_START (0x45, ZVP; u16 viewer
// attribute at the end). Body: the authentication data (viewer mode), the
// password cut to 11 bytes in a 12-byte field, the uplink bandwidth and the
// port on which this peer listens for child peers. Header depth: the start-
// message counter.
//
// The port sent is the one the channel's listener actually holds
// (BindListener), not a port found free and then forgotten, which another
// process could take before the channel listens. QRX sends 0 and binds
// nothing under operation-mode bit 0, and 0 when nothing could be bound; ZVP
// then sends the listening port it had.
#pragma once

#include <cstdint>
#include <string>

#include "core/wire/MsgLog.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/TMsgBody.h"
#include "core/wire/TMsgCall.h"
#include "core/wire/TMsgChannelOps.h"
#include "core/wire/TMsgDepth.h"
#include "core/wire/TMsgStartAuth.h"
#include "core/wire/TMsgTraits.h"

template <class G>
class TMsgViewerStart {
public:
    static MoxResult WriteEx(TMsgWriteCall<G>& call) { return Write(call, true); }
    static MoxResult WritePlain(TMsgWriteCall<G>& call) { return Write(call, false); }

    // The port to announce: see the header comment.
    static uint16_t ListenPort(TMsgChannelOps<G>& ch)
    {
        using Traits = TMsgTraits<G>;
        using Config = TEngineConfig<G>;
        if (Traits::kViewerStartOpModeNoPort && (Config::OpMode() & opmode::kBit0)) return 0;
        const uint16_t bound = ch.BindListener(Config::Param(ESysParam::QRX_SUPPORT_IPV6) != 0);
        if (bound == 0 && Traits::kViewerStartKeepsOldPort) return ch.GetListenPort();
        return bound;
    }

private:
    static MoxResult Write(TMsgWriteCall<G>& call, bool ex)
    {
        TMsgChannelOps<G>* ch = TMsgBody<G>::template ChannelAs<TMsgChannelOps<G>>(call);
        if (ch == nullptr) return mox::kErrInvalidArgument;
        const TMsgStartAuth<G> auth(*ch, TMsgUserInfo<G>::kRelayViewer);
        if (auth.Result() != mox::kOk) {
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error[0x%08X]:update auth data", auth.Result());
            return auth.Result();
        }
        const uint32_t bw = ch->GetPeerUpBW();
        const uint16_t port = ListenPort(*ch);
        const int64_t attr = ch->GetViewerAttribute();

        CMoxByteWriter& w = call.body;
        auth.Put(w);
        w.PutU32(bw);
        w.PutU16(port);
        if (ex) {
            w.PutU16(0);
            w.PutI64(attr);
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "port=%d,bw=%d,attr=0x%016llX", port,
                     static_cast<int>(bw), static_cast<unsigned long long>(attr));
        } else {
            w.PutU16(static_cast<uint16_t>(attr));
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "port=%d,bw=%d,attr=0x%08X", port,
                     static_cast<int>(bw), static_cast<unsigned>(static_cast<uint16_t>(attr)));
        }
        if (w.ok()) call.depth = TMsgDepth<G>::ViewerStart(*ch);
        return mox::kOk;
    }
};
