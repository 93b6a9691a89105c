// A viewer channel's candidate pool (CQRXPeerCandidates / CZVPPeerCandidates)
// as far as a viewer fed by its server needs it: the server's window, the
// listed peers kept as candidates (bounded, never the own or the server
// record), member gossip kept (bounded), the links' bandwidth book, the
// plausibility test of received sequence numbers, the latency estimate, and
// the server places of the three selections. Candidates are not probed here,
// so none has measured bandwidth and none qualifies as a parent: every place
// goes to the server.
//
// Thread-safe: one lock guards the candidates, one the members; the server
// fields are copied under the candidate lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "MoxResult.h"
#include "core/overlay/TCandidatePool.h"
#include "core/overlay/TCandidatePoolHost.h"
#include "core/services/CEngineClock.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MsgLog.h"

// Hands a channel's sub-streams their source and keeps the lists around that choice. SetServerInfo
// stores the server's record, its sequence window and the time of the report; the selection calls
// turn these into server entries and a start sequence, while the plausibility test and the latency
// estimate extrapolate from the same window. Rates, limits, the own position and the own record
// are asked of the host. Stop sets a flag that most calls check on entry, so a stopped pool
// refuses work until Start clears it.
#define POOL_LOG(level, fmt, ...) MSG_LOGA(level, LogFile(), __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

// No method here holds both locks at once, so there is no lock order between them; keep it that
// way, or define one.
template <class G>
class TServerCandidatePool : public TCandidatePool<G> {
public:
    using Seq = typename G::Seq;
    using Config = TEngineConfig<G>;

    static constexpr MoxResult kErrNoFilteredPeer = 0xE0000703;
    // Ceiling of Candidate::curBW in kbit/s; CalibrateBW clamps to it.
    static constexpr uint32_t kMaxCurBW = 102400;
    // GetCandidatesEx options.
    static constexpr int kOptAnchorOnServer = 2;
    // The options are bits tested separately, so 6 asks for both. This one leaves the list
    // unfilled, but startSeq is still written.
    static constexpr int kOptSinglePass = 4;
    // GetCandidateEx reasons that change its course.
    static constexpr int kReasonNoData = 3;
    static constexpr int kReasonServerConnected = 4;
    static constexpr int kReasonDistribute = 5;

    // host: not owned (tests) or owned (the channel's adapter).
    explicit TServerCandidatePool(TCandidatePoolHost<G>& host) : host_(host), infoTick_(CEngineClock::TickMs()) {}
    // The pointer must not be null, because host_ is bound to its target at once.
    explicit TServerCandidatePool(std::unique_ptr<TCandidatePoolHost<G>> host)
        : ownedHost_(std::move(host)), host_(*ownedHost_), infoTick_(CEngineClock::TickMs())
    {
    }

    // ---- life ----
    // No worker of its own yet. Start re-arms a pool that a failed open
    // stopped: the redirection readers open the same channel again.
    void Start() override { stopped_.store(false); }
    // Stop discards nothing: candidates, members and the server window survive, so after a restart
    // a peer listed before is still refused as a duplicate.
    void Stop() override { stopped_.store(true); }
    bool IsAlreadyStopped() override
    {
        const bool s = stopped_.load();
        if (s) POOL_LOG(MOX_LOG_INFO, "already stopped");
        return s;
    }

    // Works on a stopped pool too. Record, window and tick change under one lock, so a reader
    // holding it never pairs a new final sequence with an old report time.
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
        // Age zero for the extrapolation in IsValidLastSeq and EstimateLatency; each new report
        // restarts it.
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
        // Single results are dropped on purpose of the loop: a refused peer does not keep the rest
        // of the list from being tried.
        for (const MsgPeerRecord& p : peers) {
            POOL_LOG(MOX_LOG_INFO, "peer=%s", p.GetString().c_str());
            (void)AddCandidate(p);
        }
        return mox::kOk;
    }
    MoxResult AddCandidate(const MsgPeerRecord& peer) override
    {
        if (stopped_.load()) return mox::kErrAlreadyStopped;
        // With peer use switched off the record is ignored but the answer is still success, unlike
        // the refusals below.
        if ((Config::OpMode() & 0x1) != 0 || host_.IsNoP2P()) return mox::kOk;
        const MsgPeerRecord own = host_.GetOwnPeer();
        const MsgPeerRecord server = host_.GetServerPeer();
        std::lock_guard<std::recursive_mutex> g(candLock_);
        // The duplicate test keeps records unique, which RemoveCandidate relies on when it stops
        // at the first match. It also precedes the limit test, so a known peer is reported as
        // existing even when the pool is full.
        if (FindLocked(peer) != nullptr) {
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
        if (static_cast<int64_t>(cands_.size()) >= Limit()) {
            POOL_LOG(MOX_LOG_WARN, "too many candidates(%d)", static_cast<int>(cands_.size()));
            return mox::kErrBadLength;
        }
        POOL_LOG(MOX_LOG_INFO, "new candidate(%s)", peer.GetString().c_str());
        // The book starts at 0, so a new candidate offers no bandwidth until CalibrateBW raises
        // it.
        cands_.push_back(Candidate{peer, 0, 0.0f});
        return mox::kOk;
    }
    MoxResult RemoveCandidate(const MsgPeerRecord& peer) override
    {
        if (stopped_.load()) return mox::kErrAlreadyStopped;
        POOL_LOG(MOX_LOG_INFO, "start:%s", peer.GetString().c_str());
        {
            std::lock_guard<std::recursive_mutex> g(candLock_);
            for (auto it = cands_.begin(); it != cands_.end(); ++it) {
                if (!it->peer.IsEqual(peer)) continue;
                cands_.erase(it);
                // The erase invalidates the iterator, so the loop must end here. A peer that was
                // not found still yields kOk.
                break;
            }
        }
        POOL_LOG(MOX_LOG_INFO, "end");
        return mox::kOk;
    }
    // The listed peers the pool holds (copies), in the order they came.
    std::vector<MsgPeerRecord> GetCandidateList()
    {
        std::lock_guard<std::recursive_mutex> g(candLock_);
        std::vector<MsgPeerRecord> out;
        out.reserve(cands_.size());
        for (const Candidate& c : cands_) out.push_back(c.peer);
        return out;
    }

    // ---- the links' bandwidth book ----
    void CalibrateBW(const MsgPeerRecord& peer, int32_t deltaKbps) override
    {
        if (stopped_.load()) return;
        std::lock_guard<std::recursive_mutex> g(candLock_);
        Candidate* c = FindLocked(peer);
        if (c == nullptr) return;
        // Summed in 64 bits so that a negative delta cannot wrap the unsigned book. From 500, a
        // delta of -800 ends at 0; from 102000, a delta of 1000 ends at 102400.
        int64_t v = static_cast<int64_t>(c->curBW) + deltaKbps;
        v = v < 0 ? 0 : (v > kMaxCurBW ? kMaxCurBW : v);
        POOL_LOG(MOX_LOG_INFO, "[%s]curBW:%d===>%d", peer.GetString().c_str(), static_cast<int>(c->curBW),
            static_cast<int>(v));
        c->curBW = static_cast<uint32_t>(v);
    }
    // Returns the book value curBW, not the probed aveBW. kNoCandidate tells an unknown peer or a
    // stopped pool from a known one whose book is at 0.
    uint32_t GetCurAveBW(const MsgPeerRecord& peer) override
    {
        if (stopped_.load()) return TCandidatePool<G>::kNoCandidate;
        std::lock_guard<std::recursive_mutex> g(candLock_);
        const Candidate* c = FindLocked(peer);
        return c != nullptr ? c->curBW : TCandidatePool<G>::kNoCandidate;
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
        // The server may have advanced since its report, so the bound grows with age, counting the
        // started second and allowing seven times the average rate. With final 1000, rate 10 and
        // 2500 ms elapsed it is 1000 + 7 * 10 * 3 = 1210: 1210 passes, 1211 does not.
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
        // Same extrapolation without the sevenfold margin: final 1000, rate 10 and 2500 ms give
        // 1030. An own final of 1000 then means (1030 - 1000) / 10 = 3 seconds.
        const int64_t estimate = static_cast<int64_t>(svrFinal) + rate * (static_cast<int64_t>(since / 1000) + 1);
        Seq mine{};
        // A failed query counts as 0 and so ends in -1, no estimate, rather than in a huge
        // latency.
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
    bool UpdateMember(const TMemberRecord<G>& member) override
    {
        if (stopped_.load()) return false;
        std::lock_guard<std::mutex> g(memberLock_);
        for (TMemberRecord<G>& m : members_) {
            if (!m.IsEqual(member)) continue;
            // The sign of the 32-bit difference decides which record is newer, so order survives a
            // counter wrap: with unsigned 32-bit serials, 2 after 0xFFFFFFFF differs by 3 and is
            // accepted. An equal or older serial changes nothing and returns false.
            if (static_cast<int32_t>(member.serial - m.serial) <= 0) return false;
            m = member;
            return true;
        }
        // The limit applies to new members only; known ones were handled above and still update
        // when the list is full. A setting of zero or below admits nobody.
        const int32_t max = Config::Param(ESysParam::QRX_MAX_MEMBER_LIST);
        if (static_cast<int64_t>(members_.size()) >= (max > 0 ? max : 0)) return false;
        members_.push_back(member);
        return true;
    }
    void GetMemberList(std::vector<TMemberRecord<G>>& out) override
    {
        std::lock_guard<std::mutex> g(memberLock_);
        out = members_;
    }

    // ---- selection ----
    MoxResult GetCandidatesEx(std::vector<MsgPeerRecord>& out, Seq& startSeq, int options) override
    {
        const int64_t copyMs = Config::Param((Config::OpMode() & 0x1) != 0
                                                 ? ESysParam::QRX_DEFAULT_INITIAL_COPY_TIME_FOR_SERVER
                                                 : ESysParam::QRX_DEFAULT_INITIAL_COPY_TIME);
        // Divides first, so only whole seconds count: 5500 ms gives 5 * 60 = 300 sequence numbers.
        const int64_t window = copyMs / 1000 * 60;
        if (stopped_.load()) return mox::kErrAlreadyStopped;
        POOL_LOG(MOX_LOG_INFO, "start");
        // A negative count becomes 0 here; cast directly it would be a huge size_t and the fill
        // loop would not end in practice.
        const size_t n = static_cast<size_t>(host_.GetSubStreamCount() > 0 ? host_.GetSubStreamCount() : 0);
        std::lock_guard<std::recursive_mutex> g(candLock_);
        const float minBW = host_.GetMinBW();
        // Zero means no anchor, so an anchored request before the server has reported a final
        // sequence takes the unanchored branch below.
        int64_t common = (options & kOptAnchorOnServer) != 0 ? static_cast<int64_t>(serverFinal_) : 0;
        // Availability: a candidate needs measured bandwidth above one
        // sub-stream's need, which only probing gives.
        bool anyAvailable = false;
        for (const Candidate& c : cands_) anyAvailable = anyAvailable || c.aveBW > minBW;
        if (!anyAvailable) POOL_LOG(MOX_LOG_INFO, "no available peer");
        const MoxResult rc = mox::kOk;
        if ((options & kOptSinglePass) == 0) {
            // Entries already in out count towards the n places; only the remainder is filled.
            while (out.size() < n) {
                out.push_back(ServerEntryLocked());
                POOL_LOG(MOX_LOG_INFO, "add server=[%s],[%lld,%lld]", out.back().GetString().c_str(),
                    static_cast<long long>(serverFirst_), static_cast<long long>(serverFinal_));
            }
        }
        const int64_t first = static_cast<int64_t>(serverFirst_);
        const int64_t final = static_cast<int64_t>(serverFinal_);
        // Steps back one window from the server's final sequence. With first 900, final 1000 and
        // window 300, the anchored start is 700, while the unanchored one stays at 900 because the
        // server's span is shorter than the window.
        if (common != 0)
            startSeq = static_cast<Seq>(common - window > 0 ? common - window : first);
        else
            startSeq = static_cast<Seq>(final - first > window ? final - window : first);
        POOL_LOG(MOX_LOG_INFO, "reqInitSeq=%lld", static_cast<long long>(startSeq));
        POOL_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }
    // The unnamed parameters have no effect here. Success does not promise a source: out can stay
    // empty with kOk, so callers must look at the list.
    MoxResult GetCandidateEx(int streamIdx, Seq seq, int, const MsgPeerRecord*, std::vector<MsgPeerRecord>& out,
                             int reason, const std::vector<MsgPeerRecord>&, int, int) override
    {
        if (stopped_.load()) return mox::kErrAlreadyStopped;
        POOL_LOG(MOX_LOG_INFO, "start:stream=%d,lastSeq=%lld", streamIdx, static_cast<long long>(seq));
        if (reason == kReasonNoData) POOL_LOG(MOX_LOG_INFO, "no data:so forced to connect to server");
        // No candidate passes the search without measured bandwidth.
        if (out.empty()) {
            MsgPeerRecord server;
            {
                // The entry is copied in its own scope, so the lock is released before the host is
                // asked below.
                std::lock_guard<std::recursive_mutex> g(candLock_);
                server = ServerEntryLocked();
            }
            // Serves the log line only; the entry handed out is the one stored by SetServerInfo.
            const MsgPeerRecord chanServer = host_.GetServerPeer();
            POOL_LOG(MOX_LOG_INFO, "no candidate, so connect to server([%s(%s)]:%d)[%lld,%lld]", chanServer.ipv4.c_str(),
                chanServer.ipv6.c_str(), chanServer.port, static_cast<long long>(serverFirst_.load()),
                static_cast<long long>(serverFinal_.load()));
            // For these two reasons, or while the host holds on, no server entry is added.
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
    MoxResult GetCandidate(TInStream<G>& stream, std::vector<MsgPeerRecord>& out, int reason,
                           const std::vector<MsgPeerRecord>& failed) override
    {
        const int n = host_.GetSubStreamCount();
        const Seq last = stream.GetLastSeq();
        // A stream whose last sequence is no higher than the sub-stream count has no usable
        // position, so it resumes just before the initial request: with 4 sub-streams, last 2 and
        // initial request 500, it passes 496.
        const Seq seq = static_cast<int64_t>(last) > n ? last : static_cast<Seq>(host_.GetInitialRequestSeq() - n);
        const MsgPeerRecord parent = stream.GetParent();
        return GetCandidateEx(stream.GetIdx(), seq, 0, &parent, out, reason, failed, -1, 0);
    }

private:
    struct Candidate {
        MsgPeerRecord peer;
        uint32_t curBW = 0;  // kbit/s the links may still draw (the book)
        float aveBW = 0.0f;  // measured by probing; none here
    };

    static constexpr const char* LogFile()
    {
        return std::is_same_v<G, QRXGeneration> ? "CQRXPeerCandidates" : "CZVPPeerCandidates";
    }

    // 3 x the list limit until the open completes.
    int64_t Limit()
    {
        // With a setting of 100, up to 300 peers are accepted during the open. Completion trims
        // nothing; it only refuses additions until the list falls below 100.
        const int64_t max = Config::Param(ESysParam::QRX_MAX_CANDIDATE_LIST);
        return host_.IsOpenCompleted() ? max : 3 * max;
    }
    // The caller must hold candLock_ and keep it while using the pointer, since adding or erasing
    // a candidate can invalidate it.
    Candidate* FindLocked(const MsgPeerRecord& p)
    {
        for (Candidate& c : cands_)
            if (c.peer.IsEqual(p)) return &c;
        return nullptr;
    }
    MsgPeerRecord ServerEntryLocked() const
    {
        MsgPeerRecord s = server_;
        s.peerId = 0;
        return s;
    }
    // Reads the final sequence and its age under one lock, so both belong to the same report.
    void ServerFinalAndAge(Seq& final, uint64_t& sinceMs)
    {
        std::lock_guard<std::recursive_mutex> g(candLock_);
        final = serverFinal_;
        const uint64_t now = CEngineClock::TickMs();
        // Guards the unsigned subtraction: a clock behind the stored tick gives age 0, not an
        // enormous one.
        sinceMs = now > infoTick_ ? now - infoTick_ : 0;
    }

    // Must stay declared before host_, which is initialised from it. It is null when the host is
    // borrowed, and that host must then outlive the pool.
    std::unique_ptr<TCandidatePoolHost<G>> ownedHost_;
    TCandidatePoolHost<G>& host_;
    std::atomic<bool> stopped_{false};
    std::recursive_mutex candLock_;  // cands_, server_, serverFirst_/Final_, infoTick_
    std::vector<Candidate> cands_;
    MsgPeerRecord server_;
    // Written under candLock_, yet atomic because GetCandidateEx logs both window ends after
    // releasing it.
    std::atomic<Seq> serverFirst_{0};
    std::atomic<Seq> serverFinal_{0};
    uint64_t infoTick_;
    std::mutex memberLock_;  // members_
    std::vector<TMemberRecord<G>> members_;
};

#undef POOL_LOG
