// The writer and reader slot of every message code, per generation. Whether
// Create or Process may use a slot is decided by the code table
// (CMsgTypeTable); this table says which function fills it. A message whose
// body has not been built yet keeps the unbuilt slot, which answers
// 0xE0000005 after the frame has run; building a message means putting its
// writer and reader here, e.g.
//     case 0x38: return {&TMsgBroadcastInfo<G>::Write, MSG_NEEDS_CTX, &TMsgBroadcastInfo<G>::Read, MSG_NEEDS_CTX};
#pragma once

#include <cstdint>

#include "MoxResult.h"
#include "core/wire/MsgGeneration.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TChannelMsgHandlers.h"
#include "core/wire/TMsgCall.h"
#include "core/wire/TMsgDirectory.h"
#include "core/wire/TMsgMember.h"
#include "core/wire/TMsgPeerProbe.h"
#include "core/wire/TMsgPeerService.h"

template <class G>
class TMsgHandlers {
public:
    static TMsgHandler<G> For(uint16_t code)
    {
        switch (code) {
        // Channel, broadcast and probe messages.
        case 0x06:  // ALERT
        case 0x11:  // NEG_START
        case 0x14:  // NEG_ACK
        case 0x26:  // NEG_START_EX
        case 0x32:  // CHANNEL_ON
        case 0x34:  // CHANNEL_INFO
        case 0x38:  // BROADCAST_INFO
        case 0x39:  // BROADCAST_STOP
        case 0x3A:  // BROADCAST_BLOCK
        case 0x3C:  // BROADCAST_TERMINATE
        case 0x3D:  // CHANNEL_ID_REQ
        case 0x3E:  // CHANNEL_ID_RES
        case 0x3F:  // IP_INFO_REQ
        case 0x40:  // IP_INFO_RES
        case 0x42:  // BROADCAST_STOP_EX
        case 0x44:  // BROADCAST_START
        case 0x46:  // CHANNEL_ID_REQ_EX
        case 0x47:  // CHANNEL_ID_RES_EX
        case 0x48:  // BROADCAST_START_EX
        case 0x4A:  // CHANNEL_INFO_EX
            return Channel(code);
        // The older stop and block codes share the readers of the current ones.
        case 0x0A: return For(0x39);
        case 0x15: return For(0x3A);
        // Viewer admission, redirection and peer-list messages.
        case 0x35:  // REDIRECT_INFO
        case 0x3B:  // VIEWER_STOP
        case 0x45:  // VIEWER_START
        case 0x49:  // VIEWER_START_EX
        case 0x4B:  // REDIRECT_INFO_EX
        case 0x4D:  // VIEWER_STOP_EX
        case 0x51:  // LIST_REQ
        case 0x52:  // LIST_RES
        case 0x67:  // LIST_REQ_EX
        case 0x68:  // LIST_RES_EX
            return Channel(code);
        // Channel directory, conversion and notice messages.
        case 0x5C:  // PEER_NOTIFY
        case 0x61:  // CHANNEL_LIST_REQ
        case 0x62:  // CHANNEL_LIST_RES
        case 0x63:  // PEER_NOTIFY_EX
        case 0x6C:  // CHANNEL_LIST_REQ_EX
        case 0x6D:  // CHANNEL_LIST_RES_EX
        case 0x6E:  // PEER_INFO
        case 0x71:  // SYS_NOTIFY
        case 0x81:  // CONV_REQ
        case 0x82:  // CONV_RES
            return TMsgDirectory<G>::Handler(code);
        // Peer service, probe and monitor messages.
        case 0x53:  // SVC_REQ
        case 0x54:  // SVC_RES
        case 0x55:  // SVC_ACK
        case 0x56:  // SVC_ADD
        case 0x57:  // SVC_DEL
        case 0x58:  // INFO_REQ
        case 0x59:  // INFO_RES
        case 0x5B:  // SVC_STOP
        case 0x5D:  // MONITOR_REQ
        case 0x5E:  // MONITOR_RES
        case 0x64:  // SVC_REQ_EX
        case 0x65:  // SVC_ADD_EX
        case 0x66:  // SVC_DEL_EX
            return PeerServiceOrProbe(code);
        // Peer member messages.
        case 0x5A:  // MEMBER_INFO
        case 0x5F:  // MEMBER_LIST_REQ
        case 0x60:  // MEMBER_LIST_RES
        case 0x69:  // MEMBER_INFO_EX
        case 0x6A:  // MEMBER_LIST_REQ_EX
        case 0x6B:  // MEMBER_LIST_RES_EX
            return TMsgMember<G>::Handler(code);
        // Media data: framed by the senders; handed to Process it is accepted and ignored.
        case 0x36:  // VIDEO_DATA
        case 0x37:  // AUDIO_DATA
            return {nullptr, 0, &AcceptMediaData, 0};
        default:
            return {nullptr, 0, nullptr, 0};
        }
    }

    // The unbuilt slot's answer; the frame has run up to the body.
    static MoxResult UnbuiltWriter(TMsgWriteCall<G>& call)
    {
        MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error:message body not supported yet");
        return mox::kErrNoCodec;
    }
    static MoxResult UnbuiltReader(TMsgReadCall<G>& call)
    {
        MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error:message body not supported yet");
        return mox::kErrNoCodec;
    }

private:
    static TMsgHandler<G> PeerServiceOrProbe(uint16_t code)
    {
        const TMsgHandler<G> h = TMsgPeerService<G>::Handler(code);
        return (h.write || h.read) ? h : TMsgPeerProbe<G>::Handler(code);
    }
    static TMsgHandler<G> Unbuilt() { return {&UnbuiltWriter, 0, &UnbuiltReader, 0}; }
    static TMsgHandler<G> Channel(uint16_t code)
    {
        TMsgHandler<G> h{};
        return TChannelMsgHandlers<G>::For(code, &h) ? h : Unbuilt();
    }
    static MoxResult AcceptMediaData(TMsgReadCall<G>&) { return mox::kOk; }
};
