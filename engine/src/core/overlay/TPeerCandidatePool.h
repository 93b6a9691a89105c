// A viewer channel's candidate pool (CQRXPeerCandidates / CZVPPeerCandidates):
// the listed peers kept as probed candidates (bounded, never the own or the
// server record, no two equal), member gossip kept (bounded), the server's
// window, the links' bandwidth book, the plausibility test of received
// sequence numbers and the latency estimate. A monitor thread drops the
// candidates that no longer qualify once a second, promotes members and asks
// for member lists (while the channel feeds only from its server) on its
// schedule, and cuts the list back to its limit once the open has completed.
// Member-list requests run one thread per asked candidate (TMemberListRequest),
// tracked and joined by the pool. The candidates are
// probed either by one investigator thread over all of them, or, with
// QRX_CANDIDATE_NIO at 0 or a proxy set, by each candidate's own probe thread.
// Selection (TCandidateSelection) chooses parents among the probed candidates,
// the server filling what none takes.
//
// Ownership: the pool owns its candidates (shared with the investigator for
// one cycle at most). A candidate that leaves the list is stopped and parked
// as a zombie (lazy release) until no thread of it runs, or dropped outside
// every pool lock. The monitor and the investigator are joined by Stop and
// at the latest by the destructor, the member-list request threads too (the
// stop makes their socket waits abort); each candidate joins its own probe
// thread.
//
// Lock order, outer before inner: member lock -> candidate lock -> zombie
// lock; life lock (Start, Stop) -> candidate lock. Promotion calls
// AddCandidate (and so the channel) under the member lock.
// The channel is asked (host) with no pool lock held, except the probes'
// questions (TCandidateHost), which read only plain channel state, and
// selection's IsChild, which takes only the children's leaf list lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "CMoxEvent.h"
#include "CMoxProxy.h"
#include "MoxResult.h"
#include "core/overlay/CMemberListThreads.h"
#include "core/overlay/TCandidateHost.h"
#include "core/overlay/TCandidateInvestigator.h"
#include "core/overlay/TCandidatePool.h"
#include "core/overlay/TCandidatePoolHost.h"
#include "core/overlay/TCandidateQualification.h"
#include "core/overlay/TCandidateSelection.h"
#include "core/overlay/TCandidateSet.h"
#include "core/overlay/TMemberList.h"
#include "core/overlay/TMemberListRequest.h"
#include "core/overlay/TPeerCandidate.h"
#include "core/overlay/TZombieList.h"
#include "core/services/CEngineClock.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TMsgOwner.h"

#define POOL_LOG(level, fmt, ...) MSG_LOGA(level, LogFile(), __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace candpool {
constexpr MoxResult kErrNoFilteredPeer = 0xE0000703;
constexpr MoxResult kErrThread = 0xE0000006;
constexpr MoxResult kErrWait = 0xE0000007;
constexpr uint32_t kMaxCurBW = 102400;
constexpr int kMonitorPeriodSec = 1;
// Members are promoted every this many seconds while the pool is half full.
constexpr int kPromoteEverySec = 30;
// How long the end waits for the candidates' probe threads, and how often it looks.
constexpr int kEndWaitMs = 2000;
constexpr int kPollMs = 5;
}  // namespace candpool

template <class G>
class TPeerCandidatePool : public TCandidatePool<G>,
                           public TMsgOwner<G>,
                           public TCandidateHost<G>,
                           public TCandidateSet<G> {
public:
    using Seq = typename G::Seq;
    using Config = TEngineConfig<G>;
    using Candidate = TPeerCandidate<G>;
    using CandidatePtr = std::shared_ptr<Candidate>;
    using Qualification = TCandidateQualification<G>;
    using Verdict = typename Qualification::Verdict;

    static constexpr MoxResult kErrNoFilteredPeer = candpool::kErrNoFilteredPeer;
    static constexpr uint32_t kMaxCurBW = candpool::kMaxCurBW;
    // GetCandidatesEx options.
    static constexpr int kOptAnchorOnServer = 2;
    static constexpr int kOptSinglePass = 4;
    // GetCandidateEx reasons that change its course.
    static constexpr int kReasonNoData = 3;
    static constexpr int kReasonServerConnected = 4;
    static constexpr int kReasonDistribute = 5;

    // What one monitor tick did (MonitorTick).
    struct TickActions {
        bool promoted = false;       // members were offered as candidates
        bool askedMembers = false;   // candidates were asked for their member lists
        bool truncated = false;      // the list was cut back to its limit
    };

    // host: not owned (tests) or owned (the channel's adapter).
    explicit TPeerCandidatePool(TCandidatePoolHost<G>& host) : host_(host) { Init(); }
    explicit TPeerCandidatePool(std::unique_ptr<TCandidatePoolHost<G>> host)
        : ownedHost_(std::move(host)), host_(*ownedHost_)
    {
        Init();
    }

    ~TPeerCandidatePool() override { EndThreads(); }

    // Ends every thread that calls into the pool: the monitor, the
    // investigator and the candidates' probe threads, and lets the candidates
    // go. Those threads call the pool's virtual functions, so the generation's
    // class calls it first thing in its destructor, while the whole object
    // still stands; the base destructor calls it again and finds nothing.
    void EndThreads()
    {
        Stop();
        JoinThreads();
        std::vector<CandidatePtr> all;
        {
            std::lock_guard<std::recursive_mutex> g(candLock_);
            all.swap(cands_);
        }
        for (CandidatePtr& z : zombies_.TakeAll()) all.push_back(std::move(z));
        if (all.empty()) return;
        // A probe thread ends at its next wait or socket-abort check.
        const auto busy = [&all] {
            for (const CandidatePtr& c : all)
                if (!c->IsClear()) return true;
            return false;
        };
        // Real time: a test's engine clock may stand still meanwhile.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(candpool::kEndWaitMs);
        for (bool first = true; busy(); first = false) {
            if (first) POOL_LOG(MOX_LOG_INFO, "!!! thread still alive !!!");
            if (std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(candpool::kPollMs));
        }
        if (!busy()) POOL_LOG(MOX_LOG_INFO, "thread clear");
        all.clear();  // a candidate still held elsewhere joins its thread when freed
    }

    TPeerCandidatePool(const TPeerCandidatePool&) = delete;
    TPeerCandidatePool& operator=(const TPeerCandidatePool&) = delete;

    // ---- life ----
    // Starts the monitor and, with non-blocking probing, the investigator.
    // Start after Stop re-arms the pool (a redirection opens the same channel
    // again): the old threads are joined and the stopped candidates dropped.
    void Start() override { (void)StartThreads(); }
    [[nodiscard]] MoxResult StartThreads()
    {
        POOL_LOG(MOX_LOG_INFO, "start");
        std::lock_guard<std::mutex> life(lifeLock_);
        if (stopped_.load()) {
            JoinThreadsLocked();
            DropStoppedCandidates();
            stopEvent_.Reset();
            stopped_.store(false);
        }
        if (monitor_.joinable()) {
            POOL_LOG(MOX_LOG_WARN, "already started");
            return mox::kOk;
        }
        try {
            monitor_ = std::thread([this] { MonitorProc(); });
        } catch (...) {
            POOL_LOG(MOX_LOG_EOPR, "error[%u]:create monitoring thread", static_cast<unsigned>(errno));
            return candpool::kErrThread;
        }
        MoxResult rc = mox::kOk;
        if (nio_) {
            investigator_ = std::make_unique<Investigator>(*this);
            if (investigator_->Start() != mox::kOk) {
                POOL_LOG(MOX_LOG_EOPR, "error[%u]:create investigating thread", static_cast<unsigned>(errno));
                investigator_.reset();
                rc = candpool::kErrThread;  // the monitor keeps running
            }
        }
        POOL_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }

    // Final until the next Start: every candidate and the threads stop; the
    // monitor and the investigator are joined (each ends within one cycle).
    // Start and Stop are serialised, so a Stop never waits for threads that
    // a Start from another thread has just begun.
    void Stop() override
    {
        POOL_LOG(MOX_LOG_INFO, "start");
        std::lock_guard<std::mutex> life(lifeLock_);
        if (stopped_.exchange(true)) {
            POOL_LOG(MOX_LOG_INFO, "already stopped");
            return;
        }
        stopEvent_.Set();
        {
            std::lock_guard<std::recursive_mutex> g(candLock_);
            for (const CandidatePtr& c : cands_) c->Stop();
        }
        JoinThreadsLocked();
        POOL_LOG(MOX_LOG_INFO, "end");
    }

    bool IsAlreadyStopped() override
    {
        const bool s = stopped_.load();
        if (s) POOL_LOG(MOX_LOG_INFO, "already stopped");
        return s;
    }
    // True when the candidates are probed by the investigator rather than by
    // their own threads (fixed at construction).
    bool IsNonBlockingProbing() const { return nio_; }
    bool IsInvestigatorRunning()
    {
        std::lock_guard<std::mutex> life(lifeLock_);
        return investigator_ && investigator_->IsRunning();
    }

    // Socket-abort callback of the pool's own connections: -1 (abort) once
    // the pool has stopped.
    static int cb_moxsock(void* pool)
    {
        if (pool == nullptr) return 0;
        return static_cast<TPeerCandidatePool*>(pool)->stopped_.load() ? -1 : 0;
    }

    void SetServerInfo(int64_t serverChid, const std::string& ipv4, const std::string& ipv6, uint16_t port,
                       Seq firstSeq, Seq finalSeq) override
    {
        std::lock_guard<std::recursive_mutex> g(candLock_);
        server_.chid = serverChid;
        server_.ipv4 = ipv4;
        server_.ipv6 = ipv6;
        server_.port = port;
        server_.peerId = 0;
        serverFirst_ = firstSeq;
        serverFinal_ = finalSeq;
        infoTick_ = CEngineClock::TickMs();
    }

    // ---- candidates ----
    MoxResult AddCandidates(const std::vector<MsgPeerRecord>& peers) override
    {
        if (stopped_.load()) return mox::kErrAlreadyStopped;
        if (host_.IsNoP2P()) return mox::kOk;
        if (peers.empty()) {
            POOL_LOG(MOX_LOG_INFO, "no peer");
            return mox::kOk;
        }
        for (const MsgPeerRecord& p : peers) {
            POOL_LOG(MOX_LOG_INFO, "peer=%s", p.GetString().c_str());
            (void)AddCandidate(p);
        }
        return mox::kOk;
    }
    MoxResult AddCandidate(const MsgPeerRecord& peer) override
    {
        if (stopped_.load()) return mox::kErrAlreadyStopped;
        if ((Config::OpMode() & 0x1) != 0 || host_.IsNoP2P()) return mox::kOk;
        const MsgPeerRecord own = host_.GetOwnPeer();
        const MsgPeerRecord server = host_.GetServerPeer();
        const int64_t limit = Limit();
        std::lock_guard<std::recursive_mutex> g(candLock_);
        if (FindCandidate(peer) != nullptr) {
            POOL_LOG(MOX_LOG_INFO, "already existing peer(%s)", peer.GetString().c_str());
            return mox::kErrBadLength;
        }
        if (peer.IsEqual(own)) {
            POOL_LOG(MOX_LOG_WARN, "it's me(%s,%s)", peer.GetString().c_str(), own.GetString().c_str());
            return mox::kErrBadLength;
        }
        if (peer.IsEqual(server)) {
            POOL_LOG(MOX_LOG_WARN, "it's server(%s,%s)", peer.GetString().c_str(), server.GetString().c_str());
            return mox::kErrBadLength;
        }
        if (static_cast<int64_t>(cands_.size()) >= limit) {
            POOL_LOG(MOX_LOG_WARN, "too many candidates(%d)", static_cast<int>(cands_.size()));
            return mox::kErrBadLength;
        }
        POOL_LOG(MOX_LOG_INFO, "new candidate(%s)", peer.GetString().c_str());
        auto c = std::make_shared<Candidate>(peer, static_cast<TCandidateHost<G>&>(*this));
        if (!nio_) (void)c->Start();  // a failure is logged there; the monitor drops it as dead
        cands_.push_back(std::move(c));
        return mox::kOk;
    }
    MoxResult RemoveCandidate(const MsgPeerRecord& peer) override
    {
        if (stopped_.load()) return mox::kErrAlreadyStopped;
        POOL_LOG(MOX_LOG_INFO, "start:%s", peer.GetString().c_str());
        CandidatePtr gone;
        {
            std::lock_guard<std::recursive_mutex> g(candLock_);
            for (auto it = cands_.begin(); it != cands_.end(); ++it) {
                if (!SamePeer(**it, peer)) continue;
                (*it)->Stop();
                gone = std::move(*it);
                cands_.erase(it);
                break;
            }
        }
        if (gone) Park(std::move(gone));
        POOL_LOG(MOX_LOG_INFO, "end");
        return mox::kOk;
    }
    // The equal candidate, or null (candidate lock taken).
    CandidatePtr FindCandidate(const MsgPeerRecord& peer)
    {
        std::lock_guard<std::recursive_mutex> g(candLock_);
        return _FindCandidate(peer);
    }
    // The same without taking the lock (the caller holds it).
    CandidatePtr _FindCandidate(const MsgPeerRecord& peer)
    {
        for (const CandidatePtr& c : cands_)
            if (SamePeer(*c, peer)) return c;
        return nullptr;
    }
    // The listed peers the pool holds (copies), in the order they came.
    std::vector<MsgPeerRecord> GetCandidateList()
    {
        std::lock_guard<std::recursive_mutex> g(candLock_);
        std::vector<MsgPeerRecord> out;
        out.reserve(cands_.size());
        for (const CandidatePtr& c : cands_) out.push_back(Record(*c));
        return out;
    }
    int GetCandidateCount()
    {
        std::lock_guard<std::recursive_mutex> g(candLock_);
        return static_cast<int>(cands_.size());
    }
    int GetZombieCount() { return zombies_.Count(); }
    // ---- TCandidateSet: the investigator's view ----
    void ForEachCandidate(const typename TCandidateSet<G>::Visitor& fn) override
    {
        std::lock_guard<std::recursive_mutex> g(candLock_);
        for (const CandidatePtr& c : cands_) fn(c);
    }
    bool IsPoolStopped() override { return stopped_.load(); }
    TCandidateHost<G>& GetCandidateHost() override { return *this; }

    // ---- the monitor's work ----
    // Drops the clear zombies, then stops and drops every candidate that no
    // longer qualifies.
    void gcCandidateList()
    {
        if (stopped_.load()) return;
        if (lazyRelease_) {
            const int left = zombies_.RemoveZombies();
            POOL_LOG(MOX_LOG_INFO, "z-remained=%d", left);
        }
        const QualifyInputs in = ReadQualifyInputs();
        std::vector<CandidatePtr> gone;
        {
            std::lock_guard<std::recursive_mutex> g(candLock_);
            const uint64_t now = CEngineClock::TickMs();
            for (auto it = cands_.begin(); it != cands_.end();) {
                if (IsCandidateQualtified(**it, in, now)) {
                    ++it;
                    continue;
                }
                (*it)->Stop();
                gone.push_back(std::move(*it));
                it = cands_.erase(it);
            }
        }
        for (CandidatePtr& c : gone) Park(std::move(c));
    }

    // Cuts the list back to QRX_MAX_CANDIDATE_LIST: the candidates with the
    // highest current bandwidth stay.
    void TruncateCandidates()
    {
        if (stopped_.load()) return;
        POOL_LOG(MOX_LOG_INFO, "start");
        const int64_t max = Config::Param(ESysParam::QRX_MAX_CANDIDATE_LIST);
        const float minBW = host_.GetMinBW();
        std::vector<CandidatePtr> gone;
        {
            std::lock_guard<std::recursive_mutex> g(candLock_);
            POOL_LOG(MOX_LOG_INFO, "[before]# of candidates=%d", static_cast<int>(cands_.size()));
            std::vector<CandidatePtr> sorted = cands_;
            SortByBW(sorted, minBW);
            cands_.clear();
            for (size_t i = 0; i < sorted.size(); ++i) {
                if (static_cast<int64_t>(cands_.size()) < max) {
                    cands_.push_back(std::move(sorted[i]));
                    continue;
                }
                POOL_LOG(MOX_LOG_INFO, "truncate=%s(%d,%d)", sorted[i]->GetString().c_str(), static_cast<int>(i),
                         static_cast<int>(max));
                sorted[i]->Stop();
                gone.push_back(std::move(sorted[i]));
            }
            POOL_LOG(MOX_LOG_INFO, "[after]# of candidates=%d", static_cast<int>(cands_.size()));
        }
        for (CandidatePtr& c : gone) Park(std::move(c));
        POOL_LOG(MOX_LOG_INFO, "end");
    }

    // Orders the candidates by current bandwidth, highest first (among equal
    // ones the later comes first), and sets each one's bandwidth score to its
    // current bandwidth over minBW (0 when minBW is not positive). Null
    // entries are dropped. The caller holds the candidate lock.
    static void SortByBW(std::vector<CandidatePtr>& v, float minBW)
    {
        std::list<CandidatePtr> ordered;
        for (CandidatePtr& c : v) {
            if (!c) continue;
            const uint32_t bw = c->GetCurBW();
            auto at = ordered.begin();
            while (at != ordered.end() && (*at)->GetCurBW() > bw) ++at;
            ordered.insert(at, std::move(c));
        }
        v.assign(ordered.begin(), ordered.end());
        for (const CandidatePtr& c : v)
            c->SetBWScore(TCandidateSelection<G>::BandwidthScore(c->GetCurBW(), minBW));
    }

    // One tick of the monitor (its thread calls it once a second): drops
    // what no longer qualifies; promotes members every 30 ticks, or every
    // tick while the pool is less than half full, and then asks for member
    // lists while the pool is less than half full and every parent link goes
    // to the server; after the open, cuts the list back to its limit.
    TickActions MonitorTick()
    {
        TickActions did;
        minBW_.store(host_.GetMinBW());
        gcCandidateList();
        gcMemberList();
        const int64_t max = Config::Param(ESysParam::QRX_MAX_CANDIDATE_LIST);
        const int64_t half = max / 2;
        if (tickCounter_ < candpool::kPromoteEverySec / candpool::kMonitorPeriodSec && GetCandidateCount() >= half) {
            ++tickCounter_;
        } else {
            PromoteMemberToCandidate();
            did.promoted = true;
            tickCounter_ = 0;
            if (GetCandidateCount() < half && host_.IsAllServerConnected()) {
                ReqMemberList();
                did.askedMembers = true;
            }
        }
        if (host_.IsOpenCompleted() && GetCandidateCount() > max) {
            TruncateCandidates();
            did.truncated = true;
        }
        return did;
    }

    // ---- the links' bandwidth book ----
    void CalibrateBW(const MsgPeerRecord& peer, int32_t deltaKbps) override
    {
        if (stopped_.load()) return;
        std::lock_guard<std::recursive_mutex> g(candLock_);
        const CandidatePtr c = FindCandidate(peer);
        if (!c) return;
        const int64_t was = c->GetCurBW();
        int64_t v = was + deltaKbps;
        v = v < 0 ? 0 : (v > kMaxCurBW ? kMaxCurBW : v);
        POOL_LOG(MOX_LOG_INFO, "[%s]curBW:%d===>%d", peer.GetString().c_str(), static_cast<int>(was),
                 static_cast<int>(v));
        c->SetCurBW(static_cast<uint32_t>(v));
    }
    uint32_t GetCurAveBW(const MsgPeerRecord& peer) override
    {
        if (stopped_.load()) return TCandidatePool<G>::kNoCandidate;
        std::lock_guard<std::recursive_mutex> g(candLock_);
        const CandidatePtr c = _FindCandidate(peer);
        return c ? c->GetCurBW() : TCandidatePool<G>::kNoCandidate;
    }

    // ---- plausibility and latency ----
    uint32_t IsValidLastSeq(Seq seq) override
    {
        if (stopped_.load()) return TCandidatePool<G>::kImplausibleSeq;
        if (Config::Param(ESysParam::QRX_CHECK_VALID_LAST_SEQ) == 0) return 0;
        const int64_t rate = host_.GetTotalAveSeqPerSec();
        Seq svrFinal;
        uint64_t since;
        ServerFinalAndAge(svrFinal, since);
        const int64_t limit = static_cast<int64_t>(svrFinal) + 7 * rate * (static_cast<int64_t>(since / 1000) + 1);
        if (static_cast<int64_t>(seq) <= limit) return 0;
        POOL_LOG(MOX_LOG_EOPR, "error:invalid seq(curfinal=%lld,svrfinal=%lld(%lld,%d))", static_cast<long long>(seq),
                 static_cast<long long>(limit), static_cast<long long>(svrFinal), static_cast<int>(rate));
        return TCandidatePool<G>::kImplausibleSeq;
    }
    int EstimateLatency() override
    {
        if (stopped_.load()) return -1;  // the same bits as 0xFFFFFFFF
        const int64_t rate = host_.GetTotalAveSeqPerSec();
        Seq svrFinal;
        uint64_t since;
        ServerFinalAndAge(svrFinal, since);
        const int64_t estimate = static_cast<int64_t>(svrFinal) + rate * (static_cast<int64_t>(since / 1000) + 1);
        Seq mine{};
        const int64_t myFinal = host_.GetFinalSeq(mine) == mox::kOk ? static_cast<int64_t>(mine) : 0;
        int result;
        if (myFinal < 1)
            result = -1;
        else if (myFinal >= estimate)
            result = 0;
        else
            result = rate > 0 ? static_cast<int32_t>((estimate - myFinal) / rate) : -1;  // no rate, no estimate
        POOL_LOG(MOX_LOG_INFO, "estimated latency=%d[sec](%lld(%lld),%lld)", result, static_cast<long long>(estimate),
                 static_cast<long long>(svrFinal), static_cast<long long>(myFinal));
        return result;
    }

    // ---- members ----
    // Member gossip: true when the record is new or newer (the channel then
    // passes it on); false after the stop.
    bool UpdateMember(const TMemberRecord<G>& member) override
    {
        if (stopped_.load()) return false;
        const QualifyInputs in = ReadQualifyInputs();
        const int32_t max = Config::Param(ESysParam::QRX_MAX_MEMBER_LIST);
        return members_.Update(member, in, max, CEngineClock::TickMs());
    }
    // Whether the member still qualifies now (the channel is asked first, so
    // the caller holds no pool lock).
    bool IsMemberQualtified(TPeerMemberInfo<G>& m)
    {
        return MemberList::IsMemberQualtified(m, ReadQualifyInputs(), CEngineClock::TickMs());
    }
    // out becomes a copy of the member list (the writers send the peer part).
    void GetMemberList(std::vector<TMemberRecord<G>>& out) override { members_.Copy(out); }
    uint32_t GetMemberListCount() override { return members_.Count(); }
    // Drops the members that no longer qualify.
    void gcMemberList()
    {
        if (stopped_.load()) return;
        (void)members_.Collect(ReadQualifyInputs(), CEngineClock::TickMs());
    }
    // Offers the fresh, fast members as candidates; those AddCandidate
    // answers 0 for leave the member list.
    void PromoteMemberToCandidate()
    {
        if (stopped_.load()) return;
        const uint32_t minBW = static_cast<uint32_t>(host_.GetMinBW());
        (void)members_.Promote(minBW, CEngineClock::TickMs(),
                               [this](const MsgPeerRecord& r) { return AddCandidate(r); });
    }
    // Asks every candidate that is neither this node nor one of its children
    // for its member list, one thread per candidate; a candidate whose last
    // request still runs is not asked again.
    void ReqMemberList()
    {
        if (stopped_.load()) return;
        const int64_t ownId = host_.GetOwnPeer().peerId;
        std::vector<MsgPeerRecord> ask;
        {
            std::lock_guard<std::recursive_mutex> g(candLock_);
            for (const CandidatePtr& c : cands_)
                if (c->GetPeerID() != ownId) ask.push_back(Record(*c));
        }
        const int64_t max = Config::Param(ESysParam::QRX_MAX_CANDIDATE_LIST);
        const size_t cap = static_cast<size_t>(max > 0 ? 3 * max : 1);
        for (const MsgPeerRecord& peer : ask) {
            if (host_.IsChild(peer)) continue;
            const auto how = memberRequests_.Start(peer, cap, [this, peer, ownId] {
                TMemberListRequest<G> req(peer, *this, *this, ownId, &cb_moxsock, this);
                (void)req.Run();
            });
            if (how == CMemberListThreads::Launch::Failed) {
                POOL_LOG(MOX_LOG_EOPR, "error[%u]:create monitoring thread", static_cast<unsigned>(errno));
                break;
            }
            if (how != CMemberListThreads::Launch::Started)
                POOL_LOG(MOX_LOG_INFO, "still asking(%s)", peer.GetString().c_str());
        }
    }
    // Member-list requests not yet finished.
    size_t GetMemberRequestCount() { return memberRequests_.Running(); }

    // ---- selection ----
    using Sel = TCandidateSelection<G>;

    // Parents for the channel's N sub-streams at open and the start sequence.
    // Candidates with spare bandwidth, loads below their limits and a long
    // enough buffer, freshest first and inside the common window, take
    // places while their score (the filtered average bandwidth, lowered by
    // minBW per place) stays above minBW; the server takes the rest (not
    // with option 4). 0xE0000703 only when option 2 anchors the window on
    // the server and no available candidate lies inside it.
    MoxResult GetCandidatesEx(std::vector<MsgPeerRecord>& out, Seq& startSeq, int options) override
    {
        const int64_t copySec = Sel::CopySeconds(Config::OpMode());
        const int64_t window = Sel::Window(copySec);
        if (stopped_.load()) return mox::kErrAlreadyStopped;
        POOL_LOG(MOX_LOG_INFO, "start");
        const int subs = host_.GetSubStreamCount();
        const size_t n = static_cast<size_t>(subs > 0 ? subs : 0);
        const float minBW = host_.GetMinBW();
        const int maxCpu = Config::Param(ESysParam::QRX_CHECK_USER_CPU);
        const int maxMem = Config::Param(ESysParam::QRX_CHECK_USER_MEMORY);
        const bool anchored = (options & kOptAnchorOnServer) != 0;
        MoxResult rc = mox::kOk;
        std::lock_guard<std::recursive_mutex> g(candLock_);
        Seq common = anchored ? serverFinal_ : Seq{0};
        // Held newest LSEQ first; a newcomer goes before the first held at or
        // below its own, so among equal ones the later comes first.
        std::vector<Chosen> held;
        for (const CandidatePtr& c : cands_) {
            const Chosen h{c, SelectionFacts(*c)};
            LogAvailability(h, minBW, maxCpu, maxMem);
            if (!Sel::IsAvailable(h.f, minBW, copySec, maxCpu, maxMem)) continue;
            const auto at = std::find_if(held.begin(), held.end(), [&h](const Chosen& e) {
                return Sel::Diff(e.f.lastSeq, h.f.lastSeq) <= 0;
            });
            held.insert(at, h);
        }
        if (held.empty()) {
            POOL_LOG(MOX_LOG_INFO, "no available peer");
        } else {
            std::vector<Chosen> chosen;
            std::vector<float> scores;
            for (const Chosen& h : held) {
                POOL_LOG(MOX_LOG_INFO,
                         G::kCheckSignedValues ? "filtered=[%s]BM:[%lld,%lld]%lld" : "filtered=[%s]BM:[%u,%u]%u",
                         h.c->GetString().c_str(), SeqArg(h.f.firstSeq), SeqArg(h.f.lastSeq), SeqArg(common));
                if (common == 0) common = h.f.lastSeq;  // without an anchor the freshest sets it
                if (!Sel::IsInWindow(h.f.lastSeq, common, window)) continue;
                h.c->SetScore(static_cast<float>(h.f.filteredBW));
                chosen.push_back(h);
                scores.push_back(static_cast<float>(h.f.filteredBW));
            }
            if (chosen.empty()) {
                POOL_LOG(MOX_LOG_INFO, "no filtered peer");
                if (anchored) rc = kErrNoFilteredPeer;
            } else {
                const std::vector<size_t> places =
                    Sel::HandOutPlaces(scores, minBW, out.size(), n, (options & kOptSinglePass) != 0);
                for (size_t i : places) {
                    const Chosen& h = chosen[i];
                    out.push_back(Record(*h.c));
                    POOL_LOG(MOX_LOG_INFO,
                             G::kCheckSignedValues ? "final=[%s]aveBW=%d,BM:[%lld,%lld]" : "final=[%s]aveBW=%d,BM:[%u,%u]",
                             h.c->GetString().c_str(), static_cast<int>(h.f.filteredBW), SeqArg(h.f.firstSeq),
                             SeqArg(h.f.lastSeq));
                }
                for (size_t i = 0; i < chosen.size(); ++i) chosen[i].c->SetScore(scores[i]);
            }
        }
        if ((options & kOptSinglePass) == 0) {
            while (out.size() < n) {
                out.push_back(ServerEntryLocked());
                POOL_LOG(MOX_LOG_INFO, G::kCheckSignedValues ? "add server=[%s],[%lld,%lld]" : "add server=[%s],[%u,%u]",
                         out.back().GetString().c_str(), SeqArg(serverFirst_), SeqArg(serverFinal_));
            }
        }
        startSeq = Sel::StartSeq(common, serverFirst_, serverFinal_, window);
        POOL_LOG(MOX_LOG_INFO, G::kCheckSignedValues ? "reqInitSeq=%lld" : "reqInitSeq=%u", SeqArg(startSeq));
        POOL_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }

    // Ranked parents for one sub-stream (or for a child sent elsewhere) that
    // hold `seq` and have bandwidth to spare, the server as the last resort.
    // With QRX_ONLY_NEWBIE the first search passes over connected parents and
    // a second one, when the first found nothing, takes them. Reason 3 goes to
    // the server without searching; reasons 4 and 5 never get the server.
    MoxResult GetCandidateEx(int streamIdx, Seq seq, int queueTime, const MsgPeerRecord* excluded,
                             std::vector<MsgPeerRecord>& out, int reason, const std::vector<MsgPeerRecord>& failed,
                             int maxEntries, int depthLimit) override
    {
        if (stopped_.load()) return mox::kErrAlreadyStopped;
        const uint64_t now = CEngineClock::TickMs();
        POOL_LOG(MOX_LOG_INFO, G::kCheckSignedValues ? "start:stream=%d,lastSeq=%lld" : "start:stream=%d,lastSeq=%u",
                 streamIdx, SeqArg(seq));
        Search s;
        s.streamIdx = streamIdx;
        s.excluded = excluded;
        s.maxEntries = maxEntries;
        s.w.seq = seq;
        s.w.minBW = host_.GetMinBW();
        if (reason != kReasonServerConnected && host_.IsItTooLate()) queueTime = 0;
        s.w.queueTime = queueTime;
        s.w.rate = host_.GetTotalAveSeqPerSec();
        s.w.depthLimit = Sel::DepthLimit(depthLimit);
        if (reason == kReasonNoData) {
            POOL_LOG(MOX_LOG_INFO, "no data:so forced to connect to server");
        } else {
            bool again = Config::Param(ESysParam::QRX_ONLY_NEWBIE) != 0;
            s.p2pMode = Config::P2PMode();
            s.w.gapSec = Sel::GapAllowanceSec(s.p2pMode);
            s.w.maxCpu = Config::Param(ESysParam::QRX_CHECK_USER_CPU);
            s.w.maxMem = Config::Param(ESysParam::QRX_CHECK_USER_MEMORY);
            s.w.maxAgeMs = Sel::MaxAgeMs();
            s.ownIsp = host_.GetOwnISPIndex();
            // Read before the candidate lock: the parents collection takes
            // that lock inside its own list lock.
            const std::vector<MsgPeerRecord> parents = again ? host_.GetConnectedParents() : std::vector<MsgPeerRecord>{};
            for (;;) {
                s.parents = again ? &parents : nullptr;
                SearchInto(s, failed, now, out);
                if (!out.empty() || !again) break;
                again = false;
                POOL_LOG(MOX_LOG_INFO, "no candidate, so search again");
            }
        }
        if (out.empty()) {
            MsgPeerRecord server;
            Seq first, final;
            {
                std::lock_guard<std::recursive_mutex> g(candLock_);
                server = ServerEntryLocked();
                first = serverFirst_;
                final = serverFinal_;
            }
            const MsgPeerRecord chanServer = host_.GetServerPeer();
            POOL_LOG(MOX_LOG_INFO,
                     G::kCheckSignedValues ? "no candidate, so connect to server([%s(%s)]:%d)[%lld,%lld]"
                                           : "no candidate, so connect to server([%s(%s)]:%d)[%u,%u]",
                     chanServer.ipv4.c_str(), chanServer.ipv6.c_str(), chanServer.port, SeqArg(first), SeqArg(final));
            if (reason == kReasonServerConnected || reason == kReasonDistribute)
                POOL_LOG(MOX_LOG_INFO, "not necessary to restore(%d)", reason);
            else if (host_.IsHoldOn())
                POOL_LOG(MOX_LOG_INFO, "plz, holding on...");
            else
                out.push_back(server);
        }
        POOL_LOG(MOX_LOG_INFO, "end[0x%08X]", mox::kOk);
        return mox::kOk;
    }

    // The restore of one sub-stream: from its last sequence (or the open's
    // start when it has none yet), away from its current parent.
    MoxResult GetCandidate(TInStream<G>& stream, std::vector<MsgPeerRecord>& out, int reason,
                           const std::vector<MsgPeerRecord>& failed) override
    {
        const int n = host_.GetSubStreamCount();
        const Seq last = stream.GetLastSeq();
        const Seq seq = static_cast<int64_t>(last) > n ? last : static_cast<Seq>(host_.GetInitialRequestSeq() - n);
        const MsgPeerRecord parent = stream.GetParent();
        return GetCandidateEx(stream.GetIdx(), seq, host_.GetAvailQTime(), &parent, out, reason, failed, -1,
                              host_.GetMaxDepth());
    }

    // Orders by total score (bandwidth score, plus the same-ISP bonus under
    // P2P-mode bit 22 with a known own ISP), highest first; equal totals keep
    // their order. The caller reads the P2P mode and the own ISP once, so
    // every comparison of one sort sees the same keys.
    static void SortByScore(std::vector<CandidatePtr>& v, uint32_t p2pMode, int ownIsp)
    {
        if (v.size() < 2) return;
        std::vector<std::pair<int64_t, CandidatePtr>> keyed;
        keyed.reserve(v.size());
        for (CandidatePtr& c : v) {
            const int64_t total = c ? Sel::TotalScore(c->GetBWScore(), c->GetIsp(), p2pMode, ownIsp) : INT64_MIN;
            keyed.emplace_back(total, std::move(c));
        }
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (size_t i = 0; i < v.size(); ++i) v[i] = std::move(keyed[i].second);
    }

    // Drops, for each failed peer, the first equal candidate (one per listing).
    static void FilterFailedPeer(std::vector<CandidatePtr>& v, const std::vector<MsgPeerRecord>& failed)
    {
        for (const MsgPeerRecord& p : failed) {
            const auto it = std::find_if(v.begin(), v.end(), [&p](const CandidatePtr& c) { return c && SamePeer(*c, p); });
            if (it == v.end()) continue;
            POOL_LOG(MOX_LOG_INFO, "already failed peer(%s)", p.GetString().c_str());
            v.erase(it);
        }
    }

private:
    // A candidate with the facts it was judged by (read once: a probe may
    // change them meanwhile).
    struct Chosen {
        CandidatePtr c;
        typename Sel::Facts f;
    };
    // One search of GetCandidateEx.
    struct Search {
        typename Sel::Wanted w;
        int streamIdx = -1;
        const MsgPeerRecord* excluded = nullptr;
        const std::vector<MsgPeerRecord>* parents = nullptr;  // null: connected parents may be chosen
        int maxEntries = -1;
        uint32_t p2pMode = 0;
        int ownIsp = 0;
    };

    static typename Sel::Facts SelectionFacts(const Candidate& c)
    {
        typename Sel::Facts f;
        f.filteredBW = c.GetFilteredBW();
        f.curBW = c.GetCurBW();
        f.firstSeq = c.GetFirstSeq();
        f.lastSeq = c.GetLastSeq();
        f.depth = c.GetDepth();
        f.cpu = c.GetCpuLoad();
        f.mem = c.GetMemLoad();
        f.lastUpdate = c.GetLastUpdateTick();
        return f;
    }
    static auto AttrArg(uint64_t a)
    {
        if constexpr (G::kCheckSignedValues)
            return static_cast<unsigned long long>(a);
        else
            return static_cast<unsigned>(a);
    }
    void LogAvailability(const Chosen& h, float minBW, int maxCpu, int maxMem)
    {
        POOL_LOG(MOX_LOG_INFO,
                 G::kCheckSignedValues
                     ? "[%s]aveBW=%d,minBW=%f,[%lld,%lld]%lld,cpu=%d,memory=%d,maxcpu=%d,maxmem=%d,attr=0x%016llX"
                     : "[%s]aveBW=%d,minBW=%f,[%u,%u]%u,cpu=%d,memory=%d,maxcpu=%d,maxmem=%d,attr=0x%08X",
                 h.c->GetString().c_str(), static_cast<int>(h.f.filteredBW), static_cast<double>(minBW),
                 SeqArg(h.f.firstSeq), SeqArg(h.f.lastSeq), SeqArg(static_cast<Seq>(h.f.lastSeq - h.f.firstSeq)),
                 h.f.cpu, h.f.mem, maxCpu, maxMem, AttrArg(h.c->GetAttr()));
    }

    // Steps of one search under the candidate lock: the tests in order, the
    // bandwidth and score sorts, the failed peers out, then copies into out
    // up to the maximum (counting what out held before).
    void SearchInto(const Search& s, const std::vector<MsgPeerRecord>& failed, uint64_t now,
                    std::vector<MsgPeerRecord>& out)
    {
        std::lock_guard<std::recursive_mutex> g(candLock_);
        std::vector<CandidatePtr> work;
        for (const CandidatePtr& c : cands_) {
            const typename Sel::Facts f = SelectionFacts(*c);
            const uint64_t age = Sel::Age(f, now);
            const std::string d = c->GetString();
            POOL_LOG(MOX_LOG_INFO,
                     G::kCheckSignedValues ? "[%s]ave_bw=%d(%d),[%lld,%lld],tmUpd=%llu(%llu),aQTime=%d,aveNumSeq=%d,"
                                             "depth=%d(%d),cpu=%d,memory=%d,maxcpu=%ld,maxmem=%d"
                                           : "[%s]ave_bw=%d(%d),[%u,%u],tmUpd=%llu(%llu),aQTime=%d,aveNumSeq=%d,"
                                             "depth=%d(%d),cpu=%d,memory=%d,maxcpu=%ld,maxmem=%d",
                     d.c_str(), static_cast<int>(f.curBW), static_cast<int>(f.filteredBW), SeqArg(f.firstSeq),
                     SeqArg(f.lastSeq), static_cast<unsigned long long>(age),
                     static_cast<unsigned long long>(age / 1000), static_cast<int>(s.w.queueTime),
                     static_cast<int>(s.w.rate), f.depth, s.w.depthLimit, f.cpu, f.mem, static_cast<long>(s.w.maxCpu),
                     s.w.maxMem);
            if (Sel::Judge(f, s.w, now) != Sel::Verdict::Passed) continue;
            // The children's list lock is a leaf: asking under this lock is safe.
            if (s.streamIdx != -1 && host_.IsChild(Record(*c))) {
                POOL_LOG(MOX_LOG_INFO, "already child");
                continue;
            }
            if (s.excluded != nullptr && SamePeer(*c, *s.excluded)) {
                POOL_LOG(MOX_LOG_INFO, "current parent(%s)", d.c_str());
                continue;
            }
            if (s.parents != nullptr &&
                std::any_of(s.parents->begin(), s.parents->end(), [&c](const MsgPeerRecord& p) { return SamePeer(*c, p); })) {
                POOL_LOG(MOX_LOG_INFO, "already connected parent(%s)", d.c_str());
                continue;
            }
            POOL_LOG(MOX_LOG_INFO, "OK");
            work.push_back(c);
        }
        SortByBW(work, s.w.minBW);
        SortByScore(work, s.p2pMode, s.ownIsp);
        FilterFailedPeer(work, failed);
        for (const CandidatePtr& c : work) {
            if (s.maxEntries > 0 && out.size() >= static_cast<size_t>(s.maxEntries)) {
                POOL_LOG(MOX_LOG_INFO, "reach maximum number(%d)", s.maxEntries);
                break;
            }
            out.push_back(Record(*c));
            POOL_LOG(MOX_LOG_INFO, "[%s]curBW=%d(%d)", c->GetString().c_str(), static_cast<int>(c->GetCurBW()),
                     static_cast<int>(c->GetIsp()));
        }
    }

public:
    // ---- TMsgOwner / TCandidateHost ----
    TMsgChannel<G>* GetMsgChannel() override { return host_.GetMsgChannel(); }
    TMsgChannel<G>* GetCandidateMsgChannel() override { return host_.GetMsgChannel(); }
    bool IsAudioOnly() override { return host_.IsAudioOnly(); }
    bool IsOpenCompleted() override { return host_.IsOpenCompleted(); }
    bool IsProxySet() override { return CMoxProxy::Instance()->GetProxyType() != PROXY_TYPE_NONE; }
    int GetNetworkMode() override { return host_.GetNetworkMode(); }
    // The monitor's last reading: a probe asks under the candidate lock.
    float GetMinBW() override { return minBW_.load(); }

private:
    using Investigator = TCandidateInvestigator<G>;

    // What qualification reads of the channel, read once per pass with no
    // pool lock held.
    using QualifyInputs = typename Qualification::Inputs;

    static constexpr const char* LogFile()
    {
        return std::is_same_v<G, QRXGeneration> ? "CQRXPeerCandidates" : "CZVPPeerCandidates";
    }

    void Init()
    {
        infoTick_ = CEngineClock::TickMs();
        lazyRelease_ = Config::Param(ESysParam::QRX_PEER_LAZY_RELEASE) != 0;
        nio_ = Config::Param(ESysParam::QRX_CANDIDATE_NIO) != 0 && !IsProxySet();
    }

    static MsgPeerRecord Record(Candidate& c) { return c.ToRecord(); }
    // The candidate's address and ids against the record (MsgPeerRecord::IsEqual).
    static bool SamePeer(const Candidate& c, const MsgPeerRecord& p)
    {
        const auto ipMatch = [&c](const std::string& t) {
            return !t.empty() && ((!c.GetIPv4().empty() && c.GetIPv4() == t) ||
                                  (!c.GetIPv6().empty() && c.GetIPv6() == t));
        };
        return (ipMatch(p.ipv4) || ipMatch(p.ipv6)) && c.GetChannelID() == p.chid && c.GetPeerID() == p.peerId;
    }

    // 3 x the list limit until the open completes.
    int64_t Limit()
    {
        const int64_t max = Config::Param(ESysParam::QRX_MAX_CANDIDATE_LIST);
        return host_.IsOpenCompleted() ? max : 3 * max;
    }

    QualifyInputs ReadQualifyInputs()
    {
        QualifyInputs in;
        Seq first{};
        in.myFirst = host_.GetFirstSeq(first) == mox::kOk ? static_cast<int64_t>(first) : 0;
        in.rate = host_.GetTotalAveSeqPerSec();
        in.minBW = static_cast<uint32_t>(host_.GetMinBW());
        return in;
    }

public:
    // Whether the candidate still qualifies now; the first failed test is
    // logged. The channel is asked first, so the caller holds no pool lock.
    bool IsCandidateQualtified(Candidate& c)
    {
        return IsCandidateQualtified(c, ReadQualifyInputs(), CEngineClock::TickMs());
    }

private:
    static typename Qualification::Facts FactsOf(const Candidate& c)
    {
        typename Qualification::Facts f;
        f.lastUpdate = c.GetLastUpdateTick();
        f.samples = c.GetSampleCount();
        f.filteredBW = c.GetFilteredBW();
        f.updates = c.GetUpdateCount();
        f.lastSeq = c.GetLastSeq();
        f.depth = c.GetDepth();
        f.cpu = c.GetCpuLoad();
        f.mem = c.GetMemLoad();
        f.connInTrouble = c.IsConnInTrouble();
        return f;
    }
    bool IsCandidateQualtified(Candidate& c, const QualifyInputs& in, uint64_t now)
    {
        const typename Qualification::Facts f = FactsOf(c);
        const Verdict v = Qualification::Judge(f, in, now);
        if (v == Verdict::Qualified) return true;
        const std::string d = c.GetString();
        switch (v) {
        case Verdict::Dead:
            POOL_LOG(MOX_LOG_INFO, "dead candidate(%s,gap=%llu[ms])", d.c_str(),
                     static_cast<unsigned long long>(Qualification::Gap(f, now)));
            break;
        case Verdict::LowBandwidth:
            POOL_LOG(MOX_LOG_INFO, "low bandwidth candidate(%s,bw=%u)", d.c_str(), static_cast<unsigned>(f.filteredBW));
            break;
        case Verdict::OutOfBoundBufferMap:
            POOL_LOG(MOX_LOG_INFO,
                     G::kCheckSignedValues ? "out-of-bound buffer map candidate(%s):%lld],[%lld"
                                           : "out-of-bound buffer map candidate(%s):%u],[%u",
                     d.c_str(), SeqArg(f.lastSeq), SeqArg(static_cast<Seq>(in.myFirst)));
            break;
        case Verdict::TooManyHops: POOL_LOG(MOX_LOG_INFO, "too many hops(%s):%d", d.c_str(), f.depth); break;
        case Verdict::HighCpu:
            POOL_LOG(MOX_LOG_INFO, "high cpu load candidate(%s,cpu=%u)", d.c_str(), static_cast<unsigned>(f.cpu));
            break;
        case Verdict::LowMemory:
            POOL_LOG(MOX_LOG_INFO, "low available memory candidate(%s,memory=%u)", d.c_str(),
                     static_cast<unsigned>(f.mem));
            break;
        case Verdict::ConnectionInTrouble:
            POOL_LOG(MOX_LOG_INFO, "connection may be in trouble(%s,%d)", d.c_str(), c.GetLastConnectError());
            break;
        case Verdict::Qualified: break;
        }
        return false;
    }
    static auto SeqArg(Seq s)
    {
        if constexpr (G::kCheckSignedValues)
            return static_cast<long long>(s);
        else
            return static_cast<unsigned>(s);
    }

    MsgPeerRecord ServerEntryLocked() const
    {
        MsgPeerRecord s = server_;
        s.peerId = 0;
        return s;
    }
    void ServerFinalAndAge(Seq& final, uint64_t& sinceMs)
    {
        std::lock_guard<std::recursive_mutex> g(candLock_);
        final = serverFinal_;
        const uint64_t now = CEngineClock::TickMs();
        sinceMs = now > infoTick_ ? now - infoTick_ : 0;
    }

    // A candidate leaving the list (already stopped): parked until its
    // threads end (lazy release) or dropped here, outside the candidate lock.
    void Park(CandidatePtr c)
    {
        if (!lazyRelease_) return;  // c's destructor joins its probe thread
        zombies_.Park(std::move(c));
    }
    // A re-armed pool starts with no candidate of its last life.
    void DropStoppedCandidates()
    {
        std::vector<CandidatePtr> gone;
        {
            std::lock_guard<std::recursive_mutex> g(candLock_);
            gone.swap(cands_);
        }
        for (CandidatePtr& c : gone) Park(std::move(c));
    }

    void MonitorProc()
    {
        POOL_LOG(MOX_LOG_INFO, "start");
        MoxResult result = mox::kOk;
        tickCounter_ = 0;
        for (;;) {
            const int w = CEngineClock::WaitMs(stopEvent_, candpool::kMonitorPeriodSec * 1000);
            if (w == 1) {
                (void)MonitorTick();
                continue;
            }
            if (w == 0) {
                POOL_LOG(MOX_LOG_INFO, "stop:i got it");
            } else {
                POOL_LOG(MOX_LOG_EOPR, "error[%u]:wait for object", static_cast<unsigned>(errno));
                result = candpool::kErrWait;
            }
            break;
        }
        POOL_LOG(MOX_LOG_INFO, "end[0x%08X]", result);
    }

    void JoinThreads()
    {
        std::lock_guard<std::mutex> life(lifeLock_);
        JoinThreadsLocked();
    }
    void JoinThreadsLocked()
    {
        if (investigator_) {
            investigator_->Stop();
            investigator_.reset();
        }
        if (monitor_.joinable() && monitor_.get_id() != std::this_thread::get_id()) monitor_.join();
        // The stopped flag makes their socket waits abort (cb_moxsock).
        memberRequests_.JoinAll();
    }

    std::unique_ptr<TCandidatePoolHost<G>> ownedHost_;
    TCandidatePoolHost<G>& host_;
    std::atomic<bool> stopped_{false};
    bool lazyRelease_ = true;
    bool nio_ = true;
    CMoxEvent stopEvent_{true};

    std::mutex lifeLock_;  // monitor_, investigator_, the stop and re-arm of stopped_
    std::thread monitor_;
    std::unique_ptr<Investigator> investigator_;
    std::atomic<float> minBW_{0.0f};  // the channel's per-sub-stream load, read by the monitor
    int tickCounter_ = 0;  // the monitor's (or a test's) ticks since the last promotion

    using MemberList = TMemberList<G>;
    MemberList members_;  // its own lock is the member lock
    CMemberListThreads memberRequests_;
    std::recursive_mutex candLock_;  // cands_, server_, serverFirst_/Final_, infoTick_
    std::vector<CandidatePtr> cands_;
    MsgPeerRecord server_;
    Seq serverFirst_{0};
    Seq serverFinal_{0};
    uint64_t infoTick_ = 0;
    TZombieList<Candidate> zombies_;
};

#undef POOL_LOG

// Compiled once, in TPeerCandidatePoolInstances.cpp.
extern template class TPeerCandidatePool<QRXGeneration>;
extern template class TPeerCandidatePool<ZVPGeneration>;
