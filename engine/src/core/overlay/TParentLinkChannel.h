// What a parent link uses of its channel beside the codec's channel: the
// origin server's record, the per-sub-stream bandwidth, the queue and
// latency figures of the bandwidth check, the parents collection's answer
// for a restored sub-stream, the children's load and the candidate pool.
// The channel implements it; the link's tests fake it.
#pragma once

#include <cstdint>

#include "CMoxSocket.h"
#include "core/overlay/TCandidatePool.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/wire/TMsgChannel.h"

template <class G>
class TParentLinkChannel {
public:
    virtual ~TParentLinkChannel() = default;

    // The codec's view of the channel; its readers also ask it as the
    // service channel and as the channel's message operations.
    virtual TMsgChannel<G>* GetLinkMsgChannel() = 0;
    virtual int64_t GetOwnPeerId() = 0;
    // The origin server's record (address and port are what count).
    virtual MsgPeerRecord GetServerPeer() = 0;
    // kbit/s that one sub-stream needs from a parent.
    virtual float GetMinBW() = 0;
    // Seconds (1..3) of buffered video offered to a parent.
    virtual uint32_t GetAvailQTime() = 0;
    // Video plus audio kbit/s of the channel information.
    virtual double GetChannelKbps() = 0;
    // 0 until the channel's open has completed.
    virtual uint64_t GetOpenTick() = 0;
    // The channel's first error code, 0 when none.
    virtual uint32_t GetError() = 0;
    // Whether a restore link may take sub-stream idx: false when another
    // link already took it or the channel has no parents collection.
    virtual bool MayTakeRestored(int idx) = 0;
    // Kind 1: 3000 ms time-outs; 2: the short ones; else 15000 ms.
    virtual void SetSockTimeout(CMoxSocket& socket, int kind) = 0;
    // Buffered video time of the media queue, 100 ns units.
    virtual int64_t GetQueueTimeGap() = 0;
    virtual bool IsItTooLate() = 0;
    virtual bool IsHoldOn() = 0;
    // Sub-streams the children collection serves in total.
    virtual int GetChildTotalStreams() = 0;
    // Null when the channel has no pool.
    virtual TCandidatePool<G>* GetCandidatePool() = 0;
};
