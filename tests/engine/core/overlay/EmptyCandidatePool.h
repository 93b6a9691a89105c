// A candidate pool with nothing in it: every query answers "no candidate",
// every change is ignored. Test pools derive from it and override what they
// record or script.
#pragma once

#include <string>
#include <vector>

#include "core/overlay/TCandidatePool.h"

// Answers the pool interface with constants and holds no data, so the calls may come in any order
// and output parameters keep what the caller put in them. Adding and removing report success,
// while the candidate queries return a failure code.
template <class G>
class EmptyCandidatePool : public TCandidatePool<G> {
public:
    using Seq = typename G::Seq;
    static constexpr MoxResult kNone = 0xE0000703;

    // Stays false after Stop too, since Stop records nothing; a derived pool that needs a stop
    // state has to override both.
    bool IsAlreadyStopped() override { return false; }
    // Returns 0 although nothing is stored: GetMemberListCount still gives 0 afterwards.
    MoxResult AddCandidate(const MsgPeerRecord&) override { return 0; }
    void GetMemberList(std::vector<TMemberRecord<G>>&) override {}
    MoxResult AddCandidates(const std::vector<MsgPeerRecord>&) override { return 0; }
    void Start() override {}
    void Stop() override {}
    // The output list is not cleared, so a caller has to go by the returned code and not by the
    // list's size.
    MoxResult GetCandidate(TInStream<G>&, std::vector<MsgPeerRecord>&, int, const std::vector<MsgPeerRecord>&) override
    {
        return kNone;
    }
    int EstimateLatency() override { return -1; }
    void SetServerInfo(int64_t, const std::string&, const std::string&, uint16_t, Seq, Seq) override {}
    bool UpdateMember(const TMemberRecord<G>&) override { return false; }
    uint32_t GetMemberListCount() override { return 0; }
    MoxResult GetCandidatesEx(std::vector<MsgPeerRecord>&, Seq&, int) override { return kNone; }
    MoxResult GetCandidateEx(int, Seq, int, const MsgPeerRecord*, std::vector<MsgPeerRecord>&, int,
                             const std::vector<MsgPeerRecord>&, int, int) override
    {
        return kNone;
    }
    void CalibrateBW(const MsgPeerRecord&, int32_t) override {}
    uint32_t GetCurAveBW(const MsgPeerRecord&) override { return TCandidatePool<G>::kNoCandidate; }
    uint32_t IsValidLastSeq(Seq) override { return 0; }
    MoxResult RemoveCandidate(const MsgPeerRecord&) override { return 0; }
};
