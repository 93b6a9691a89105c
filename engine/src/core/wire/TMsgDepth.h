// The depth byte of the messages that do not leave it 0: the start-message
// counter, the sub-stream count of a broadcast start, and the flag byte of
// the service requests. Media data messages carry the relay depth
// (TMediaFrame).
#pragma once

#include <cstdint>

#include "core/services/TEngineConfig.h"
#include "core/wire/TMsgChannel.h"

template <class G>
class TMsgDepth {
public:
    static constexpr uint8_t kKeyFrame = 0x01;   // an initial key frame is requested
    static constexpr uint8_t kOpMode0 = 0x02;    // operation-mode bit 0 is set
    static constexpr uint8_t kAudioOnly = 0x04;  // the channel takes audio only
    static constexpr uint8_t kVideoOnly = 0x08;  // the channel takes video only

    // VIEWER_START(_EX): the channel's counter, which then counts up.
    static uint8_t ViewerStart(TMsgChannel<G>& ch) { return ch.TakeMessageCounter(); }
    // BROADCAST_START(_EX): the sub-stream count, at most 32.
    static uint8_t BroadcastStart(TMsgChannel<G>& ch)
    {
        const int n = ch.GetSubStreamCount();
        return static_cast<uint8_t>(n >= 32 ? 32 : (n < 0 ? 0 : n));
    }
    // SVC_REQ_EX (QRX) and SVC_REQ (ZVP): a key frame while the system
    // parameter asks for one and the open has not completed; operation-mode
    // bit 0; QRX also the audio-only and video-only wishes.
    static uint8_t ServiceRequest(TMsgChannel<G>& ch, bool withMediaWishes)
    {
        using Config = TEngineConfig<G>;
        uint8_t d = 0;
        if (Config::Param(ESysParam::QRX_INITIAL_KEYFRAME_REQ) != 0 && !ch.IsOpenCompleted()) d |= kKeyFrame;
        if (Config::OpMode() & opmode::kBit0) d |= kOpMode0;
        if (withMediaWishes) d |= MediaWishes(ch);
        return d;
    }
    // SVC_ADD_EX: a key frame whenever the open has not completed, and the wishes.
    static uint8_t ServiceAdd(TMsgChannel<G>& ch)
    {
        return static_cast<uint8_t>((ch.IsOpenCompleted() ? 0 : kKeyFrame) | MediaWishes(ch));
    }
    // SVC_DEL_EX: the wishes.
    static uint8_t ServiceDel(TMsgChannel<G>& ch) { return MediaWishes(ch); }

private:
    static uint8_t MediaWishes(TMsgChannel<G>& ch)
    {
        return static_cast<uint8_t>((ch.IsAudioOnly() ? kAudioOnly : 0) | (ch.IsVideoOnly() ? kVideoOnly : 0));
    }
};
