// The writer and reader slots of the channel, broadcast and probe messages
// and of the viewer admission, redirection and peer-list messages (the
// TMsgHandlers table asks here for these codes). Whether a generation may use
// a slot is the code table's decision; a slot given here for a code that a
// generation does not write or read is never used by it.
#pragma once

#include <cstdint>

#include "core/wire/TMsgAlert.h"
#include "core/wire/TMsgBroadcastInfo.h"
#include "core/wire/TMsgBroadcastStart.h"
#include "core/wire/TMsgBroadcastStop.h"
#include "core/wire/TMsgCall.h"
#include "core/wire/TMsgChannelId.h"
#include "core/wire/TMsgChannelInfo.h"
#include "core/wire/TMsgIpInfo.h"
#include "core/wire/TMsgPeerList.h"
#include "core/wire/TMsgProbe.h"
#include "core/wire/TMsgRedirect.h"
#include "core/wire/TMsgViewerStart.h"
#include "core/wire/TMsgViewerStop.h"

template <class G>
class TChannelMsgHandlers {
public:
    static constexpr uint8_t C = MSG_NEEDS_CTX, A = MSG_NEEDS_ARG, CA = MSG_NEEDS_CTX | MSG_NEEDS_ARG;

    // False for a code that is not one of these messages.
    static bool For(uint16_t code, TMsgHandler<G>* h)
    {
        using Stop = TMsgBroadcastStop<G>;
        using Start = TMsgBroadcastStart<G>;
        using Info = TMsgChannelInfo<G>;
        using Id = TMsgChannelId<G>;
        using Redirect = TMsgRedirect<G>;
        using VStart = TMsgViewerStart<G>;
        using VStop = TMsgViewerStop<G>;
        using List = TMsgPeerList<G>;
        switch (code) {
        case 0x06: *h = {&TMsgAlert<G>::Write, CA, &TMsgAlert<G>::Read, C}; return true;
        case 0x11:
        case 0x26: *h = {&TMsgProbe<G>::WriteNegStart, A, nullptr, 0}; return true;
        case 0x14: *h = {nullptr, 0, &TMsgProbe<G>::ReadNegAck, 0}; return true;
        case 0x32: *h = {nullptr, 0, &Start::ReadChannelOn, C}; return true;
        case 0x34: *h = {nullptr, 0, &Info::ReadPlain, C}; return true;
        case 0x4A: *h = {nullptr, 0, &Info::ReadEx, C}; return true;
        // The caster and the redirection list (arg) are checked by the writers,
        // after the frame's stop check.
        case 0x38: *h = {&TMsgBroadcastInfo<G>::Write, C, &TMsgBroadcastInfo<G>::Read, C}; return true;
        case 0x39: *h = {nullptr, 0, &Stop::ReadStop, C}; return true;
        case 0x3A: *h = {&Stop::WriteBlock, C, &Stop::ReadBlock, C}; return true;
        case 0x3C: *h = {nullptr, 0, &Stop::ReadTerminate, C}; return true;
        case 0x42: *h = {&Stop::WriteStopEx, C, &Stop::ReadStopEx, C}; return true;
        case 0x3D:
        case 0x46: *h = {&Id::WriteReq, CA, nullptr, 0}; return true;
        case 0x3E: *h = {nullptr, 0, &Id::ReadRes, C}; return true;
        case 0x47: *h = {nullptr, 0, &Id::ReadResEx, C}; return true;
        // The network capacity (arg) is checked after the body is parsed.
        case 0x3F: *h = {&TMsgIpInfo<G>::WriteReq, A, nullptr, 0}; return true;
        case 0x40: *h = {nullptr, 0, &TMsgIpInfo<G>::ReadRes, 0}; return true;
        case 0x44: *h = {&Start::WritePlain, C, nullptr, 0}; return true;
        case 0x48: *h = {&Start::WriteEx, C, nullptr, 0}; return true;
        case 0x35: *h = {&Redirect::WriteShort, C, &Redirect::ReadShort, C}; return true;
        case 0x4B: *h = {&Redirect::WriteLong, C, &Redirect::ReadLong, C}; return true;
        // The child link and the output list (arg) are checked after the body is parsed.
        case 0x3B: *h = {&VStop::WritePlain, C, &VStop::ReadPlain, C}; return true;
        case 0x4D: *h = {&VStop::WriteEx, C, &VStop::ReadEx, C}; return true;
        case 0x45: *h = {&VStart::WritePlain, C, nullptr, 0}; return true;
        case 0x49: *h = {&VStart::WriteEx, C, nullptr, 0}; return true;
        case 0x51: *h = {&List::WriteReqPlain, C, nullptr, 0}; return true;
        case 0x67: *h = {&List::WriteReqEx, C, nullptr, 0}; return true;
        case 0x52: *h = {nullptr, 0, &List::ReadRes, C}; return true;
        case 0x68: *h = {nullptr, 0, &List::ReadResEx, C}; return true;
        default: return false;
        }
    }
};
