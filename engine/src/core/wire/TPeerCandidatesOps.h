// A channel's candidates (CQRXPeerCandidates) as the messages see them: the
// redirection reader adds single candidates (found through the channel), the
// member-list messages take the candidates as their argument, copy the
// member records and hand over a list of peers. The candidates keep copies.
#pragma once

#include <vector>

#include "core/wire/CMsgArg.h"
#include "MoxResult.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/wire/PeerMsgTypes.h"

template <class G>
class TPeerCandidatesOps : public virtual CMsgArg {
public:
    virtual bool IsAlreadyStopped() = 0;
    // Adds a copy of the record and starts probing it: 0 when added (or when
    // the channel takes no peers), 0xE0000007 when refused.
    virtual MoxResult AddCandidate(const MsgPeerRecord& peer) = 0;
    virtual void GetMemberList(std::vector<TMemberRecord<G>>& out) = 0;
    // 0xE0000101 after the candidates' stop, otherwise 0.
    virtual MoxResult AddCandidates(const std::vector<MsgPeerRecord>& peers) = 0;
};
