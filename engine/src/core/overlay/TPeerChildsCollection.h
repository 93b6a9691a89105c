// A channel's child links, both generations (CQRXPeerChilds /
// CZVPPeerChilds): turns every connection the channel's listener accepted
// into a link, keeps the links of the request phase in the peer list and the
// serving ones in the child list, hands every merged unit to each child that
// takes its sub-stream, queues control messages to all children or to a
// random few, reports the served sub-streams and the status text, drops
// children whose media wish no longer fits the channel, and collects ended
// links once a second.
//
// Link is the child link class (TPeerChild<G>; tests use a fake with the same
// members). Links are made with the host, which is also the link's channel
// (TChildLinkChannel), and this collection as their owner.
//
// Ownership: the collection owns every link (std::shared_ptr in its lists;
// calls into links are made on snapshots, so a link stays alive while one is
// used outside the lists' locks). A link leaves the collection only once none
// of its threads runs (IsClear): an ended link that is not clear yet is
// parked on the zombie list whatever the lazy-release parameter says, and the
// zombie list drops links only when they are clear. So the last reference of
// a link is never dropped on one of its own threads, except in the
// destructor, which first waits for the callbacks of the links in progress,
// refuses new ones, stops every link and then frees them (each link joins its
// threads).
//
// Accepted connections are capped per channel (peer, child and zombie links
// together; SetMaxLinks): past the cap a connection is closed at once.
//
// Join of a new child: the gathering thread calls BroadcastData before the
// unit goes into the media queue. A link whose fill runs in that call gets the
// queue's backlog and then the unit itself (the backlog cannot hold it). A
// fill asked for by the link's own thread waits (bounded) until the unit of
// the last BroadcastData is in the queue, so the backlog ends with it. The
// fill lock keeps fills and broadcasts in one order, so no unit is lost or
// doubled at the join.
//
// Lock order, outer before inner (every other lock is taken alone):
//   fill lock -> child-list lock (snapshots only)
//   fill lock -> a link's data lock -> the media queue's lock (the fill)
//   fill lock -> a link's data lock (AddData)
//   fill lock -> a link's data lock -> the media queue's lock (an add's copy,
//                between LockCopies and UnlockCopies)
//   child-list lock -> zombie lock (gcChildList)
//   a link's message lock is taken by AddMsg with no lock of ours held.
// The child-list lock is held only to read or change the list, never while a
// link works; the peer-list lock is never held with another lock.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "CMoxEvent.h"
#include "MoxBin.h"
#include "MoxResult.h"
#include "core/overlay/CProbeFillerGate.h"
#include "core/overlay/TChildLinkOwner.h"
#include "core/overlay/TChildsHost.h"
#include "core/overlay/TPeerChild.h"
#include "core/overlay/TPeerChilds.h"
#include "core/overlay/TZombieList.h"
#include "core/queue/TQueueUnit.h"
#include "core/services/CEngineClock.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MsgLog.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/wire/TMsgHeader.h"

// The generation's differences.
template <class G>
struct TPeerChildsNames;
template <>
struct TPeerChildsNames<QRXGeneration> {
    static constexpr const char* kLogFile = "CQRXPeerChilds";
    static constexpr const char* kLinkName = "CQRXPeerChild";
    // The gossip goes out in its extended form (the second pair).
    static constexpr bool kGossipExtended = true;
    static constexpr bool kHasUpdateAll = true;
};
template <>
struct TPeerChildsNames<ZVPGeneration> {
    static constexpr const char* kLogFile = "CZVPPeerChilds";
    static constexpr const char* kLinkName = "CZVPPeerChild";
    static constexpr bool kGossipExtended = false;
    static constexpr bool kHasUpdateAll = false;
};

namespace childs {
constexpr MoxResult kErrMemory = 0xE0000002;
constexpr MoxResult kErrThread = 0xE0000006;
constexpr MoxResult kErrWait = 0xE0000007;
// A connection past the cap: refused for want of resources.
constexpr MoxResult kErrTooManyLinks = 0xE0000002;
constexpr int kStateServing = 1;
constexpr int kStateEnded = 2;
constexpr uint32_t kMonitorMs = 1000;
// Links (request phase, serving and parked) one channel keeps at most. Each
// serving link holds two threads and a send queue; a node serves a few
// dozen children, the rest of the room is for short probe connections.
constexpr size_t kDefaultMaxLinks = 128;
// How long a fill waits for the last broadcast unit to reach the media queue.
constexpr uint32_t kLandWaitMs = 100;
}  // namespace childs

#define CHILDS_LOG(level, fmt, ...) MSG_LOGA(level, Names::kLogFile, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class G, class Link = TPeerChild<G>>
class TPeerChildsCollection : public TPeerChilds<G>, public TChildLinkOwner<G> {
public:
    using Seq = typename G::Seq;
    using Unit = TOverlayUnit<G>;
    using Names = TPeerChildsNames<G>;
    using LinkPtr = std::shared_ptr<Link>;
    using Snapshot = std::shared_ptr<const std::vector<LinkPtr>>;
    using Config = TEngineConfig<G>;
    using SeedFn = uint32_t (*)();

    explicit TPeerChildsCollection(std::unique_ptr<TChildsHost<G>> host)
        : host_(std::move(host)), stopEvent_(true),
          lazyRelease_(Config::Param(ESysParam::QRX_PEER_LAZY_RELEASE) != 0),
          children_(std::make_shared<const std::vector<LinkPtr>>())
    {
    }

    ~TPeerChildsCollection() override { EndLinks(); }

    // Ends the monitor and every link and joins their threads. The links call
    // the collection's virtual functions, so the generation's class calls it
    // first thing in its destructor, while the whole object still stands; the
    // base destructor calls it again and finds nothing to do.
    void EndLinks() override
    {
        if (ended_.exchange(true)) return;
        // Link threads that are inside a callback finish it; later ones
        // return at once.
        closing_.store(true);
        while (callbacks_.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stopped_.store(true);
        stopEvent_.Set();
        if (monitor_.joinable()) {
            CHILDS_LOG(MOX_LOG_INFO, "!!! thread still alive !!!");
            monitor_.join();
        } else {
            CHILDS_LOG(MOX_LOG_INFO, "thread clear");
        }
        std::vector<LinkPtr> all;
        {
            std::lock_guard<std::recursive_mutex> g(childLock_);
            all.assign(children_->begin(), children_->end());
            children_ = std::make_shared<const std::vector<LinkPtr>>();
        }
        {
            std::lock_guard<std::mutex> g(peerLock_);
            all.insert(all.end(), peers_.begin(), peers_.end());
            all.insert(all.end(), granted_.begin(), granted_.end());
            peers_.clear();
            granted_.clear();
        }
        for (LinkPtr& z : zombies_.TakeAll()) all.push_back(std::move(z));
        for (const LinkPtr& l : all) l->Stop(0);
        all.clear();  // each link joins its own threads
    }

    TPeerChildsCollection(const TPeerChildsCollection&) = delete;
    TPeerChildsCollection& operator=(const TPeerChildsCollection&) = delete;

    TChildsHost<G>& Host() { return *host_; }

    bool IsAlreadyStopped()
    {
        if (!stopped_.load()) return false;
        CHILDS_LOG(MOX_LOG_INFO, "already stopped");
        return true;
    }

    // ---- life ----
    void Start() override { (void)StartMonitor(); }
    [[nodiscard]] MoxResult StartMonitor()
    {
        CHILDS_LOG(MOX_LOG_INFO, "start");
        MoxResult rc = mox::kOk;
        std::lock_guard<std::mutex> g(lifeLock_);
        if (IsAlreadyStopped()) {
            rc = mox::kErrAlreadyStopped;
        } else if (monitor_.joinable()) {
            CHILDS_LOG(MOX_LOG_WARN, "already started");
        } else {
            try {
                monitor_ = std::thread([this] { MonitorProc(); });
            } catch (...) {
                CHILDS_LOG(MOX_LOG_EOPR, "error[%u]:create receiving thread", static_cast<unsigned>(errno));
                rc = childs::kErrThread;
            }
        }
        CHILDS_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }

    // Final: stops the monitor and every serving link with the reason; links
    // of the request phase end with their request.
    void Stop(int reason) override
    {
        CHILDS_LOG(MOX_LOG_INFO, "start");
        {
            std::lock_guard<std::mutex> g(lifeLock_);
            if (stopped_.load()) {
                CHILDS_LOG(MOX_LOG_INFO, "already stopped");
                return;
            }
            stopReason_.store(reason);
            stopped_.store(true);
        }
        stopEvent_.Set();
        const Snapshot snap = Children();
        for (const LinkPtr& l : *snap) l->Stop(reason);
        {
            std::lock_guard<std::mutex> g(lifeLock_);
            if (monitor_.joinable() && monitor_.get_id() != std::this_thread::get_id()) monitor_.join();
        }
        CHILDS_LOG(MOX_LOG_INFO, "end");
    }

    // ---- accepted connections ----
    // Takes over the socket whatever the result: wraps it in a link, lists
    // the link as a request-phase peer, then starts it.
    MoxResult ProcessChild(int fd) override
    {
        if (fd < 0) {
            CHILDS_LOG(MOX_LOG_EOPR, "error:invalid argument");
            return mox::kErrInvalidArgument;
        }
        if (GetLinkCount() >= maxLinks_.load()) {
            // Ended links may still be listed: collect them, then look again.
            gcPeerList();
            gcChildList();
            const size_t n = GetLinkCount();
            if (n >= maxLinks_.load()) {
                CHILDS_LOG(MOX_LOG_EOPR, "error:too many links(%d), connection closed", static_cast<int>(n));
                ::close(fd);
                return childs::kErrTooManyLinks;
            }
        }
        LinkPtr link;
        try {
            link = std::make_shared<Link>(static_cast<TChildLinkChannel<G>&>(*host_),
                                          static_cast<TChildLinkOwner<G>&>(*this));
        } catch (const std::bad_alloc&) {
            link.reset();
        }
        if (!link) {
            CHILDS_LOG(MOX_LOG_EOPR, "error:memory allocation(%s)", Names::kLinkName);
            ::close(fd);
            return childs::kErrMemory;
        }
        std::string v4, v6;
        uint16_t port = 0;
        PeerAddress(fd, v4, v6, port);
        link->SetAddress(v4, v6, port);
        link->SetIds(host_->GetChannelID(), link->GetPeerID());
        {
            std::lock_guard<std::mutex> g(peerLock_);
            peers_.push_back(link);
        }
        const MoxResult rc = link->Start(fd);
        if (rc != mox::kOk) {
            CHILDS_LOG(MOX_LOG_EOPR, "error[0x%08X]:start child(ch=%lld,%s:%d)", rc,
                       static_cast<long long>(host_->GetChannelID()), link->GetIP().c_str(),
                       static_cast<int>(link->GetPort()));
            {
                std::lock_guard<std::mutex> g(peerLock_);
                std::erase(peers_, link);
            }
            std::vector<LinkPtr> dropped;  // a link that did not start runs no thread
            Park(std::move(link), dropped, false);
        }
        return rc;
    }

    // The cap on links (peer, child and zombie lists together); at least 1.
    void SetMaxLinks(size_t n) { maxLinks_.store(std::max<size_t>(n, 1)); }
    size_t GetMaxLinks() const { return maxLinks_.load(); }
    size_t GetLinkCount()
    {
        size_t n = Children()->size();
        {
            std::lock_guard<std::mutex> g(peerLock_);
            n += peers_.size() + granted_.size();
        }
        return n + static_cast<size_t>(zombies_.Count());
    }

    // ---- what a link asks of its owner ----
    void AddPeer(TPeerChild<G>* p) override { AddPeerLink(AsLink(p)); }
    void RemovePeer(TPeerChild<G>* p) override { RemovePeerLink(AsLink(p)); }
    void AddChild(TPeerChild<G>* p) override { AddChildLink(AsLink(p)); }
    void FillNewChild(TPeerChild<G>* p) override { FillNewChildLink(AsLink(p)); }
    bool TakeFillerTurn(const std::string& address) override
    {
        return fillerGate_.TakeNow<TEngineConfig<G>>(address);
    }
    // Tests on loopback: the filler limit applies to loopback requesters too.
    void CountLoopbackFillersForTest() { fillerGate_.SetLoopbackCounted(true); }

    // The link's server thread started: nothing to do once ProcessChild listed it.
    void AddPeerLink(Link* link)
    {
        Callback cb(*this);
        if (!cb || link == nullptr) return;
        std::lock_guard<std::mutex> g(peerLock_);
        if (FindIn(peers_, link) == nullptr && FindIn(granted_, link) == nullptr)
            CHILDS_LOG(MOX_LOG_EOPR, "error:unknown link");
    }
    // Service granted: the link leaves the peer list; the collection keeps it
    // until AddChild.
    void RemovePeerLink(Link* link)
    {
        Callback cb(*this);
        if (!cb || link == nullptr) return;
        std::lock_guard<std::mutex> g(peerLock_);
        for (auto it = peers_.begin(); it != peers_.end(); ++it) {
            if (it->get() != link) continue;
            granted_.push_back(std::move(*it));
            peers_.erase(it);
            return;
        }
    }
    // The granted link enters the child list. On a stopped collection it is
    // stopped with the collection's reason at once.
    void AddChildLink(Link* link)
    {
        Callback cb(*this);
        if (!cb || link == nullptr) return;
        LinkPtr l;
        {
            std::lock_guard<std::mutex> g(peerLock_);
            l = TakeFrom(granted_, link);
            if (!l) l = TakeFrom(peers_, link);
        }
        if (!l) {
            CHILDS_LOG(MOX_LOG_EOPR, "error:unknown link");
            return;
        }
        {
            std::lock_guard<std::recursive_mutex> g(childLock_);
            auto next = std::make_shared<std::vector<LinkPtr>>(*children_);
            next->push_back(l);
            children_ = std::move(next);
        }
        if (stopped_.load()) l->Stop(stopReason_.load());
    }
    // The fill of a just-granted link: every child whose fill is pending gets
    // the media queue's backlog.
    void FillNewChildLink(Link* link)
    {
        Callback cb(*this);
        if (!cb || link == nullptr) return;
        std::lock_guard<std::mutex> f(fillLock_);
        std::vector<LinkPtr> pending;
        const Snapshot snap = Children();
        for (const LinkPtr& l : *snap)
            if (l->IsFillPending() && IsServing(*l)) pending.push_back(l);
        if (pending.empty()) return;
        AwaitLastUnit();
        for (const LinkPtr& l : pending) Fill(*l, nullptr);
    }

    // An add's copy and mask change run under the fill lock, after the unit
    // of the last BroadcastData reached the queue.
    void LockCopies() override
    {
        fillLock_.lock();
        AwaitLastUnit();
    }
    void UnlockCopies() override { fillLock_.unlock(); }

    // ---- the lists ----
    std::vector<LinkPtr> GetChildren()
    {
        const Snapshot s = Children();
        return std::vector<LinkPtr>(s->begin(), s->end());
    }
    // Links of the request phase (granted ones on their way to the child list too).
    std::vector<LinkPtr> GetPeers()
    {
        std::lock_guard<std::mutex> g(peerLock_);
        std::vector<LinkPtr> out(peers_.begin(), peers_.end());
        out.insert(out.end(), granted_.begin(), granted_.end());
        return out;
    }
    int GetZombieCount() { return zombies_.Count(); }
    // Frees the clear zombies; how many remain.
    int RemoveZombies() { return zombies_.RemoveZombies(); }
    // Ended children leave the child list.
    void gcChildList()
    {
        // Without lazy release the zombie list holds only links whose threads
        // still ran when they ended; they go as soon as they are clear.
        const int left = RemoveZombies();
        if (lazyRelease_) CHILDS_LOG(MOX_LOG_INFO, "z-remained=%d", left);
        std::vector<LinkPtr> dropped;
        {
            std::lock_guard<std::recursive_mutex> g(childLock_);
            const bool any = std::any_of(children_->begin(), children_->end(),
                                         [](const LinkPtr& l) { return l->GetState() == childs::kStateEnded; });
            if (any) {
                auto next = std::make_shared<std::vector<LinkPtr>>();
                for (const LinkPtr& l : *children_) {
                    if (l->GetState() != childs::kStateEnded) {
                        next->push_back(l);
                        continue;
                    }
                    CHILDS_LOG(MOX_LOG_INFO, "remove child(ch=%lld,%s)", static_cast<long long>(l->GetChannelID()),
                               l->GetString().c_str());
                    Park(l, dropped, lazyRelease_);
                }
                children_ = std::move(next);
            }
        }
        // dropped (clear links) freed here, outside the lock
    }
    // Ended request-phase links leave the peer list.
    void gcPeerList()
    {
        std::vector<LinkPtr> ended;
        {
            std::lock_guard<std::mutex> g(peerLock_);
            for (auto* list : {&peers_, &granted_}) {
                for (auto it = list->begin(); it != list->end();) {
                    if ((*it)->GetState() != childs::kStateEnded) {
                        ++it;
                        continue;
                    }
                    ended.push_back(std::move(*it));
                    it = list->erase(it);
                }
            }
        }
        std::vector<LinkPtr> dropped;
        for (LinkPtr& l : ended) {
            CHILDS_LOG(MOX_LOG_INFO, "remove peer(ch=%lld,%s)", static_cast<long long>(l->GetChannelID()),
                       l->GetString().c_str());
            Park(std::move(l), dropped, lazyRelease_);
        }
    }

    // ---- data and messages ----
    // A merged unit, before it goes into the media queue: a new child gets
    // its fill (and this unit), every other serving child of the unit's
    // sub-stream a copy of its own.
    MoxResult BroadcastData(const Unit& unit) override
    {
        std::lock_guard<std::mutex> f(fillLock_);
        const Seq seq = TQueueUnit<G>::GetSeq(&unit);
        lastSeq_ = seq;
        hasLastSeq_ = true;
        const Snapshot snap = Children();
        for (const LinkPtr& l : *snap) {
            if (!IsServing(*l)) {
                LogDead(*l);
                continue;
            }
            if (l->IsFillPending()) {
                Fill(*l, &unit);
                continue;
            }
            if (l->IsMyData(seq)) Copy(*l, unit);
        }
        return mox::kOk;
    }

    void BroadcastMsg(const TMsgHeader<G>& hdr, const unsigned char* body, uint32_t len) override
    {
        BroadcastMsgExcept(hdr, body, len, nullptr);
    }
    // Queues the message to every serving child but `except` (may be null).
    void BroadcastMsgExcept(const TMsgHeader<G>& hdr, const unsigned char* body, uint32_t len,
                            const MsgPeerRecord* except)
    {
        CHILDS_LOG(MOX_LOG_INFO, "start");
        const Snapshot snap = Children();
        for (const LinkPtr& l : *snap) {
            if (except != nullptr && Matches(*l, *except)) {
                CHILDS_LOG(MOX_LOG_INFO, "except this peer(%s)", l->GetString().c_str());
                continue;
            }
            sendMsgToChild(*l, hdr, body, len);
        }
        CHILDS_LOG(MOX_LOG_INFO, "end");
    }
    void sendMsgToChild(Link& link, const TMsgHeader<G>& hdr, const unsigned char* body, uint32_t len)
    {
        if (!IsServing(link)) {
            LogDead(link);
            return;
        }
        const MoxResult rc = link.AddMsg(hdr, body, len);
        if (rc != mox::kOk)
            CHILDS_LOG(MOX_LOG_WARN, "error[0x%08X]:queue 0x%X to %s", rc, static_cast<unsigned>(hdr.Type()),
                       link.GetString().c_str());
    }

    // Member gossip to at most n children picked at random; the picks depend
    // only on the seed, which is the wall-clock second (two calls within one
    // second pick the same positions).
    [[nodiscard]] MoxResult RandomBroadcastMsgEx(const TMsgHeader<G>* h1, const _BIN* b1, const TMsgHeader<G>* h2,
                                                 const _BIN* b2, const std::vector<MsgPeerRecord>* excluded,
                                                 int n) override
    {
        CHILDS_LOG(MOX_LOG_INFO, "start");
        const TMsgHeader<G>* h = Names::kGossipExtended ? h2 : h1;
        const _BIN* b = Names::kGossipExtended ? b2 : b1;
        if (h == nullptr) {
            CHILDS_LOG(MOX_LOG_EOPR, "error:invalid argument");
            return mox::kErrInvalidArgument;
        }
        std::mt19937 rng(seed_.load()());
        const Snapshot snap = Children();
        std::vector<LinkPtr> chosen(snap->begin(), snap->end());
        const size_t keep = n > 0 ? static_cast<size_t>(n) : 0;
        while (chosen.size() > keep) {
            const size_t r = std::uniform_int_distribution<size_t>(0, chosen.size() - 1)(rng);
            chosen.erase(chosen.begin() + static_cast<std::ptrdiff_t>(r));
        }
        for (const LinkPtr& l : chosen) {
            bool skip = false;
            if (excluded != nullptr)
                for (const MsgPeerRecord& e : *excluded) skip = skip || Matches(*l, e);
            if (skip) continue;
            CHILDS_LOG(MOX_LOG_INFO, "send msg to %s", l->GetString().c_str());
            sendMsgToChild(*l, *h, b != nullptr ? b->data : nullptr, b != nullptr ? b->size : 0);
        }
        CHILDS_LOG(MOX_LOG_INFO, "end");
        return mox::kOk;
    }
    // Tests: the seed source of the picks (null: the wall-clock second).
    void SetSeedSourceForTest(SeedFn f) { seed_.store(f != nullptr ? f : &WallSecond); }

    // ---- queries ----
    // Sub-streams served, over the children (ended ones collected first).
    int GetTotalStreams() override
    {
        gcChildList();
        int n = 0;
        const Snapshot snap = Children();
        for (const LinkPtr& l : *snap) n += std::popcount(l->GetSubStreams());
        return n;
    }
    // The child with the peer's address and ids (the port is not compared).
    LinkPtr FindChild(const MsgPeerRecord& peer)
    {
        gcChildList();
        const Snapshot snap = Children();
        for (const LinkPtr& l : *snap)
            if (Matches(*l, peer)) return l;
        return nullptr;
    }
    bool HasChild(const MsgPeerRecord& peer) override
    {
        const Snapshot snap = Children();
        for (const LinkPtr& l : *snap)
            if (Matches(*l, peer)) return true;
        return false;
    }
    // True when the peer at the other end of `link` is served already: a
    // child of the same address and peer id.
    bool IsPeer(TPeerChildOps<G>& link) override
    {
        MsgPeerRecord r;
        std::string addr;
        if (!link.GetRemoteAddress(addr) || addr.empty()) return false;
        (addr.find(':') != std::string::npos ? r.ipv6 : r.ipv4) = addr;
        r.peerId = link.ChildState().requesterId;
        r.chid = host_->GetChannelID();
        const LinkPtr found = FindChild(r);
        return found && dynamic_cast<const void*>(found.get()) != dynamic_cast<const void*>(&link);
    }
    // "prgmid=<id>", then "&" and the children's entries separated by ";".
    void GetChildsStatus(std::string& out) override
    {
        if (stopped_.load()) return;
        char buf[256];
        std::snprintf(buf, sizeof buf, "prgmid=%lld", static_cast<long long>(host_->GetChannelID()));
        std::string head = buf;
        std::string entries;
        const Snapshot snap = Children();
        for (const LinkPtr& l : *snap) {
            std::snprintf(buf, sizeof buf, "%schild=%s&stream=%d&curbw=%d&totalsent=%d", entries.empty() ? "" : ";",
                          l->GetString().c_str(), std::popcount(l->GetSubStreams()),
                          static_cast<int>(l->GetCurBandwidth()), static_cast<int>(l->GetTotalSent() >> 20));
            entries += buf;
        }
        if (!entries.empty()) head += "&";
        out = head + entries;
    }
    // The channel's audio-only or video-only mode changed: serving children
    // that did not ask for it are stopped (QRX; ZVP children have no wishes).
    void UpdateAllChilds() override
    {
        if constexpr (Names::kHasUpdateAll) {
            const bool audio = host_->IsAudioOnly();
            const bool video = host_->IsVideoOnly();
            const Snapshot snap = Children();
            for (const LinkPtr& l : *snap) {
                if (!IsServing(*l)) {
                    LogDead(*l);
                } else if (audio && !l->IsAudioOnly()) {
                    CHILDS_LOG(MOX_LOG_INFO, "sorry, I can't support you because I'm in audio only(ch=%lld,%s)",
                               static_cast<long long>(l->GetChannelID()), l->GetString().c_str());
                    l->Stop(0);
                } else if (video && !l->IsVideoOnly()) {
                    CHILDS_LOG(MOX_LOG_INFO, "sorry, I can't support you because I'm in video only(ch=%lld,%s)",
                               static_cast<long long>(l->GetChannelID()), l->GetString().c_str());
                    l->Stop(0);
                }
            }
        }
    }

private:
    // Counts a link's call into the collection; refused once the destructor runs.
    class Callback {
    public:
        explicit Callback(TPeerChildsCollection& c) : c_(c)
        {
            c_.callbacks_.fetch_add(1);
            ok_ = !c_.closing_.load();
        }
        ~Callback() { c_.callbacks_.fetch_sub(1); }
        explicit operator bool() const { return ok_; }
        Callback(const Callback&) = delete;
        Callback& operator=(const Callback&) = delete;

    private:
        TPeerChildsCollection& c_;
        bool ok_ = false;
    };

    static uint32_t WallSecond() { return static_cast<uint32_t>(std::time(nullptr)); }
    void LogNewPeer(Link& l, uint32_t mask, Seq start)
    {
        const long long id = static_cast<long long>(l.GetPeerID());
        if constexpr (std::is_signed_v<Seq>)
            CHILDS_LOG(MOX_LOG_INFO, "new peer:%lld@%s,reqStreams=0x%08X,reqSeq=%lld", id, l.GetIP().c_str(), mask,
                       static_cast<long long>(start));
        else
            CHILDS_LOG(MOX_LOG_INFO, "new peer:%lld@%s,reqStreams=0x%08X,reqSeq=%u", id, l.GetIP().c_str(), mask,
                       static_cast<unsigned>(start));
    }

    // b - a with the sign of the generation's order (ZVP's u32 numbers wrap).
    static int64_t SeqDelta(Seq b, Seq a)
    {
        if constexpr (std::is_unsigned_v<Seq>)
            return static_cast<int32_t>(static_cast<uint32_t>(b - a));
        else
            return static_cast<int64_t>(static_cast<uint64_t>(b) - static_cast<uint64_t>(a));
    }

    Link* AsLink(TPeerChild<G>* p)
    {
        if constexpr (std::is_same_v<Link, TPeerChild<G>>) {
            return p;
        } else {
            (void)p;
            CHILDS_LOG(MOX_LOG_EOPR, "error:link of another kind");
            return nullptr;
        }
    }
    static Link* FindIn(const std::vector<LinkPtr>& v, const Link* link)
    {
        for (const LinkPtr& l : v)
            if (l.get() == link) return l.get();
        return nullptr;
    }
    static LinkPtr TakeFrom(std::vector<LinkPtr>& v, const Link* link)
    {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it->get() != link) continue;
            LinkPtr out = std::move(*it);
            v.erase(it);
            return out;
        }
        return nullptr;
    }
    // Same address and ids as the record (the port is not compared).
    static bool Matches(Link& l, const MsgPeerRecord& r)
    {
        const bool ip = (!r.ipv4.empty() && r.ipv4 == l.GetIPv4()) || (!r.ipv6.empty() && r.ipv6 == l.GetIPv6());
        return ip && r.chid == l.GetChannelID() && r.peerId == l.GetPeerID();
    }
    static bool IsServing(Link& l) { return l.IsSocketValid() && l.GetState() == childs::kStateServing; }
    void LogDead(Link& l)
    {
        CHILDS_LOG(MOX_LOG_INFO, "maybe dead child(ch=%lld,%s)", static_cast<long long>(l.GetChannelID()),
                   l.GetString().c_str());
    }
    static void PeerAddress(int fd, std::string& v4, std::string& v6, uint16_t& port)
    {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (ss.ss_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
            if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof text) != nullptr) v4 = text;
            port = ntohs(a->sin_port);
        } else if (ss.ss_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
            if (inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text) != nullptr) v6 = text;
            port = ntohs(a->sin6_port);
        }
    }

    Snapshot Children()
    {
        std::lock_guard<std::recursive_mutex> g(childLock_);
        return children_;
    }

    // A link leaving a list: to the zombie list when lazy release asks for it
    // or when its threads still run, else to `dropped` (freed by the caller
    // outside its locks).
    void Park(LinkPtr l, std::vector<LinkPtr>& dropped, bool lazy)
    {
        if (lazy || !l->IsClear()) {
            zombies_.Park(std::move(l));
        } else {
            dropped.push_back(std::move(l));
        }
    }

    // Under the fill lock: waits until the unit of the last BroadcastData is
    // in the media queue (the gathering thread puts it there right after the
    // call), so that a fill now includes it.
    void AwaitLastUnit()
    {
        if (!hasLastSeq_) return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(childs::kLandWaitMs);
        for (;;) {
            Seq newest{};
            if (host_->GetNewestSeq(newest) == mox::kOk && SeqDelta(newest, lastSeq_) >= 0) return;
            if (stopped_.load() || std::chrono::steady_clock::now() >= until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        CHILDS_LOG(MOX_LOG_WARN, "last unit not queued(seq=%lld)", static_cast<long long>(lastSeq_));
    }

    // Under the fill lock: the media queue's backlog into a new child; then
    // the unit of this BroadcastData (not in the queue yet) when the child
    // takes it and the backlog does not hold it.
    void Fill(Link& l, const Unit* unit)
    {
        const Seq start = l.GetStartSeq();
        const uint32_t mask = l.GetSubStreams();
        LogNewPeer(l, mask, start);
        (void)host_->FillNewChild(l, start, mask, l.IsKeyFrameRequested());
        bool owed = false;
        if (unit != nullptr) {
            const Seq seq = TQueueUnit<G>::GetSeq(unit);
            owed = l.IsMyData(seq) && SeqDelta(seq, start) >= 0 && !Holds(l, seq);
        }
        l.EndFill();
        if (owed) Copy(l, *unit);
    }
    // True when the link's send list holds unit seq (the list is in order).
    static bool Holds(Link& l, Seq seq)
    {
        l.LockSendList();
        bool found = false;
        const auto* list = l.GetSendList();
        for (auto it = list->rbegin(); it != list->rend(); ++it) {
            const int64_t d = SeqDelta(TQueueUnit<G>::GetSeq(*it), seq);
            if (d == 0) found = true;
            if (d <= 0) break;
        }
        l.UnlockSendList();
        return found;
    }
    void Copy(Link& l, const Unit& unit)
    {
        std::unique_ptr<Unit> c;
        try {
            c = std::make_unique<Unit>(unit);
        } catch (const std::bad_alloc&) {
            c.reset();
        }
        if (!c || c->GetUnit()->size != unit.GetUnit()->size || (c->GetUnit()->size != 0 && !c->GetUnit()->data)) {
            CHILDS_LOG(MOX_LOG_EOPR, "error:memory allocation(len=%u)", static_cast<unsigned>(unit.GetUnit()->size));
            return;
        }
        if (!l.AddData(std::move(c)))
            CHILDS_LOG(MOX_LOG_INFO, "unit refused(ch=%lld,%s)", static_cast<long long>(l.GetChannelID()),
                       l.GetString().c_str());
    }

    void MonitorProc()
    {
        CHILDS_LOG(MOX_LOG_INFO, "start");
        MoxResult rc = mox::kOk;
        for (;;) {
            const int w = CEngineClock::WaitMs(stopEvent_, childs::kMonitorMs);
            if (w == 1) {
                gcChildList();
                gcPeerList();
                continue;
            }
            if (w == 0) {
                CHILDS_LOG(MOX_LOG_INFO, "stop:i got it");
            } else {
                CHILDS_LOG(MOX_LOG_EOPR, "error[%u]:wait for object", static_cast<unsigned>(errno));
                rc = childs::kErrWait;
            }
            break;
        }
        CHILDS_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
    }

    std::unique_ptr<TChildsHost<G>> host_;
    CMoxEvent stopEvent_;
    const bool lazyRelease_;
    std::atomic<bool> stopped_{false};
    std::atomic<int> stopReason_{0};
    std::atomic<bool> ended_{false};  // EndLinks ran
    std::atomic<bool> closing_{false};
    std::atomic<int> callbacks_{0};
    std::atomic<size_t> maxLinks_{childs::kDefaultMaxLinks};
    std::atomic<SeedFn> seed_{&WallSecond};

    std::mutex lifeLock_;  // the stopped flag's change and the monitor's thread object
    std::thread monitor_;

    std::recursive_mutex childLock_;
    Snapshot children_;  // replaced whole on every change

    std::mutex peerLock_;
    std::vector<LinkPtr> peers_;
    std::vector<LinkPtr> granted_;  // between RemovePeer and AddChild

    // Filler answers to probes, per requester address.
    CProbeFillerGate fillerGate_;

    // Frees a clear link even while a snapshot still holds it.
    TZombieList<Link> zombies_{false};

    std::mutex fillLock_;
    Seq lastSeq_{};  // unit of the last BroadcastData; under the fill lock
    bool hasLastSeq_ = false;
};

#undef CHILDS_LOG

// Compiled once, in TPeerChildsCollectionInstances.cpp.
extern template class TPeerChildsCollection<QRXGeneration>;
extern template class TPeerChildsCollection<ZVPGeneration>;
