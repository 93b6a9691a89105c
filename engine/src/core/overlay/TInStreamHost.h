// What a receive sub-stream uses of its channel: the sub-stream count, how far
// the other sub-streams have come and at what rate units come, the candidate
// pool's plausibility test and the repair of the sub-stream. The channel
// implements it; unit tables fake it.
#pragma once

#include <vector>

#include "MoxResult.h"
#include "core/overlay/TCandidatePool.h"
#include "core/overlay/TInStream.h"
#include "core/wire/MsgPeerRecord.h"

template <class G>
class TInStreamHost {
public:
    virtual ~TInStreamHost() = default;

    // N: unit s belongs to sub-stream s % N.
    virtual int GetSubStreamCount() = 0;
    // The furthest next-wanted sequence over the channel's sub-streams (the
    // measure of TInStream::GetLastSeq); 0 without any.
    virtual typename G::Seq GetLeadingSeq() = 0;
    // Units a second over all sub-streams (the media queue's average); 0
    // while unknown.
    virtual int GetTotalAveSeqPerSec() = 0;
    // Null when the channel has no pool (any gap from a peer is refused then).
    virtual TCandidatePool<G>* GetCandidatePool() = 0;
    // Moves the stream's sub-stream to another parent, leaving out the
    // excluded peers: 0 or a code (0xE0000101 once the channel stopped).
    [[nodiscard]] virtual MoxResult RestoreChannel(TInStream<G>& stream, int reason,
                                                   const std::vector<MsgPeerRecord>& excluded) = 0;
};
