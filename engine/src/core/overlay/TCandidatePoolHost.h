// What the candidate pool reads of its channel: ids, the sub-stream count,
// the server and own records, the per-sub-stream bandwidth, the queue's
// oldest and newest sequence and rate, the open and hold-on states, whether
// every parent link goes to the server, what its candidates' probes ask
// (the codec's channel, audio-only, network mode) and what selection weighs
// (latency, depth, children, connected parents, the own ISP). The channel answers it;
// the pool's tests fake it. Called from the pool's monitor and probing
// threads without any pool lock held.
#pragma once

#include <cstdint>
#include <vector>

#include "MoxResult.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/wire/TMsgChannel.h"

template <class G>
class TCandidatePoolHost {
public:
    using Seq = typename G::Seq;
    virtual ~TCandidatePoolHost() = default;

    virtual int64_t GetChannelID() = 0;
    virtual int GetSubStreamCount() = 0;
    // The origin server (peer id 0) and this node as a peer (peer id = sid).
    virtual MsgPeerRecord GetServerPeer() = 0;
    virtual MsgPeerRecord GetOwnPeer() = 0;
    // The channel takes no peers (the no-peer-to-peer wish, honoured).
    virtual bool IsNoP2P() = 0;
    // kbit/s that one sub-stream needs.
    virtual float GetMinBW() = 0;
    virtual bool IsOpenCompleted() = 0;
    // The media queue's units per second and newest sequence number.
    virtual int GetTotalAveSeqPerSec() = 0;
    [[nodiscard]] virtual MoxResult GetFinalSeq(Seq& seq) = 0;
    // The media queue's oldest sequence number (a code when it is empty).
    [[nodiscard]] virtual MoxResult GetFirstSeq(Seq& seq) = 0;
    virtual bool IsHoldOn() = 0;
    // The start sequence the open chose (the restore's fallback position).
    virtual Seq GetInitialRequestSeq() = 0;
    // True when every parent link goes to the server (or there is none).
    virtual bool IsAllServerConnected() = 0;
    // The channel whose id and version byte the pool's messages carry.
    virtual TMsgChannel<G>* GetMsgChannel() = 0;
    virtual bool IsAudioOnly() = 0;
    // ---- what selection reads ----
    // The estimated latency is at or above the allowed one.
    virtual bool IsItTooLate() = 0;
    // Seconds of media the queue holds beyond what playing needs.
    virtual int GetAvailQTime() = 0;
    // The deepest parent path of the in-streams (the restore's depth limit).
    virtual int GetMaxDepth() = 0;
    // The peer is one of the channel's children (address and ids, not the port).
    virtual bool IsChild(const MsgPeerRecord& peer) = 0;
    // The peers of the serving parent links, copied: selection tests against
    // this copy so that it never asks the parents collection under its own
    // lock (the collection takes the pool's lock inside its list lock).
    virtual std::vector<MsgPeerRecord> GetConnectedParents() = 0;
    // This node's ISP index (0 unknown).
    virtual int GetOwnISPIndex() = 0;
    // 0 wired, above 0 a metered or mobile network, -1 disconnected.
    virtual int GetNetworkMode() = 0;
};
