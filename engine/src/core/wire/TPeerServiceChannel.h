// What the service, probe and monitor messages ask of the channel (the
// message context; the channel also implements TMsgChannel). Serving side:
// admission and sub-stream changes; receiving side: its own peer id and queue
// time. The channel and overlay classes implement it.
#pragma once

#include <cstdint>
#include <string>

#include "MoxResult.h"
#include "core/wire/MsgGeneration.h"
#include "core/wire/TPeerChildOps.h"

template <class G>
class TPeerServiceChannel {
public:
    virtual ~TPeerServiceChannel() = default;

    // The channel's own peer id (sid).
    virtual int64_t GetPeerId() = 0;
    // Whether the parent set and the children set exist.
    virtual bool HasParents() = 0;
    virtual bool HasChildren() = 0;
    // Whether the peer at the other end of `child` is already a parent or a child.
    virtual bool IsParent(TPeerChildOps<G>& child) = 0;
    virtual bool IsChild(TPeerChildOps<G>& child) = 0;
    // Whether one more child can be served.
    virtual bool IsBWAvailable() = 0;
    // The media queue's units per second over all types.
    virtual int GetTotalAveSeqPerSec() = 0;
    // Oldest and newest sequence numbers of the media queue, or the queue's code.
    virtual MoxResult GetFirstSeq(typename G::Seq& seq) = 0;
    virtual MoxResult GetFinalSeq(typename G::Seq& seq) = 0;
    // Lowers (n > 0) or raises (n < 0) the available uplink by n sub-streams' load.
    virtual void CorrectBandwidth(int n) = 0;
    // Copies into the child's send list the queued units of the sub-streams in
    // `mask` from `start` on (from a key frame when asked). Called under the
    // child's stream lock.
    virtual MoxResult CopyToChild(TPeerChildOps<G>& child, uint32_t mask, typename G::Seq start,
                                  bool fromKeyFrame) = 0;
    // Held around an add's copy and the change of the child's mask (taken
    // before the child's stream lock): units on their way from the children
    // into the media queue land first, so the copy neither misses nor
    // doubles one. Nothing to order by default.
    virtual void LockChildCopies() {}
    virtual void UnlockChildCopies() {}
    // Queue time in seconds (1 to 3) offered to a parent.
    virtual uint32_t GetAvailQTime() = 0;
    // Status texts for the monitor answer.
    virtual std::string GetNetworkStatus() = 0;
    virtual std::string GetChildsStatus() = 0;
};
