// Media data messages (VIDEO_DATA 0x36, AUDIO_DATA 0x37): a header followed
// by one serialised media record and nothing else. No codec writer builds
// them; their senders frame the stored record with MakeHeader and forward it
// unchanged, rewriting only the depth byte.
#pragma once

#include <cstdint>

#include "core/wire/MediaData.h"
#include "MoxResult.h"
#include "core/wire/MsgGeneration.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TMsgChannel.h"
#include "core/wire/TMsgHeader.h"

template <class G>
class TMediaFrame {
public:
    static constexpr uint16_t kVideoData = 0x36;
    static constexpr uint16_t kAudioData = 0x37;
    static constexpr uint8_t kMaxRelayDepth = 0x80;
    // A unit of a data type other than video or audio.
    static constexpr MoxResult kErrUnknownDataType = 0xE0000201;

    // Fills the header of a media data message for a record of recordLen
    // bytes: the channel's version byte and id, type by data type, the relay
    // depth. 0xE0000201 for a data type other than 1 or 2; 0xE0000007 for a
    // record longer than a receiver accepts (the unit is not sent).
    static MoxResult MakeHeader(TMsgHeader<G>* hdr, TMsgChannel<G>& ch, uint32_t dataType, uint64_t recordLen,
                                uint8_t depth)
    {
        if (hdr == nullptr) return mox::kErrInvalidArgument;
        uint16_t type;
        if (dataType == MOX_MEDIA_VIDEO)
            type = kVideoData;
        else if (dataType == MOX_MEDIA_AUDIO)
            type = kAudioData;
        else {
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, "MakeMediaHeader", "error:unexpected data type(%u)", dataType);
            return kErrUnknownDataType;
        }
        if (recordLen > TGenLimits<G>::kLargeBodyLimit) {
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, "MakeMediaHeader", "error:unit too large(len=%llu,limit=%u)",
                     static_cast<unsigned long long>(recordLen), TGenLimits<G>::kLargeBodyLimit);
            return mox::kErrBadLength;
        }
        hdr->Fill(ch.GetVersionByte(), depth, type, ch.GetChannelID(), static_cast<uint32_t>(recordLen));
        return mox::kOk;
    }

    // The depth a receiver keeps with a unit that arrived with `received`:
    // one more, but never above 0x80; it writes this when forwarding.
    static uint8_t KeepRelayDepth(uint8_t received)
    {
        return received >= kMaxRelayDepth ? kMaxRelayDepth : static_cast<uint8_t>(received + 1);
    }
};
