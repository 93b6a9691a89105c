// A channel's candidate pool (CQRXPeerCandidates / CZVPPeerCandidates) as the
// whole overlay sees it: what the messages need (TPeerCandidatesOps), what
// the channel drives (life, server information, member gossip, latency and
// the three selections) and the bandwidth book and plausibility test that
// the parent links and in-streams use. The channel owns the pool; every
// record handed in is copied, every record handed out is the caller's copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MoxResult.h"
#include "core/overlay/TPeerCandidates.h"
#include "core/wire/MsgGeneration.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/wire/PeerMsgTypes.h"

template <class G>
class TCandidatePool : public TPeerCandidates<G> {
public:
    using Seq = typename G::Seq;

    // GetCurAveBW's answer for a peer that is no candidate (or a stopped pool).
    static constexpr uint32_t kNoCandidate = 0xFFFFFFFFu;
    // IsValidLastSeq's answer for an implausible sequence number.
    static constexpr uint32_t kImplausibleSeq = 0xFFFFFFFFu;

    // ---- the channel's calls ----
    // The origin server's channel id, address and the sequence window it
    // held at the last peer-list refresh; also stamps the refresh time.
    virtual void SetServerInfo(int64_t serverChid, const std::string& ipv4, const std::string& ipv6, uint16_t port,
                               Seq firstSeq, Seq finalSeq) = 0;
    // Member gossip: true when the member record is new or changed, so the
    // channel passes it on.
    virtual bool UpdateMember(const TMemberRecord<G>& member) = 0;
    // How many members the pool keeps (the own member record reports it).
    virtual uint32_t GetMemberListCount() = 0;
    // Parents for the channel's sub-streams at open (one entry per index;
    // a server entry where no candidate takes it) and the start sequence.
    // 0, 0xE0000101 stopped, 0xE0000703 no candidate inside the anchored
    // window (option 2).
    [[nodiscard]] virtual MoxResult GetCandidatesEx(std::vector<MsgPeerRecord>& out, Seq& startSeq, int options) = 0;
    // Ranked parents for one sub-stream (index -1: none) at `seq`, excluding
    // `excluded` (may be null) and the `failed` peers; at most maxEntries
    // (<= 0: no limit), depth limit 1 meaning 128. 0, 0xE0000101 stopped.
    [[nodiscard]] virtual MoxResult GetCandidateEx(int streamIdx, Seq seq, int queueTime,
                                                   const MsgPeerRecord* excluded, std::vector<MsgPeerRecord>& out,
                                                   int reason, const std::vector<MsgPeerRecord>& failed,
                                                   int maxEntries, int depthLimit) = 0;
    // (GetCandidate, the restore form, Start, Stop and EstimateLatency come
    // from TPeerCandidates.)

    // ---- the links' calls ----
    // Moves the equal candidate's current bandwidth by deltaKbps (kept within
    // 0..102400); nothing when the peer is no candidate or the pool stopped.
    virtual void CalibrateBW(const MsgPeerRecord& peer, int32_t deltaKbps) = 0;
    // The equal candidate's current bandwidth in kbit/s, kNoCandidate when none.
    virtual uint32_t GetCurAveBW(const MsgPeerRecord& peer) = 0;
    // 0 when `seq` is a plausible newest sequence number, kImplausibleSeq when not.
    virtual uint32_t IsValidLastSeq(Seq seq) = 0;
    // Stops and drops the first equal candidate: 0 (also when none matched),
    // 0xE0000101 stopped.
    [[nodiscard]] virtual MoxResult RemoveCandidate(const MsgPeerRecord& peer) = 0;
};
