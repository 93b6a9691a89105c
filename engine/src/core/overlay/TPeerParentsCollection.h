// A channel's parent links, both generations (CQRXPeerParents /
// CZVPPeerParents): opens every sub-stream at once (one connect thread per
// link), retries failed ones on other candidates, moves one broken sub-stream
// to a new parent (up to QRX_MAX_NEW_PARENT_CONNECTION links race, the first
// to ask IsAlreadyEstablished wins), collects dead links once a second, and
// answers lookups, counters, the status text and the gossip to some parents.
//
// Ownership: the collection owns its links (shared with the connect and
// restore threads that run their handshakes). A link that leaves the list is
// parked as a zombie (lazy release) and dropped once no thread of it runs.
// Connect, restore and monitor threads are joined: by the waits and the
// garbage collection when they are done, by Stop within a second, and at the
// latest by the destructor, which logs "!!! thread still alive !!!" when it
// has to wait. No thread outlives the collection.
//
// Lock order, outer before inner (every other lock is taken alone):
//   restore lock -> list lock -> a link's locks -> the candidate pool's locks
//   restore lock -> stream lock i
//   list lock -> zombie lock, list lock -> worker lock
//   stream lock i -> worker lock (a restore thread is created under it)
//   the sync lock and the connect-results lock are taken alone.
// The threads report under a stream lock or the connect-results lock only
// after Start and UpdateStream have returned.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CMoxEvent.h"
#include "MoxBin.h"
#include "MoxResult.h"
#include "core/overlay/TParentLinkChannel.h"
#include "core/overlay/TParentsHost.h"
#include "core/overlay/TPeerInStream.h"
#include "core/overlay/TPeerParent.h"
#include "core/overlay/TPeerParents.h"
#include "core/overlay/TZombieList.h"
#include "core/services/CEngineClock.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TMsgHeader.h"

// The generation's differences.
template <class G>
struct TPeerParentsNames;
// The collection reads these constants through its Names alias, so the choice between the two
// generations is made at compile time and costs nothing at run time.
template <>
struct TPeerParentsNames<QRXGeneration> {
    static constexpr const char* kLogFile = "CQRXPeerParents";
    // The gossip goes out in its extended form (the second pair).
    static constexpr bool kGossipExtended = true;
    // With false, UpdateAllParents compiles to an empty body, so that generation's link type needs
    // no UpdateAllSubStream.
    static constexpr bool kHasUpdateAll = true;
};
template <>
struct TPeerParentsNames<ZVPGeneration> {
    static constexpr const char* kLogFile = "CZVPPeerParents";
    // RandomBroadcastMsgEx then sends its first header and body pair and ignores the second.
    static constexpr bool kGossipExtended = false;
    static constexpr bool kHasUpdateAll = false;
};

namespace parents {
// Value of a result entry from its creation until its thread reports. The waiting loops take an
// entry with this value as still running.
constexpr MoxResult kPending = 0xFFFFFFFFu;
// Same number as kPending but used elsewhere: gcParentList compares it with a link's ackCode to
// decide whether the peer stays in the candidate pool.
constexpr MoxResult kDiscarded = 0xFFFFFFFFu;
constexpr MoxResult kErrThread = 0xE0000006;
// Returned when an open runs out of time or finds its result entry gone, and logged by the monitor
// when its wait fails.
constexpr MoxResult kErrWait = 0xE0000007;
constexpr MoxResult kErrNoParent = 0xE0000701;
// Sizes the per-sub-stream arrays sync_ and restore_, and equals the number of bits StreamBit can
// address. Raising it alone would leave the higher sub-streams without a mask bit.
constexpr int kMaxStreams = 32;
constexpr uint32_t kMonitorMs = 1000;
// While a restore is running, a monitor tick collects dead links only when the last collection is
// more than this long ago.
constexpr uint64_t kSlowGcMs = 10000;
constexpr uint32_t kPollMs = 5;
// Total time WaitRestore gives the racing links, counted from the moment it begins to wait and not
// per link.
constexpr uint64_t kRestoreLimitMs = 9000;
// Passed to SendWhole for each gossip message. RandomBroadcastMsgEx sends with the list lock held,
// so this value also affects how long other users of the list may wait.
constexpr uint32_t kGossipSendMs = 500;
// An open waits at most the handshake's socket time-outs plus this.
constexpr uint64_t kOpenMarginMs = 2000;
// Stop gives the connect and restore threads this long before the destructor joins them.
constexpr uint32_t kStopWaitMs = 1000;
}  // namespace parents

// Names is looked up where the macro is used, so it works only inside a scope that has that alias.
// __VA_OPT__ drops the comma when a message has no arguments.
#define PARENTS_LOG(level, fmt, ...) MSG_LOGA(level, Names::kLogFile, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

// An open turns pairs of stream and candidate into listed links, then ConnectAndWait runs each
// link's handshake on a worker thread and polls a result entry under the worker's key. A restore
// works alike, but keeps its entries per sub-stream and is content with the first success. A link
// that ends is marked finished and stays listed until gcParentList, run by the monitor or by a
// caller, takes it out. Once Stop has set stopped_, opens, restores and gossip are refused.
template <class G>
class TPeerParentsCollection : public TPeerParents<G> {
public:
    using Seq = typename G::Seq;
    using Names = TPeerParentsNames<G>;
    using Link = TPeerParent<G>;
    using LinkPtr = std::shared_ptr<Link>;
    using InStream = TPeerInStream<G>;
    using Config = TEngineConfig<G>;

    // The lazy-release setting is read once here and stays fixed, so a link parked as a zombie and
    // a link dropped at once cannot mix within one collection's life.
    TPeerParentsCollection(TParentLinkChannel<G>& channel, std::unique_ptr<TParentsHost<G>> host)
        : chan_(channel), host_(std::move(host)), stopEvent_(true),
          lazyRelease_(Config::Param(ESysParam::QRX_PEER_LAZY_RELEASE) != 0),
          rng_(static_cast<uint32_t>(std::time(nullptr)))
    {
        // Counts the slow collection period from construction. Left at zero, the first tick during
        // a restore would measure its age from the clock's origin.
        lastGc_.store(CEngineClock::TickMs());
    }

    // The order matters. The monitor goes first because its collections also touch the list and
    // the workers; then the workers, which use this object and hold links; and the links last,
    // when none of these threads can still refer to the list.
    ~TPeerParentsCollection() override
    {
        if (!stopped_.load()) Stop(0);
        if (HasRunningWorkers()) {
            PARENTS_LOG(MOX_LOG_INFO, "!!! thread still alive !!!");
        } else {
            PARENTS_LOG(MOX_LOG_INFO, "thread clear");
        }
        {
            // Stop leaves the monitor unjoined when it is called on the monitor's own thread, and
            // a monitor started while Stop was running may have missed its join. Destroying a
            // joinable std::thread would terminate the process.
            std::lock_guard<std::mutex> g(lifeLock_);
            if (monitor_.joinable()) monitor_.join();
        }
        // Waits without a limit, unlike Stop. The worker threads use this object's maps and locks,
        // so they must have ended before the members go.
        JoinWorkers(false);
        // With lazy release this moves the links to the zombie list, which the next line empties;
        // without it they end right here.
        RemoveAllParents();
        zombies_.TakeAll().clear();  // each link joins its own threads
    }

    TPeerParentsCollection(const TPeerParentsCollection&) = delete;
    TPeerParentsCollection& operator=(const TPeerParentsCollection&) = delete;

    // Writes a log line whenever it returns true. Loops and the destructor read stopped_ directly
    // instead, which keeps them quiet.
    bool IsAlreadyStopped()
    {
        if (!stopped_.load()) return false;
        PARENTS_LOG(MOX_LOG_INFO, "already stopped");
        return true;
    }

    // ---- life ----
    void Start() override { (void)StartMonitor(); }
    // A second call while the monitor exists logs a warning and returns kOk. After Stop it is
    // refused, because stopEvent_ stays set and a new monitor would end at its first wait.
    [[nodiscard]] MoxResult StartMonitor()
    {
        PARENTS_LOG(MOX_LOG_INFO, "start");
        MoxResult rc = mox::kOk;
        // Stop may still slip in after this check. The new monitor then finds stopEvent_ set,
        // leaves its loop without a tick, and is joined by Stop or the destructor.
        if (IsAlreadyStopped()) {
            rc = mox::kErrAlreadyStopped;
        } else {
            std::lock_guard<std::mutex> g(lifeLock_);
            if (monitor_.joinable()) {
                PARENTS_LOG(MOX_LOG_WARN, "already started");
                return mox::kOk;
            }
            try {
                monitor_ = std::thread([this] { MonitorProc(); });
            } catch (...) {
                // The exception from std::thread is turned into a result code, and monitor_ stays
                // not joinable, so a later call can try again.
                PARENTS_LOG(MOX_LOG_EOPR, "error[%u]:create monitor thread", static_cast<unsigned>(errno));
                rc = parents::kErrThread;
            }
        }
        PARENTS_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }

    // Final: stops every link and the monitor; the connect and restore
    // threads get a second to end (the destructor joins the rest).
    void Stop(int reason) override
    {
        PARENTS_LOG(MOX_LOG_INFO, "start");
        // The exchange lets exactly one caller do the shutdown. A second caller returns at once,
        // without waiting for the first to finish.
        if (stopped_.exchange(true)) {
            PARENTS_LOG(MOX_LOG_INFO, "already stopped");
            return;
        }
        // The flag is already set, so workers that have not begun their handshake skip it. The
        // event wakes the monitor at once instead of after the rest of its one-second wait.
        stopEvent_.Set();
        {
            std::lock_guard<std::recursive_mutex> g(listLock_);
            for (const LinkPtr& l : list_) l->Stop(reason);
        }
        {
            // Parked links end with the rest.
            zombies_.ForEach([reason](const LinkPtr& l) { l->Stop(reason); });
        }
        {
            std::lock_guard<std::mutex> g(lifeLock_);
            // A thread cannot join itself, hence the id check. Holding lifeLock_ during the join
            // cannot block the monitor, since MonitorProc and the work it calls here do not take
            // that lock.
            if (monitor_.joinable() && monitor_.get_id() != std::this_thread::get_id()) monitor_.join();
        }
        // The links' threads and ours call into the channel: give them a
        // second to leave before the channel goes on to free things.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(parents::kStopWaitMs);
        // Polls every 5 ms for at most 1000 ms. Both conditions must clear: our own workers, and
        // the threads inside the listed and parked links.
        while ((HasRunningWorkers() || !AllLinksClear()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(parents::kPollMs));
        // Joins just the workers that have finished, so Stop does not block on a slow handshake.
        JoinWorkers(true);
        PARENTS_LOG(MOX_LOG_INFO, "end");
    }

    // Not final: every link is stopped and leaves the list, the monitor keeps
    // running and the next open may add links again. A failed redirection
    // attempt ends here, so that the next address can still connect.
    void DropAllParents(int reason) override
    {
        // The links are moved out under the lock and stopped after it is released, so the stops
        // and the wait below do not hold up other users of the list.
        PARENTS_LOG(MOX_LOG_INFO, "start");
        std::vector<LinkPtr> gone;
        {
            std::lock_guard<std::recursive_mutex> g(listLock_);
            gone.assign(list_.begin(), list_.end());
            list_.clear();
        }
        for (const LinkPtr& l : gone) {
            PARENTS_LOG(MOX_LOG_INFO, "remove parent(ch=%lld,%s)", static_cast<long long>(l->GetChannelID()),
                        l->GetString().c_str());
            // Marked before the stop, so that code still holding the pointer, such as
            // sendMsgToParent, sees that the link no longer serves.
            l->SetState(parentlink::kStateFinished);
            l->Stop(reason);
        }
        // Their threads push into the in-streams: give them a second to leave,
        // as Stop does.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(parents::kStopWaitMs);
        // Looks at the links taken out above and not at list_, so links that another open adds
        // meanwhile do not prolong this part of the wait.
        const auto busy = [&gone] {
            return std::any_of(gone.begin(), gone.end(), [](const LinkPtr& l) { return !l->IsClear(); });
        };
        while ((HasRunningWorkers() || busy()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(parents::kPollMs));
        JoinWorkers(true);
        std::vector<LinkPtr> dropped;
        // Parked after the wait, so links whose threads have left by then can go at the next
        // zombie collection. Without lazy release they are handed to dropped and end here.
        for (LinkPtr& l : gone) Park(std::move(l), dropped);
        dropped.clear();  // each link joins its own threads
        PARENTS_LOG(MOX_LOG_INFO, "end");
    }

    // ---- opening ----
    [[nodiscard]] MoxResult OpenAllStreams(const std::vector<TInStream<G>*>& streams,
                                           const std::vector<MsgPeerRecord>& candidates, Seq seq) override
    {
        // The format string and SeqArg switch on the same generation flag: a signed sequence goes
        // out as long long for %lld, the other as unsigned for %u.
        PARENTS_LOG(MOX_LOG_INFO, G::kCheckSignedValues ? "start:reqSeqNum=%lld" : "start:reqSeqNum=%u", SeqArg(seq));
        if (IsAlreadyStopped()) return mox::kErrAlreadyStopped;
        // Starting from an empty list makes streams that name the same candidate share one new
        // link. Streams 0, 1, 2 with candidates A, B, A give two links, with A holding streams 0
        // and 2.
        RemoveAllParents();
        // A length mismatch is remembered but does not stop the open. Four streams with three
        // candidates open three pairs and still return kErrNoParent, since a good connect leaves
        // an earlier error in place.
        MoxResult result = Unpaired(streams, candidates);
        std::vector<LinkPtr> all;
        {
            std::lock_guard<std::recursive_mutex> g(listLock_);
            ForEachPair(streams, candidates, result, [&](InStream* s, const MsgPeerRecord& c, LinkPtr link) {
                if (link) {
                    const MoxResult rc = link->AttachSubStream(s);
                    if (rc != mox::kOk) result = rc;
                    return;
                }
                (void)ListNewLink(c, s, seq, result);
            });
            // A snapshot is needed because the list lock is released before the connect. The
            // shared pointers keep the links alive even if a collection removes them meanwhile.
            all.assign(list_.begin(), list_.end());
        }
        // Runs without the list lock: the wait can last for seconds, and the monitor and the
        // lookups need that lock.
        const MoxResult rc = ConnectAndWait(all);
        if (rc != mox::kOk) result = rc;
        PARENTS_LOG(MOX_LOG_INFO, "end[0x%08X]", result);
        return result;
    }

    // Keeps the existing links and acts on the state of the one found for the candidate. A serving
    // link takes the stream at once, a built one gets it added before it connects, one in another
    // state is refused, and an unknown candidate gets a new link.
    [[nodiscard]] MoxResult OpenStream(const std::vector<TInStream<G>*>& streams,
                                       const std::vector<MsgPeerRecord>& candidates, Seq seq) override
    {
        PARENTS_LOG(MOX_LOG_INFO, G::kCheckSignedValues ? "start:reqSeqNum=%lld" : "start:reqSeqNum=%u", SeqArg(seq));
        if (IsAlreadyStopped()) return mox::kErrAlreadyStopped;
        // Finished links must leave first. Otherwise a candidate whose old link has ended would
        // still be found in the list and refused as not available, instead of getting a new link.
        gcParentList();
        MoxResult result = Unpaired(streams, candidates);
        std::vector<LinkPtr> fresh;
        {
            std::lock_guard<std::recursive_mutex> g(listLock_);
            ForEachPair(streams, candidates, result, [&](InStream* s, const MsgPeerRecord& c, LinkPtr link) {
                // -1 stands for no link and must differ from the link states compared below.
                const int state = link ? link->GetState() : -1;
                if (state == parentlink::kStateServing) {
                    PARENTS_LOG(MOX_LOG_INFO, "already connected parent(%s,%d)", link->GetString().c_str(), s->GetIdx());
                    // A serving link is past its handshake, so the start position goes along with
                    // the attach. A new link gets it through SetReqSeqNum before it starts.
                    const MoxResult rc = link->AttachSubStream(s, seq);
                    if (rc != mox::kOk) {
                        PARENTS_LOG(MOX_LOG_EOPR, "error[0x%08X]:attach stream(%s)", rc, link->GetString().c_str());
                        result = parents::kErrNoParent;
                    } else {
                        result = mox::kOk;
                    }
                } else if (state == parentlink::kStateBuilt) {
                    PARENTS_LOG(MOX_LOG_INFO, "add to new parent(%s,%d)", link->GetString().c_str(), s->GetIdx());
                    // No connect is started for this link here, since it was listed by a call or
                    // an earlier pair that does so itself.
                    const MoxResult rc = link->AttachSubStream(s);
                    if (rc != mox::kOk) result = rc;
                } else if (link) {
                    PARENTS_LOG(MOX_LOG_INFO, "not(or not yet) available peer(%d,%s)", state, link->GetString().c_str());
                    result = parents::kErrNoParent;
                } else if (LinkPtr made = ListNewLink(c, s, seq, result)) {
                    PARENTS_LOG(MOX_LOG_INFO, "new parent(%s,%d)", made->GetString().c_str(), s->GetIdx());
                    // Just the links made by this call are connected below; starting a listed link
                    // again would run its handshake twice.
                    fresh.push_back(std::move(made));
                }
            });
        }
        if (!fresh.empty()) {
            const MoxResult rc = ConnectAndWait(fresh);
            result = rc;
        }
        PARENTS_LOG(MOX_LOG_INFO, "end[0x%08X]", result);
        return result;
    }

    // Walks the pairs (stream i, candidate i) under the list lock: a stream
    // that is no peer in-stream sets invalid argument; each valid pair is
    // handed on with the link already listed for the candidate (or null).
    template <class Each>
    void ForEachPair(const std::vector<TInStream<G>*>& streams, const std::vector<MsgPeerRecord>& candidates,
                     MoxResult& result, Each&& each)
    {
        // The longer vector's extra entries are left out here; Unpaired has already turned them
        // into an error.
        const size_t n = std::min(streams.size(), candidates.size());
        for (size_t i = 0; i < n; ++i) {
            InStream* s = AsPeerStream(streams[i]);
            if (s == nullptr) {
                PARENTS_LOG(MOX_LOG_EOPR, "error:invalid argument");
                result = mox::kErrInvalidArgument;
                continue;
            }
            // The lookup is made anew for each pair, so a link that the callback listed for pair 0
            // is found when pair 1 names the same candidate.
            each(s, candidates[i], FindLocked(candidates[i]));
        }
    }

    // A new link to the candidate, holding s and asking from seq, put into
    // the list (lock held). Null, with result set, when s cannot be attached.
    LinkPtr ListNewLink(const MsgPeerRecord& candidate, InStream* s, Seq seq, MoxResult& result)
    {
        // The link is listed last, when it already has its stream and its start position, so no
        // one finds it half set up. If the attach fails, it was never listed and ends with this
        // function.
        LinkPtr link = MakeLink(candidate);
        const MoxResult rc = link->AttachSubStream(s);
        if (rc != mox::kOk) {
            result = rc;
            return nullptr;
        }
        link->SetReqSeqNum(seq);
        list_.push_back(link);
        return link;
    }

    // ---- the restore of one sub-stream ----
    [[nodiscard]] MoxResult RestoreParent(TInStream<G>& stream, const std::vector<MsgPeerRecord>& candidates) override
    {
        // Works on the caller's thread and blocks until a link succeeds, the racing links have
        // failed, the time limit passes or the collection stops. The set-up runs under the restore
        // lock and the wait does not, so restores of different sub-streams can wait at the same
        // time.
        if (IsAlreadyStopped()) return mox::kErrAlreadyStopped;
        InStream* s = AsPeerStream(&stream);
        if (s == nullptr) {
            PARENTS_LOG(MOX_LOG_EOPR, "error:invalid argument");
            return mox::kErrInvalidArgument;
        }
        // Slows the monitor's collections until the matching fetch_sub. There is no return between
        // the two; a new early exit must keep the pair balanced.
        restoring_.fetch_add(1);
        const int idx = s->GetIdx();
        MoxResult result = parents::kErrNoParent;
        bool wait = false;
        {
            std::lock_guard<std::mutex> restore(restoreLock_);
            const int n = SubStreamCount();
            Seq seq = s->GetLastSeq();
            // A last sequence number no greater than the sub-stream count gives no usable
            // position, so the request starts one round of sub-streams before the host's initial
            // number. With 4 sub-streams, a last number of 3 and an initial 1000 ask from 996,
            // while a last number of 500 is kept.
            if (!(seq > static_cast<Seq>(n))) seq = static_cast<Seq>(host_->GetInitialRequestSeq() - static_cast<Seq>(n));
            PARENTS_LOG(MOX_LOG_INFO, G::kCheckSignedValues ? "start:idx=%d,seq=%lld" : "start:idx=%d,seq=%u", idx,
                        SeqArg(seq));
            // Arm, SetUpRestore and WaitRestore index their arrays with idx unchecked and rely on
            // this test.
            if (idx < 0 || idx >= parents::kMaxStreams) {
                PARENTS_LOG(MOX_LOG_EOPR, "error:invalid arg(stream=%d)", idx);
                result = mox::kErrInvalidArgument;
            } else {
                // Taking finished links out first lets their candidates count as fresh in
                // SetUpRestore, which passes over a candidate whose listed link is not serving.
                if (Config::Param(ESysParam::QRX_OLD_BUF_STRATEGY) != 0) gcParentList();
                result = SetUpRestore(s, idx, seq, candidates, wait);
            }
        }
        // wait is true when threads were started. A restore that a serving link took over at once,
        // or that failed in the set-up, already has its final result.
        if (wait) result = WaitRestore(idx);
        // Recorded after success and failure alike.
        s->SetLastPeerList(candidates);
        restoring_.fetch_sub(1);
        PARENTS_LOG(MOX_LOG_INFO, "end[0x%08X]", result);
        return result;
    }

    // Decides the race between the links restoring one sub-stream. A set event means the
    // sub-stream is still free; the first caller resets it and gets false, and later callers get
    // true until Arm sets it again. Bad indices and failures also return true, so a doubtful
    // caller counts as a loser.
    bool IsAlreadyEstablished(int idx) override
    {
        // The test and the Reset below must happen under one lock, or two links could both see the
        // event set and both win.
        std::lock_guard<std::mutex> g(syncLock_);
        if (static_cast<unsigned>(idx) >= static_cast<unsigned>(parents::kMaxStreams)) {
            PARENTS_LOG(MOX_LOG_EOPR, "error:invalid arg(stream=%d)", idx);
            return true;
        }
        CMoxEvent* e = sync_[static_cast<size_t>(idx)].get();
        if (e == nullptr) {
            PARENTS_LOG(MOX_LOG_EOPR, "error:null event object(stream=%d)", idx);
            return true;
        }
        PARENTS_LOG(MOX_LOG_INFO, "sync handle=%p(stream=%d)", static_cast<void*>(e), idx);
        // A time-out of 0 only polls the event: 0 means set, 1 means not set, and other values are
        // errors.
        const int w = e->Wait(0);
        if (w == 0) {
            PARENTS_LOG(MOX_LOG_INFO, "not yet established[%d]", idx);
            e->Reset();
            return false;
        }
        if (w == 1) {
            PARENTS_LOG(MOX_LOG_INFO, "error:already established[%d]", idx);
        } else {
            PARENTS_LOG(MOX_LOG_EOPR, "error[%u]:wait for object", static_cast<unsigned>(errno));
        }
        return true;
    }

    // The sub-stream leaves every other serving link.
    void UpdateStream(InStream* s, Link* link)
    {
        // Keeps a sub-stream from being fed by two serving links after a move. It must be called
        // once the new link holds the stream, otherwise the stream would be left without a parent
        // for a while.
        if (s == nullptr || link == nullptr) {
            PARENTS_LOG(MOX_LOG_EOPR, "error:invalid argument");
            return;
        }
        PARENTS_LOG(MOX_LOG_INFO, "start:idx=%d,%s", s->GetIdx(), link->GetString().c_str());
        {
            // SetUpRestore calls this with the list lock already held, which works because the
            // mutex is recursive.
            std::lock_guard<std::recursive_mutex> g(listLock_);
            for (const LinkPtr& l : list_)
                if (l.get() != link && l->GetState() == parentlink::kStateServing &&
                    (l->GetSubStreams() & StreamBit(s->GetIdx())) != 0)
                    l->DetachSubStream(s);
        }
        PARENTS_LOG(MOX_LOG_INFO, "end");
    }

    // ---- the list ----
    [[nodiscard]] MoxResult AddParent(const LinkPtr& link)
    {
        if (!link) {
            PARENTS_LOG(MOX_LOG_EOPR, "error:invalid argument");
            return mox::kErrInvalidArgument;
        }
        // Does not check whether the peer is already listed; that is up to the caller.
        std::lock_guard<std::recursive_mutex> g(listLock_);
        list_.push_back(link);
        return mox::kOk;
    }
    // Unlinks the link, marks it finished and stops it; the caller holds the
    // last reference.
    LinkPtr RemoveParent(Link* link)
    {
        if (link == nullptr) {
            PARENTS_LOG(MOX_LOG_EOPR, "error:invalid argument");
            return nullptr;
        }
        LinkPtr out;
        {
            std::lock_guard<std::recursive_mutex> g(listLock_);
            for (auto it = list_.begin(); it != list_.end(); ++it) {
                if (it->get() != link) continue;
                // Copied before the erase, so the link outlives its list node and can be stopped
                // outside the list lock.
                out = *it;
                list_.erase(it);
                break;
            }
        }
        if (out) {
            PARENTS_LOG(MOX_LOG_INFO, "remove parent(ch=%lld,%s)", static_cast<long long>(out->GetChannelID()),
                        out->GetString().c_str());
            out->SetState(parentlink::kStateFinished);
            out->Stop(3);
        }
        // Null when the link was not in the list; such a link is neither marked nor stopped.
        return out;
    }
    void RemoveAllParents()
    {
        // Declared outside the locked block, so links that are not parked are destroyed after the
        // lock is released.
        std::vector<LinkPtr> dropped;
        {
            std::lock_guard<std::recursive_mutex> g(listLock_);
            // The move leaves null pointers in the list. They are never seen, because the list is
            // cleared under the same lock.
            for (LinkPtr& l : list_) Park(std::move(l), dropped);
            list_.clear();
        }
    }

    std::shared_ptr<Link> FindParent(const MsgPeerRecord& peer) override
    {
        // The returned pointer shares ownership, so it stays valid even when the link leaves the
        // list right afterwards. Its state may have changed by then.
        std::lock_guard<std::recursive_mutex> g(listLock_);
        return FindLocked(peer);
    }
    bool IsConnectedPeer(const MsgPeerRecord& peer) override
    {
        std::lock_guard<std::recursive_mutex> g(listLock_);
        const LinkPtr l = FindLocked(peer);
        return l && l->GetState() == parentlink::kStateServing;
    }
    std::vector<MsgPeerRecord> GetConnectedPeers() override
    {
        std::vector<MsgPeerRecord> out;
        std::lock_guard<std::recursive_mutex> g(listLock_);
        for (const LinkPtr& l : list_)
            if (l->GetState() == parentlink::kStateServing) out.push_back(l->ToRecord());
        return out;
    }
    // Tells whether a requesting child is also one of our parents, by address and peer id; port
    // and channel id are not compared. A child whose address cannot be read, or is empty, counts
    // as no parent.
    bool IsPeer(TPeerChildOps<G>& child) override
    {
        std::string addr;
        if (!child.GetRemoteAddress(addr) || addr.empty()) return false;
        const int64_t id = child.ChildState().requesterId;
        std::lock_guard<std::recursive_mutex> g(listLock_);
        // A finished link (a handshake this node discarded or the peer
        // refused) waits here for the next collection only: it is no parent,
        // and counting it would refuse the peer's own request for up to a
        // collection period.
        for (const LinkPtr& l : list_)
            if (l->GetState() != parentlink::kStateFinished && l->IsEqualIP(addr.c_str()) && l->GetPeerID() == id)
                return true;
        return false;
    }
    int GetCount() override
    {
        // Collects first, so the count leaves out links that had finished by now. The call
        // therefore has side effects: it may join workers, end links and remove candidates.
        gcParentList();
        std::lock_guard<std::recursive_mutex> g(listLock_);
        return static_cast<int>(list_.size());
    }
    int GetZombieCount() { return zombies_.Count(); }
    // Copies of the current links, in list order.
    std::vector<LinkPtr> GetLinks()
    {
        std::lock_guard<std::recursive_mutex> g(listLock_);
        return std::vector<LinkPtr>(list_.begin(), list_.end());
    }

    // Drops clear zombies, then moves every finished link out; the peers of
    // links that did not end by a discard leave the candidate pool.
    void gcParentList()
    {
        // Old zombies are looked at before new links are parked below, so a link parked in this
        // pass stays at least until the next one.
        if (lazyRelease_) {
            const int left = zombies_.RemoveZombies();
            PARENTS_LOG(MOX_LOG_INFO, "z-remained=%d", left);
        }
        lastGc_.store(CEngineClock::TickMs());
        // Picks up workers that ended after their waiter had given up, so that finished threads do
        // not pile up.
        JoinWorkers(true);
        std::vector<MsgPeerRecord> gone;
        std::vector<LinkPtr> dropped;
        {
            std::lock_guard<std::recursive_mutex> g(listLock_);
            // Only finished links leave. The pointer is moved out and the node erased before the
            // link is parked, and erase returns the next position.
            for (auto it = list_.begin(); it != list_.end();) {
                if ((*it)->GetState() != parentlink::kStateFinished) {
                    ++it;
                    continue;
                }
                LinkPtr l = std::move(*it);
                it = list_.erase(it);
                PARENTS_LOG(MOX_LOG_INFO, "remove parent(ch=%lld,%s)", static_cast<long long>(l->GetChannelID()),
                            l->GetString().c_str());
                // A discarded link says nothing against its peer, so that peer stays a candidate.
                // The record must be taken before the move in the next line empties l.
                if (l->ParentState().ackCode != parents::kDiscarded) gone.push_back(l->ToRecord());
                Park(std::move(l), dropped);
            }
        }
        // A link joins its own threads when it ends. If one of them were waiting for the list
        // lock, dropping the link under that lock would never finish.
        dropped.clear();  // links not parked end outside the list lock
        // The pool may be absent. The removals run after the list lock is released, from the
        // copied records, since the links may already be gone.
        if (TCandidatePool<G>* pool = chan_.GetCandidatePool())
            for (const MsgPeerRecord& r : gone) (void)pool->RemoveCandidate(r);
    }

    // ---- counters and status ----
    bool IsAllServerConnected() override
    {
        // True when each listed link leads to the server's address and port and is serving. One
        // link to another peer, or one still connecting, makes it false; an empty list gives true.
        const MsgPeerRecord server = chan_.GetServerPeer();
        std::lock_guard<std::recursive_mutex> g(listLock_);
        for (const LinkPtr& l : list_) {
            const bool same = (l->IsEqualIP(server.ipv4.c_str()) || l->IsEqualIP(server.ipv6.c_str())) &&
                              l->GetPort() == server.port;
            if (!same || l->GetState() != parentlink::kStateServing) return false;
        }
        return true;
    }
    uint32_t GetServerStreamCount() override
    {
        std::lock_guard<std::recursive_mutex> g(listLock_);
        // Here a server is a serving link with peer id 0. The set bits of its mask are its
        // sub-streams, so masks 0b0101 and 0b0010 add up to 3.
        uint32_t n = 0;
        for (const LinkPtr& l : list_)
            if (l->GetState() == parentlink::kStateServing && l->GetPeerID() == 0)
                n += static_cast<uint32_t>(std::popcount(l->GetSubStreams()));
        return n;
    }
    void ListupParents(std::wstring& out) override
    {
        // Two 32-bit numbers and the slash need at most 22 characters, so 32 are enough. Three
        // server streams out of four give "3/4".
        wchar_t buf[32];
        std::swprintf(buf, 32, L"%u/%d", GetServerStreamCount(), SubStreamCount());
        out = buf;
    }
    void DoSelfCheck() override
    {
        if (IsAlreadyStopped()) return;
        const MsgPeerRecord server = chan_.GetServerPeer();
        std::lock_guard<std::recursive_mutex> g(listLock_);
        for (const LinkPtr& l : list_) {
            // Links to the server itself are left out of the bandwidth check. They are told by
            // address and port here, not by peer id as in GetServerStreamCount.
            const bool own = (l->IsEqualIP(server.ipv4.c_str()) || l->IsEqualIP(server.ipv6.c_str())) &&
                             l->GetPort() == server.port;
            if (!own) (void)l->MonitorCurBandwidth();
        }
    }
    void CutDown() override
    {
        if (IsAlreadyStopped()) return;
        std::lock_guard<std::recursive_mutex> g(listLock_);
        for (const LinkPtr& l : list_) l->CutDown();
    }
    void UpdateAllParents() override
    {
        if constexpr (Names::kHasUpdateAll) {
            std::lock_guard<std::recursive_mutex> g(listLock_);
            for (const LinkPtr& l : list_) l->UpdateAllSubStream();
        }
    }

    // ---- gossip ----
    [[nodiscard]] MoxResult sendMsgToParent(Link& link, const TMsgHeader<G>& header, const _BIN* body)
    {
        // A link that is not serving is passed over and reported as kOk, because a parent lost
        // meanwhile is no failure of the broadcast.
        if (link.GetState() != parentlink::kStateServing) {
            PARENTS_LOG(MOX_LOG_INFO, "maybe dead peer(%s)", link.GetString().c_str());
            return mox::kOk;
        }
        const uint32_t blen = body != nullptr ? body->size : 0;
        // Header and body go into one buffer so that a single SendWhole carries the whole message.
        // The vector starts zeroed, so a body with a size but no data pointer goes out as zeros.
        std::vector<unsigned char> msg(G::kHeaderSize + blen);
        std::copy(header.raw, header.raw + G::kHeaderSize, msg.begin());
        if (blen != 0 && body->data != nullptr) std::copy(body->data, body->data + blen, msg.begin() + G::kHeaderSize);
        const MoxResult rc = link.SendWhole(msg.data(), static_cast<int>(msg.size()), parents::kGossipSendMs);
        if (rc != mox::kOk)
            PARENTS_LOG(MOX_LOG_EOPR, "error[0x%08X]:send 0x%X to %s", rc, header.Type(), link.GetString().c_str());
        return rc;
    }

    // Sends one message to at most n links picked at random. Servers and excluded peers are
    // dropped after the pick, not before, so fewer than n may receive it.
    [[nodiscard]] MoxResult RandomBroadcastMsgEx(const TMsgHeader<G>* h1, const _BIN* b1, const TMsgHeader<G>* h2,
                                                 const _BIN* b2, const std::vector<MsgPeerRecord>* excluded,
                                                 int n) override
    {
        if (IsAlreadyStopped()) return mox::kErrAlreadyStopped;
        const TMsgHeader<G>* h = Names::kGossipExtended ? h2 : h1;
        const _BIN* b = Names::kGossipExtended ? b2 : b1;
        if (h == nullptr) {
            PARENTS_LOG(MOX_LOG_EOPR, "error:invalid argument");
            return mox::kErrInvalidArgument;
        }
        const MsgPeerRecord server = chan_.GetServerPeer();
        const bool filter = excluded != nullptr && !excluded->empty();
        // Held through the sends: it protects rng_ as well as the list.
        std::lock_guard<std::recursive_mutex> g(listLock_);
        std::vector<LinkPtr> chosen(list_.begin(), list_.end());
        const size_t keep = n > 0 ? static_cast<size_t>(n) : 0;
        // Removing random entries until n remain gives each link the same chance. With 5 links and
        // n = 2, three are removed; with n of 0 or less nothing remains and the call still returns
        // kOk.
        while (chosen.size() > keep) {
            const size_t r = std::uniform_int_distribution<size_t>(0, chosen.size() - 1)(rng_);
            chosen.erase(chosen.begin() + static_cast<std::ptrdiff_t>(r));
        }
        for (const LinkPtr& l : chosen) {
            if (l->IsNeighborServer()) continue;
            if (filter) {
                // The server's address is skipped only when the caller passes a non-empty
                // exclusion list; neighbor servers are skipped in either case.
                bool skip = l->IsEqualIP(server.ipv4.c_str()) || l->IsEqualIP(server.ipv6.c_str());
                for (const MsgPeerRecord& e : *excluded) skip = skip || Matches(*l, e);
                if (skip) continue;
            }
            PARENTS_LOG(MOX_LOG_INFO, "send msg to %s", l->GetString().c_str());
            (void)sendMsgToParent(*l, *h, b);
        }
        // Failed sends are logged by sendMsgToParent and do not change this result.
        return mox::kOk;
    }

private:
    // The monitor's once-a-second work; slowed while restores run.
    void MonitorTick()
    {
        // A restore in progress holds back the collection until the last one is more than 10
        // seconds old, whoever ran that one.
        if (restoring_.load() > 0) {
            if (CEngineClock::TickMs() - lastGc_.load() > parents::kSlowGcMs) gcParentList();
        } else {
            gcParentList();
        }
        // Runs after the collection, so links it marks finished here leave the list at a later
        // collection.
        CheckResurrect();
    }

    // The flag is shared with the thread and set as its last step, so it can be polled without
    // touching the thread object. Once it is true, a join returns almost at once.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // Links a waiting caller to its threads by key. Whoever waits removes the entry, and a thread
    // that finds its key missing knows that nobody waits for it any more.
    struct ResultMap {
        std::mutex lock;
        std::map<uint64_t, MoxResult> entries;  // key -> result, kPending until reported
    };

    static auto SeqArg(Seq s)
    {
        if constexpr (G::kCheckSignedValues)
            return static_cast<long long>(s);
        else
            return static_cast<unsigned>(s);
    }
    // Sub-stream 3 gives 0x8. An index outside 0 to 31 gives no bit, so it matches no link, and a
    // shift by 32 or more would be undefined.
    static uint32_t StreamBit(int idx) { return idx >= 0 && idx < 32 ? 1u << idx : 0u; }
    // Null for a null pointer and for a stream of another kind; callers treat both as an invalid
    // argument.
    static InStream* AsPeerStream(TInStream<G>* s) { return dynamic_cast<InStream*>(s); }
    // Same address and ids as the record (the port is not compared).
    static bool Matches(Link& l, const MsgPeerRecord& r)
    {
        // Empty addresses are left out on purpose. Otherwise a record and a link that both lack
        // IPv6 would match on two empty strings.
        const bool ip = (!r.ipv4.empty() && r.ipv4 == l.GetIPv4()) || (!r.ipv6.empty() && r.ipv6 == l.GetIPv6());
        return ip && r.chid == l.GetChannelID() && r.peerId == l.GetPeerID();
    }

    int SubStreamCount()
    {
        TMsgChannel<G>* ch = chan_.GetLinkMsgChannel();
        // Gives 0 without a message channel; RestoreParent then keeps any last sequence number
        // above 0.
        return ch != nullptr ? ch->GetSubStreamCount() : 0;
    }
    LinkPtr MakeLink(const MsgPeerRecord& r) { return std::make_shared<Link>(r, chan_); }
    LinkPtr FindLocked(const MsgPeerRecord& peer)
    {
        // The caller holds the list lock. When several links match, the one added first is
        // returned.
        for (const LinkPtr& l : list_)
            if (Matches(*l, peer)) return l;
        return nullptr;
    }
    // Vectors of different lengths: the entries without a partner fail.
    MoxResult Unpaired(const std::vector<TInStream<G>*>& streams, const std::vector<MsgPeerRecord>& candidates)
    {
        if (streams.size() == candidates.size()) return mox::kOk;
        PARENTS_LOG(MOX_LOG_EOPR, "error:unpaired(streams=%d,candidates=%d)", static_cast<int>(streams.size()),
                    static_cast<int>(candidates.size()));
        return parents::kErrNoParent;
    }

    // A link leaving the list: parked (lazy release) or handed to the caller
    // to drop outside the list lock.
    void Park(LinkPtr l, std::vector<LinkPtr>& dropped)
    {
        // The link is taken by value, so the caller's pointer is given up in both cases. Parking
        // takes the zombie lock under the list lock, as the lock order allows.
        if (lazyRelease_) {
            zombies_.Park(std::move(l));
        } else {
            dropped.push_back(std::move(l));
        }
    }

    void CheckResurrect()
    {
        // After a resurrection the links to neighbor servers are given up, so that their streams
        // can find another parent. The flag is cleared at the end, so one signal leads to one
        // pass.
        if (!host_->IsResurrected()) return;
        PARENTS_LOG(MOX_LOG_INFO, "start");
        {
            std::lock_guard<std::recursive_mutex> g(listLock_);
            for (const LinkPtr& l : list_) {
                if (!l->IsNeighborServer()) continue;
                PARENTS_LOG(MOX_LOG_INFO, "resurrected, so redirect(%s)", l->GetString().c_str());
                l->SetState(parentlink::kStateFinished);
                l->Stop(3);
            }
        }
        PARENTS_LOG(MOX_LOG_INFO, "end");
        host_->SetResurrected(false);
    }

    void MonitorProc()
    {
        PARENTS_LOG(MOX_LOG_INFO, "start");
        MoxResult result = mox::kOk;
        for (;;) {
            // The result 1 means the second passed without a stop, so a tick runs; 0 means
            // stopEvent_ is set; anything else ends the monitor with an error. The next second
            // starts after the tick, so long ticks stretch the period.
            const int w = CEngineClock::WaitMs(stopEvent_, parents::kMonitorMs);
            if (w == 1) {
                MonitorTick();
                continue;
            }
            if (w == 0) {
                PARENTS_LOG(MOX_LOG_INFO, "stop:i got it");
            } else {
                PARENTS_LOG(MOX_LOG_EOPR, "error[%u]:wait for object", static_cast<unsigned>(errno));
                result = parents::kErrWait;
            }
            break;
        }
        PARENTS_LOG(MOX_LOG_INFO, "end[0x%08X]", result);
    }

    // ---- worker threads ----
    // Runs fn on a new joinable thread; false when it could not be created.
    bool Spawn(std::function<void()> fn)
    {
        // fn must not throw, because an exception leaving a std::thread ends the process. The
        // worker lock is held while the thread is created, so HasRunningWorkers cannot overlook
        // one that is already running.
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard<std::mutex> g(workerLock_);
        try {
            workers_.push_back(Worker{std::thread([fn = std::move(fn), done] {
                                          fn();
                                          // Must stay the last step: JoinWorkers(true) relies on a
                                          // worker with this flag set having nothing left to do.
                                          done->store(true);
                                      }),
                                      done});
        } catch (...) {
            return false;
        }
        return true;
    }
    bool AllLinksClear()
    {
        {
            std::lock_guard<std::recursive_mutex> g(listLock_);
            for (const LinkPtr& l : list_)
                if (!l->IsClear()) return false;
        }
        return zombies_.AllClear();
    }
    bool HasRunningWorkers()
    {
        std::lock_guard<std::mutex> g(workerLock_);
        for (const Worker& w : workers_)
            if (!w.done->load()) return true;
        return false;
    }
    // Joins the finished workers (onlyDone) or all of them.
    void JoinWorkers(bool onlyDone)
    {
        // Finished workers are moved to a local list and joined after the lock is released, so a
        // slow join does not keep others from creating or checking workers. With onlyDone a
        // running worker is passed over, so a worker that calls this never joins itself.
        std::list<Worker> ended;
        {
            std::lock_guard<std::mutex> g(workerLock_);
            for (auto it = workers_.begin(); it != workers_.end();) {
                if (!onlyDone || it->done->load()) {
                    // The iterator must advance before splice moves its node to the other list,
                    // hence the post-increment in the argument.
                    ended.splice(ended.end(), workers_, it++);
                } else {
                    ++it;
                }
            }
        }
        for (Worker& w : ended)
            if (w.thread.joinable()) w.thread.join();
    }

    // ---- connect threads and the open's wait ----
    // The longest a handshake can take on its socket time-outs.
    static uint64_t HandshakeLimitMs(Link& l)
    {
        // Allows one connect, two sends, two receives and the margin. With time-outs of 3000, 1000
        // and 1000 ms that is 3000 + 2000 + 2000 + 2000 = 9000 ms. The sum is 64-bit, so large
        // time-outs do not wrap.
        CMoxSocket& s = l.GetSocket();
        return uint64_t{s.m_nConnTimeout} + 2 * uint64_t{s.m_nSendTimeout} + 2 * uint64_t{s.m_nRecvTimeout} +
               parents::kOpenMarginMs;
    }

    // Starts one worker per link, then polls their entries until each has reported or the limit
    // passes. One failure does not end the wait for the others; the result is the last error seen,
    // or kOk. An empty vector returns kOk at once.
    MoxResult ConnectAndWait(const std::vector<LinkPtr>& links)
    {
        MoxResult result = mox::kOk;
        std::vector<uint64_t> keys;
        uint64_t limit = parents::kOpenMarginMs;
        for (const LinkPtr& link : links) {
            // The handshakes run side by side, so the slowest link sets the limit, not the sum.
            limit = std::max(limit, HandshakeLimitMs(*link));
            const uint64_t key = nextKey_.fetch_add(1);
            {
                std::lock_guard<std::mutex> g(connect_.lock);
                // The entry must exist before the thread, or a quick handshake would find no place
                // to report.
                connect_.entries[key] = parents::kPending;
            }
            if (!Spawn([this, link, key] { ConnectProc(link, key); })) {
                PARENTS_LOG(MOX_LOG_EOPR, "error[%u]:create connect thread", static_cast<unsigned>(errno));
                std::lock_guard<std::mutex> g(connect_.lock);
                // No thread will ever report under this key, so the entry goes and the key is not
                // waited for.
                connect_.entries.erase(key);
                result = parents::kErrThread;
                continue;
            }
            keys.push_back(key);
        }
        const auto start = std::chrono::steady_clock::now();
        while (!keys.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(parents::kPollMs));
            {
                std::lock_guard<std::mutex> g(connect_.lock);
                for (auto k = keys.begin(); k != keys.end();) {
                    auto it = connect_.entries.find(*k);
                    // A missing entry counts as a failure, so the loop cannot wait forever for a
                    // key that is gone.
                    const MoxResult v = it != connect_.entries.end() ? it->second : parents::kErrWait;
                    if (v == parents::kPending) {
                        PARENTS_LOG(MOX_LOG_DBGX, "not yet finished(%llu)", static_cast<unsigned long long>(*k));
                        ++k;
                        continue;
                    }
                    if (it != connect_.entries.end()) connect_.entries.erase(it);
                    if (v == mox::kOk) {
                        PARENTS_LOG(MOX_LOG_INFO, "succeeded(%llu)", static_cast<unsigned long long>(*k));
                        k = keys.erase(k);
                        continue;
                    }
                    PARENTS_LOG(MOX_LOG_INFO, "failed(%llu)", static_cast<unsigned long long>(*k));
                    keys.erase(k);
                    result = v;
                    // The iterator k is invalid after the erase above, so this pass ends here; the
                    // remaining keys are looked at in the next round, 5 ms later.
                    break;
                }
            }
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            if (!keys.empty() && static_cast<uint64_t>(waited.count()) > limit) {
                // A thread that never reports cannot hold the open: its entry goes.
                PARENTS_LOG(MOX_LOG_EOPR, "error:took too long time[%dms]", static_cast<int>(waited.count()));
                // With their entries removed, late threads log that their key is not found and
                // end. They keep running until then and are joined by a later collection or the
                // destructor.
                std::lock_guard<std::mutex> g(connect_.lock);
                for (uint64_t k : keys) connect_.entries.erase(k);
                keys.clear();
                result = parents::kErrWait;
            }
        }
        JoinWorkers(true);
        return result;
    }

    void ConnectProc(const LinkPtr& link, uint64_t key)
    {
        // Runs on a worker thread. The captured shared pointer keeps the link alive through Start,
        // even when the link has left the list.
        MoxResult rc;
        if (!link) {
            PARENTS_LOG(MOX_LOG_EOPR, "error:invalid argument");
            rc = mox::kErrInvalidArgument;
        } else if (IsAlreadyStopped()) {
            rc = mox::kErrAlreadyStopped;
        } else {
            PARENTS_LOG(MOX_LOG_INFO, "start:peer=%s", link->GetString().c_str());
            rc = link->Start();
        }
        {
            // The entry is gone if ConnectAndWait has given up. Writing only to an existing one
            // keeps a late result from staying in the map unread.
            std::lock_guard<std::mutex> g(connect_.lock);
            auto it = connect_.entries.find(key);
            if (it != connect_.entries.end())
                it->second = rc;
            else
                PARENTS_LOG(MOX_LOG_EOPR, "error:not found(%llu)", static_cast<unsigned long long>(key));
        }
        PARENTS_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
    }

    // ---- restore threads and the restore's wait ----
    // Under the restore lock: an already serving candidate takes the
    // sub-stream at once; otherwise the first fresh candidates race for it.
    MoxResult SetUpRestore(InStream* s, int idx, Seq seq, const std::vector<MsgPeerRecord>& candidates, bool& wait)
    {
        // Goes through the candidates in two steps. A serving one is preferred even when it stands
        // behind unknown ones: with A unknown and B serving, B takes the sub-stream and A is not
        // tried. wait stays false unless threads were started.
        std::vector<MsgPeerRecord> fresh;
        {
            std::lock_guard<std::recursive_mutex> g(listLock_);
            for (const MsgPeerRecord& c : candidates) {
                LinkPtr link = FindLocked(c);
                if (!link) {
                    fresh.push_back(c);
                    continue;
                }
                if (link->GetState() != parentlink::kStateServing) {
                    PARENTS_LOG(MOX_LOG_INFO, "not(or not yet) available peer(%d,%s)", link->GetState(),
                                link->GetString().c_str());
                    continue;
                }
                PARENTS_LOG(MOX_LOG_INFO, "already connected parent(%s)", link->GetString().c_str());
                // The new parent gets the stream before UpdateStream takes it from the others, so
                // it is not without a link in between. If the attach fails, the next candidate is
                // tried.
                const MoxResult rc = link->AttachSubStream(s, seq);
                if (rc == mox::kOk) {
                    UpdateStream(s, link.get());
                    return mox::kOk;
                }
                PARENTS_LOG(MOX_LOG_EOPR, "error[0x%08X]:attach stream(%s)", rc, link->GetString().c_str());
            }
        }
        if (fresh.empty()) {
            PARENTS_LOG(MOX_LOG_INFO, "no available peer");
            return parents::kErrNoParent;
        }
        // Must come before the threads start, because a link that asks IsAlreadyEstablished
        // without an event is told that the race is over.
        Arm(idx);
        // With the old strategy all fresh candidates race. Otherwise the setting caps them: 5
        // candidates and a setting of 2 give 2 links. The inner max turns a negative setting into
        // 0, which as size_t would become a huge count.
        size_t n = fresh.size();
        if (Config::Param(ESysParam::QRX_OLD_BUF_STRATEGY) == 0)
            n = std::min(n, static_cast<size_t>(std::max(Config::Param(ESysParam::QRX_MAX_NEW_PARENT_CONNECTION), 0)));
        if (n == 0) {
            PARENTS_LOG(MOX_LOG_INFO, "no available peer");
            return parents::kErrNoParent;
        }
        ResultMap& results = restore_[static_cast<size_t>(idx)];
        for (size_t i = 0; i < n; ++i) {
            LinkPtr link = MakeLink(fresh[i]);
            (void)link->AttachSubStream(s);
            // Set, like the start position, before the thread exists, because the handshake may
            // read it as soon as Start runs.
            link->SetRestoreTarget(s);
            link->SetReqSeqNum(seq);
            if (!link->IsServer() && !link->IsNeighborServer() && chan_.GetAvailQTime() < 2)
                chan_.SetSockTimeout(link->GetSocket(), 2);
            (void)AddParent(link);
            PARENTS_LOG(MOX_LOG_INFO, G::kCheckSignedValues ? "new parent(%s,seq=%lld)" : "new parent(%s,seq=%u)",
                        link->GetString().c_str(), SeqArg(seq));
            const uint64_t key = nextKey_.fetch_add(1);
            bool created;
            {
                // The entry and the thread come into being together.
                std::lock_guard<std::mutex> g(results.lock);
                results.entries[key] = parents::kPending;
                created = Spawn([this, link, s, idx, key] { RestoreProc(link, s, idx, key); });
                if (!created) results.entries.erase(key);
            }
            if (!created) {
                (void)RemoveParent(link.get());
                PARENTS_LOG(MOX_LOG_EOPR, "error[%u]:create connect thread", static_cast<unsigned>(errno));
                return parents::kErrThread;
            }
        }
        // Tells RestoreParent to call WaitRestore once the restore lock is free; the value
        // returned here is then replaced.
        wait = true;
        // Until a thread reports, nothing is usable.
        return parents::kErrNoParent;
    }

    // Re-arms sync record idx: its event set (created once, never freed
    // before the collection), its results emptied.
    void Arm(int idx)
    {
        {
            // The event is made on first use and reused afterwards. Setting it declares the
            // sub-stream free again, so a new race can be won.
            std::lock_guard<std::mutex> g(syncLock_);
            auto& e = sync_[static_cast<size_t>(idx)];
            if (!e) e = std::make_unique<CMoxEvent>(true);
            e->Set();
            PARENTS_LOG(MOX_LOG_INFO, "synch handle=%p(stream=%d)", static_cast<void*>(e.get()), idx);
        }
        ResultMap& results = restore_[static_cast<size_t>(idx)];
        std::lock_guard<std::mutex> g(results.lock);
        // Entries can be left from a restore that ran out of time. With them gone, its late
        // threads find no key and cannot affect the new restore.
        results.entries.clear();
    }

    // Ends with the first success, even while other links are pending. Failures are removed one by
    // one and the wait goes on: if one link fails after 1 s and the other succeeds after 2 s, the
    // result is kOk. When none succeeds, an error of the failed links is returned.
    MoxResult WaitRestore(int idx)
    {
        ResultMap& results = restore_[static_cast<size_t>(idx)];
        MoxResult result = parents::kErrNoParent;
        const uint64_t start = CEngineClock::TickMs();
        for (;;) {
            CEngineClock::SleepMs(parents::kPollMs);
            bool empty;
            {
                std::lock_guard<std::mutex> g(results.lock);
                for (auto it = results.entries.begin(); it != results.entries.end();) {
                    if (it->second == mox::kOk) {
                        PARENTS_LOG(MOX_LOG_INFO, "succeeded(%d,%llu)", idx, static_cast<unsigned long long>(it->first));
                        // Clearing the map ends the wait and also cuts off the losing threads,
                        // whose later reports find no entry.
                        results.entries.clear();
                        result = mox::kOk;
                        break;
                    }
                    if (it->second == parents::kPending) {
                        // Stays as the result if the wait is given up while a link is pending;
                        // callers see it as a value other than kOk.
                        result = parents::kPending;
                        PARENTS_LOG(MOX_LOG_DBGX, "not yet finished(%d,%llu)", idx,
                                    static_cast<unsigned long long>(it->first));
                        ++it;
                        continue;
                    }
                    result = it->second;
                    PARENTS_LOG(MOX_LOG_INFO, "failed(%d,%llu)", idx, static_cast<unsigned long long>(it->first));
                    // erase returns the next entry, so the pass goes on and may still find a
                    // success behind this failure.
                    it = results.entries.erase(it);
                }
                empty = results.entries.empty();
            }
            if (empty) break;
            const uint64_t waited = CEngineClock::TickMs() - start;
            // Stop is noticed within about one poll interval. Entries left here are removed by the
            // next Arm for this sub-stream.
            if (stopped_.load() || waited >= parents::kRestoreLimitMs) {
                PARENTS_LOG(MOX_LOG_EOPR, "error:took too long time[%dms] or already stopped",
                            static_cast<int>(std::min<uint64_t>(waited, parents::kRestoreLimitMs)));
                break;
            }
        }
        JoinWorkers(true);
        return result;
    }

    // Runs on a worker thread. The sub-stream is taken from the other links before the result is
    // reported, so when WaitRestore returns kOk because of this thread, the move is complete.
    void RestoreProc(const LinkPtr& link, InStream* target, int idx, uint64_t key)
    {
        MoxResult rc;
        if (!link || target == nullptr) {
            PARENTS_LOG(MOX_LOG_EOPR, "error:invalid argument");
            rc = mox::kErrInvalidArgument;
        } else if (IsAlreadyStopped()) {
            rc = mox::kErrAlreadyStopped;
        } else {
            PARENTS_LOG(MOX_LOG_INFO, "start:peer=%s,idx=%d", link->GetString().c_str(), idx);
            rc = link->Start();
            // The target was kept here: Start clears the link's own copy.
            if (rc == mox::kOk) UpdateStream(target, link.get());
        }
        {
            ResultMap& results = restore_[static_cast<size_t>(idx)];
            std::lock_guard<std::mutex> g(results.lock);
            auto it = results.entries.find(key);
            // A missing entry is normal for a link that lost the race or finished after the time
            // limit.
            if (it != results.entries.end()) {
                PARENTS_LOG(MOX_LOG_INFO, "found(%d,%llu)", idx, static_cast<unsigned long long>(key));
                it->second = rc;
            } else {
                PARENTS_LOG(MOX_LOG_EOPR, "error:not found(%d,%llu)", idx, static_cast<unsigned long long>(key));
            }
        }
        PARENTS_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
    }

    // Held by reference and also handed to the links, so the channel must outlive the collection.
    TParentLinkChannel<G>& chan_;
    std::unique_ptr<TParentsHost<G>> host_;
    std::recursive_mutex listLock_;  // the list; recursive because pool and link calls may come back
    std::list<LinkPtr> list_;        // in the order the links were added
    TZombieList<Link> zombies_;
    CMoxEvent stopEvent_;            // set by Stop, never reset
    std::mutex syncLock_;
    // Indexed by sub-stream, null until Arm first needs the event. An event is not replaced
    // afterwards, so a pointer to it stays valid for the life of the collection.
    std::array<std::unique_ptr<CMoxEvent>, parents::kMaxStreams> sync_{};
    std::mutex restoreLock_;         // the set-up phase of a restore
    // Shared by the opens, which are kept apart by their keys.
    ResultMap connect_;
    std::array<ResultMap, parents::kMaxStreams> restore_{};
    std::mutex lifeLock_;            // the monitor thread object
    std::thread monitor_;
    std::mutex workerLock_;
    std::list<Worker> workers_;      // connect and restore threads
    // Serves opens and restores alike and just counts up, so a late thread cannot hit the entry of
    // a newer attempt by chance.
    std::atomic<uint64_t> nextKey_{1};
    std::atomic<bool> stopped_{false};
    // A count and not a flag, because restores of several sub-streams can overlap.
    std::atomic<int> restoring_{0};
    // Atomic because collections run on the monitor and on callers' threads.
    std::atomic<uint64_t> lastGc_{0};
    const bool lazyRelease_;
    std::mt19937 rng_;               // under the list lock
};

#undef PARENTS_LOG

// Compiled once, in TPeerParentsCollectionInstances.cpp.
extern template class TPeerParentsCollection<QRXGeneration>;
extern template class TPeerParentsCollection<ZVPGeneration>;
