// What a child link uses of its channel beside the codec's channel: ids and
// version byte for the headers, the channel's error and stop state for the
// notices, the uplink book, the sub-stream layout and the channel's media
// wishes, the candidate pool for the redirect of a refused request. The
// channel implements it; the link's tests fake it.
#pragma once

#include <cstdint>

#include "core/overlay/TCandidatePool.h"
#include "core/wire/TMsgChannel.h"

template <class G>
class TChildLinkChannel {
public:
    virtual ~TChildLinkChannel() = default;

    // The codec's view of the channel; the same object answers as
    // TPeerServiceChannel<G> and TMsgChannelOps<G> (dynamic_cast).
    virtual TMsgChannel<G>* GetLinkMsgChannel() = 0;
    virtual int64_t GetChannelID() = 0;
    virtual uint8_t GetVersionByte() = 0;
    // The channel's first error code, 0 when none (the ALERT notice).
    virtual uint32_t GetError() = 0;
    virtual bool IsStopped() = 0;
    // Lowers (n > 0) or raises (n < 0) the available uplink by n sub-streams' load.
    virtual void CorrectBandwidth(int n) = 0;
    virtual int GetSubStreamCount() = 0;
    // The channel's own media wishes.
    virtual bool IsAudioOnly() = 0;
    virtual bool IsVideoOnly() = 0;
    // The probe answer's figures: the smallest depth over the receive
    // sub-streams (128 while none has received a unit) and the sub-streams
    // the children collection serves in total.
    virtual int GetMinDepth() = 0;
    virtual int GetChildTotalStreams() = 0;
    // Null when the channel has no pool (member lists answer empty, a
    // bandwidth refusal is answered without redirect).
    virtual TCandidatePool<G>* GetCandidatePool() = 0;
};
