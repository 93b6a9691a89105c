// A channel's candidates as the member-list messages see them (passed as the
// message argument): their stop state, a copy of the member records, and
// taking a list of peers (the candidates keep copies).
#pragma once

#include <vector>

#include "MoxResult.h"
#include "PeerMsgTypes.h"

template <class G>
class TPeerCandidatesOps {
public:
    virtual ~TPeerCandidatesOps() = default;

    virtual bool IsAlreadyStopped() = 0;
    virtual void GetMemberList(std::vector<TMemberRecord<G>>& out) = 0;
    // 0xE0000101 after the candidates' stop, otherwise 0.
    virtual MoxResult AddCandidates(const std::vector<TPeerRecord<G>>& peers) = 0;
};
