// What the codec reads of a channel (both generations; the channel classes of
// the channel subsystem implement it): id, version byte, the start-message
// counter, the sub-stream count and the viewer's wishes and open state that
// the depth byte carries.
#pragma once

#include <cstdint>

#include "core/wire/TMsgOwner.h"

template <class G>
class TMsgChannel : public TMsgOwner<G> {
public:
    TMsgChannel<G>* GetMsgChannel() override { return this; }

    // The channel id (-1 none); ZVP headers carry its low 32 bits.
    virtual int64_t GetChannelID() = 0;
    // Protocol version byte copied into every header.
    virtual uint8_t GetVersionByte() = 0;
    // The 8-bit start-message counter's current value, then counts it up (255 wraps to 0).
    virtual uint8_t TakeMessageCounter() = 0;
    // Number of sub-streams (1 to 32 once described).
    virtual int GetSubStreamCount() = 0;
    virtual bool IsAudioOnly() = 0;
    virtual bool IsVideoOnly() = 0;
    // True once an open has completed (its completion time is not 0).
    virtual bool IsOpenCompleted() = 0;
};
