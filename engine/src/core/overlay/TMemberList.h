// The candidate pool's member list: what member gossip told about other
// viewers (CQRXMemberInfo / CZVPMemberInfo records), at most a configured
// number, no two equal. Members are never contacted; the pool answers
// member-list requests with them, promotes the fresh and fast ones to
// candidates and counts them for its own member record.
//
// The rules take what they weigh of the channel (my oldest sequence, the
// rate, the minimum bandwidth) and the time as arguments: the pool reads the
// channel before it calls in, with no pool lock held.
//
// Locks: the list has its own recursive lock (the pool's member lock).
// Promotion calls the pool back (AddCandidate, which takes the candidate
// lock) while holding it: the member lock comes before the candidate lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "MoxResult.h"
#include "core/overlay/TCandidateQualification.h"
#include "core/overlay/TPeerMemberInfo.h"
#include "core/wire/MsgGeneration.h"
#include "core/wire/MsgLog.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/wire/PeerMsgTypes.h"

#define MEMBER_LOG(level, func, fmt, ...) MSG_LOGA(level, LogFile(), func, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class G>
class TMemberList {
public:
    using Member = TPeerMemberInfo<G>;
    using MemberPtr = std::unique_ptr<Member>;
    using Record = TMemberRecord<G>;
    using Seq = typename G::Seq;
    // My oldest sequence (0 when the queue is empty), sequences per second
    // and the minimum bandwidth in kbit/s, truncated.
    using Inputs = typename TCandidateQualification<G>::Inputs;

    // A member not updated for this long is dead.
    static constexpr uint64_t kDeadMs = 30000;
    // Promotion takes members updated at most this long ago.
    static constexpr uint64_t kFreshMs = 10000;

    enum class Verdict { Qualified, Dead, LowBandwidth, OutOfBoundBufferMap };

    // ms since the member's last update (0 when the clock reads earlier).
    static uint64_t Gap(const Member& m, uint64_t now)
    {
        return now > m.GetUpdateTick() ? now - m.GetUpdateTick() : 0;
    }

    // Dead at a gap of kDeadMs; then the bandwidth; then the buffer map: a
    // member behind my oldest sequence by more than the rate times the whole
    // seconds since its update is out of bound (so one updated less than a
    // second ago fails with any lag). ZVP lags are read as signed 32-bit
    // differences, as the candidates' are: a member ahead of me has no lag.
    static Verdict Judge(Member& m, const Inputs& in, uint64_t now)
    {
        const uint64_t gap = Gap(m, now);
        if (gap >= kDeadMs) return Verdict::Dead;
        if (m.GetBandwidth() < in.minBW) return Verdict::LowBandwidth;
        const int64_t lag = TCandidateQualification<G>::Lag(in.myFirst, m.GetBufferMapLast());
        if (lag <= 0 || lag <= in.rate * static_cast<int64_t>(gap / 1000)) return Verdict::Qualified;
        return Verdict::OutOfBoundBufferMap;
    }

    // Judge, with the failed test logged.
    static bool IsMemberQualtified(Member& m, const Inputs& in, uint64_t now)
    {
        static constexpr const char* fn = "IsMemberQualtified";
        const Verdict v = Judge(m, in, now);
        if (v == Verdict::Qualified) return true;
        const std::string d = m.GetString();
        switch (v) {
        case Verdict::Dead:
            MEMBER_LOG(MOX_LOG_INFO, fn, "dead member(%s,gap=%llu[ms])", d.c_str(),
                       static_cast<unsigned long long>(Gap(m, now)));
            break;
        case Verdict::LowBandwidth:
            MEMBER_LOG(MOX_LOG_INFO, fn, "low bandwidth member(%s,bw=%u)", d.c_str(), m.GetBandwidth());
            break;
        case Verdict::OutOfBoundBufferMap:
            if constexpr (G::kCheckSignedValues)
                MEMBER_LOG(MOX_LOG_INFO, fn, "out-of-bound buffer map member(%s):%lld],[%lld", d.c_str(),
                           static_cast<long long>(m.GetBufferMapLast()), static_cast<long long>(in.myFirst));
            else
                MEMBER_LOG(MOX_LOG_INFO, fn, "out-of-bound buffer map member(%s):%u],[%u", d.c_str(),
                           static_cast<unsigned>(m.GetBufferMapLast()), static_cast<unsigned>(in.myFirst));
            break;
        case Verdict::Qualified: break;
        }
        return false;
    }

    // Orders the list by bandwidth, highest first (equal ones in no set order).
    static void SortByBW(std::vector<MemberPtr>& list)
    {
        static constexpr const char* fn = "SortByBW";
        if (list.size() < 2) return;
        LogList(fn, "before", list);
        std::sort(list.begin(), list.end(),
                  [](const MemberPtr& a, const MemberPtr& b) { return a->GetBandwidth() > b->GetBandwidth(); });
        LogList(fn, "after", list);
    }

    // Puts m in front of the first member with less bandwidth, so that a list
    // ordered highest first stays ordered. False for no member.
    static bool InsertMemberByBW(std::vector<MemberPtr>& list, MemberPtr m)
    {
        if (!m) return false;
        const uint32_t bw = m->GetBandwidth();
        auto at = std::find_if(list.begin(), list.end(), [bw](const MemberPtr& x) { return x->GetBandwidth() < bw; });
        list.insert(at, std::move(m));
        return true;
    }

    // Member gossip: true when the report is new or newer than what the list
    // holds. A full list (max or more members) takes a qualified newcomer
    // only in place of its weakest member, and only when it is stronger.
    bool Update(const Record& r, const Inputs& in, int32_t max, uint64_t now)
    {
        static constexpr const char* fn = "UpdateMember";
        Member incoming(r);
        const std::string d = incoming.GetString();
        std::lock_guard<std::recursive_mutex> g(lock_);
        for (MemberPtr& m : members_) {
            if (!m->IsEqual(incoming)) continue;
            if (m->IsNew(incoming)) {
                MEMBER_LOG(MOX_LOG_INFO, fn, "now update(%s)", d.c_str());
                m->Update(incoming);
                return true;
            }
            MEMBER_LOG(MOX_LOG_INFO, fn, "redundant message");
            return false;
        }
        if (static_cast<int64_t>(members_.size()) >= static_cast<int64_t>(max)) {
            if (!IsMemberQualtified(incoming, in, now)) return false;
            SortByBW(members_);
            if (members_.empty() || incoming.GetBandwidth() <= members_.back()->GetBandwidth()) {
                MEMBER_LOG(MOX_LOG_WARN, fn, "too many members(%d)", static_cast<int>(members_.size()));
                return false;
            }
            members_.pop_back();
            MEMBER_LOG(MOX_LOG_INFO, fn, "new member(%s)", d.c_str());
            (void)InsertMemberByBW(members_, StoredCopy(incoming));
            return true;
        }
        MEMBER_LOG(MOX_LOG_INFO, fn, "new member(%s)", d.c_str());
        members_.push_back(StoredCopy(incoming));
        return true;
    }

    // Drops every member that no longer qualifies; answers how many.
    size_t Collect(const Inputs& in, uint64_t now)
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        const auto gone = std::remove_if(members_.begin(), members_.end(),
                                         [&](MemberPtr& m) { return !IsMemberQualtified(*m, in, now); });
        const size_t n = static_cast<size_t>(members_.end() - gone);
        members_.erase(gone, members_.end());
        return n;
    }

    // out becomes a copy of every member (the member-list writers send only
    // the peer part: addresses, port, ids, attribute).
    void Copy(std::vector<Record>& out)
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        out.clear();
        out.reserve(members_.size());
        for (const MemberPtr& m : members_) out.push_back(m->ToMemberRecord());
    }

    uint32_t Count()
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        return static_cast<uint32_t>(members_.size());
    }

    // Offers every member updated at most kFreshMs ago with more bandwidth
    // than minBW to `add` (the pool's AddCandidate, called under the member
    // lock); a member that `add` answers 0 for leaves the list, also when
    // nothing was added (the pool takes no candidates). Answers how many left.
    template <class Add>
    size_t Promote(uint32_t minBW, uint64_t now, Add&& add)
    {
        static constexpr const char* fn = "PromoteMemberToCandidate";
        std::lock_guard<std::recursive_mutex> g(lock_);
        size_t promoted = 0;
        for (auto it = members_.begin(); it != members_.end();) {
            Member& m = **it;
            if (Gap(m, now) > kFreshMs || m.GetBandwidth() <= minBW) {
                ++it;
                continue;
            }
            const MsgPeerRecord rec = m.ToRecord();
            MEMBER_LOG(MOX_LOG_INFO, fn, "promote member(%s)", rec.GetString().c_str());
            if (add(rec) == mox::kOk) {
                it = members_.erase(it);
                ++promoted;
            } else {
                ++it;
            }
        }
        return promoted;
    }

private:
    static constexpr const char* LogFile()
    {
        return std::is_same_v<G, QRXGeneration> ? "CQRXPeerCandidates" : "CZVPPeerCandidates";
    }
    // The stored copy of a report: its peer part, then its member fields
    // (which stamps the copy's update tick now).
    static MemberPtr StoredCopy(Member& m)
    {
        auto c = std::make_unique<Member>(static_cast<const typename Member::Base*>(&m));
        c->Update(m);
        return c;
    }
    static void LogList(const char* fn, const char* when, std::vector<MemberPtr>& list)
    {
        if (!g_pLog->isEnabled(MOX_LOG_INFO)) return;
        MEMBER_LOG(MOX_LOG_INFO, fn, "%s", when);
        for (MemberPtr& m : list) MEMBER_LOG(MOX_LOG_INFO, fn, "[%s]bw=%u", m->GetString().c_str(), m->GetBandwidth());
    }

    std::recursive_mutex lock_;  // members_
    std::vector<MemberPtr> members_;
};

#undef MEMBER_LOG
