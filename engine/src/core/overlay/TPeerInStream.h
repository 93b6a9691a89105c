// The receive end of one sub-stream (CQRXInStream / CZVPInStream): the parent
// link that serves the index pushes units in (AddData), the channel's
// gathering thread takes them out in order; two samplers measure how well the
// sub-stream does, and a monitor thread turns stream events (parent lost, low
// or zero bandwidth, no data, server connected, distribute, sequence jump)
// into repairs through the channel, leaving out parents that failed lately.
//
// Locks (never two of them together, except that AddData calls the samplers
// and reads the parent record under the queue lock): queue lock (units, last
// seq, depth, skip state), event lock (event queues), parent lock (parent
// record), the two list locks. RestoreStream holds none while the channel
// restores. The monitor's own state is touched by the monitor only (tests
// drive ProcessEvents and CheckWatchdog without starting it).
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "CMoxCritSec.h"
#include "CMoxEvent.h"
#include "CMoxMutex.h"
#include "CMoxSync.h"
#include "CMoxThread.h"
#include "MoxResult.h"
#include "core/overlay/TInStream.h"
#include "core/overlay/TInStreamHost.h"
#include "core/overlay/TOverlayTraits.h"
#include "core/overlay/TPeer.h"
#include "core/overlay/TStreamSampling.h"
#include "core/services/CEngineClock.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/CMediaAttr.h"
#include "core/wire/CMediaCrc.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TMediaRecord.h"

namespace instream {
// ENUM_QRX_STREAM_EVENT / ENUM_ZVP_STREAM_EVENT; a parent's notice c raises c + 1.
enum StreamEvent : int {
    kEventStop = 0,
    kEventRestore = 1,
    kEventLowBandwidth = 2,
    kEventZeroBandwidth = 3,
    kEventNoData = 4,
    kEventServerConnected = 5,
    kEventDistribute = 6,
    kEventSeqJump = 7,
};
constexpr MoxResult kErrNullUnit = 0xE0000001;
constexpr MoxResult kErrStartThread = 0xE0000006;
constexpr MoxResult kErrWait = 0xE0000007;
constexpr MoxResult kErrRefused = 0xE0000309;
constexpr MoxResult kErrNotReady = 0xE0000702;

// The monitor's checks between events (the watchdogs).
constexpr uint32_t kCheckMs = 500;
constexpr uint64_t kGateMs = 3000;            // between two gated restorations
constexpr uint64_t kNoDataMs = 10001;         // watchdog
// A peer that brings nothing new for this long while the other sub-streams
// run on is left for the server; so is one whose sub-stream, once the parent
// has had kSettleMs, trails the furthest sub-stream by kTrailGrowMs more than
// it did, or by kFarMs in all. A trail is the lowest over kTrailChecks
// checks: a parent's queue delay swings by a second or more from one unit to
// the next.
constexpr uint64_t kStallMs = 2000;
constexpr uint64_t kSettleMs = 3000;
constexpr uint64_t kTrailGrowMs = 2000;
constexpr uint64_t kFarMs = 5000;
constexpr size_t kTrailChecks = 8;
constexpr uint64_t kPrevParentAgeMs = 30001;  // previous-parent list
constexpr uint64_t kReadyMs = 249;            // quality readiness
constexpr uint32_t kRetryMs = 50;
constexpr uint32_t kOldRetryMs = 500;
// No-data repairs that keep failing wait longer each time, up to this.
constexpr uint32_t kNoDataBackoffCapMs = 1600;
// Units one sub-stream may hold for the gathering thread; past it AddData
// refuses, so the link drops instead of the process growing without end.
constexpr size_t kDefaultMaxUnits = 8192;
// The monitor ends within this after Stop before the owner calls it stuck.
constexpr uint32_t kStopWaitMs = 1000;
}  // namespace instream

#define INSTREAM_LOG(level, fmt, ...) \
    MSG_LOGA(level, Traits::kInStreamLogFile, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class G>
class TPeerInStream : public TInStream<G> {
public:
    using Seq = typename G::Seq;
    using Unit = TOverlayUnit<G>;
    using Peer = TPeer<G>;
    using Traits = TOverlayTraits<G>;
    using Sampler = TStreamSampling<G>;
    using HttpLogFn = std::function<void(const std::wstring&)>;

    TPeerInStream(TInStreamHost<G>& host, int index, size_t maxUnits = instream::kDefaultMaxUnits)
        : host_(host), index_(index), maxUnits_(std::max<size_t>(maxUnits, 1))
    {
    }

    ~TPeerInStream() override
    {
        StopAndJoin();
        {
            CMoxAutoLock lock(queueLock_);
            queue_.clear();
        }
        samplingResetTick_.store(CEngineClock::TickMs());
        main_.ResetSampledData();
        skip_.ResetSampledData();
    }

    TPeerInStream(const TPeerInStream&) = delete;
    TPeerInStream& operator=(const TPeerInStream&) = delete;

    // ---- life ----
    // Starts the monitor thread (failures are logged).
    void Start() override { (void)StartMonitor(); }
    [[nodiscard]] MoxResult StartMonitor()
    {
        INSTREAM_LOG(MOX_LOG_INFO, "start");
        MoxResult rc = mox::kOk;
        if (thread_ == nullptr) {
            stopEvent_.Reset();
            CMoxThread* t = getCMoxThread();
            const int err = t != nullptr ? t->Create(nullptr, 0, &_qrx_instream_monitor_proc, this, 0, 0) : ENOMEM;
            if (err != 0) {
                INSTREAM_LOG(MOX_LOG_EOPR, "error[%u]:create monitoring thread", static_cast<unsigned>(err > 0 ? err : errno));
                delete t;
                rc = instream::kErrStartThread;
            } else {
                thread_.reset(t);
            }
        }
        INSTREAM_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }
    // Asks the monitor to end and returns at once.
    void Stop() override
    {
        INSTREAM_LOG(MOX_LOG_INFO, "start");
        SetStreamEvent(instream::kEventStop);
        stopEvent_.Set();
        INSTREAM_LOG(MOX_LOG_INFO, "end");
    }

    // ---- what TInStream asks ----
    int GetIdx() override { return index_; }
    // The next sequence number expected on this sub-stream: last seq + N.
    Seq GetLastSeq() override
    {
        CMoxAutoLock lock(queueLock_);
        return static_cast<Seq>(lastSeq_ + static_cast<Seq>(std::max(host_.GetSubStreamCount(), 0)));
    }
    void NotifyFromPeer(void* /*parent*/, int code) override
    {
        INSTREAM_LOG(MOX_LOG_INFO, "start");
        if (code >= 0 && code <= 6) SetStreamEvent(static_cast<instream::StreamEvent>(code + 1));
        INSTREAM_LOG(MOX_LOG_INFO, "end");
    }
    [[nodiscard]] MoxResult GetCurQuality(double& nominal, double& received) override
    {
        if (main_.IsAvailable()) return main_.GetCurQuality(nominal, received);
        const uint64_t now = CEngineClock::TickMs();
        const uint64_t restart = restartTick_.load();
        if (restart == 0 || now - restart <= instream::kReadyMs) {
            INSTREAM_LOG(MOX_LOG_INFO, "too short to be ready");
            return instream::kErrNotReady;
        }
        if (skip_.IsAvailable()) {
            INSTREAM_LOG(MOX_LOG_INFO, "now checking skipping quality...");
            return skip_.GetCurQuality(nominal, received);
        }
        if (now - samplingResetTick_.load() > instream::kReadyMs) return sampling::kErrTooFewSamples;
        INSTREAM_LOG(MOX_LOG_INFO, "just reset");
        return instream::kErrNotReady;
    }
    int GetDepth() override
    {
        CMoxAutoLock lock(queueLock_);
        return depth_;
    }
    int GetQueueLength() override
    {
        CMoxAutoLock lock(queueLock_);
        return static_cast<int>(queue_.size());
    }
    MsgPeerRecord GetParent() override
    {
        CMoxAutoLock lock(parentLock_);
        return parent_.ToRecord();
    }
    bool PeekHeadSeq(Seq& seq) override
    {
        CMoxAutoLock lock(queueLock_);
        if (queue_.empty()) return false;
        seq = queue_.front()->GetSeqNum();
        return true;
    }
    bool PeekHeadUnit(Seq& seq, uint32_t& attr, uint32_t& type) override
    {
        CMoxAutoLock lock(queueLock_);
        if (queue_.empty()) return false;
        const Unit& u = *queue_.front();
        CMediaAttr a(0);
        (void)TMediaRecord<G>::Attribute(u.GetUnit()->data, u.GetUnit()->size, &a);
        seq = u.GetSeqNum();
        attr = a.Value();
        type = u.GetDataType();
        return true;
    }
    std::unique_ptr<Unit> PopHead() override
    {
        CMoxAutoLock lock(queueLock_);
        if (queue_.empty()) return nullptr;
        std::unique_ptr<Unit> u = std::move(queue_.front());
        queue_.pop_front();
        return u;
    }
    bool RaiseLastSeq(int64_t below, Seq to, Seq& before) override
    {
        CMoxAutoLock lock(queueLock_);
        before = lastSeq_;
        if (static_cast<int64_t>(lastSeq_) >= below) return false;
        lastSeq_ = to;
        return true;
    }

    // ---- the parent link's side ----
    // Takes the unit (0: queued or deleted) or refuses it (the caller keeps
    // it): 0xE0000001 null, 0xE0000309 another sub-stream's unit, a CRC
    // mismatch, an implausible gap or a full queue.
    [[nodiscard]] MoxResult AddData(std::unique_ptr<Unit>& unit, bool fromServer)
    {
        if (!unit) {
            INSTREAM_LOG(MOX_LOG_EOPR, "error:invalid argument");
            return instream::kErrNullUnit;
        }
        lastAddTick_.store(CEngineClock::TickMs());
        CMoxAutoLock lock(queueLock_);
        const Seq s = unit->GetSeqNum();
        if (!IsFirstUnit()) {
            if (s <= lastSeq_) {
                INSTREAM_LOG(MOX_LOG_EOPR, G::kCheckSignedValues ? "error:seq is not in order(<===%s)(cur=%lld,final=%lld)"
                                                        : "error:seq is not in order(<===%s)(cur=%u,final=%u)",
                    ParentText().c_str(), SeqArg(s), SeqArg(lastSeq_));
                if (skipIdle_) {
                    skipIdle_ = false;
                    skip_.Start();
                    main_.ResetSampledData();
                } else {
                    skip_.AddSampledData(*unit);
                }
                unit.reset();
                return mox::kOk;
            }
            if (!skipIdle_) {
                skipIdle_ = true;
                skip_.Stop();
            }
            const int n = host_.GetSubStreamCount();
            if (n < 1 || IndexOf(s, n) != index_) {
                INSTREAM_LOG(MOX_LOG_EOPR, G::kCheckSignedValues ? "error:not my data(<===%s)(cur=%lld,idx=%u)"
                                                        : "error:not my data(<===%s)(cur=%u,idx=%u)",
                    ParentText().c_str(), SeqArg(s), static_cast<unsigned>(index_));
                return instream::kErrRefused;
            }
            if (const MoxResult rc = CheckCrc(*unit); rc != mox::kOk) return rc;
            if (s != static_cast<Seq>(lastSeq_ + static_cast<Seq>(n))) {
                if (!AcceptGap(s, fromServer)) return instream::kErrRefused;
            }
        }
        if (queue_.size() >= maxUnits_) {
            INSTREAM_LOG(MOX_LOG_EOPR, "error:queue overflow(%d)", static_cast<int>(queue_.size()));
            return instream::kErrRefused;
        }
        lastSeq_ = s;
        lastTakeTick_.store(CEngineClock::TickMs());
        depth_ = unit->GetRelayDepth();
        queue_.push_back(std::move(unit));
        if (queue_.size() == 1 && firstUnit_) {
            restartTick_.store(CEngineClock::TickMs());
            firstUnit_ = false;
            main_.Start();
        } else {
            main_.AddSampledData(*queue_.back());
        }
        return mox::kOk;
    }

    // Clones the parent's record and remembers it as a previous parent.
    void SetParent(const Peer* parent)
    {
        if (parent == nullptr) return;
        {
            CMoxAutoLock lock(parentLock_);
            parent_.Clone(*parent);
        }
        AddPrevParentList(*parent);
    }
    // The description of the current parent (a copy).
    std::string GetParentString()
    {
        CMoxAutoLock lock(parentLock_);
        return parent_.GetString();
    }

    // ---- events ----
    void SetStreamEvent(instream::StreamEvent e)
    {
        {
            CMoxAutoLock lock(eventLock_);
            events_.push_back(e);
        }
        wake_.Set();
    }
    // Removes every queued e, keeping the order of the rest.
    void ResetStreamEvent(instream::StreamEvent e)
    {
        CMoxAutoLock lock(eventLock_);
        scratch_.clear();
        for (instream::StreamEvent v : events_)
            if (v != e) scratch_.push_back(v);
        events_.swap(scratch_);
        scratch_.clear();
        if (events_.empty()) wake_.Reset();
    }
    bool IsStreamEventSet(instream::StreamEvent e)
    {
        CMoxAutoLock lock(eventLock_);
        return std::find(events_.begin(), events_.end(), e) != events_.end();
    }
    std::vector<int> GetQueuedEvents()
    {
        CMoxAutoLock lock(eventLock_);
        return std::vector<int>(events_.begin(), events_.end());
    }

    // ---- previous parents and last peers ----
    void AddPrevParentList(const Peer& peer)
    {
        CMoxAutoLock lock(prevLock_);
        for (const auto& p : prevParents_)
            if (p->IsEqual(peer)) return;
        prevParents_.push_back(std::make_unique<Peer>(&peer));
    }
    // A copy of the first equal entry; false when there is none.
    bool FindPrevParentList(const Peer& peer, MsgPeerRecord* found = nullptr)
    {
        CMoxAutoLock lock(prevLock_);
        for (const auto& p : prevParents_) {
            if (!p->IsEqual(peer)) continue;
            if (found != nullptr) *found = p->ToRecord();
            return true;
        }
        return false;
    }
    // Drops the entries added kPrevParentAgeMs or longer ago.
    void UpdatePrevParentList()
    {
        const uint64_t now = CEngineClock::TickMs();
        CMoxAutoLock lock(prevLock_);
        std::erase_if(prevParents_,
                      [now](const std::unique_ptr<Peer>& p) { return now - p->GetCreated() >= instream::kPrevParentAgeMs; });
    }
    size_t GetPrevParentCount()
    {
        CMoxAutoLock lock(prevLock_);
        return prevParents_.size();
    }
    void SetLastPeerList(const std::vector<MsgPeerRecord>& peers)
    {
        CMoxAutoLock lock(lastLock_);
        lastPeers_.clear();
        for (const MsgPeerRecord& r : peers) lastPeers_.push_back(std::make_unique<Peer>(r));
    }

    // ---- repair ----
    // Asks the channel to move this sub-stream, excluding the recent parents
    // and, when forced, the peers tried last time.
    [[nodiscard]] MoxResult RestoreStream(int reason, bool force)
    {
        INSTREAM_LOG(MOX_LOG_INFO, "start");
        UpdatePrevParentList();
        std::vector<MsgPeerRecord> excluded;
        {
            CMoxAutoLock lock(prevLock_);
            for (const auto& p : prevParents_) excluded.push_back(p->ToRecord());
        }
        if (force) {
            CMoxAutoLock lock(lastLock_);
            for (const auto& p : lastPeers_) excluded.push_back(p->ToRecord());
        }
        const MoxResult rc = host_.RestoreChannel(*this, reason, excluded);
        if (rc == mox::kOk) {
            samplingResetTick_.store(CEngineClock::TickMs());
            main_.ResetSampledData();
            skip_.ResetSampledData();
        }
        INSTREAM_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }

    void SetQualitySamplingTime(int seconds) { main_.SetQualitySamplingTime(seconds); }

    // ---- the monitor ----
    // Handles the queued events (steps of one wake-up): false once the stop
    // event was taken.
    bool ProcessEvents()
    {
        for (;;) {
            int e = -1;
            {
                CMoxAutoLock lock(eventLock_);
                if (events_.empty()) {
                    wake_.Reset();
                    return true;
                }
                e = events_.front();
                events_.pop_front();
            }
            if (e < instream::kEventStop || e > instream::kEventSeqJump) return true;
            if (!Handle(static_cast<instream::StreamEvent>(e))) return false;
        }
    }
    // No unit for kNoDataMs: raises "no data" unless a restore is queued;
    // repeated failures of such repairs wait longer each time. Then the
    // check of a peer that trails the other sub-streams.
    void CheckWatchdog()
    {
        const uint64_t now = CEngineClock::TickMs();
        const uint64_t lastAdd = lastAddTick_.load();
        if (now - lastAdd < instream::kNoDataMs) {
            CheckTrailing(now);
            return;
        }
        INSTREAM_LOG(MOX_LOG_INFO, "no data added during %llu[msec]", static_cast<unsigned long long>(now - lastAdd));
        if (IsStreamEventSet(instream::kEventRestore)) return;
        PauseMs(NextNoDataPause());
        SetStreamEvent(instream::kEventNoData);
    }
    // A peer parent that has nothing newer to give, or gives it too slowly,
    // is left for the server ("no data": reason 3), which has the units:
    // - stalled: nothing new of this sub-stream for kStallMs while another
    //   sub-stream went a whole round past it. A cycle of parents (which a
    //   crowd handing the same sub-stream to each other at once can close)
    //   feeds nobody; waiting lasts until the link's receive time-out, and the
    //   repair after it searches the peers again and may pick another member
    //   of the same cycle;
    // - falling behind: the trail behind the furthest sub-stream (the
    //   lowest of the last kTrailChecks) grew by kTrailGrowMs of units over
    //   its lowest since the parent settled. A parent whose uplink is full
    //   delivers a little less than the stream's rate: under the quality
    //   checks' thresholds, and a buffer drains all the same, down the
    //   parent's whole subtree. A trail that holds is the parent's own
    //   distance from the source and costs nothing more;
    // - far behind: kFarMs of units, little of a player's buffer left.
    void CheckTrailing(uint64_t now)
    {
        const int n = host_.GetSubStreamCount();
        if (n < 2) return;
        {
            CMoxAutoLock lock(parentLock_);
            if (parent_.IsServerRecord()) return;
        }
        {
            CMoxAutoLock lock(queueLock_);
            if (!(lastSeq_ > 0)) return;
        }
        const uint64_t restart = restartTick_.load();
        const uint64_t take = std::max(lastTakeTick_.load(), restart);
        const bool stalledLong = now >= take && now - take >= instream::kStallMs;
        const bool settled = now >= restart && now - restart >= instream::kSettleMs;
        if (!stalledLong && !settled) return;
        const Seq own = GetLastSeq();
        const Seq leading = host_.GetLeadingSeq();
        const int64_t behind = leading > own ? static_cast<int64_t>(leading - own) : 0;
        const int64_t rate = host_.GetTotalAveSeqPerSec();
        const bool stalled = stalledLong && behind >= n;
        const char* why = stalled ? "stalled" : nullptr;
        if (why == nullptr && settled && rate > 0) {
            if (trailRestart_ != restart) {
                trailRestart_ = restart;
                trails_.clear();
                trailLow_ = -1;
            }
            trails_.push_back(behind);
            if (trails_.size() > instream::kTrailChecks) trails_.pop_front();
            if (trails_.size() == instream::kTrailChecks) {
                const int64_t trail = *std::min_element(trails_.begin(), trails_.end());
                trailLow_ = trailLow_ < 0 ? trail : std::min(trailLow_, trail);
                const auto units = [&](uint64_t ms) {
                    return std::max<int64_t>(n, rate * static_cast<int64_t>(ms) / 1000);
                };
                if (trail >= units(instream::kFarMs))
                    why = "far";
                else if (trail - trailLow_ >= units(instream::kTrailGrowMs))
                    why = "falling";
            }
        }
        if (why == nullptr) return;
        if (IsStreamEventSet(instream::kEventRestore) || IsStreamEventSet(instream::kEventNoData)) return;
        INSTREAM_LOG(MOX_LOG_INFO,
                     G::kCheckSignedValues ? "%s behind the other sub-streams(%s,%lld<%lld,low %lld)"
                                           : "%s behind the other sub-streams(%s,%u<%u,low %lld)",
                     why, ParentText().c_str(), SeqArg(own), SeqArg(leading), static_cast<long long>(trailLow_));
        SetStreamEvent(instream::kEventNoData);
    }
    // The monitor's last result (0 or the last restoration's code).
    MoxResult GetMonitorResult() const { return result_.load(); }
    uint64_t GetRestartTick() const { return restartTick_.load(); }

    // Tests: where the "Type=C" and "Type=I" lines go (default: the log server).
    void SetHttpLogForTest(HttpLogFn fn) { httpLog_ = std::move(fn); }

    // The monitor thread's procedure; param is the in-stream.
    static void* _qrx_instream_monitor_proc(void* param)
    {
        auto* self = static_cast<TPeerInStream*>(param);
        if (self != nullptr) self->MonitorLoop();
        return nullptr;
    }

private:
    static auto SeqArg(Seq s)
    {
        if constexpr (G::kCheckSignedValues)
            return static_cast<long long>(s);
        else
            return static_cast<unsigned>(s);
    }
    static int IndexOf(Seq s, int n)
    {
        if constexpr (std::is_signed_v<Seq>)
            return static_cast<int>(static_cast<int64_t>(s) % n);
        else
            return static_cast<int>(static_cast<uint32_t>(s) % static_cast<uint32_t>(n));
    }

    // Into an empty new stream any unit goes, unchecked.
    bool IsFirstUnit() const
    {
        if constexpr (std::is_signed_v<Seq>)
            return queue_.empty() && lastSeq_ <= 0;
        else
            return queue_.empty() && lastSeq_ == 0;
    }

    std::string ParentText()
    {
        CMoxAutoLock lock(parentLock_);
        return parent_.GetString();
    }
    void ParentIds(int64_t& chid, int64_t& peerId, std::string& ip)
    {
        CMoxAutoLock lock(parentLock_);
        chid = parent_.GetChannelID();
        peerId = parent_.GetPeerID();
        ip = parent_.GetIP();
    }

    MoxResult CheckCrc(const Unit& unit)
    {
        const _BIN* bin = unit.GetUnit();
        if ((TEngineConfig<G>::P2PMode() & 0x40u) == 0 || unit.GetCRC() == 0) return mox::kOk;
        CMediaAttr attr(0);
        (void)TMediaRecord<G>::Attribute(bin->data, bin->size, &attr);
        if constexpr (G::kHonoursNoCrcAttribute) {
            if (attr.IsNoCrcCheck()) return mox::kOk;
        }
        const uint32_t stored = unit.GetCRC();
        const uint32_t computed =
            bin->data != nullptr && bin->size >= 4 ? CMediaCrc::Compute(bin->data, static_cast<long long>(bin->size) - 4) : 0;
        if (computed == stored) return mox::kOk;
        if constexpr (G::kCorruptLogHasAttr)
            INSTREAM_LOG(MOX_LOG_EOPR, "error:corrupted data(attr=%x)(0x%08X,0x%08X)", attr.Value(), stored, computed);
        else
            INSTREAM_LOG(MOX_LOG_EOPR, "error:corrupted data(0x%08X,0x%08X)", stored, computed);
        int64_t chid = 0, peerId = 0;
        std::string ip;
        ParentIds(chid, peerId, ip);
        char line[320];
        std::snprintf(line, sizeof(line), "Type=C&ChID=%lld&NetDelay=%u&AVDelay=%u&ConnectIP=%s&Gap=%u&Index=%lld&DnBw=%d",
                      static_cast<long long>(chid), stored, computed, ip.c_str(), 0u, static_cast<long long>(peerId), 0);
        SendLine(line);
        return instream::kErrRefused;
    }

    // A gap: true (samplers reset) when it came from a server or the pool
    // finds s plausible; false with the "Type=I" line otherwise.
    bool AcceptGap(Seq s, bool fromServer)
    {
        TCandidatePool<G>* pool = fromServer ? nullptr : host_.GetCandidatePool();
        const bool plausible =
            fromServer || (pool != nullptr && pool->IsValidLastSeq(s) != TCandidatePool<G>::kImplausibleSeq);
        const std::string parent = ParentText();
        if (plausible) {
            INSTREAM_LOG(MOX_LOG_EOPR, G::kCheckSignedValues ? "error:seq is discontinuous(<===%s)(cur=%lld,final=%lld)"
                                                    : "error:seq is discontinuous(<===%s)(cur=%u,final=%u)",
                parent.c_str(), SeqArg(s), SeqArg(lastSeq_));
            samplingResetTick_.store(CEngineClock::TickMs());
            main_.ResetSampledData();
            skip_.ResetSampledData();
            return true;
        }
        INSTREAM_LOG(MOX_LOG_EOPR, G::kCheckSignedValues ? "error:corrupted seq(<===%s)(cur=%lld,final=%lld)"
                                                : "error:corrupted seq(<===%s)(cur=%u,final=%u)",
            parent.c_str(), SeqArg(s), SeqArg(lastSeq_));
        int64_t chid = 0, peerId = 0;
        std::string ip;
        ParentIds(chid, peerId, ip);
        char line[320];
        if constexpr (G::kCheckSignedValues)
            std::snprintf(line, sizeof(line),
                          "Type=I&ChID=%lld&NetDelay=%lld&AVDelay=%lld&ConnectIP=%s&Gap=%u&Index=%lld&DnBw=%d",
                          static_cast<long long>(chid), static_cast<long long>(s), static_cast<long long>(lastSeq_),
                          ip.c_str(), 0u, static_cast<long long>(peerId), static_cast<int>(Traits::PeerDnBW()));
        else
            std::snprintf(line, sizeof(line),
                          "Type=I&ChID=%lld&NetDelay=%u&AVDelay=%u&ConnectIP=%s&Gap=%u&Index=%lld&DnBw=%d",
                          static_cast<long long>(chid), static_cast<unsigned>(s), static_cast<unsigned>(lastSeq_),
                          ip.c_str(), 0u, static_cast<long long>(peerId), static_cast<int>(Traits::PeerDnBW()));
        SendLine(line);
        return false;
    }

    void SendLine(const char* ascii)
    {
        const std::wstring wide(ascii, ascii + std::char_traits<char>::length(ascii));
        if (httpLog_)
            httpLog_(wide);
        else
            Traits::SendHttpLog(wide.c_str());
    }

    // A sleep of the engine clock that a stop cuts short (50 ms slices).
    void PauseMs(uint32_t ms)
    {
        while (ms > 0 && stopEvent_.Wait(0) != 0) {
            const uint32_t slice = std::min(ms, instream::kRetryMs);
            CEngineClock::SleepMs(slice);
            ms -= slice;
        }
    }
    // The pause before the next no-data repair: 50 ms after data flowed,
    // doubling with every repair that brought none, up to the cap.
    uint32_t NextNoDataPause()
    {
        const uint64_t lastAdd = lastAddTick_.load();
        if (lastAdd != backoffSeenAdd_) {
            backoffSeenAdd_ = lastAdd;
            noDataDelay_ = instream::kRetryMs;
        }
        const uint32_t pause = noDataDelay_;
        noDataDelay_ = std::min(noDataDelay_ * 2, instream::kNoDataBackoffCapMs);
        return pause;
    }

    bool Gated()
    {
        const uint64_t elapsed = CEngineClock::TickMs() - restartTick_.load();
        if (elapsed >= instream::kGateMs) return true;
        INSTREAM_LOG(MOX_LOG_INFO, "too frequent restoration[%llu]", static_cast<unsigned long long>(elapsed));
        return false;
    }
    void Restored()
    {
        restartTick_.store(CEngineClock::TickMs());
        ResetStreamEvent(instream::kEventRestore);
        result_ = mox::kOk;
    }

    // One restoration for events 2..7; false on failure.
    bool RestoreOnce(int reason)
    {
        const MoxResult rc = RestoreStream(reason, false);
        if (rc != mox::kOk) {
            result_ = rc;
            return false;
        }
        Restored();
        return true;
    }

    // Events 2..4 with the old strategy off: retried until they succeed or a
    // restore is queued.
    void RestoreOrRetry(instream::StreamEvent e, int reason)
    {
        const MoxResult rc = RestoreStream(reason, false);
        if (rc == mox::kOk) {
            Restored();
            ResetStreamEvent(e);
            return;
        }
        result_ = rc;
        if (e == instream::kEventNoData) {
            PauseMs(NextNoDataPause());
        } else {
            CEngineClock::SleepMs(instream::kRetryMs);
        }
        if (!IsStreamEventSet(instream::kEventRestore)) SetStreamEvent(e);
    }

    bool Handle(instream::StreamEvent e)
    {
        const int p = TEngineConfig<G>::Param(ESysParam::QRX_OLD_BUF_STRATEGY);
        switch (e) {
            case instream::kEventStop:
                INSTREAM_LOG(MOX_LOG_INFO, "stop:i got it");
                return false;
            case instream::kEventRestore: {
                ResetStreamEvent(instream::kEventRestore);
                INSTREAM_LOG(MOX_LOG_INFO, "need to restore stream");
                if (failures_ > 1) force_ = true;
                const MoxResult rc = RestoreStream(0, force_);
                if (rc != mox::kOk) {
                    result_ = rc;
                    ++failures_;
                    if (p != 0)
                        CEngineClock::SleepMs(instream::kOldRetryMs);
                    else
                        CEngineClock::SleepMs(instream::kRetryMs);
                    SetStreamEvent(instream::kEventRestore);
                } else {
                    restartTick_.store(CEngineClock::TickMs());
                    if (p == 0) ResetStreamEvent(instream::kEventRestore);
                    failures_ = 0;
                    force_ = false;
                    result_ = mox::kOk;
                }
                return true;
            }
            case instream::kEventLowBandwidth:
            case instream::kEventZeroBandwidth:
            case instream::kEventNoData: {
                static constexpr const char* kText[] = {"low bandwidth", "zero bandwidth", "no data"};
                const int reason = e - 1;
                ResetStreamEvent(e);
                INSTREAM_LOG(MOX_LOG_INFO, "%s", kText[e - instream::kEventLowBandwidth]);
                if (p != 0) {
                    if (e == instream::kEventLowBandwidth && !Gated()) return true;
                    (void)RestoreOnce(reason);
                } else {
                    RestoreOrRetry(e, reason);
                }
                return true;
            }
            case instream::kEventServerConnected:
            case instream::kEventDistribute:
                ResetStreamEvent(e);
                INSTREAM_LOG(MOX_LOG_INFO, e == instream::kEventServerConnected ? "server connected" : "distribute peer");
                if (Gated()) (void)RestoreOnce(e - 1);
                return true;
            case instream::kEventSeqJump:
                ResetStreamEvent(e);
                INSTREAM_LOG(MOX_LOG_INFO, "sequence jump");
                (void)RestoreOnce(6);
                return true;
        }
        return true;
    }

    void MonitorLoop()
    {
        INSTREAM_LOG(MOX_LOG_INFO, "start");
        bool stop = false;
        while (!stop) {
            const int w = CEngineClock::WaitMs(wake_, instream::kCheckMs);
            if (w == 2) {
                INSTREAM_LOG(MOX_LOG_EOPR, "error[%u]:wait for object", static_cast<unsigned>(errno));
                result_ = instream::kErrWait;
                break;
            }
            if (w == 0) stop = !ProcessEvents();
            if (!stop) CheckWatchdog();
        }
        wake_.Reset();
        INSTREAM_LOG(MOX_LOG_INFO, "end[0x%08X]", result_.load());
        monitorDone_.Set();
    }

    // Ends the monitor: the stop event, then a bounded wait, then the join
    // (the monitor may be inside a restoration of the channel, which ends
    // on its own time-outs).
    void StopAndJoin() override
    {
        if (thread_ == nullptr) {
            INSTREAM_LOG(MOX_LOG_INFO, "thread clear");
            return;
        }
        Stop();
        if (monitorDone_.Wait(instream::kStopWaitMs) != 0)
            INSTREAM_LOG(MOX_LOG_INFO, "!!! thread still alive !!!");
        else
            INSTREAM_LOG(MOX_LOG_INFO, "thread clear");
        (void)thread_->Join();
        thread_.reset();
    }
    TInStreamHost<G>& host_;
    const int index_;
    const size_t maxUnits_;

    CMoxCritSec queueLock_;
    std::deque<std::unique_ptr<Unit>> queue_;
    Seq lastSeq_ = 0;
    int depth_ = 128;
    bool firstUnit_ = true;
    bool skipIdle_ = true;
    Sampler main_;
    Sampler skip_;

    std::atomic<uint64_t> lastAddTick_{CEngineClock::TickMs()};
    std::atomic<uint64_t> lastTakeTick_{0};  // the last unit taken in order
    std::atomic<uint64_t> restartTick_{0};
    std::atomic<uint64_t> samplingResetTick_{CEngineClock::TickMs()};

    CMoxCritSec eventLock_;
    std::deque<instream::StreamEvent> events_;
    std::deque<instream::StreamEvent> scratch_;
    CMoxEvent wake_{true};
    CMoxEvent stopEvent_{true};
    CMoxEvent monitorDone_{true};

    CMoxCritSec parentLock_;
    Peer parent_;

    CMoxMutex prevLock_;
    std::vector<std::unique_ptr<Peer>> prevParents_;
    CMoxMutex lastLock_;
    std::vector<std::unique_ptr<Peer>> lastPeers_;

    // The monitor's own state.
    std::atomic<MoxResult> result_{mox::kOk};
    int failures_ = 0;
    bool force_ = false;
    uint32_t noDataDelay_ = instream::kRetryMs;
    uint64_t backoffSeenAdd_ = 0;
    // The trails behind the furthest sub-stream at the last checks, and the
    // lowest trail (of kTrailChecks) since the parent of the restart at
    // trailRestart_ settled (-1: none yet).
    uint64_t trailRestart_ = ~uint64_t{0};
    std::deque<int64_t> trails_;
    int64_t trailLow_ = -1;

    HttpLogFn httpLog_;
    std::unique_ptr<CMoxThread> thread_;
};

#undef INSTREAM_LOG

// Compiled once, in TPeerInStreamInstances.cpp.
extern template class TPeerInStream<QRXGeneration>;
extern template class TPeerInStream<ZVPGeneration>;
