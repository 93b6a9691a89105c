// The channel registry of one generation (CQRXChannelList, CZVPChannelList):
// it owns the open channels, maps channel ids to channels and to the handle
// cells of the C interface, counts the C interface's references so that no
// channel is freed while a call works on it, frees released cells and
// channels on its job thread, and answers the collection queries of the
// periodic tasks, the overlay manager and the UPnP check. Channel is the
// generation's channel class (tests use fakes with the same members); every
// difference of the generations is a member of TChannelTraits<G>.
//
// Handle cells: a cell is a malloc'd slot holding one Channel* (as void*).
// The C interface makes it (NewCell), registers it with Add and hands its
// address to the caller as the handle. A switch stores the new channel in the
// same cell; a release stores null in it (SetCellChannel, under Lock()), then
// parks it with AddReleased. The registry frees cells with free(), only in
// FlushReleased and Clear. The cells registered by Add and not freed yet are
// the live cells: GetChannel, TryGetChannel, ReleaseChannel(handle),
// SetCellChannel and Exist look a handle up there first, so a freed or
// foreign handle gives null (false) and is never read.
//
// References: GetChannel / TryGetChannel add one to the channel's count; the
// caller drops it with ReleaseChannel(channel) on the channel it got (the
// handle form drops it on whatever the cell holds now, which after a switch
// or release is another channel or none). A released channel goes to the
// deleted list (AddDeleted) unless its count is below 1; FlushDeleted frees
// it once its count is below 1, never before: 5001 ms after AddDeleted a
// channel still held is only logged. The lookups (Find*, walks) hand out
// channels without a reference: a caller that keeps using one takes a
// reference through its handle (GetChannelContainer(id), then GetChannel on
// that cell) and uses the channel GetChannel returned.
//
// Locks, all recursive (CMoxMutex), always taken in the order switch lock
// (QRX only), handle lock, map lock:
// - the handle lock guards the cells' contents, the live cells and the taking
//   of references (a reference is dropped by one atomic step, no lock);
// - the map lock guards the two maps, the released list and the deleted list;
//   it is never held while another registry lock is requested;
// - the switch lock serialises switching against release (the C interface).
// The read-only collection walks call channel methods under the map lock:
// those methods must not take the registry's handle or switch lock (nor call
// operations that do). Walks whose calls may end a channel (its viewer stop,
// the application's quit callback, which may call any export) or restore it
// (Notify, RestartListener, RefreshChannels) collect the channels with a
// reference under the locks and call them after (ForEachHeld). No channel is
// closed or freed, and no callback runs, under a registry lock.
//
// Job thread: Start runs it (joinable), Stop asks it to end, StopAndWait also
// waits (bounded); Start and the destructor wait for an old worker before they
// go on, so no worker outlives the registry. Every 1000 ms of the engine clock
// it runs one cycle (RunCycle).
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "CMoxEvent.h"
#include "CMoxMutex.h"
#include "CMoxSync.h"
#include "CMoxThread.h"
#include "CMoxThreadManager.h"
#include "CStdStr.h"
#include "MoxResult.h"
#include "core/channel/IChannelJobQueue.h"
#include "core/channel/TChannelInfoHolder.h"
#include "core/channel/TChannelJobs.h"
#include "core/channel/TChannelTraits.h"
#include "core/services/CEngineClock.h"
#include "core/services/CNetCapacity.h"
#include "core/wire/MsgLog.h"
#include "zorvqrx/zorvqrx_channel.h"

#define CHLIST_LOG(level, fmt, ...) MSG_LOGA(level, Tr::kListLogFile, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class G, class Channel>
class TChannelList : public IChannelJobQueue {
public:
    using Tr = TChannelTraits<G>;
    using Attr = typename Tr::Attr;

    // How long Clear waits for a release or switch under way, and then for
    // references to drop.
    static constexpr uint32_t kDefaultTimeoutMs = 60000;
    static constexpr uint32_t kClearSliceMs = 10;
    // The job thread's period, and the cycles between two flushes of the
    // released cells.
    static constexpr uint32_t kCycleMs = 1000;
    static constexpr uint32_t kReleasedFlushCycles = 15;
    // A parked channel still referenced this long after AddDeleted is logged.
    static constexpr uint64_t kHeldWarnMs = 5001;
    // Start's and the destructor's wait for an old worker.
    static constexpr uint32_t kWorkerWaitMs = 1000;
    // Bits 8 to 11 of the viewer attribute: the network class SetViewerAttr sets.
    static constexpr Attr kAttrNetMask = 0xF00;
    static constexpr Attr kAttrNetWired = 0x200;
    static constexpr Attr kAttrNetOther = 0x100;

    TChannelList() = default;
    // Ends the job thread (waits for it: cooperative, never killed); deletes
    // no registered channel and frees no cell.
    ~TChannelList() override
    {
        std::lock_guard<std::mutex> g(startLock_);
        if (thread_ == nullptr) {
            CHLIST_LOG(MOX_LOG_INFO, "thread clear");
            return;
        }
        stopEvent_.Set();
        if (thread_->Join(kWorkerWaitMs) != 0) {
            CHLIST_LOG(MOX_LOG_INFO, "!!! thread still alive !!!");
            (void)thread_->Join();
        } else {
            CHLIST_LOG(MOX_LOG_INFO, "thread clear");
        }
        delete thread_;
        thread_ = nullptr;
    }
    TChannelList(const TChannelList&) = delete;
    TChannelList& operator=(const TChannelList&) = delete;

    // ---- handle cells ----

    // A new cell holding ch (malloc'd), or null when memory ran out. The C
    // interface frees a cell it never registered itself (free()).
    static void* NewCell(Channel* ch)
    {
        void* cell = std::malloc(sizeof(void*));
        if (cell != nullptr) *static_cast<void**>(cell) = static_cast<void*>(ch);
        return cell;
    }
    // Stores ch (null on release) in a live cell, under the handle lock.
    // False, nothing stored, for a handle that is not live.
    bool SetCellChannel(void* handle, Channel* ch)
    {
        CMoxAutoLock h(handleLock_);
        if (!IsLive(handle)) return false;
        *static_cast<void**>(handle) = static_cast<void*>(ch);
        return true;
    }

    // ---- registration (map lock; Add also the handle lock) ----

    // channel map[id] = ch and handle map[id] = handle (existing entries are
    // overwritten); the handle becomes a live cell. 0.
    [[nodiscard]] MoxResult Add(int64_t id, Channel* ch, void* handle)
    {
        if constexpr (Tr::kListLogsLookups) CHLIST_LOG(MOX_LOG_INFO, "start[%lld]", static_cast<long long>(id));
        if constexpr (requires(Channel& c, IChannelJobQueue* q) { c.SetJobQueue(q); }) {
            if (ch != nullptr) ch->SetJobQueue(this);
        }
        CMoxAutoLock h(handleLock_);
        if (handle != nullptr) liveCells_.insert(handle);
        CMoxAutoLock m(mapLock_);
        channels_[id] = ch;
        handles_[id] = handle;
        return mox::kOk;
    }
    // Erases id from both maps when it still maps to ch; a later registration
    // under the same id (a switch to a channel of the same id) stays.
    void Remove(int64_t id, Channel* ch)
    {
        CHLIST_LOG(MOX_LOG_INFO, "start[%lld]", static_cast<long long>(id));
        CMoxAutoLock m(mapLock_);
        auto it = channels_.find(id);
        if (it == channels_.end() || it->second != ch) return;
        channels_.erase(it);
        handles_.erase(id);
    }
    // Moves the channel and the handle of oldId to newId when oldId has both;
    // otherwise (equal ids included) nothing changes.
    void Change(int64_t oldId, int64_t newId)
    {
        if constexpr (Tr::kListLogsLookups)
            CHLIST_LOG(MOX_LOG_INFO, "start(%lld=>%lld)", static_cast<long long>(oldId), static_cast<long long>(newId));
        if (oldId == newId) return;
        CMoxAutoLock m(mapLock_);
        auto c = channels_.find(oldId);
        auto h = handles_.find(oldId);
        if (c == channels_.end() || h == handles_.end() || c->second == nullptr || h->second == nullptr) return;
        Channel* ch = c->second;
        void* cell = h->second;
        channels_.erase(c);
        handles_.erase(h);
        channels_[newId] = ch;
        handles_[newId] = cell;
    }

    // ---- id reservation of the acquire call (map lock) ----

    // Claims id for an open under way: false when a registered channel has
    // that id (or, unless exact, begins its id chain with it) or another
    // open holds the claim. Unreserve ends it; an open that succeeded calls
    // it after Add, so the id is never free in between.
    bool Reserve(int64_t id, bool exact)
    {
        CMoxAutoLock m(mapLock_);
        if (reserved_.count(id) != 0 || FindEx(id, exact) != nullptr) return false;
        reserved_.insert(id);
        return true;
    }
    void Unreserve(int64_t id)
    {
        CMoxAutoLock m(mapLock_);
        reserved_.erase(id);
    }

    // ---- lookups (map lock; no reference taken) ----

    Channel* Find(int64_t id) { return FindEx(id, false); }
    // The first channel in id order whose id is id or, unless exact, whose
    // channel-id chain begins with id.
    Channel* FindEx(int64_t id, bool exact)
    {
        if constexpr (Tr::kListLogsLookups)
            CHLIST_LOG(MOX_LOG_INFO, "start[%lld](exact=%d)", static_cast<long long>(id), exact ? 1 : 0);
        return FindFirst([id, exact](Channel& c) {
            return c.GetChannelID() == id || (!exact && c.GetFirstChannelIdInChain() == id);
        });
    }
    Channel* FindByParent(int64_t id)
    {
        if constexpr (Tr::kListLogsLookups) CHLIST_LOG(MOX_LOG_INFO, "start[%lld]", static_cast<long long>(id));
        return FindFirst([id](Channel& c) { return c.GetParentChannelID() == id; });
    }
    Channel* FindByRoot(int64_t id)
    {
        if constexpr (Tr::kListLogsLookups) CHLIST_LOG(MOX_LOG_INFO, "start[%lld]", static_cast<long long>(id));
        return FindFirst([id](Channel& c) { return c.GetRootChannelID() == id; });
    }
    // The handle registered under id, or null. It may be released and freed
    // at any time after: resolve it with GetChannel, which checks it.
    void* GetChannelContainer(int64_t id)
    {
        CMoxAutoLock m(mapLock_);
        auto it = handles_.find(id);
        return it != handles_.end() ? it->second : nullptr;
    }
    // The handle registered for the first channel (id order) whose root id
    // is id, or null; found in one step under the map lock, so the channel is
    // never read after another thread could have freed it.
    void* FindContainerByRoot(int64_t id)
    {
        CMoxAutoLock m(mapLock_);
        for (const auto& entry : channels_) {
            if (entry.second == nullptr || entry.second->GetRootChannelID() != id) continue;
            auto it = handles_.find(entry.first);
            return it != handles_.end() ? it->second : nullptr;
        }
        return nullptr;
    }
    int Count()
    {
        CMoxAutoLock m(mapLock_);
        return static_cast<int>(channels_.size());
    }
    // False for null and for a handle that is not live; true when it is a
    // value of the handle map or (QRX) its channel is registered.
    bool Exist(void* handle)
    {
        if (handle == nullptr) return false;
        CMoxAutoLock h(handleLock_);
        if (!IsLive(handle)) return false;
        Channel* ch = CellChannel(handle);
        CMoxAutoLock m(mapLock_);
        for (const auto& entry : handles_)
            if (entry.second == handle) return true;
        if constexpr (Tr::kExistChecksChannels) {
            if (ch != nullptr)
                for (const auto& entry : channels_)
                    if (entry.second == ch) return true;
        }
        return false;
    }

    // ---- handle access (handle lock) ----

    // The channel in the handle's cell with one more reference, or null (null,
    // stale or foreign handle, empty cell). Match each result with one
    // ReleaseChannel(channel).
    Channel* GetChannel(void* handle)
    {
        CMoxAutoLock h(handleLock_);
        return TakeReference(handle);
    }
    // As GetChannel, waiting at most ms for the handle lock; null, and no
    // reference, when it is not had.
    Channel* TryGetChannel(void* handle, unsigned int ms)
    {
        if (handleLock_.Lock(ms) != 0) return nullptr;
        Channel* ch = TakeReference(handle);
        handleLock_.Unlock();
        return ch;
    }
    // Drops one reference of the channel the live cell holds now, if any.
    void ReleaseChannel(void* handle)
    {
        CMoxAutoLock h(handleLock_);
        if (Channel* ch = IsLive(handle) ? CellChannel(handle) : nullptr) ch->AddRefCount(-1);
    }
    // Drops one reference of ch (null: nothing). One atomic step, without the
    // handle lock: only taking a reference must be one step with reading the
    // cell; the holder's last touch of the channel is this decrement, and the
    // flush reads the count atomically before it frees anything.
    void ReleaseChannel(Channel* ch)
    {
        if (ch != nullptr) ch->AddRefCount(-1);
    }
    // The handle lock: 0 taken, 1 time-out, 2 error for TryLock.
    void Lock() { handleLock_.Lock(); }
    int TryLock(unsigned int ms) { return handleLock_.Lock(ms); }
    void Unlock() { handleLock_.Unlock(); }
    void LockSwitch()
        requires(Tr::kHasSwitchLock)
    {
        switchLock_.Lock();
    }
    void UnlockSwitch()
        requires(Tr::kHasSwitchLock)
    {
        switchLock_.Unlock();
    }

    // ---- collection walks (map lock, ascending ids, null entries skipped) ----

    // SelfNotify on every channel: QRX with the caller's flag, ZVP with false.
    // With the network gone a channel ends here: outside the locks.
    void Notify(bool flag)
        requires(Tr::kNotifyTakesFlag)
    {
        ForEachHeld([flag](Channel& c) { c.SelfNotify(flag); });
    }
    void Notify()
        requires(!Tr::kNotifyTakesFlag)
    {
        ForEachHeld([](Channel& c) { c.SelfNotify(false); });
    }
    void RestartListener()
        requires(Tr::kHasRestartListener)
    {
        ForEachHeld([](Channel& c) { c.RestartListener(); });
    }
    bool IsAudioOnly()
        requires(Tr::kHasAudioOnlyQuery)
    {
        return FindFirst([](Channel& c) { return c.IsAudioOnly(); }) != nullptr;
    }
    bool IsBroadcasting()
    {
        const bool casting = FindFirst([](Channel& c) { return c.IsCasting(); }) != nullptr;
        if constexpr (Tr::kListLogsLookups) CHLIST_LOG(MOX_LOG_INFO, "end[%d]", casting ? 1 : 0);
        return casting;
    }
    // What the channels' children take of the uplink, kbit/s (capped like
    // the budget). Outside the registry's locks: the children's count
    // collects their ended links.
    unsigned GetServedUpBW()
    {
        uint64_t sum = 0;
        ForEachHeld([&sum](Channel& c) { sum += c.GetServedUpBW(); });
        return static_cast<unsigned>(std::min<uint64_t>(sum, netcap::kMaxRate));
    }
    // The buffering events of all channels within the last seconds.
    int GetTotalRecentBuffering(int seconds)
    {
        CHLIST_LOG(MOX_LOG_INFO, "start[%d]", seconds);
        int sum = 0;
        ForEach([&sum, seconds](Channel& c) { sum += c.Stat().GetRecentBuffering(seconds); });
        CHLIST_LOG(MOX_LOG_INFO, "end[%d]", sum);
        return sum;
    }
    // One zero-filled record (calloc; the caller frees each with free()) per
    // channel and, when sids is given, each channel's sid in the same order.
    // A channel whose record cannot be allocated is left out of both.
    void GetMyChannelInfos(std::vector<_MY_CHANNEL_INFO*>* infos, std::vector<int64_t>* sids)
    {
        if (infos == nullptr) return;
        ForEach([infos, sids](Channel& c) {
            auto* rec = static_cast<_MY_CHANNEL_INFO*>(std::calloc(1, sizeof(_MY_CHANNEL_INFO)));
            if (rec == nullptr) return;
            CopyMyChannelInfo(rec, &c);
            infos->push_back(rec);
            if (sids != nullptr) sids->push_back(c.GetSid());
        });
    }
    // Fills one record from one channel (no registry lock); nothing for null.
    static void CopyMyChannelInfo(_MY_CHANNEL_INFO* rec, Channel* ch)
    {
        if (rec == nullptr || ch == nullptr) return;
        const auto server = ch->GetServer();
        CopyWide(rec->ip, server.ipv4);
        CopyWide(rec->ipv6, server.ipv6);
        rec->port = server.port;
        rec->chid = ch->GetChannelID();
        rec->pchid = ch->GetParentChannelID();
        rec->rchid = ch->GetRootChannelID();
        ch->Info().Read([rec](const _CHANNEL_INFO& ci) {
            if constexpr (TChannelInfoTraits<G>::kKeepsIds) {
                CopyText(rec->uniqid, sizeof(rec->uniqid), ci.uniqid, sizeof(ci.uniqid));
                CopyText(rec->svctype, sizeof(rec->svctype), ci.svctype, sizeof(ci.svctype));
            } else {
                std::memset(rec->uniqid, 0, sizeof(rec->uniqid));
                std::memset(rec->svctype, 0, sizeof(rec->svctype));
            }
            rec->bropt = ci.bropt;
            rec->resH = ci.resH;
            rec->resV = ci.resV;
            rec->qualityV = ci.qV;
            rec->fps = ci.fps;
            rec->soundmode = ci.sound;
            rec->freq = ci.freq;
            rec->qualityA = ci.qA;
        });
        std::memset(rec->entrypwd, 0, sizeof(rec->entrypwd));
        (void)ch->Info().CopyEntryPassword(rec->entrypwd, sizeof(rec->entrypwd));
    }
    // Every channel's children status followed by "\r\n". 0xE0000001 for null.
    [[nodiscard]] MoxResult GetChildsStatus(CStdStr<wchar_t>* text)
    {
        if (text == nullptr) return mox::kErrInvalidArgument;
        text->clear();
        ForEach([text](Channel& c) {
            CStdStrA narrow(c.GetChildsStatus());
            CStdStrW wide;
            (void)FromUTF8W(&narrow, &wide);
            *text += wide;
            *text += L"\r\n";
        });
        return mox::kOk;
    }
    // Bits 8 to 11 of every viewer attribute become 0x200 for network mode
    // below 2 (-1 disconnected, 0 wired, 1), else 0x100; every other bit
    // stays (the QRX video-only bit 0x10000 included).
    void SetViewerAttr()
    {
        const Attr net = Tr::NetMode() < 2 ? kAttrNetWired : kAttrNetOther;
        ForEach([net](Channel& c) {
            c.SetViewerAttr(static_cast<Attr>((c.GetViewerAttr() & static_cast<Attr>(~kAttrNetMask)) | net));
        });
    }
    // Casting channels cut their uplinks (CutDown(-1)); every viewing
    // channel's in-streams are told their parent is lost (code 0), so each
    // restores itself.
    void RefreshChannels()
    {
        ForEachHeld([](Channel& c) {
            if (c.IsCasting()) {
                CHLIST_LOG(MOX_LOG_INFO, "cast cut-off[%lld]", static_cast<long long>(c.GetChannelID()));
                c.CutDown(-1);
            } else {
                c.ForEachInStream([](auto& s) { s.NotifyFromPeer(nullptr, 0); });
            }
        });
    }

    // ---- release and deletion ----

    // Parks a cell given up by the C interface (null ignored).
    void AddReleased(void* handle)
    {
        if (handle == nullptr) return;
        CMoxAutoLock m(mapLock_);
        released_.push_back(handle);
    }
    // Frees every parked cell that is live (a cell parked twice, or never
    // registered, is not freed again) and empties the list.
    void FlushReleased()
    {
        std::vector<void*> cells;
        {
            CMoxAutoLock h(handleLock_);
            CMoxAutoLock m(mapLock_);
            for (void* cell : released_)
                if (liveCells_.erase(cell) != 0) cells.push_back(cell);
            released_.clear();
        }
        for (void* cell : cells) std::free(cell);
    }
    // Parks a released channel until its references are gone (null ignored).
    void AddDeleted(Channel* ch)
    {
        if (ch == nullptr) return;
        ch->SetDeletionTick(CEngineClock::TickMs());
        CHLIST_LOG(MOX_LOG_INFO, "[%lld/%lld] m_refCount=%d", static_cast<long long>(ch->GetChannelID()),
                   static_cast<long long>(ch->GetRootChannelID()), ch->GetRefCount());
        CMoxAutoLock m(mapLock_);
        deleted_.push_back({ch, false});
    }
    // Frees the parked channels whose count is below 1; one still held
    // kHeldWarnMs after AddDeleted is logged once and kept.
    void FlushDeleted() { FlushParked(false); }

    // Finalise: waits (timeout, 10 ms slices) only while a release or switch
    // is under way on a registered channel; then closes every registered
    // channel, waits (timeout) for their references to drop, frees the
    // unreferenced ones and parks (logs, never frees) one still held; frees
    // every registered and parked cell; flushes the parked channels the same
    // way. The maps are empty afterwards.
    void Clear()
    {
        CHLIST_LOG(MOX_LOG_INFO, "start");
        const uint32_t timeout = timeoutMs_.load();
        for (uint32_t waited = 0; waited < timeout && ChangeUnderWay(); waited += kClearSliceMs)
            (void)clearWait_.Wait(kClearSliceMs);

        std::vector<Channel*> open;
        std::vector<void*> cells;
        std::vector<void*> parkedCells;
        {
            CMoxAutoLock h(handleLock_);
            CMoxAutoLock m(mapLock_);
            if (!channels_.empty())
                CHLIST_LOG(MOX_LOG_EOPR, "error:not all channel terminated(rest=%d)", static_cast<int>(channels_.size()));
            for (const auto& entry : channels_)
                if (entry.second != nullptr && !IsParked(entry.second) &&
                    std::find(open.begin(), open.end(), entry.second) == open.end())
                    open.push_back(entry.second);
            channels_.clear();
            // Each cell once; a cell no longer live was freed already.
            for (const auto& entry : handles_) {
                if (entry.second == nullptr || liveCells_.erase(entry.second) == 0) continue;
                *static_cast<void**>(entry.second) = nullptr;
                cells.push_back(entry.second);
            }
            handles_.clear();
            for (void* cell : released_)
                if (liveCells_.erase(cell) != 0) parkedCells.push_back(cell);
            released_.clear();
        }
        for (void* cell : cells) {
            CHLIST_LOG(MOX_LOG_EOPR, "delete channel container");
            std::free(cell);
        }
        for (void* cell : parkedCells) std::free(cell);

        for (Channel* ch : open) ch->Close();
        for (uint32_t waited = 0; waited < timeout && AnyHeld(open); waited += kClearSliceMs)
            (void)clearWait_.Wait(kClearSliceMs);
        std::vector<Channel*> unreferenced;
        {
            CMoxAutoLock h(handleLock_);
            CMoxAutoLock m(mapLock_);
            for (Channel* ch : open) {
                if (ch->GetRefCount() < 1) {
                    CHLIST_LOG(MOX_LOG_EOPR, "delete channel:ch=%lld", static_cast<long long>(ch->GetChannelID()));
                    unreferenced.push_back(ch);
                } else {
                    // Parked rather than freed: the flush frees it once the call has left.
                    ch->SetDeletionTick(CEngineClock::TickMs());
                    deleted_.push_back({ch, false});
                }
            }
        }
        for (Channel* ch : unreferenced) delete ch;
        FlushParked(true);
        CHLIST_LOG(MOX_LOG_INFO, "end");
    }
    // Clear's timeout in ms; 0 is ignored.
    void SetTimeout(unsigned int ms)
    {
        if (ms != 0) timeoutMs_.store(ms);
    }

    // ---- job queue (TChannelJobs) ----

    // Queue a restore / migrate of a channel: 0, or 0xE0000000 while a job
    // for the same channel is queued or running.
    [[nodiscard]] MoxResult Restore(int64_t chid, int64_t parentChid, int64_t rootChid, uint32_t code) override
    {
        return jobs_.Restore(chid, parentChid, rootChid, code);
    }
    [[nodiscard]] MoxResult Migrate(int64_t chid, int64_t parentChid, const std::string& ipv4, const std::string& ipv6,
                                    uint16_t port, int64_t targetChid) override
    {
        return jobs_.Migrate(chid, parentChid, ipv4, ipv6, port, targetChid);
    }
    // The jobs' seams: the switch (installed by the C interface) and, in
    // tests, the queries.
    void SetJobHooks(const ChannelJobHooks& hooks) { jobs_.SetHooks(hooks); }
    size_t PendingJobs() { return jobs_.Pending(); }

    // ---- job thread ----

    // Starts the job thread after an old one has ended (bounded wait). 0, or
    // 0xE0000006 when the thread cannot be created or an old one is still
    // alive. Not from the job thread itself.
    [[nodiscard]] MoxResult Start()
    {
        CHLIST_LOG(MOX_LOG_INFO, "start");
        std::lock_guard<std::mutex> g(startLock_);
        if (!EndWorker(kWorkerWaitMs)) {
            CHLIST_LOG(MOX_LOG_EOPR, "error:old channel list thread still alive");
            CHLIST_LOG(MOX_LOG_INFO, "end[0x%08X]", mox::kErrStartService);
            return mox::kErrStartService;
        }
        stopEvent_.Reset();
        stopping_.store(false);
        cycle_.store(0);
        CMoxThread* thread = getCMoxThread();
        int rc = thread != nullptr ? thread->Create(nullptr, 0, &_qrx_chlist_manager_proc, this, 0, MOX_THREAD_RECORD)
                                   : ENOMEM;
        if (rc != 0) {
            CHLIST_LOG(MOX_LOG_EOPR, "error[%u]:create channel list thread",
                       static_cast<unsigned>(rc > 0 ? rc : errno));
            delete thread;
            CHLIST_LOG(MOX_LOG_INFO, "end[0x%08X]", mox::kErrStartService);
            return mox::kErrStartService;
        }
        thread_ = thread;
        CHLIST_LOG(MOX_LOG_INFO, "end[0x%08X]", mox::kOk);
        return mox::kOk;
    }
    // Whether a job thread was started and has not been waited for since.
    bool IsJobThreadRunning()
    {
        std::lock_guard<std::mutex> g(startLock_);
        return thread_ != nullptr;
    }
    // Asks the job thread to end at its next wait; does not wait.
    void Stop()
    {
        CHLIST_LOG(MOX_LOG_INFO, "start");
        stopping_.store(true);
        stopEvent_.Set();
        CHLIST_LOG(MOX_LOG_INFO, "end");
    }
    // Whether a stop is under way (the engine is finalising): Stop was asked
    // and no Start or successful StopAndWait came since. Long waits of the
    // calls the jobs make end on it.
    bool IsStopping() const { return stopping_.load(); }
    // Stop, then waits up to ms for the job thread to end. True when no job
    // thread is left; false (logged) when it still runs: Start and the
    // destructor wait for it again.
    bool StopAndWait(unsigned int ms)
    {
        Stop();
        std::lock_guard<std::mutex> g(startLock_);
        if (EndWorker(ms)) {
            stopping_.store(false);
            return true;
        }
        CHLIST_LOG(MOX_LOG_EOPR, "!!! thread still alive !!!");
        return false;
    }
    // One cycle of the job thread: the front job, the released cells every
    // 15th cycle, the parked channels every cycle. The thread calls it; tests
    // drive it directly.
    void RunCycle()
    {
        RunFrontJob();
        const uint32_t c = cycle_.load();
        if (c + 1 >= kReleasedFlushCycles) {
            cycle_.store(0);
            FlushReleased();
        } else {
            cycle_.store(c + 1);
        }
        FlushDeleted();
    }

private:
    struct Parked {
        Channel* ch;
        bool warned;  // the still-held line was written
    };

    static void* _qrx_chlist_manager_proc(void* param)
    {
        auto* record = static_cast<_MOX_THREAD_RECORD*>(param);
        if (record == nullptr || record->arg == nullptr || record->thread == nullptr) {
            CHLIST_LOG(MOX_LOG_EOPR, "error:invalid argument");
            return nullptr;
        }
        auto* self = static_cast<TChannelList*>(record->arg);
        CMoxThread* thread = record->thread;
        self->threads_.Add(thread);
        CHLIST_LOG(MOX_LOG_INFO, "start");
        MoxResult result = mox::kOk;
        for (;;) {
            const int rc = CEngineClock::WaitMs(self->stopEvent_, kCycleMs);
            if (rc == 1) {
                self->RunCycle();
                continue;
            }
            if (rc == 2) {
                CHLIST_LOG(MOX_LOG_EOPR, "error[%lu]:wait for object", static_cast<unsigned long>(errno));
                result = mox::kErrBadLength;
            } else {
                CHLIST_LOG(MOX_LOG_INFO, "stop:i got it");
            }
            break;
        }
        // The owner may free the registry once the thread has unregistered
        // and ended; only the log is used after this.
        self->threads_.Remove(thread);
        CHLIST_LOG(MOX_LOG_INFO, "end[0x%08X]", result);
        return nullptr;
    }

    void RunFrontJob() { jobs_.RunFront(); }

    // startLock_ held. Sets the stop event and waits up to ms for the worker:
    // true when none is left.
    bool EndWorker(unsigned int ms)
    {
        if (thread_ == nullptr) return true;
        stopEvent_.Set();
        if (thread_->Join(ms) != 0) return false;
        delete thread_;
        thread_ = nullptr;
        return true;
    }

    // Handle lock held.
    bool IsLive(void* handle) const { return handle != nullptr && liveCells_.count(handle) != 0; }
    // Handle lock held, handle live.
    static Channel* CellChannel(void* handle) { return static_cast<Channel*>(*static_cast<void**>(handle)); }
    // Handle lock held.
    Channel* TakeReference(void* handle)
    {
        if (!IsLive(handle)) return nullptr;
        Channel* ch = CellChannel(handle);
        if (ch != nullptr) ch->AddRefCount(1);
        return ch;
    }

    template <class F>
    void ForEach(F&& f)
    {
        CMoxAutoLock m(mapLock_);
        for (const auto& entry : channels_)
            if (entry.second != nullptr) f(*entry.second);
    }
    // f on every registered channel (ascending ids) outside the registry's
    // locks. Each is held by one reference from the walk's snapshot until
    // f has run on all of them, so a release meanwhile parks it and the
    // flush frees it only after.
    template <class F>
    void ForEachHeld(F&& f)
    {
        std::vector<Channel*> held;
        {
            CMoxAutoLock h(handleLock_);
            CMoxAutoLock m(mapLock_);
            for (const auto& entry : channels_) {
                Channel* c = entry.second;
                if (c == nullptr || std::find(held.begin(), held.end(), c) != held.end()) continue;
                c->AddRefCount(1);
                held.push_back(c);
            }
        }
        for (Channel* c : held) f(*c);
        for (Channel* c : held) ReleaseChannel(c);
    }
    template <class P>
    Channel* FindFirst(P&& pred)
    {
        CMoxAutoLock m(mapLock_);
        for (const auto& entry : channels_)
            if (entry.second != nullptr && pred(*entry.second)) return entry.second;
        return nullptr;
    }

    // A registered channel that a call holds, or that its own cell no longer
    // holds (a release or switch has begun and not yet removed it).
    bool ChangeUnderWay()
    {
        CMoxAutoLock h(handleLock_);
        CMoxAutoLock m(mapLock_);
        for (const auto& entry : channels_) {
            Channel* ch = entry.second;
            if (ch == nullptr) continue;
            if (ch->GetRefCount() >= 1) return true;
            auto cell = handles_.find(entry.first);
            if (cell == handles_.end() || !IsLive(cell->second) || CellChannel(cell->second) != ch) return true;
        }
        return false;
    }
    bool AnyHeld(const std::vector<Channel*>& channels)
    {
        CMoxAutoLock h(handleLock_);
        for (Channel* ch : channels)
            if (ch->GetRefCount() >= 1) return true;
        return false;
    }
    // Map lock held.
    bool IsParked(Channel* ch) const
    {
        for (const Parked& p : deleted_)
            if (p.ch == ch) return true;
        return false;
    }

    // clearing: every channel still held is logged (once per Clear).
    void FlushParked(bool clearing)
    {
        std::vector<Channel*> unreferenced;
        const uint64_t now = CEngineClock::TickMs();
        {
            CMoxAutoLock h(handleLock_);
            CMoxAutoLock m(mapLock_);
            for (auto it = deleted_.begin(); it != deleted_.end();) {
                Channel* ch = it->ch;
                const long long id = static_cast<long long>(ch->GetChannelID());
                const long long root = static_cast<long long>(ch->GetRootChannelID());
                const int32_t refs = ch->GetRefCount();
                const long long gap = static_cast<long long>(now - ch->GetDeletionTick());
                if (refs < 1) {
                    CHLIST_LOG(MOX_LOG_INFO, "[%lld/%lld] m_refCount=%d tmGap=%lld", id, root, refs, gap);
                    unreferenced.push_back(ch);
                    it = deleted_.erase(it);
                    continue;
                }
                if (clearing || (!it->warned && gap >= static_cast<long long>(kHeldWarnMs))) {
                    it->warned = true;
                    CHLIST_LOG(MOX_LOG_EOPR, "error:[%lld/%lld] m_refCount=%d tmGap=%lld still referenced, kept", id,
                               root, refs, gap);
                }
                ++it;
            }
        }
        for (Channel* ch : unreferenced) delete ch;
    }

    template <size_t N>
    static void CopyWide(wchar_t (&dst)[N], const std::string& src)
    {
        CStdStrA narrow(src);
        CStdStrW wide;
        (void)FromUTF8W(&narrow, &wide);
        const size_t n = std::min(wide.size(), N - 1);
        std::wmemcpy(dst, wide.data(), n);
        std::wmemset(dst + n, L'\0', N - n);
    }
    // Up to the source's terminator or its field's end, the rest of dst zero.
    static void CopyText(char* dst, size_t dstSize, const char* src, size_t srcSize)
    {
        const size_t n = std::min(strnlen(src, srcSize), dstSize - 1);
        std::memcpy(dst, src, n);
        std::memset(dst + n, 0, dstSize - n);
    }

    // Lock order: switchLock_ (QRX), then handleLock_, then mapLock_; a
    // thread holding mapLock_ requests no other registry lock and calls out
    // to no channel that may end or call back (see ForEachHeld).
    std::map<int64_t, Channel*> channels_;  // mapLock_
    std::map<int64_t, void*> handles_;      // mapLock_
    std::unordered_set<int64_t> reserved_;  // mapLock_: ids of opens under way
    CMoxMutex mapLock_;
    std::atomic<uint32_t> timeoutMs_{kDefaultTimeoutMs};
    CMoxEvent clearWait_{true};  // never set: paces Clear's waits
    CMoxEvent stopEvent_{true};
    std::atomic<bool> stopping_{false};  // see IsStopping
    CMoxMutex handleLock_;
    std::unordered_set<void*> liveCells_;  // handleLock_
    std::deque<void*> released_;           // mapLock_
    std::deque<Parked> deleted_;           // mapLock_
    CMoxThreadManager threads_;            // the job thread while it runs
    // Used by the QRX side only (LockSwitch); a plain member on both, since a
    // constrained-out member's body may still be compiled by some compilers.
    CMoxMutex switchLock_;
    std::mutex startLock_;  // thread_; serialises Start, StopAndWait and the destructor
    CMoxThread* thread_ = nullptr;
    std::atomic<uint32_t> cycle_{0};
    // After stopEvent_: its sleeps and queries end when the event is set.
    TChannelJobs<G, Channel, TChannelList> jobs_{*this, stopEvent_};
};

#undef CHLIST_LOG
