// A channel's candidate and member pool (CQRXPeerCandidates /
// CZVPPeerCandidates) as the channel sees it, on top of what the messages need
// (TPeerCandidatesOps): its life and the search for a new parent of one
// sub-stream. The channel owns the pool.
#pragma once

#include <vector>

#include "MoxResult.h"
#include "core/overlay/TInStream.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/wire/TPeerCandidatesOps.h"

template <class G>
class TPeerCandidates : public TPeerCandidatesOps<G> {
public:
    virtual void Start() = 0;
    // Ends the pool's probing workers; idempotent.
    virtual void Stop() = 0;
    // Candidates for the in-stream's sub-stream at its position, leaving out
    // the excluded peers; the copies go into out. 0 or a code (0xE0000703
    // when none passed the filter, 0xE0000101 after stop).
    [[nodiscard]] virtual MoxResult GetCandidate(TInStream<G>& stream, std::vector<MsgPeerRecord>& out, int mode,
                                                 const std::vector<MsgPeerRecord>& excluded) = 0;
    // How far (seconds) the channel lags behind its server.
    virtual int EstimateLatency() = 0;
};
