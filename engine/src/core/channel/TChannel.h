// One channel of the engine, both generations (CQRXChannel, CZVPChannel): a
// viewer, a single-source broadcaster (it owns a caster) or a multi-source
// master (it has sub-channels). This template holds the object itself: its
// fields, full and light construction and teardown, ids, the sticky first
// error, the state flags, the once-only Stop with its reasons and quit event,
// the server-driven endings, Alert's restore request, migration requests,
// the repair of one sub-stream and the small socket utilities. It is the
// context of the codec's channel, peer-service, member and directory
// messages.
//
// Contract:
// - Stop is terminal: the stopped flag is tested and set in one atomic step,
//   the stop event is set and never reset; workers test either.
// - No channel lock is held while the callback runs or a message is sent.
//   Locks: the information lock (inside info_), the failed-peer lock, the
//   sub-channel lock, the peer-record lock and the id-chain lock; none is
//   taken under another, except a master's sub-channel lock before its
//   sub-channels' locks.
// - The registry's API reference count is changed only by the registry
//   (GetRefCount / AddRefCount; see there).
// - A light channel (constructed with false) is a descriptor only: it has no
//   stop event, codec or overlay parts; Stop does nothing on it, and RefuseLight
//   gives 0xE0000001 to the open and broadcast start.
// - The destructor does not stop the channel; it unblocks workers still alive
//   (stop event, server socket), logs "!!! thread still alive !!!" and waits
//   for them before it frees what they use.
// - The entry password and the cast token are never logged.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "CMoxEvent.h"
#include "CMoxSocket.h"
#include "CMoxThread.h"
#include "CMoxThreadManager.h"
#include "MoxBin.h"
#include "MoxResult.h"
#include "core/channel/ChannelEvents.h"
#include "core/channel/IChannelJobQueue.h"
#include "core/channel/CPeerListWorkerSlot.h"
#include "core/channel/TCastStart.h"
#include "core/channel/TChannelCaster.h"
#include "core/channel/TChannelInfoHolder.h"
#include "core/channel/TChannelParts.h"
#include "core/channel/TChannelTraits.h"
#include "core/channel/CFailedPeerList.h"
#include "core/channel/TBroadcastInfoUpdate.h"
#include "core/channel/TChannelAdmission.h"
#include "core/channel/TNetworkStatusText.h"
#include "core/channel/TNewestMark.h"
#include "core/channel/TServerQuery.h"
#include "core/channel/TChannelPeerWorkers.h"
#include "core/overlay/TInStream.h"
#include "core/overlay/TInStreamHost.h"
#include "core/overlay/TMemberSelfSource.h"
#include "core/overlay/TParentLinkChannel.h"
#include "core/queue/IQueueCopyTarget.h"
#include "core/services/CEngineClock.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TDirectoryChannel.h"
#include "core/wire/TMemberChannel.h"
#include "core/wire/TMsgChannelOps.h"
#include "core/wire/TPeerServiceChannel.h"

#define CHAN_LOG(level, fmt, ...) MSG_LOGA(level, Tr::kLogFile, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class Ch>
class TViewerOpen;
template <class Ch>
class TMultiSource;

// A server or peer address as the channel keeps it.
struct ChannelPeerAddr {
    std::string ipv4;
    std::string ipv6;
    uint16_t port = 0;
    int64_t chid = -1;
    int64_t second = -1;  // 0: a server link; the own record: the sid

    // The address to use: IPv4 when there is one, else IPv6.
    const std::string& GetIP() const { return ipv4.empty() ? ipv6 : ipv4; }
    // True when text is not empty and equals the non-empty IPv4 or IPv6 text.
    bool IsEqualIP(const std::string& text) const
    {
        return !text.empty() && ((!ipv4.empty() && ipv4 == text) || (!ipv6.empty() && ipv6 == text));
    }
};

template <class G>
class TChannel : public TMsgChannelOps<G>,
                 public TPeerServiceChannel<G>,
                 public TMemberChannel<G>,
                 public TDirectoryChannel<G>,
                 public TInStreamHost<G>,
                 public TMemberSelfSource<G>,
                 public TParentLinkChannel<G> {
public:
    using Generation = G;
    using Tr = TChannelTraits<G>;
    using Seq = typename G::Seq;
    using Attr = typename Tr::Attr;
    using Config = TEngineConfig<G>;
    using NoticeTime = typename TDirectoryChannel<G>::NoticeTime;

    // Viewer attribute bits.
    static constexpr int64_t kAttrDummy = 0x80;
    static constexpr int64_t kAttrNoP2P = 0x2000;
    static constexpr int64_t kAttrAudioOnly = 0x8000;
    static constexpr int64_t kAttrVideoOnly = 0x10000;
    // Peer-to-peer-mode bit 25: the no-peer-to-peer wish is honoured.
    static constexpr uint32_t kP2PModeNoP2P = 1u << 25;
    static constexpr uint64_t kHoldOnMs = 1500;
    // Attempts of the viewer-stop message.
    static constexpr int kViewerStopAttempts = 3;
    // Bounds of what outside input can grow.
    static constexpr size_t kMaxAltServers = 64;
    // A notice time stamp more than a day ahead of the engine clock, or a
    // broadcast-information version more than 2^20 ahead of the newest one,
    // is applied but not kept as the newest.
    static constexpr int64_t kNoticeHorizonMs = 86400000;
    static constexpr uint32_t kInfoVersionHorizon = 1u << 20;
    // System-notice codes the channel acts on.
    static constexpr uint32_t kNoticeHoldOn = 4;
    static constexpr uint32_t kNoticeResurrected = 5;
    // RestartListener's wait for the old accept worker.
    static constexpr uint32_t kListenerWaitMs = 2000;
    // Bound of the channel-id chain (a switch or redirect adds one each).
    static constexpr size_t kMaxIdChain = 256;
    // After this long the destructor logs workers still starting (and waits on).
    static constexpr int kPendingWorkerWaitMs = 2000;

    // allocate: a full channel (true) or a light descriptor (false).
    explicit TChannel(bool allocate) : full_(allocate)
    {
        _Init();
        if (full_) _Alloc();
    }

    ~TChannel() override
    {
        EndThreads();
        FreeChannelInfo();
        serverSock_.reset();
        codec_.reset();
        // A peer-list worker still alive ended above (KillAll); its thread
        // object goes before the stop event it waits on.
        peerList_.Clear();
        stopEvent_.reset();
    }

    TChannel(const TChannel&) = delete;
    TChannel& operator=(const TChannel&) = delete;

    bool IsLight() const { return !full_; }
    // The open and the broadcast start ask this first: 0xE0000001 on a light channel.
    [[nodiscard]] MoxResult RefuseLight() const { return full_ ? mox::kOk : mox::kErrInvalidArgument; }

    // ---- the first error ----
    uint32_t GetError() const { return error_.load(); }
    // Stores code only while no error is stored.
    void SetError(uint32_t code)
    {
        uint32_t expected = 0;
        error_.compare_exchange_strong(expected, code);
    }

    // ---- ids ----
    void SetChannelID(int64_t id) { chid_.store(id); }
    void SetParentChannelID(int64_t id) { parentChid_.store(id); }
    void SetRootChannelID(int64_t id) override { rootChid_.store(id); }
    int64_t GetChannelID() override { return chid_.load(); }
    // A multi-source master answers for its first sub-channel, down the chain.
    int64_t GetParentChannelID() override { return WalkDown()->parentChid_.load(); }
    int64_t GetRootChannelID() override { return WalkDown()->rootChid_.load(); }
    int64_t GetSid() override { return sid_.load(); }
    void SetSid(int64_t sid) { sid_.store(sid); }

    // ---- flags ----
    bool IsAlreadyStopped() override
    {
        const bool stopped = stopped_.load();
        if (stopped) CHAN_LOG(MOX_LOG_INFO, "already stopped");
        return stopped;
    }
    // The stopped flag without a log line: the workers' poll, which costs no
    // system call (a 0-ms wait on the stop event enters the kernel).
    bool IsStopped() const { return stopped_.load(); }
    bool IsSuspended() const { return suspended_.load(); }
    bool IsHoldOn() const
    {
        const uint64_t t = holdOnTick_.load();
        return t != 0 && CEngineClock::TickMs() - t <= kHoldOnMs;
    }
    void SetHoldOn()
    {
        CHAN_LOG(MOX_LOG_INFO, "hold_on");
        holdOnTick_.store(CEngineClock::TickMs());
    }
    bool IsResurrected() const { return resurrected_.load(); }
    void SetResurrected(bool on)
    {
        resurrected_.store(on);
        if (on) CHAN_LOG(MOX_LOG_INFO, "resurrected");
    }
    bool IsDummy() const { return (viewerAttr_.load() & kAttrDummy) != 0; }
    bool IsNoP2P() const
    {
        return (Config::P2PMode() & kP2PModeNoP2P) != 0 && (viewerAttr_.load() & kAttrNoP2P) != 0;
    }
    bool IsAudioOnly() override { return audioOnly_.load(); }
    bool IsVideoOnly() override { return videoOnly_.load(); }
    // QRX: the wishes follow bits 0x8000 and 0x10000, and a change is told to
    // the parents and children. ZVP: the 16-bit attribute is only stored.
    void SetViewerAttr(Attr attr)
    {
        viewerAttr_.store(static_cast<int64_t>(attr));
        if constexpr (Tr::kHasMediaWishes) {
            const bool a = SetAudioOnly((attr & kAttrAudioOnly) != 0);
            const bool v = SetVideoOnly((attr & kAttrVideoOnly) != 0);
            if (a || v) {
                if (parts_.parents) parts_.parents->UpdateAllParents();
                if (parts_.childs) parts_.childs->UpdateAllChilds();
            }
        }
    }
    Attr GetViewerAttr() const { return static_cast<Attr>(viewerAttr_.load()); }
    // True when the flag changed.
    bool SetAudioOnly(bool on) { return SetWish(audioOnly_, on, "audio only=%s"); }
    bool SetVideoOnly(bool on) { return SetWish(videoOnly_, on, "video only=%s"); }

    void SetCBParam(void* p) { cbParam_.store(p); }
    void SetCallback(ChannelEventCallback cb) { cb_.store(cb); }
    void SetSwitching(bool on) { switching_.store(on); }
    bool IsRestoring() const { return restoring_.load(); }
    // The registry whose job queue takes restore and migrate requests (null: none).
    void SetJobQueue(IChannelJobQueue* q) { jobs_.store(q); }
    // The reason the channel stopped with (-1 while running).
    int GetStopReason() const { return stopReason_.load(); }

    // ---- kind ----
    // A broadcaster's uplink; set before the channel starts.
    void AttachCaster(std::unique_ptr<TChannelCaster<G>> c) { caster_ = std::move(c); }
    bool HasCaster() const { return caster_ != nullptr; }
    bool IsCasting()
    {
        if (caster_) return true;
        std::lock_guard<std::mutex> g(subLock_);
        return !subChannels_.empty();
    }
    // Sub-channels of a multi-source master (the master owns them).
    void AddSubChannel(std::unique_ptr<TChannel> sub)
    {
        std::lock_guard<std::mutex> g(subLock_);
        subChannels_.push_back(std::move(sub));
    }
    // Moves a sub-channel to the removed list (freed with the master).
    bool RemoveSubChannel(TChannel* sub)
    {
        std::lock_guard<std::mutex> g(subLock_);
        for (auto it = subChannels_.begin(); it != subChannels_.end(); ++it) {
            if (it->get() != sub) continue;
            removedSubChannels_.push_back(std::move(*it));
            subChannels_.erase(it);
            return true;
        }
        return false;
    }
    // Receive sub-streams; the channel owns them.
    void AddInStream(std::unique_ptr<TInStream<G>> s)
    {
        std::lock_guard<std::mutex> g(streamLock_);
        inStreams_.push_back(std::move(s));
    }
    // The in-streams of an open attempt that failed, when a redirection tries
    // the next address on this channel: stopped, joined and kept aside until
    // the channel goes (a link of that attempt that outlived its stop may
    // still hold them), so the channel receives on one set only.
    void RetireInStreams()
    {
        std::vector<std::unique_ptr<TInStream<G>>> old = TakeInStreams();
        for (auto& s : old) s->StopAndJoin();
        std::lock_guard<std::mutex> g(streamLock_);
        for (auto& s : old) retiredInStreams_.push_back(std::move(s));
    }
    // Overlay parts of a channel built before the overlay's factory was set;
    // the channel keeps its own listener unless the parts bring one.
    void AttachParts(TChannelParts<G>&& parts)
    {
        if (!parts.listener) parts.listener = std::move(parts_.listener);
        parts_ = std::move(parts);
    }
    // The generation's channel class gives a full channel its peer listener
    // (unless the parts factory gave one).
    void InstallListener(std::unique_ptr<TChannelListener<G>> l)
    {
        if (full_ && !parts_.listener) parts_.listener = std::move(l);
    }

    // The server this channel works with.
    void SetServer(const std::string& ipv4, const std::string& ipv6, uint16_t port)
    {
        std::lock_guard<std::mutex> g(peerLock_);
        server_.ipv4 = ipv4;
        server_.ipv6 = ipv6;
        server_.port = port;
        server_.chid = chid_.load();
        server_.second = 0;
    }
    ChannelPeerAddr GetServer()
    {
        std::lock_guard<std::mutex> g(peerLock_);
        return server_;
    }

    // ---- stop ----
    // Runs once; later calls only log. Reason 0 raises no quit event.
    void Stop(int reason)
    {
        CHAN_LOG(MOX_LOG_INFO, "start:reason=%d", reason);
        if (!full_) {
            CHAN_LOG(MOX_LOG_EOPR, "error:light channel, nothing to stop");
            return;
        }
        if (stopped_.exchange(true)) {
            CHAN_LOG(MOX_LOG_INFO, "already stopped");
            return;
        }
        stopReason_.store(reason);
        stopEvent_->Set();
        if (caster_) {
            caster_->Stop();
            StopSubCast();
        } else if (HasSubChannels() || multiMaster_.load()) {
            StopSubCast();
        } else {
            SendViewerStopWithRetries(reason);
        }
        if (parts_.listener) parts_.listener->Stop();
        if (parts_.parents) parts_.parents->Stop(reason);
        if (parts_.childs) parts_.childs->Stop(reason);
        if (parts_.candidates) parts_.candidates->Stop();
        {
            std::lock_guard<std::mutex> g(streamLock_);
            for (auto& s : inStreams_) s->Stop();
        }
        if (reason != 0) Raise(EChannelEvent::Quit, &reason);
        CHAN_LOG(MOX_LOG_INFO, "end");
    }
    void Close()
    {
        CHAN_LOG(MOX_LOG_INFO, "start:ch=%lld", static_cast<long long>(chid_.load()));
        Stop(channel::ToInt(EStopReason::Silent));
        CHAN_LOG(MOX_LOG_INFO, "end");
    }
    void BRStop() override { Ending(channel::ToInt(EStopReason::BroadcastStopped), 0, false); }
    void BRStopEx(uint32_t code) override { Ending(channel::StopReasonForCode(code), 0, false); }
    void TerminateBR() override { Ending(channel::ToInt(EStopReason::Terminated), 0, false); }
    void BlockBR() override { Ending(channel::ToInt(EStopReason::BroadcastBlocked), 0, false); }
    // The code is not used.
    void BlockVW(uint32_t) { Ending(channel::ToInt(EStopReason::ViewerBlocked), 0, false); }
    void Error(uint32_t code) { Ending(channel::ToInt(EStopReason::WorkerFailed), code, true); }

    // A server alert (force false) or the registry's last word after every
    // restore attempt failed (force true).
    void Alert(uint32_t code, bool force) override
    {
        CHAN_LOG(MOX_LOG_INFO, "start");
        if (IsAlreadyStopped()) return;
        if (!force) {
            if (restoring_.load()) return;  // a restore job is already queued
            if (MayRestore(code)) {
                CHAN_LOG(MOX_LOG_INFO, "[chID=%lld] try to restore", static_cast<long long>(chid_.load()));
                // Claim the flag first, so two alerts never queue two jobs.
                bool expected = false;
                if (!restoring_.compare_exchange_strong(expected, true)) return;
                IChannelJobQueue* jobs = jobs_.load();
                const MoxResult rc = jobs != nullptr ? jobs->Restore(chid_.load(), GetParentChannelID(),
                                                                     GetRootChannelID(), code)
                                                     : channel::kErrRefused;
                if (rc != mox::kOk) restoring_.store(false);
                return;  // the channel keeps running either way
            }
        }
        restoring_.store(false);
        SetError(code);
        Stop(channel::ToInt(EStopReason::Alert));
        CHAN_LOG(MOX_LOG_INFO, "end");
    }

    // ---- suspension ----
    void Suspend(bool notify)
    {
        suspended_.store(true);
        if (notify) Raise(EChannelEvent::Suspended, nullptr);
    }
    void Resume(bool notify)
    {
        suspended_.store(false);
        if (notify) Raise(EChannelEvent::Resumed, nullptr);
    }

    // ---- migration ----
    void Migrate(const std::string& ipv4, const std::string& ipv6, uint16_t port, int64_t targetChid)
    {
        CHAN_LOG(MOX_LOG_INFO, "start");
        if (IsAlreadyStopped()) return;
        if constexpr (Tr::kMigrateChecksOwnServer) {
            const ChannelPeerAddr server = GetServer();
            if (server.IsEqualIP(ipv4) || server.IsEqualIP(ipv6)) {
                CHAN_LOG(MOX_LOG_INFO, "maybe my server so skip migration: %lld@[%s(%s)]:%d",
                         static_cast<long long>(targetChid), ipv4.c_str(), ipv6.c_str(), port);
                CHAN_LOG(MOX_LOG_INFO, "end");
                return;
            }
        }
        IChannelJobQueue* jobs = jobs_.load();
        const MoxResult rc = jobs != nullptr
                                 ? jobs->Migrate(chid_.load(), GetParentChannelID(), ipv4, ipv6, port, targetChid)
                                 : channel::kErrRefused;
        if (rc != mox::kOk) CHAN_LOG(MOX_LOG_EOPR, "error[0x%08X]:migrate", rc);
        CHAN_LOG(MOX_LOG_INFO, "end");
    }
    void Migrate(const MsgPeerRecord& t) override
    {
        Migrate(t.ipv4, t.ipv6, t.port, t.peerId == -1 ? chid_.load() : t.peerId);
    }

    // ---- repair of one sub-stream ----
    [[nodiscard]] MoxResult RestoreChannel(TInStream<G>& stream, int mode,
                                           const std::vector<MsgPeerRecord>& excluded) override
    {
        if (stopped_.load()) return mox::kErrAlreadyStopped;
        CHAN_LOG(MOX_LOG_INFO, "start:idx=%d,seq=%u", stream.GetIdx(), static_cast<unsigned>(stream.GetLastSeq()));
        std::vector<MsgPeerRecord> found;  // copies owned by this call
        MoxResult rc = channel::kErrRefused;
        if (!parts_.candidates || !parts_.parents) {
            CHAN_LOG(MOX_LOG_EOPR, "error[0x%08X]:get candidate", rc);
        } else if ((rc = parts_.candidates->GetCandidate(stream, found, mode, excluded)) != mox::kOk) {
            CHAN_LOG(MOX_LOG_EOPR, "error[0x%08X]:get candidate", rc);
        } else if ((rc = parts_.parents->RestoreParent(stream, found)) != mox::kOk) {
            CHAN_LOG(MOX_LOG_EOPR, "error[0x%08X]:restore stream", rc);
        } else {
            SelfNotify(false);
        }
        CHAN_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }

    // ---- what the channel registry uses ----
    // Announces the channel to its server (the registry's Notify, the repair
    // of a sub-stream). A multi-source master announces through its first
    // sub-channel; unless forced, one announcement per
    // QRX_SELF_NOTIFY_PERIOD_MIN ms. True when the self-notify thread
    // started (TChannelPeerWorkers); a disconnected network ends the channel.
    bool SelfNotify(bool force)
    {
        if ((Config::OpMode() & 0x1) != 0) return false;
        TChannel* chosen = this;
        for (int depth = 0;; ++depth) {
            if (chosen->stopped_.load()) return false;
            TChannel* next = depth < 32 && !chosen->caster_ ? chosen->FirstSubChannel() : nullptr;
            if (next == nullptr) break;
            chosen = next;
        }
        const uint64_t now = CEngineClock::TickMs();
        const uint64_t elapsed = now - chosen->lastSelfNotifyTick_.load();
        const auto minPeriod = static_cast<uint64_t>(Config::Param(ESysParam::QRX_SELF_NOTIFY_PERIOD_MIN));
        if (!force && elapsed < minPeriod) {
            CHAN_LOG(MOX_LOG_INFO, "too much frequent self-notifying(%llu)", static_cast<unsigned long long>(elapsed));
            return false;
        }
        chosen->lastSelfNotifyTick_.store(now);
        if (Tr::NetMode() == -1) {
            CHAN_LOG(MOX_LOG_EOPR, "error:disconnected");
            chosen->Error(channel::kErrDisconnected);
            return false;
        }
        return TChannelPeerWorkers<TChannel>::StartSelfNotify(*chosen);
    }
    // One pass of self gossip (the self-update thread's work).
    void SelfUpdate() { TChannelPeerWorkers<TChannel>::SelfUpdate(*this); }
    // One PEER_NOTIFY exchange with the server at address:port (mode 1, 2 or
    // other picks the time-outs): 0 or a code.
    [[nodiscard]] MoxResult PeerNotifyToServer(const std::string& address, int port, int mode)
    {
        return TChannelPeerWorkers<TChannel>::PeerNotifyToServer(*this, address, port, mode);
    }
    // The C interface's references: how many calls work on the channel now.
    // Changed only by the channel registry (taken under its handle lock,
    // dropped by one atomic step); read anywhere. The registry frees a
    // released channel only at 0 or below.
    int32_t GetRefCount() const { return refCount_.load(); }
    // Adds delta (+1 or -1); the new count.
    int32_t AddRefCount(int32_t delta) { return refCount_.fetch_add(delta) + delta; }
    // The channel-id chain: the ids this viewer went through, first the id it
    // was opened with, then the one adopted at each redirect or switch (the
    // open and the switch append). The first id, or -1 while it is empty.
    int64_t GetFirstChannelIdInChain()
    {
        std::lock_guard<std::mutex> g(chainLock_);
        return idChain_.empty() ? -1 : idChain_.front();
    }
    void AppendChannelIdToChain(int64_t id)
    {
        std::lock_guard<std::mutex> g(chainLock_);
        if (idChain_.size() < kMaxIdChain) idChain_.push_back(id);
    }
    // A channel switch hands the chain on to the new channel.
    std::vector<int64_t> GetChannelIdChain()
    {
        std::lock_guard<std::mutex> g(chainLock_);
        return idChain_;
    }
    void SetChannelIdChain(std::vector<int64_t> chain)
    {
        if (chain.size() > kMaxIdChain) chain.resize(kMaxIdChain);
        std::lock_guard<std::mutex> g(chainLock_);
        idChain_ = std::move(chain);
    }
    // The callback and its parameter, which a switch gives the new channel,
    // and the switch's own events on this channel's callback.
    ChannelEventCallback GetCallback() const { return cb_.load(); }
    void* GetCBParam() const { return cbParam_.load(); }
    void RaiseSwitchEvent(EChannelEvent e, void* data) { Raise(e, data); }
    // Drops uplink connections so that each reconnects after its next unit:
    // idx -1 the own caster and every sub-channel's; 0 the own caster, then
    // as for a positive idx; idx >= 0 that description's sub-channel of every
    // source (slot g*S + idx). Other negative values do nothing. On a viewer
    // it would cut the parent links; their cut-down comes with the overlay,
    // until then a viewer only logs.
    void CutDown(int idx)
    {
        CHAN_LOG(MOX_LOG_INFO, "start(idx=%d)", idx);
        if (idx == -1) {
            if (caster_) caster_->CutDown();
            std::lock_guard<std::mutex> g(subLock_);
            for (auto& sub : subChannels_)
                if (sub && sub->caster_) sub->caster_->CutDown();
        } else if (idx >= 0) {
            if (idx == 0 && caster_) caster_->CutDown();
            std::lock_guard<std::mutex> g(subLock_);
            const int64_t per = multiCount1_ > 0 ? multiCount1_ : 1;
            for (int64_t src = 0; src < multiCount2_; ++src) {
                const int64_t slot = src * per + idx;
                if (slot >= static_cast<int64_t>(subChannels_.size())) break;
                TChannel* sub = subChannels_[static_cast<size_t>(slot)].get();
                if (sub && sub->caster_) sub->caster_->CutDown();
            }
        }
        CHAN_LOG(MOX_LOG_INFO, "end");
    }

    // ---- viewing ----
    // Joins the broadcast as a viewer (TViewerOpen): type 0 ordinary, 1 a
    // redirection's target, 2 by sequence. Null password, parameter or
    // callback keep the channel's. 0 once joined, else the failure's code.
    [[nodiscard]] MoxResult Open(const wchar_t* host, const wchar_t* host6, uint16_t port, int64_t chid,
                                 int64_t attr, const char* entrypwd, void* cbParam, ChannelEventCallback cb, int type)
    {
        return TViewerOpen<TChannel>::Open(*this, host, host6, port, chid, attr, entrypwd, cbParam, cb, type);
    }
    // The body of an ALERT whose header came on the server socket: its code.
    [[nodiscard]] MoxResult process_Alert(const TMsgHeader<G>* hdr) { return TViewerOpen<TChannel>::ProcessAlert(*this, hdr); }
    // The own peer record after a join: channel id, sid and listening port.
    // Its log text.
    std::string CompleteOwnRecord()
    {
        std::lock_guard<std::mutex> g(peerLock_);
        own_.chid = chid_.load();
        own_.second = sid_.load();
        own_.port = listenPort_.load();
        return std::to_string(own_.second) + "@[" + own_.ipv4 + "(" + own_.ipv6 + ")]:" + std::to_string(own_.port);
    }

    // ---- broadcasting (the uplink is the generation's caster) ----
    // Makes the channel a broadcaster on the media server at host (or host6)
    // and port; see TCastStart. 0 or the failure code.
    [[nodiscard]] MoxResult StartCast(const wchar_t* host, const wchar_t* host6, uint16_t port, _CHANNEL_INFO* info,
                                      const char* entrypwd, void* cbParam, ChannelEventCallback cb,
                                      const char* castToken)
    {
        return TCastStart<TChannel>::Start(*this, host, host6, port, info, entrypwd, cbParam, cb, castToken);
    }
    void StopCast()
    {
        CHAN_LOG(MOX_LOG_INFO, "start:ch=%lld", static_cast<long long>(chid_.load()));
        Stop(channel::ToInt(EStopReason::Silent));
        CHAN_LOG(MOX_LOG_INFO, "end");
    }
    // One media unit for the uplink: 0xE0000007 without a caster or once
    // stopped, else the caster's AddData.
    [[nodiscard]] MoxResult AddMediaData(TMediaDataEx<G>* unit)
    {
        if (!caster_ || stopped_.load()) return mox::kErrBadLength;
        return caster_->AddData(unit);
    }
    // The code the stop messages carry: the own caster's, then every
    // sub-channel's, down the tree.
    void SetCastStopError(uint32_t code)
    {
        if (caster_) caster_->SetStopError(code);
        std::lock_guard<std::mutex> g(subLock_);
        for (auto& sub : subChannels_)
            if (sub) sub->SetCastStopError(code);
    }
    // Frees the removed sub-channels that have stopped and whose uplink
    // workers have ended; a sub-channel also collects its master's (the
    // uplink's listen thread calls it now and then).
    void gcMultiChannel() { TMultiSource<TChannel>::Collect(*this); }

    // ---- multi-source broadcast (TMultiSource) ----
    // Starts S = count descriptions for each of G sources, every sub-channel
    // on host (or host6) and port; rootId -1 asks the server for one.
    [[nodiscard]] MoxResult MultiStartCast(const wchar_t* host, const wchar_t* host6, uint16_t port, int64_t rootId,
                                           _CHANNEL_INFO** infos, int count, const char* entrypwd, void* cbParam,
                                           ChannelEventCallback cb)
    {
        return TMultiSource<TChannel>::Start(*this, host, host6, port, rootId, infos, count, entrypwd, cbParam, cb,
                                             nullptr, false);
    }
    // The same with "|" lists of servers and a cast token (null: none).
    [[nodiscard]] MoxResult MultiStartCastEx(const wchar_t* hosts, const wchar_t* hosts6, uint16_t port,
                                             int64_t rootId, _CHANNEL_INFO** infos, int count, const char* entrypwd,
                                             void* cbParam, ChannelEventCallback cb, const char* castToken)
    {
        return TMultiSource<TChannel>::Start(*this, hosts, hosts6, port, rootId, infos, count, entrypwd, cbParam, cb,
                                             castToken, true);
    }
    void AddMultiChannel(std::unique_ptr<TChannel> sub) { TMultiSource<TChannel>::Add(*this, std::move(sub)); }
    // The slot's sub-channel (null: empty or outside the table). The pointer
    // is valid while the slot keeps it.
    TChannel* GetMultiChannel(int idx) { return TMultiSource<TChannel>::Get(*this, idx); }
    // The first slot whose sub-channel has the id; -1 when none has.
    int GetMultiChannelIdx(int64_t id) { return TMultiSource<TChannel>::IndexOfId(*this, id); }
    void RemoveMultiChannel(int idx) { TMultiSource<TChannel>::Remove(*this, idx); }
    // False (sub kept by the caller) for a slot outside the table or a stopped master.
    bool ReplaceMultiChannel(int idx, std::unique_ptr<TChannel>& sub)
    {
        return TMultiSource<TChannel>::Replace(*this, idx, sub);
    }
    [[nodiscard]] MoxResult RestoreSubChannel(int idx, const wchar_t* host, const wchar_t* host6, uint16_t port,
                                              _CHANNEL_INFO* info)
    {
        return TMultiSource<TChannel>::Restore(*this, idx, host, host6, port, info);
    }
    void SetMultiChannelInfo(_CHANNEL_INFO* info, int idx) { TMultiSource<TChannel>::SetInfo(*this, info, idx); }
    void SetCastQueueSize(int idx, int size) { TMultiSource<TChannel>::SetQueueSize(*this, idx, size); }
    int GetCastQueueSize(int idx) { return TMultiSource<TChannel>::GetQueueSize(*this, idx); }
    bool IsMultiSource() const { return (info_.GetBropt() & ZORVQRX_BROPT_MULTI_SOURCE) != 0; }
    size_t GetRemovedSubChannelCount() { return TMultiSource<TChannel>::RemovedCount(*this); }
    // Calls f(TChannel&) with the sub-channel of slot g*S + idx of every
    // source g that is present, under the sub-channel lock (f must not stop,
    // free or add sub-channels); the number of missing slots goes to *missing.
    template <class F>
    void WithSubChannels(int idx, F&& f, int* missing = nullptr)
    {
        TMultiSource<TChannel>::WithSources(*this, idx, std::forward<F>(f), missing);
    }
    // The master of a sub-channel (null for any other channel).
    TChannel* GetMaster() const { return master_.load(); }
    bool IsDefaultQuit() const { return defaultQuit_.load(); }
    // A new description while the channel runs; an uplink sends it.
    void SetChannelInfo(_CHANNEL_INFO* info)
    {
        CHAN_LOG(MOX_LOG_INFO, "start");
        if (info == nullptr) {
            CHAN_LOG(MOX_LOG_EOPR, "error:invalid argument(%s)", "null");
            return;
        }
        (void)info_.SetChannelInfo(info, (Config::P2PMode() & p2pmode::kBrOpt2000) != 0);
        if (caster_) caster_->UpdateBroadcastInfo();
        CHAN_LOG(MOX_LOG_INFO, "end");
    }
    // The sub-channels' callback; param is the master.
    static int cb_sub_channel_br(void* master, void* cell, unsigned short event, void* data)
    {
        return TMultiSource<TChannel>::cb_sub_channel_br(master, cell, event, data);
    }
    // Whether the channel's own and its uplink's workers have all ended.
    bool WorkersEnded()
    {
        if (caster_ && caster_->HasWorkers()) return false;
        return pendingWorkers_.load() == 0 && threads_.GetCount() == 0;
    }
    // True on a worker thread of the channel's uplink.
    bool IsOwnWorkerThread() const { return caster_ && caster_->IsOwnWorkerThread(); }

    // The caster a start uses: the old one (if any) is shut down and freed.
    TChannelCaster<G>* ReplaceCaster()
    {
        if (caster_) caster_->Shutdown();
        caster_ = NewCaster();
        return caster_.get();
    }
    void SetMultiCounter(int which, int32_t v) { (which == 0 ? multiCount1_ : multiCount2_) = v; }
    // Calls f(TInStream<G>&) for each receive sub-stream, under the stream
    // lock: f must not call back into the channel's stream operations.
    template <class F>
    void ForEachInStream(F&& f)
    {
        std::lock_guard<std::mutex> g(streamLock_);
        for (auto& s : inStreams_)
            if (s) f(*s);
    }
    // Calls f(TInStream<G>*) with the in-stream of sub-stream i (null when
    // that entry is empty or missing) under the stream lock, with the same
    // rule as ForEachInStream; returns what f returns.
    template <class F>
    decltype(auto) WithInStream(int i, F&& f)
    {
        std::lock_guard<std::mutex> g(streamLock_);
        TInStream<G>* s = i >= 0 && static_cast<size_t>(i) < inStreams_.size() ? inStreams_[i].get() : nullptr;
        return f(s);
    }

    // ---- socket utilities ----
    // Time-outs by use: 1 link start, 2 restore, other: the server exchange.
    static void SetSockTimeout(CMoxSocket* s, int use)
    {
        if (s == nullptr) return;
        if (use == 1) {
            SetTimeouts(*s, 3000, 3000, 3000, 500);
        } else if (use == 2) {
            if (Config::Param(ESysParam::QRX_OLD_BUF_STRATEGY) != 0)
                SetTimeouts(*s, 500, 1000, 1000, 100);
            else
                SetTimeouts(*s, 500, 250, 250, 100);
        } else {
            SetTimeouts(*s, 15000, 15000, 15000, 500);
        }
    }
    // The abort callback of the channel's socket work: -1 once stopped.
    static int cb_moxsock(void* ch)
    {
        if (ch == nullptr) return 0;
        return static_cast<TChannel*>(ch)->IsAlreadyStopped() ? -1 : 0;
    }
    // Stops the listener, waits (bounded) for its accept worker, starts it again.
    void RestartListener()
    {
        TChannelListener<G>* l = parts_.listener.get();
        // Only a listener that listens moves: one that never started (a
        // broadcaster, operation-mode bit 0) or was stopped stays as it is.
        if (l == nullptr || !l->IsRunning()) return;
        l->Stop();
        const uint64_t start = CEngineClock::TickMs();
        // Bounded by the clock and by a count, so a frozen test clock ends it too.
        for (uint32_t i = 0; l->GetWorkerCount() > 0; ++i) {
            if (i >= kListenerWaitMs || CEngineClock::TickMs() - start >= kListenerWaitMs) {
                CHAN_LOG(MOX_LOG_EOPR, "error:listener worker still alive after %u ms", kListenerWaitMs);
                break;
            }
            CEngineClock::SleepMs(1);
        }
        if (MoxResult rc = l->Start()) CHAN_LOG(MOX_LOG_EOPR, "error[0x%08X]:start listener", rc);
    }
    template <class List>
    static void clearPeerArray(List& list)
    {
        for (auto* p : list) delete p;
        list.clear();
    }

    // ---- the viewer-stop message ----
    // One attempt on a fresh connection to the server.
    [[nodiscard]] MoxResult SendViewerStop(int reason)
    {
        if (caster_) return mox::kOk;
        if (!codec_) return mox::kErrInvalidArgument;
        // The socket is made only now, and closed on every path below.
        auto sock = std::make_unique<CMoxSocket>(Config::Param(ESysParam::QRX_SUPPORT_IPV6) != 0);
        CHAN_LOG(MOX_LOG_INFO, "start");
        viewerStopType_.store(channel::ViewerStopTypeOf(reason));
        SetTimeouts(*sock, 500, 250, 250, 100);
        const ChannelPeerAddr server = GetServer();
        const std::string& host = server.GetIP();
        // A channel that never reached a server has nobody to tell.
        MoxResult rc = host.empty() || server.port == 0 ? mox::kErrInvalidArgument
                                                         : sock->ConnectHost(Widen(host).c_str(), server.port);
        if (rc != mox::kOk) {
            CHAN_LOG(MOX_LOG_EOPR, "error[0x%08X]:connect(%s:%d)", rc, host.c_str(), server.port);
        } else {
            _BIN msg{};
            rc = codec_->Create(this, Tr::kViewerStopType, &msg, nullptr);
            if (rc != mox::kOk) {
                CHAN_LOG(MOX_LOG_EOPR, "error[0x%08X]:create %s", rc, Tr::kViewerStopName);
            } else if ((rc = sock->SendData(msg.data, static_cast<int>(msg.size), 0)) != mox::kOk) {
                CHAN_LOG(MOX_LOG_WARN, "error[0x%08X]:send %s(%lld===>%s:%d),len=%d", rc, Tr::kViewerStopName,
                         static_cast<long long>(sid_.load()), host.c_str(), server.port, static_cast<int>(msg.size));
            }
            BINReset(&msg);
        }
        if (sock->IsValid()) {
            CMoxSocket::Shutdown(sock->GetSocket(), QRX_SOCK_SHUT_SEND);
            unsigned char drain[1024];
            (void)sock->DoGracefulTermination(drain, sizeof(drain), 0);
        }
        sock->Close();
        CHAN_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }

    // ---- channel information ----
    TChannelInfoHolder<G>& Info() { return info_; }
    void FreeChannelInfo() { info_.FreeChannelInfo(); }

    // ---- the codec's view (TMsgChannel, TMsgChannelOps) ----
    uint8_t GetVersionByte() override { return G::kVersion; }
    uint8_t TakeMessageCounter() override { return startCounter_.fetch_add(1); }
    uint8_t GetMessageCounter() override { return startCounter_.load(); }
    void ResetMessageCounter() { startCounter_.store(0); }
    int GetSubStreamCount() override { return subStreams_.load(); }
    Seq GetLeadingSeq() override
    {
        Seq leading = 0;
        ForEachInStream([&leading](TInStream<G>& s) { leading = std::max(leading, s.GetLastSeq()); });
        return leading;
    }
    void SetSubStreamCount(int n) { subStreams_.store(n >= 1 && n <= 32 ? n : Tr::kSubStreamFallback); }
    bool IsOpenCompleted() override { return joinTick_.load() != 0; }
    void SetJoined() { joinTick_.store(CEngineClock::TickMs()); }

    void ApplyChannelDescription(MsgChannelDescription&& d) override
    {
        CMoxAutoLock hold(info_.InfoLock());  // record, ids and sid in one step
        if (MoxResult rc = info_.ApplyRecord(d.record, d.setExtdata ? &d.extdata : nullptr))
            CHAN_LOG(MOX_LOG_EOPR, "error[0x%08X]:media types of the description", rc);
        parentChid_.store(d.parent);
        rootChid_.store(d.root);
        sid_.store(d.sid);
        std::lock_guard<std::mutex> g(peerLock_);
        if (d.setIpv4) own_.ipv4 = d.ipv4;
        if (d.setIpv6) own_.ipv6 = d.ipv6;
        own_.second = d.sid;
    }
    void GetChannelDescription(MsgChannelRecord* rec, std::string* extdata) override
    {
        std::string ext;
        info_.GetRecord(rec, &ext);
        if (extdata != nullptr) *extdata = std::move(ext);
    }
    std::string GetPassword() override { return info_.GetEntryPassword(); }
    TMsgUserInfo<G>* GetMsgUserInfo() override { return user_; }
    // Tests and the registry may give a channel another user information.
    void SetUserInfo(TMsgUserInfo<G>* u) { user_ = u; }
    bool TakeBroadcastInfoSeq(uint32_t seq) override
    {
        const auto farAhead = [](uint32_t mark, uint32_t newest) { return mark - newest > kInfoVersionHorizon; };
        return infoSeq_.Take(seq, farAhead) != ENewestMarkTake::Old;
    }
    // Applies a broadcast-information text to the information record (see
    // TBroadcastInfoUpdate), then tells the caller (event 0x108).
    void UpdateChannelInfo(const std::string& text) override
    {
        CHAN_LOG(MOX_LOG_INFO, "start");
        TBroadcastInfoUpdate<G>::Apply(info_, text);
        Raise(EChannelEvent::InfoChanged, nullptr);
        CHAN_LOG(MOX_LOG_INFO, "end");
    }
    TMsgChildren<G>* GetMsgChildren() override { return parts_.childs.get(); }
    TMsgCaster<G>* GetMsgCaster() override { return caster_.get(); }
    TPeerCandidatesOps<G>* GetMsgCandidates() override { return parts_.candidates.get(); }
    uint32_t GetPeerUpBW() override { return parts_.member ? parts_.member->GetBandwidth() : 0; }
    int64_t GetViewerAttribute() override { return viewerAttr_.load(); }
    uint16_t BindListener(bool ipv6) override { return parts_.listener ? parts_.listener->Bind(ipv6) : 0; }
    uint16_t GetListenPort() override { return listenPort_.load(); }
    uint32_t GetViewerStopReason() override { return viewerStopType_.load(); }
    // A redirection's target, opened on this channel (type 1) with the
    // channel's attribute, password and callback.
    MoxResult OpenRedirected(const MsgPeerRecord& t, int64_t chid) override
    {
        const std::wstring v4(t.ipv4.begin(), t.ipv4.end()), v6(t.ipv6.begin(), t.ipv6.end());
        return Open(v4.empty() ? nullptr : v4.c_str(), v6.empty() ? nullptr : v6.c_str(), t.port, chid,
                    viewerAttr_.load(), nullptr, nullptr, nullptr, 1);
    }
    bool FindFailedPeer(const MsgPeerRecord& p) override { return failedPeers_.Find(p); }
    // A peer that failed this channel, kept once (the oldest goes when the
    // list is full).
    void AddFailedPeer(const MsgPeerRecord& p) { failedPeers_.Add(p); }
    void RemoveAllFailedPeer() { failedPeers_.RemoveAll(); }
    size_t GetFailedPeerCount() const { return failedPeers_.Count(); }
    bool IsSwitching() override { return switching_.load(); }
    void SetServerSeqWindow(int64_t first, int64_t last) override
    {
        serverFirst_.store(static_cast<Seq>(first));
        serverLast_.store(static_cast<Seq>(last));
    }
    Seq GetServerFirstSeq() const { return serverFirst_.load(); }
    Seq GetServerLastSeq() const { return serverLast_.load(); }
    void AddNeighborServer(const MsgPeerRecord& s) override
    {
        std::lock_guard<std::mutex> g(peerLock_);
        if (altServers_.size() < kMaxAltServers) altServers_.push_back(s);
    }
    size_t GetAltServerCount()
    {
        std::lock_guard<std::mutex> g(peerLock_);
        return altServers_.size();
    }
    std::vector<MsgPeerRecord> GetAltServers()
    {
        std::lock_guard<std::mutex> g(peerLock_);
        return altServers_;
    }
    void ClearAltServers()
    {
        std::lock_guard<std::mutex> g(peerLock_);
        altServers_.clear();
    }
    void SetPeerListFlag(bool on) override { peerListFlag_.store(on); }
    bool GetPeerListFlag() const { return peerListFlag_.load(); }

    // ---- TPeerServiceChannel ----
    int64_t GetPeerId() override { return sid_.load(); }
    bool HasParents() override { return parts_.parents != nullptr; }
    bool HasChildren() override { return parts_.childs != nullptr; }
    bool IsParent(TPeerChildOps<G>& link) override { return parts_.parents && parts_.parents->IsPeer(link); }
    bool IsChild(TPeerChildOps<G>& link) override { return parts_.childs && parts_.childs->IsPeer(link); }
    // Whether one more child can be served (TChannelAdmission).
    bool IsBWAvailable() override
    {
        if (stopped_.load()) return false;
        typename Admission::Request q;
        q.netMode = Tr::NetMode();
        TPeerChilds<G>* childs = parts_.childs.get();
        q.hasChildren = childs != nullptr;
        q.totalStreams = childs != nullptr ? childs->GetTotalStreams() : 0;
        q.maxRelays = Config::ServiceInfo::Instance().GetMaxRelays();
        q.factor = Config::ServiceInfo::Instance().GetBandwidthWeightingFactor();
        q.rates = StreamRates();
        q.upBW = Tr::NetCapacity().GetPeerUpBW();
        return Admission::IsBWAvailable(q, InStreams(), [this] { return BufferedVideo(); });
    }
    int GetTotalAveSeqPerSec() override { return queue_.GetTotalAveSeqPerSec(); }
    MoxResult GetFirstSeq(Seq& seq) override { return QueueEdge(false, seq); }
    MoxResult GetFinalSeq(Seq& seq) override { return QueueEdge(true, seq); }
    // Moves the peer uplink budget by n sub-streams' load, then tells the server.
    void CorrectBandwidth(int n) override
    {
        Admission::CorrectBandwidth(n, Config::ServiceInfo::Instance().GetBandwidthWeightingFactor(), StreamRates(),
                                    Tr::NetCapacity());
        SelfNotify(false);
        CHAN_LOG(MOX_LOG_INFO, "end");
    }
    MoxResult CopyToChild(TPeerChildOps<G>& child, uint32_t mask, Seq start, bool fromKeyFrame) override
    {
        auto* target = dynamic_cast<IQueueCopyTarget<typename Tr::Unit>*>(&child);
        if (target == nullptr) return mox::kErrInvalidArgument;
        // The caller holds the child's lock already.
        (void)queue_.SupplementQueueEx(start, mask, target->GetSendList(), target->GetSendLimit(),
                                       subStreams_.load(), fromKeyFrame);
        return mox::kOk;
    }
    void LockChildCopies() override
    {
        if (parts_.childs) parts_.childs->LockCopies();
    }
    void UnlockChildCopies() override
    {
        if (parts_.childs) parts_.childs->UnlockCopies();
    }
    uint32_t GetAvailQTime() override { return Admission::GetAvailQTime(BufferedVideo()); }
    // The network status text (TNetworkStatusText); empty for a stopped
    // channel that had joined.
    std::string GetNetworkStatus() override
    {
        std::string text;
        if (!stopped_.load() || joinTick_.load() == 0) text = BuildNetworkStatus();
        return text;
    }
    // The same for the C interface: out is replaced, and left as it was when
    // null or when the channel is stopped after it had joined.
    void GetNetworkStatus(CStdStrW* out)
    {
        if (out == nullptr || (stopped_.load() && joinTick_.load() != 0)) return;
        CStdStrA narrow(BuildNetworkStatus());
        CStdStrW wide;
        (void)FromUTF8W(&narrow, &wide);
        *out = wide;
    }

    // ---- bandwidth arithmetic and the overlay's queries (TChannelAdmission) ----
    // What one sub-stream needs, kbit/s.
    float GetMinBW() override
    {
        return Admission::MinBW(Config::ServiceInfo::Instance().GetBandwidthWeightingFactor(), StreamRates());
    }
    // The whole stream, kbit/s.
    float GetRequestedBW() { return Admission::RequestedBW(StreamRates()); }
    // What the children's sub-streams take of the uplink, kbit/s.
    unsigned GetServedUpBW()
    {
        return Admission::ServedLoad(GetChildTotalStreams(),
                                     Config::ServiceInfo::Instance().GetBandwidthWeightingFactor(), StreamRates());
    }
    int GetMaxDepth() { return Admission::GetMaxDepth(stopped_.load(), InStreams()); }
    int GetMinDepth() override { return Admission::GetMinDepth(stopped_.load(), InStreams()); }
    Seq GetMinSeq() { return Admission::GetMinSeq(stopped_.load(), InStreams()); }
    bool IsItTooLate() override
    {
        if (stopped_.load() || !parts_.candidates) return false;
        return Admission::IsItTooLate(parts_.candidates->EstimateLatency(),
                                      Config::Param(ESysParam::QRX_MAX_ALLOWABLE_LATENCY));
    }

    // ---- the overlay's view (TInStreamHost, TMemberSelfSource, TParentLinkChannel) ----
    TCandidatePool<G>* GetCandidatePool() override { return parts_.candidates.get(); }
    uint32_t GetMemberListCount() override
    {
        return parts_.candidates ? parts_.candidates->GetMemberListCount() : 0;
    }
    TMsgChannel<G>* GetLinkMsgChannel() override { return this; }
    int64_t GetOwnPeerId() override { return sid_.load(); }
    MsgPeerRecord GetServerPeer() override
    {
        const ChannelPeerAddr a = GetServer();
        MsgPeerRecord r;
        r.ipv4 = a.ipv4;
        r.ipv6 = a.ipv6;
        r.port = a.port;
        r.chid = a.chid;
        r.peerId = 0;  // the origin server
        return r;
    }
    double GetChannelKbps() override { return static_cast<double>(GetRequestedBW()); }
    uint64_t GetOpenTick() override { return joinTick_.load(); }
    uint32_t GetError() override { return error_.load(); }
    bool IsHoldOn() override { return static_cast<const TChannel*>(this)->IsHoldOn(); }
    // A restore link may take sub-stream idx only when the parents collection
    // says no other link took it (its first asker wins); without one, never.
    bool MayTakeRestored(int idx) override
    {
        return parts_.parents != nullptr && !parts_.parents->IsAlreadyEstablished(idx);
    }
    void SetSockTimeout(CMoxSocket& s, int kind) override { SetSockTimeout(&s, kind); }
    int64_t GetQueueTimeGap() override { return BufferedVideo(); }
    int GetChildTotalStreams() override { return parts_.childs ? parts_.childs->GetTotalStreams() : 0; }

    // ---- small accessors of the status interface ----
    // The holding-parent text, wide.
    std::wstring GetHoldingParent()
    {
        CStdStrA narrow(GetHoldingParentText());
        CStdStrW wide;
        (void)FromUTF8W(&narrow, &wide);
        return wide;
    }
    // A broadcaster's current viewer count; n < 0 or a channel without an
    // uplink changes nothing.
    void SetCurrentUserNum(int n)
    {
        if (n >= 0 && caster_) caster_->SetCurrentUserNum(n);
    }
    // The children's status text; empty without a children collection.
    std::string GetChildsStatus() override
    {
        std::string text;
        if (parts_.childs) parts_.childs->GetChildsStatus(text);
        return text;
    }

    // ---- TMemberChannel ----
    void UpdateMember(const TMemberRecord<G>& r, TPeerLinkOps<G>* from) override
    {
        TChannelPeerWorkers<TChannel>::UpdateMember(*this, r, from);
    }

    // ---- TDirectoryChannel ----
    NoticeTime GetLastNoticeTime() override { return lastNotice_.Get(); }
    // A server's system notice: taken once, when its time stamp is newer
    // than the newest kept (comparison and record in one step), then code 4
    // holds on, code 5 marks the broadcast resurrected, and the caller hears
    // of it (event 0x10C, a _CHANNEL_NOTICE). A time stamp more than a day
    // ahead of the engine clock is applied but not kept.
    bool SysNotify(NoticeTime tms, uint32_t code, const std::string& text) override
    {
        if constexpr (Tr::kNoticeLogsSeq)
            CHAN_LOG(MOX_LOG_INFO, "start:seq=%u,code=0x%08X", static_cast<unsigned>(tms), code);
        else
            CHAN_LOG(MOX_LOG_INFO, "start:tms=%lld,code=0x%08X", static_cast<long long>(tms), code);
        const ENewestMarkTake took = lastNotice_.Take(tms, [](NoticeTime mark, NoticeTime) {
            // The stamp and the clock compared in the stamp's own width.
            using U = std::make_unsigned_t<NoticeTime>;
            using S = std::make_signed_t<NoticeTime>;
            const auto ahead = static_cast<S>(static_cast<U>(mark) - static_cast<U>(CEngineClock::TickMs()));
            return ahead > kNoticeHorizonMs;
        });
        if (took == ENewestMarkTake::Old) return false;
        if (took == ENewestMarkTake::TakenNotKept) CHAN_LOG(MOX_LOG_WARN, "time stamp far ahead, not kept");
        if (code == kNoticeHoldOn)
            SetHoldOn();
        else if (code == kNoticeResurrected)
            SetResurrected(true);
        _CHANNEL_NOTICE notice{code, text.empty() ? nullptr : text.c_str()};
        Raise(EChannelEvent::SysNotice, &notice);
        CHAN_LOG(MOX_LOG_INFO, "end");
        return true;
    }
    void BroadcastMsg(const unsigned char* header, size_t headerLen, const unsigned char* body,
                      size_t bodyLen) override
    {
        if (!parts_.childs || header == nullptr || headerLen != G::kHeaderSize) return;
        TMsgHeader<G> hdr;
        std::memcpy(hdr.raw, header, G::kHeaderSize);
        parts_.childs->BroadcastMsg(hdr, body, static_cast<uint32_t>(bodyLen));
    }
    void SetOwnIPv4(const std::string& t) override
    {
        std::lock_guard<std::mutex> g(peerLock_);
        own_.ipv4 = t;
    }
    void SetOwnIPv6(const std::string& t) override
    {
        std::lock_guard<std::mutex> g(peerLock_);
        own_.ipv6 = t;
    }
    std::string GetOwnIPv4() override
    {
        std::lock_guard<std::mutex> g(peerLock_);
        return own_.ipv4;
    }
    std::string GetOwnIPv6() override
    {
        std::lock_guard<std::mutex> g(peerLock_);
        return own_.ipv6;
    }
    void GetNotifyState(TPeerNotifyState<G>& s) override
    {
        auto& cap = Tr::NetCapacity();
        s.bwUp = cap.GetPeerUpBW();
        s.bwDn = cap.GetPeerDnBW();
        s.hasChildren = HasChildren();
        s.totalStreams = parts_.childs ? parts_.childs->GetTotalStreams() : 0;
        s.subStreams = subStreams_.load();
        s.attr = static_cast<typename TMsgTraits<G>::Attr>(viewerAttr_.load());
        s.port = GetListenPort();
        s.hasParents = HasParents();
        s.serverStreams = parts_.parents ? static_cast<int>(parts_.parents->GetServerStreamCount()) : 0;
        s.minDepth = GetMinDepth();
        s.hasCaster = caster_ != nullptr;
        s.currentUsers = caster_ ? caster_->GetCurrentUserNum() : 0;
        s.qualityQuotient = static_cast<int>(stat_.GetQualityQuotient());
        s.isp = static_cast<uint32_t>(cap.GetISPIndex());
        s.ipv4Enabled = cap.GetIPV4Enabled();
        s.ipv6Enabled = cap.GetIPV6Enabled();
    }

    // ---- the rest of the object ----
    typename Tr::MediaQueue& Queue() { return queue_; }
    // ZVP: the units a channel switch copies before they go to the head of the queue.
    typename Tr::MediaQueue* SwitchQueue()
    {
        if constexpr (Tr::kHasSwitchQueue)
            return &switchQueue_;
        else
            return nullptr;
    }
    // Positions the open and a switch choose (read by the gathering worker).
    void SetInitialRequestSeq(Seq s) { initialReqSeq_.store(s); }
    Seq GetInitialRequestSeq() const { return initialReqSeq_.load(); }
    void SetStartPosition(Seq seq, int64_t time, bool byTime)
    {
        startSeq_.store(seq);
        startTime_.store(time);
        startByTime_.store(byTime);
    }
    Seq GetStartSeq() const { return startSeq_.load(); }
    int64_t GetStartTime() const { return startTime_.load(); }
    bool IsStartByTime() const { return startByTime_.load(); }
    void SetSubQuit(bool on) { subQuit_.store(on); }
    bool IsSubQuit() const { return subQuit_.load(); }
    uint32_t GetPeerListPeriod() const { return peerListPeriod_; }
    uint32_t GetSelfUpdatePeriod() const { return selfUpdatePeriod_; }
    void SetLastSelfNotifyTick(uint64_t t) { lastSelfNotifyTick_.store(t); }
    uint64_t GetLastSelfNotifyTick() const { return lastSelfNotifyTick_.load(); }
    void SetDeletionTick(uint64_t t) { deletionTick_.store(t); }
    uint64_t GetDeletionTick() const { return deletionTick_.load(); }
    void SetIdleSinceTick(uint64_t t) { idleSinceTick_.store(t); }
    int32_t GetMultiCounter(int which) const { return which == 0 ? multiCount1_ : multiCount2_; }
    void SetQualitySwitchState(uint32_t v) { qualitySwitchState_.store(v); }
    uint32_t GetQualitySwitchState() const { return qualitySwitchState_.load(); }
    void SetListenPort(uint16_t port) { listenPort_.store(port); }
    // The children set (null: none); the listener hands accepted connections to it.
    TPeerChilds<G>* GetChilds() { return parts_.childs.get(); }
    typename Tr::Stat& Stat() { return stat_; }
    CMoxThreadManager& Threads() { return threads_; }
    // A detached worker counts as starting from before its creation until it
    // has registered with Threads() (or given up): the destructor waits for it.
    void BeginWorkerStart() { pendingWorkers_.fetch_add(1); }
    void EndWorkerStart() { pendingWorkers_.fetch_sub(1); }
    // The peer-list worker's thread object and socket (viewer open starts it,
    // the gathering thread ends it).
    CPeerListWorkerSlot& PeerList() { return peerList_; }
    // The parent set (null: none).
    TPeerParents<G>* GetParents() { return parts_.parents.get(); }
    // The own member record (null: none).
    TMemberInfo<G>* GetMember() { return parts_.member.get(); }
    // The peer listener (null: none).
    TChannelListener<G>* GetListener() { return parts_.listener.get(); }
    // The address of the parent the gathering thread last waited for,
    // replaced and read whole.
    void SetHoldingParentText(const std::string& address)
    {
        std::lock_guard<std::mutex> g(holdingLock_);
        holdingParent_ = address;
    }
    std::string GetHoldingParentText()
    {
        std::lock_guard<std::mutex> g(holdingLock_);
        return holdingParent_;
    }
    CMoxEvent* StopEvent() { return stopEvent_.get(); }
    CMoxSocket* ServerSocket() { return serverSock_.get(); }
    // The channel's codec (null on a light channel).
    typename Tr::Codec* MsgCodec() { return codec_.get(); }

    // ---- server queries (TServerQuery; each on a fresh server connection) ----
    // A new root id from the server at the preferred one of host / host6;
    // on success GetRootChannelID() answers it.
    [[nodiscard]] MoxResult QueryRootChannelID(const wchar_t* host, const wchar_t* host6, uint16_t port)
    {
        return TServerQuery<TChannel>::RootId(*this, host, host6, port);
    }
    // A video time (100 ns) or a video sequence number to a unit sequence
    // number; out may be null. The time conversion can be aborted by Stop
    // while QRX_SOCK_USE_CALLBACK is on.
    [[nodiscard]] MoxResult ConvertVideoTimeToSeq(const wchar_t* host, uint16_t port, int64_t time, Seq* out)
    {
        return TServerQuery<TChannel>::ConvertVideoTime(*this, host, port, time, out);
    }
    [[nodiscard]] MoxResult ConvertVideoSeqToSeq(const wchar_t* host, uint16_t port, Seq videoSeq, Seq* out)
    {
        return TServerQuery<TChannel>::ConvertVideoSeq(*this, host, port, videoSeq, out);
    }
    uint64_t GetIdleSinceTick() const { return idleSinceTick_.load(); }

protected:
    template <class Ch>
    friend class TMultiSource;
    // The pointer that the handle cell of an event holds (the generation's class).
    virtual void* HandleTarget() { return this; }
    // A new full channel of the generation for a sub-channel (null: none).
    virtual std::unique_ptr<TChannel> NewSubChannel() { return nullptr; }
    // The registry's entry of this channel moves from one id to another.
    virtual void ChangeRegisteredId(int64_t, int64_t) {}
    // A new caster of the generation for this channel (null: none).
    virtual std::unique_ptr<TChannelCaster<G>> NewCaster() { return nullptr; }
    // Ends the uplink's workers (they call into the channel); the generation's
    // class calls it first thing in its destructor.
    void ShutdownCaster()
    {
        if (caster_) caster_->Shutdown();
    }
    // Ends every thread that calls into the channel (uplink, own workers,
    // listener, parent links, pool, in-stream monitors) and frees the parts
    // they use. Their calls are virtual, so the generation's class calls it
    // first thing in its destructor, while the whole object still stands; the
    // base destructor calls it again and then finds nothing left to end.
    void EndThreads()
    {
        // Sub-channels, current and removed, are stopped silently and freed
        // first: their workers call into this channel (its callback, the
        // restore), so they end while the whole object still stands.
        std::vector<std::unique_ptr<TChannel>> subs;
        {
            std::lock_guard<std::mutex> g(subLock_);
            subs.swap(subChannels_);
            for (auto& r : removedSubChannels_) subs.push_back(std::move(r));
            removedSubChannels_.clear();
        }
        for (auto& s : subs)
            if (s) s->Stop(channel::ToInt(EStopReason::Silent));
        subs.clear();
        ShutdownCaster();
        if (serverSock_) serverSock_->Close();
        const bool alive = EndWorkers();
        if (!alive && !threadsEnded_) CHAN_LOG(MOX_LOG_INFO, "thread clear");
        threadsEnded_ = true;
        parts_.listener.reset();
        caster_.reset();
        // A stopped collection ends the restores under way, so the in-stream
        // monitors that asked for them can be joined; then the links, which
        // push into the in-streams and book with the pool, go before both.
        if (parts_.parents) parts_.parents->Stop(0);
        std::vector<TInStream<G>*> streams;
        ForEachInStream([&streams](TInStream<G>& s) { streams.push_back(&s); });
        for (TInStream<G>* s : streams) s->StopAndJoin();  // outside the stream lock
        parts_.parents.reset();
        // The child links ask the channel about its collection (IsChild):
        // their threads end before the pointer changes.
        if (parts_.childs) parts_.childs->EndLinks();
        parts_.childs.reset();
        parts_.candidates.reset();
        parts_.member.reset();
        (void)TakeInStreams();  // stopped and joined above; freed here
        std::vector<std::unique_ptr<TInStream<G>>> retired;
        {
            std::lock_guard<std::mutex> g(streamLock_);
            retired.swap(retiredInStreams_);
        }
    }
    // Unblocks the channel's own workers and waits (bounded) for them: no
    // forced kill, and nothing a worker uses is freed before it has left.
    // The generation's class calls it in its destructor too, so that no
    // worker calls into the channel while its derived part goes. True when
    // workers were still alive.
    bool EndWorkers()
    {
        // A worker created but not yet registered would be missed below. It
        // blocks on nothing before it registers, so the wait goes on past the
        // bound (logged): on a loaded machine its start may come late.
        for (int i = 0; pendingWorkers_.load() > 0; ++i) {
            if (i == kPendingWorkerWaitMs) CHAN_LOG(MOX_LOG_EOPR, "!!! thread still starting !!!");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (threads_.GetCount() == 0) return false;
        CHAN_LOG(MOX_LOG_INFO, "!!! thread still alive !!!");
        // Workers test either the flag or the event.
        stopped_.store(true);
        if (stopEvent_) stopEvent_->Set();
        threads_.SetTimeOut(1000);
        threads_.KillAll();
        return true;
    }

private:
    void _Init()
    {
        subStreams_.store(SubStreamsFromParam(Config::Param(ESysParam::QRX_MAX_SUB_STREAM)));
        peerListPeriod_ = static_cast<uint32_t>(Config::Param(ESysParam::QRX_PERIOD_GET_PEER_LIST));
        idleSinceTick_.store(CEngineClock::TickMs());
        serverSock_ = std::make_unique<CMoxSocket>(Config::Param(ESysParam::QRX_SUPPORT_IPV6) != 0);
        SetTimeouts(*serverSock_, 15000, 15000, 15000, 500);
        info_.FreeChannelInfo();
    }
    void _Alloc()
    {
        if (auto factory = TChannelParts<G>::GetFactory()) parts_ = factory(*this);
        stopEvent_ = std::make_unique<CMoxEvent>(true);
        codec_ = std::make_unique<typename Tr::Codec>(false);
    }

    using Admission = TChannelAdmission<G>;
    // The stream rates of the information record and the sub-stream count.
    typename Admission::StreamRates StreamRates()
    {
        typename Admission::StreamRates r;
        info_.Read([&r](const _CHANNEL_INFO& ci) {
            r.video = ci.qV;
            r.audio = ci.qA;
        });
        r.subStreams = subStreams_.load();
        return r;
    }
    // The in-stream walk that TChannelAdmission and TNetworkStatusText take.
    auto InStreams()
    {
        return [this](auto&& f) { this->ForEachInStream(f); };
    }
    // The media queue's buffered video time, 100 ns.
    int64_t BufferedVideo() { return static_cast<int64_t>(queue_.GetQueueTimeGap(MOX_MEDIA_VIDEO)); }
    std::string BuildNetworkStatus()
    {
        const ChannelPeerAddr server = GetServer();
        using Status = TNetworkStatusText<G>;
        return Status::Build(Status::PeerText(server.chid, server.ipv4, server.ipv6, server.port),
                             InStreams());
    }

    MoxResult QueueEdge(bool newest, Seq& seq)
    {
        decltype(QueueSeqOf(queue_)) v{};
        const MoxResult rc = newest ? queue_.GetFinalSeq(&v) : queue_.GetFirstSeq(&v);
        if (rc == mox::kOk) seq = static_cast<Seq>(v);
        return rc;
    }
    template <class Q, class S, class T, class R, class H>
    static S QueueSeqOfCore(const TMediaQueueCore<Q, H, S, T, R>&);
    static auto QueueSeqOf(const typename Tr::MediaQueue& q) -> decltype(QueueSeqOfCore(q));

    static int SubStreamsFromParam(int32_t v) { return v >= 1 && v <= 32 ? v : Tr::kSubStreamFallback; }
    static void SetTimeouts(CMoxSocket& s, uint32_t send, uint32_t recv, uint32_t conn, uint32_t wait)
    {
        s.m_nSendTimeout = send;
        s.m_nRecvTimeout = recv;
        s.m_nConnTimeout = conn;
        s.m_nWaitTimeout = wait;
    }
    static std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

    bool SetWish(std::atomic<bool>& flag, bool on, const char* fmt)
    {
        if (flag.exchange(on) == on) return false;
        CHAN_LOG(MOX_LOG_INFO, fmt, on ? "on" : "off");
        return true;
    }

    // A server-driven ending: logs, gives way on a stopped channel, stops.
    void Ending(int reason, uint32_t code, bool storeError)
    {
        CHAN_LOG(MOX_LOG_INFO, "start");
        if (IsAlreadyStopped()) return;
        if (storeError) SetError(code);
        Stop(reason);
        CHAN_LOG(MOX_LOG_INFO, "end");
    }

    bool MayRestore(uint32_t code)
    {
        if (IsCasting()) return false;
        if (Config::Param(ESysParam::QRX_RESTORE_SELF) == 0) return false;
        if (code != channel::kAlertRestoreA && code != channel::kAlertRestoreB) return false;
        if constexpr (Tr::kSpecialSkipsRestore) {
            if ((info_.GetBropt() & ZORVQRX_BROPT_SPECIAL) != 0 && (Config::OpMode() & 0x1) == 0) return false;
        }
        return true;
    }

    void SendViewerStopWithRetries(int reason)
    {
        MoxResult rc = SendViewerStop(reason);
        for (int attempt = 1; rc != mox::kOk && attempt < kViewerStopAttempts; ++attempt) {
            CHAN_LOG(MOX_LOG_EOPR, "error[0x%08X]:retry to send %s to server", rc, Tr::kViewerStopName);
            rc = SendViewerStop(reason);
        }
        if (rc != mox::kOk) CHAN_LOG(MOX_LOG_EOPR, "error[0x%08X]:send %s to server", rc, Tr::kViewerStopName);
    }

    // The sub-channels of a multi-source broadcast end with it: taken out
    // under the lock, stopped and freed without it.
    void StopSubCast() { TMultiSource<TChannel>::StopSubCast(*this); }

    TChannel* FirstSubChannel()
    {
        std::lock_guard<std::mutex> g(subLock_);
        return subChannels_.empty() ? nullptr : subChannels_.front().get();
    }
    bool HasSubChannels()
    {
        std::lock_guard<std::mutex> g(subLock_);
        return !subChannels_.empty();
    }
    // Down the first sub-channels of multi-source masters (bounded against a loop).
    TChannel* WalkDown()
    {
        TChannel* cur = this;
        for (int depth = 0; depth < 32 && !cur->caster_; ++depth) {
            TChannel* next = nullptr;
            {
                std::lock_guard<std::mutex> g(cur->subLock_);
                if (!cur->subChannels_.empty()) next = cur->subChannels_.front().get();
            }
            if (next == nullptr) break;
            cur = next;
        }
        return cur;
    }

    std::vector<std::unique_ptr<TInStream<G>>> TakeInStreams()
    {
        std::lock_guard<std::mutex> g(streamLock_);
        return std::move(inStreams_);
    }

    // The callback with a cell made for this call; no lock is held here.
    void Raise(EChannelEvent e, void* data)
    {
        ChannelEventCallback cb = cb_.load();
        if (cb == nullptr) return;
        auto cell = std::make_unique<void*>(HandleTarget());
        cb(cbParam_.load(), cell.get(), static_cast<unsigned short>(e), data);
    }

    const bool full_;
    std::atomic<uint32_t> error_{0};
    std::atomic<int64_t> chid_{-1};
    std::atomic<int64_t> parentChid_{-1};
    std::atomic<int64_t> rootChid_{-1};
    std::atomic<bool> audioOnly_{false};
    std::atomic<bool> videoOnly_{false};
    std::atomic<int64_t> sid_{-1};
    std::mutex peerLock_;  // server_, own_, altServers_
    ChannelPeerAddr server_;
    ChannelPeerAddr own_;
    std::vector<MsgPeerRecord> altServers_;
    TChannelInfoHolder<G> info_;
    std::atomic<uint16_t> listenPort_{0};
    std::atomic<int64_t> viewerAttr_{0};
    std::atomic<int> subStreams_{0};
    typename Tr::MediaQueue queue_;
    struct NoQueue {};
    [[no_unique_address]] std::conditional_t<Tr::kHasSwitchQueue, typename Tr::MediaQueue, NoQueue> switchQueue_;
    std::mutex streamLock_;  // inStreams_
    std::vector<std::unique_ptr<TInStream<G>>> inStreams_;
    std::vector<std::unique_ptr<TInStream<G>>> retiredInStreams_;  // of failed open attempts
    TChannelParts<G> parts_;
    std::atomic<Seq> initialReqSeq_{0};
    std::atomic<Seq> startSeq_{0};
    std::atomic<int64_t> startTime_{0};
    TNewestMark<uint32_t> infoSeq_;
    std::atomic<bool> startByTime_{false};
    std::atomic<bool> suspended_{false};
    std::unique_ptr<TChannelCaster<G>> caster_;
    TMsgUserInfo<G>* user_ = &Tr::UserInfo::Instance();
    std::unique_ptr<CMoxSocket> serverSock_;
    std::unique_ptr<typename Tr::Codec> codec_;
    TNewestMark<NoticeTime> lastNotice_;
    CPeerListWorkerSlot peerList_;
    std::mutex holdingLock_;  // holdingParent_
    std::string holdingParent_;
    std::unique_ptr<CMoxEvent> stopEvent_;
    std::atomic<ChannelEventCallback> cb_{nullptr};
    std::atomic<void*> cbParam_{nullptr};
    std::atomic<bool> stopped_{false};
    std::atomic<int> stopReason_{-1};
    std::atomic<bool> subQuit_{false};
    uint32_t peerListPeriod_ = 0;
    uint32_t selfUpdatePeriod_ = 10;
    std::atomic<uint32_t> viewerStopType_{0};
    std::atomic<Seq> serverFirst_{0};
    std::atomic<Seq> serverLast_{0};
    std::atomic<uint64_t> lastSelfNotifyTick_{0};
    std::atomic<uint64_t> joinTick_{0};
    std::atomic<uint64_t> idleSinceTick_{0};
    std::atomic<uint64_t> holdOnTick_{0};
    std::atomic<uint64_t> deletionTick_{0};
    std::atomic<bool> resurrected_{false};
    CFailedPeerList failedPeers_;
    CMoxThreadManager threads_;
    std::atomic<int> pendingWorkers_{0};
    bool threadsEnded_ = false;  // EndThreads ran (destructors only)
    typename Tr::Stat stat_;
    std::atomic<uint8_t> startCounter_{0};
    std::mutex subLock_;  // subChannels_, removedSubChannels_
    std::vector<std::unique_ptr<TChannel>> subChannels_;
    std::vector<std::unique_ptr<TChannel>> removedSubChannels_;
    int32_t multiCount1_ = 1;  // S, descriptions per source (subLock_)
    int32_t multiCount2_ = 1;  // G, sources (subLock_)
    std::atomic<bool> multiMaster_{false};    // a multi-source start ran
    std::atomic<bool> defaultQuit_{false};    // the default sub-channel quit without a recast
    std::atomic<TChannel*> master_{nullptr};  // a sub-channel's master
    std::atomic<uint32_t> qualitySwitchState_{0};
    std::atomic<bool> switching_{false};
    std::atomic<bool> restoring_{false};
    std::atomic<bool> peerListFlag_{true};
    std::atomic<IChannelJobQueue*> jobs_{nullptr};
    std::atomic<int32_t> refCount_{0};
    std::mutex chainLock_;  // idChain_
    std::vector<int64_t> idChain_;
};

#undef CHAN_LOG

// The open's steps use the whole channel (and the gathering thread, which
// needs the channel's definition), so they come after it.
#include "core/channel/TViewerOpen.h"
#include "core/channel/TMultiSource.h"
