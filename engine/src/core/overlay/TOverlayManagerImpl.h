// The overlay manager of one generation (CQRXOverlayManager,
// CZVPOverlayManager): every 15 s it collects its idle relay channels, moves
// the application's channels to a lower or higher quality of their
// programme when the buffering calls for it (non-wired networks), and on a
// wired network with room to spare opens relay channels of its own for the
// lowest quality of the programmes being watched. Relay channels belong to
// the manager alone: they are not registered and the application never sees
// them; a relay channel without children for 120 001 ms is closed at the
// next tick.
//
// Contract:
// - One manager thread at most. Start after Stop waits (bounded) until the
//   old thread has left, then resets the stop event and starts the new one;
//   Stop only sets the event. The thread's wait and every period and idle
//   limit run on the engine clock (CEngineClock), so a test installs a
//   manual clock and runs ticks by hand (RunTick). A stop also ends a
//   server list query of the thread's within one 50 ms slice; a relay's
//   open or a switch under way runs to its own time-outs.
// - The relay list's lock guards the list only: a relay channel is unlinked
//   under it and closed, paused for and deleted outside it, so status and
//   notify calls never wait for a close.
// - Every registered channel the manager works on is held by a registry
//   reference (GetChannel / ReleaseChannel) for that time; the switch is
//   made holding no registry lock.
// - Decisions are pure: COverlayTick (votes), COverlayRules (direction,
//   capacity), CQualityLadder (the switch walk), CPeerFarmRules (skips).
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "CMoxEvent.h"
#include "CStdStr.h"
#include "MoxResult.h"
#include "core/channel/CReleaseSleep.h"
#include "core/channel/ChannelEvents.h"
#include "core/overlay/COverlayRules.h"
#include "core/overlay/COverlayTick.h"
#include "core/overlay/CPeerFarmRules.h"
#include "core/overlay/CQualityLadder.h"
#include "core/overlay/IOverlayTickView.h"
#include "core/overlay/TChannelListQuery.h"
#include "core/overlay/TOverlayManager.h"
#include "core/overlay/TOverlayManagerTraits.h"
#include "core/overlay/TOverlayTraits.h"
#include "core/services/CEngineClock.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MsgLog.h"

#define OVM_LOG(level, fmt, ...) MSG_LOGA(level, Tr::kLogFile, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class G>
class TOverlayManagerImpl : public TOverlayManager<G>, public IOverlayTickView {
public:
    using Tr = TOverlayManagerTraits<G>;
    using Channel = typename Tr::Channel;
    using Query = TChannelListQuery<G>;
    using List = typename Query::List;
    using Config = TEngineConfig<G>;
    using SwitchFn = uint32_t (*)(void* handle, const wchar_t* host, const wchar_t* host6, uint16_t port,
                                  int64_t channelId, bool notify, int flags);

    static constexpr uint32_t kTickMs = 15000;
    static constexpr uint64_t kIdleMs = 120001;
    static constexpr uint32_t kClosePauseMs = 500;
    static constexpr int kBufferingWindowS = 30;
    // How long Start waits for a previous thread to leave.
    static constexpr uint32_t kOldThreadWaitMs = 2000;
    static constexpr uint32_t kErrWait = 0xE0000007;

    TOverlayManagerImpl() = default;
    ~TOverlayManagerImpl() override
    {
        static constexpr const char* fn = "~OverlayManager";
        {
            std::unique_lock<std::mutex> g(lifeLock_);
            stopping_.store(true);
            stopEvent_.Set();
            if (thread_.joinable()) {
                if (!WaitThreadGone(g, 1000)) MSG_LOGA(MOX_LOG_INFO, Tr::kLogFile, fn, "!!! thread still alive !!!");
                g.unlock();
                thread_.join();
            } else {
                MSG_LOGA(MOX_LOG_INFO, Tr::kLogFile, fn, "thread clear");
            }
        }
        RemoveAll();
    }
    TOverlayManagerImpl(const TOverlayManagerImpl&) = delete;
    TOverlayManagerImpl& operator=(const TOverlayManagerImpl&) = delete;

    // ---- lifecycle ----

    [[nodiscard]] MoxResult Start() override
    {
        OVM_LOG(MOX_LOG_INFO, "start");
        std::unique_lock<std::mutex> g(lifeLock_);
        if (thread_.joinable()) {
            stopping_.store(true);
            stopEvent_.Set();
            if (!WaitThreadGone(g, kOldThreadWaitMs)) {
                OVM_LOG(MOX_LOG_EOPR, "!!! thread still alive !!!");
                return mox::kErrStartService;
            }
            thread_.join();
        }
        stopEvent_.Reset();
        stopping_.store(false);
        running_ = true;
        MoxResult rc = mox::kOk;
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error& e) {
            running_ = false;
            rc = mox::kErrStartService;
            OVM_LOG(MOX_LOG_EOPR, "error[%u]:create receiving thread", static_cast<unsigned>(e.code().value()));
        }
        OVM_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }
    // Sets the stop event and joins the thread once it has left (bounded), so
    // finalise leaves no thread behind; one still busy after the bound is
    // joined by the next Start or the destructor.
    void Stop() override
    {
        OVM_LOG(MOX_LOG_INFO, "start");
        std::unique_lock<std::mutex> g(lifeLock_);
        stopping_.store(true);
        stopEvent_.Set();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
            if (WaitThreadGone(g, kOldThreadWaitMs))
                thread_.join();
            else
                OVM_LOG(MOX_LOG_EOPR, "!!! thread still alive !!!");
        }
        OVM_LOG(MOX_LOG_INFO, "end");
    }
    // Whether the manager thread runs (tests, diagnostics).
    bool IsRunning()
    {
        std::lock_guard<std::mutex> g(lifeLock_);
        return running_;
    }

    // One tick of the manager thread, also run by hand.
    void RunTick()
    {
        std::lock_guard<std::mutex> g(tickLock_);
        GC();
        switch (tick_.Decide(*this)) {
        case COverlayTick::EAction::SwitchUp:
            CheckSwitching(true);
            lastStepUp_.store(true);
            break;
        case COverlayTick::EAction::SwitchDown:
            CheckSwitching(false);
            lastStepUp_.store(false);
            break;
        case COverlayTick::EAction::PeerFarm: CheckPeerFarm(); break;
        case COverlayTick::EAction::None: break;
        }
    }

    // ---- the engine interface ----

    void SetEnable(bool on) override { option_.store(on ? 1 : -1); }
    void SetAdaptiveOption(int option) override
    {
        OVM_LOG(MOX_LOG_INFO, "opt=%d", option);
        // ZVP keeps an enable flag only.
        option_.store(Tr::kTellsApplication ? option : (option == 1 ? 1 : -1));
    }
    int GetAdaptiveOption() const { return option_.load(); }
    void SetLastStepUp(bool up) { lastStepUp_.store(up); }

    void Notify() override
    {
        std::lock_guard<std::mutex> g(listLock_);
        for (auto& ch : relays_) ch->SelfNotify(false);
    }
    // Appends each relay channel's children status and "\r\n" to text.
    [[nodiscard]] MoxResult GetChildsStatus(CStdStrW* text) override
    {
        if (text == nullptr) return mox::kErrInvalidArgument;
        std::lock_guard<std::mutex> g(listLock_);
        for (auto& ch : relays_) {
            CStdStrA narrow(ch->GetChildsStatus());
            CStdStrW wide;
            (void)FromUTF8W(&narrow, &wide);
            *text += wide;
            *text += L"\r\n";
        }
        return mox::kOk;
    }
    [[nodiscard]] MoxResult GetList(const _MY_CHANNEL_INFO& rec, std::vector<_MY_CHANNEL_INFO>* out,
                                    uint32_t options) override
    {
        if (out == nullptr) return mox::kErrInvalidArgument;
        List list;
        const MoxResult rc = Query::Fetch(rec, &list, options);
        if (rc != mox::kOk) return rc;
        for (auto& ch : list) {
            _MY_CHANNEL_INFO r;
            std::memset(&r, 0, sizeof(r));
            Tr::Registry::CopyMyChannelInfo(&r, ch.get());
            out->push_back(r);
        }
        return mox::kOk;
    }

    // ---- relay channels ----

    void RemoveAll() override
    {
        for (auto& ch : Unlink([](Channel&) { return true; })) {
            OVM_LOG(MOX_LOG_EOPR, "remove(ch=%lld/%lld/%lld)", Id(*ch), Parent(*ch), Root(*ch));
            ch->Close();
        }
    }
    void RemoveByRoot(int64_t root) override
    {
        CloseEach(Unlink([root](Channel& c) { return c.GetRootChannelID() == root; }));
    }
    void GC()
    {
        CloseEach(Unlink([this](Channel& c) { return c.IsStopped() || IsIdle(c); }));
    }
    // True when the channel served no sub-stream for kIdleMs; serving marks it busy now.
    bool IsIdle(Channel& ch)
    {
        auto* childs = ch.GetChilds();
        const uint64_t now = CEngineClock::TickMs();
        if (childs != nullptr && childs->GetTotalStreams() > 0) {
            ch.SetIdleSinceTick(now);
            return false;
        }
        const uint64_t last = ch.GetIdleSinceTick();
        if (now - last < kIdleMs) return false;
        OVM_LOG(MOX_LOG_INFO, "too long idle(%llu/%llu)", static_cast<unsigned long long>(now),
                static_cast<unsigned long long>(last));
        return true;
    }
    // The relay channel of that id (or first id of its chain), or null. The
    // pointer stays valid only until the next collection or removal.
    Channel* Find(int64_t id)
    {
        std::lock_guard<std::mutex> g(listLock_);
        for (auto& ch : relays_)
            if (ch->GetChannelID() == id || ch->GetFirstChannelIdInChain() == id) return ch.get();
        return nullptr;
    }
    Channel* FindByParent(int64_t parent)
    {
        if (parent == -1) return nullptr;
        std::lock_guard<std::mutex> g(listLock_);
        for (auto& ch : relays_)
            if (ch->GetParentChannelID() == parent) return ch.get();
        return nullptr;
    }
    int RelayCount()
    {
        std::lock_guard<std::mutex> g(listLock_);
        return static_cast<int>(relays_.size());
    }
    void Add(std::unique_ptr<Channel> ch)
    {
        std::lock_guard<std::mutex> g(listLock_);
        relays_.push_back(std::move(ch));
    }
    // Joins the channel as a relay viewer; kept on success, closed and
    // deleted otherwise. Open's code.
    [[nodiscard]] MoxResult OpenChannel(const wchar_t* ip4, const wchar_t* ip6, uint16_t port, int64_t id,
                                        const char* idText)
    {
        OVM_LOG(MOX_LOG_INFO, "start[%lld@[%s(%s)]:%d]", static_cast<long long>(id), Query::Narrow(ip4).c_str(),
                Query::Narrow(ip6).c_str(), port);
        auto ch = std::make_unique<Channel>();
        const MoxResult rc = ch->Open(ip4, ip6, port, id, Tr::kRelayAttr, idText, this, &RelayCallback, 0);
        if (rc != mox::kOk)
            ch->Close();
        else
            Add(std::move(ch));
        OVM_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }

    // ---- the tick's view ----

    bool IsBroadcasting() override { return Tr::Reg().IsBroadcasting(); }
    int NetworkMode() override { return TChannelTraits<G>::NetMode(); }
    int NeedToSwitch() override
    {
        COverlayRules::SwitchInputs in;
        in.netMode = NetworkMode();
        in.recentBuffering = Tr::Reg().GetTotalRecentBuffering(kBufferingWindowS);
        in.economicMode = Config::Param(ESysParam::QRX_ADAPTIVE_STREAMING_ECONOMIC_MODE) != 0;
        in.cpu = Tr::Resources().GetCPUUsage();
        in.mem = Tr::Resources().GetMemUsage();
        in.cpuLimit = Config::Param(ESysParam::QRX_CHECK_USER_CPU);
        in.memLimit = Config::Param(ESysParam::QRX_CHECK_USER_MEMORY);
        return COverlayRules::NeedToSwitch(in);
    }
    bool IsSupportable() override
    {
        const uint32_t down = TOverlayTraits<G>::PeerDnBW(), up = TOverlayTraits<G>::PeerUpBW();
        const int count = RelayCount();
        switch (COverlayRules::IsSupportable(down, up, Tr::BandwidthFactor(), count)) {
        case COverlayRules::ESupport::LackOfBandwidth:
            OVM_LOG(MOX_LOG_INFO, "lack of bandwidth for peer farm(%d,%d)", static_cast<int>(down),
                    static_cast<int>(up));
            return false;
        case COverlayRules::ESupport::TooManyRelays:
            OVM_LOG(MOX_LOG_INFO, "too many peer farm children(%d)", count);
            return false;
        case COverlayRules::ESupport::Yes: break;
        }
        return true;
    }
    bool AdaptiveStreamingOn() override { return Config::Param(ESysParam::QRX_ADAPTIVE_STREAMING) != 0; }
    bool PeerFarmOn() override { return Config::Param(ESysParam::QRX_PEER_FARM_STREAMING) != 0; }

    // ---- the two checks ----

    // Moves every registered channel of a programme tree one quality step
    // down or up (or tells the application so, with option 0).
    void CheckSwitching(bool up)
    {
        if (option_.load() == -1) return;
        OVM_LOG(MOX_LOG_INFO, "start:%s", up ? "up" : "down");
        std::vector<_MY_CHANNEL_INFO*> infos;
        Tr::Reg().GetMyChannelInfos(&infos, nullptr);
        for (_MY_CHANNEL_INFO* rec : infos) {
            if (rec->rchid != -1) {
                LogMine(*rec);
                SwitchOne(*rec, up);
            }
            std::free(rec);
        }
        OVM_LOG(MOX_LOG_INFO, "end");
    }

    // Opens at most one relay channel per registered programme tree.
    void CheckPeerFarm()
    {
        OVM_LOG(MOX_LOG_INFO, "start");
        std::vector<_MY_CHANNEL_INFO*> infos;
        std::vector<int64_t> sids;
        Tr::Reg().GetMyChannelInfos(&infos, &sids);
        for (size_t k = 0; k < infos.size(); ++k) {
            if (infos[k]->rchid != -1) FarmOne(*infos[k], k < sids.size() ? sids[k] : 0);
            std::free(infos[k]);
        }
        OVM_LOG(MOX_LOG_INFO, "end");
    }

    // Tests: the switch call (the generation's SwitchChannel by default).
    void SetSwitchForTest(SwitchFn fn) { switch_ = fn != nullptr ? fn : &SwitchChannel<G>; }

    // The relay channels' callback: logs what they report; a relay that quits
    // is collected by the next tick as stopped.
    static int RelayCallback(void*, void* cell, unsigned short event, void* data)
    {
        static constexpr const char* fn = "cb_overlay_manager_vw";
        if (data == nullptr) return 0;
        auto* ch = cell != nullptr ? static_cast<Channel*>(*static_cast<void**>(cell)) : nullptr;
        const long long id = ch != nullptr ? static_cast<long long>(ch->GetChannelID()) : -1;
        int32_t code = 0;
        std::memcpy(&code, data, sizeof(code));
        switch (static_cast<EChannelEvent>(event)) {
        case EChannelEvent::Alert:
            MSG_LOGA(MOX_LOG_INFO, Tr::kLogFile, fn, "alert[0x%08X]:ch=%lld", static_cast<unsigned>(code), id);
            break;
        case EChannelEvent::Quit:
            MSG_LOGA(MOX_LOG_INFO, Tr::kLogFile, fn, "quit[0x%08X]:ch=%lld", static_cast<unsigned>(code), id);
            break;
        case EChannelEvent::SysNotice: {
            const char* text = nullptr;
            std::memcpy(&text, static_cast<const unsigned char*>(data) + 4, sizeof(text));
            if (text == nullptr)
                MSG_LOGA(MOX_LOG_INFO, Tr::kLogFile, fn, "accode=%d", code);
            else
                MSG_LOGA(MOX_LOG_INFO, Tr::kLogFile, fn, "accode=%d,noti_msg=%s", code, text);
            break;
        }
        default: break;
        }
        return 0;
    }

private:
    static long long Id(Channel& c) { return static_cast<long long>(c.GetChannelID()); }
    static long long Parent(Channel& c) { return static_cast<long long>(c.GetParentChannelID()); }
    static long long Root(Channel& c) { return static_cast<long long>(c.GetRootChannelID()); }
    static int Kbps(Channel& c)
    {
        int k = 0;
        c.Info().Read([&k](const _CHANNEL_INFO& i) { k = i.qV; });
        return k;
    }

    void Run()
    {
        static constexpr const char* fn = "_overlay_manager_proc";
        MSG_LOGA(MOX_LOG_INFO, Tr::kLogFile, fn, "start");
        uint32_t rc = mox::kOk;
        for (;;) {
            const int w = CEngineClock::WaitMs(stopEvent_, kTickMs);
            if (w == 0) {
                MSG_LOGA(MOX_LOG_INFO, Tr::kLogFile, fn, "stop:i got it");
                break;
            }
            if (w != 1) {
                rc = kErrWait;
                MSG_LOGA(MOX_LOG_EOPR, Tr::kLogFile, fn, "error[%lu]:wait for object", static_cast<unsigned long>(errno));
                break;
            }
            RunTick();
        }
        MSG_LOGA(MOX_LOG_INFO, Tr::kLogFile, fn, "end[0x%08X]", rc);
        std::lock_guard<std::mutex> g(lifeLock_);
        running_ = false;
        gone_.notify_all();
    }
    bool WaitThreadGone(std::unique_lock<std::mutex>& g, uint32_t ms)
    {
        return gone_.wait_for(g, std::chrono::milliseconds(ms), [this] { return !running_; });
    }

    template <class Pred>
    std::vector<std::unique_ptr<Channel>> Unlink(Pred pred)
    {
        std::vector<std::unique_ptr<Channel>> out;
        std::lock_guard<std::mutex> g(listLock_);
        for (auto it = relays_.begin(); it != relays_.end();) {
            if (pred(**it)) {
                out.push_back(std::move(*it));
                it = relays_.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }
    void CloseEach(std::vector<std::unique_ptr<Channel>> gone)
    {
        for (auto& ch : gone) {
            OVM_LOG(MOX_LOG_INFO, "remove(ch=%lld/%lld/%lld)", Id(*ch), Parent(*ch), Root(*ch));
            ch->Close();
            CReleaseSleep::Sleep(kClosePauseMs);
        }
    }

    void LogMine(const _MY_CHANNEL_INFO& r)
    {
        OVM_LOG(MOX_LOG_INFO, "my_ch=%lld(%lld/%lld)@%s:%d", static_cast<long long>(r.chid),
                static_cast<long long>(r.pchid), static_cast<long long>(r.rchid), Query::Narrow(r.ip).c_str(), r.port);
    }
    void LogEntry(Channel& c)
    {
        const auto s = c.GetServer();
        OVM_LOG(MOX_LOG_INFO, "ch=%lld(%lld/%lld)@[%s(%s)]:%d,%d", Id(c), Parent(c), Root(c), s.ipv4.c_str(),
                s.ipv6.c_str(), s.port, Kbps(c));
    }

    void SwitchOne(const _MY_CHANNEL_INFO& rec, bool up)
    {
        auto& reg = Tr::Reg();
        void* cell = reg.GetChannelContainer(rec.chid);
        Channel* ch = cell != nullptr ? reg.GetChannel(cell) : nullptr;
        if (ch == nullptr) return;
        const int32_t state = static_cast<int32_t>(ch->GetQualitySwitchState());
        if (up && state == 1) {
            OVM_LOG(MOX_LOG_INFO, "already max quality(%d)", rec.qualityV);
        } else if (!up && state == -1) {
            OVM_LOG(MOX_LOG_INFO, "already min quality(%d)", rec.qualityV);
        } else {
            ch->SetQualitySwitchState(0);
            List list;
            // A failed query leaves no list: the channel is marked below, which
            // holds further checks in this direction back.
            if (Query::Fetch(rec, &list, Query::kOptQualities, &stopping_) != mox::kOk) list.clear();
            if (!Walk(rec, up, list)) ch->SetQualitySwitchState(static_cast<uint32_t>(up ? 1 : -1));
        }
        reg.ReleaseChannel(ch);
    }
    // False when the walk ended without a step and without a bandwidth stop.
    bool Walk(const _MY_CHANNEL_INFO& rec, bool up, List& list)
    {
        CQualityLadder::Inputs in;
        in.up = up;
        in.myKbps = rec.qualityV;
        for (auto& c : list) in.kbps.push_back(Kbps(*c));
        in.fastShift = Config::Param(ESysParam::QRX_ADAPTIVE_STREAMING_FAST_SHIFT) != 0;
        in.lastStepUp = lastStepUp_.load();
        in.downKbps = up ? TOverlayTraits<G>::PeerDnBW() : 0;
        for (const CQualityLadder::Step& s : CQualityLadder::Walk(in)) {
            LogEntry(*list[s.visited]);
            if (s.lackOfBw) {
                OVM_LOG(MOX_LOG_INFO, "lack of bw(%d,%d)", static_cast<int>(in.downKbps), in.kbps[s.visited]);
                return true;
            }
            if (s.target >= 0 && Act(rec, *list[static_cast<size_t>(s.target)], up)) return true;
        }
        return false;
    }
    bool Act(const _MY_CHANNEL_INFO& rec, Channel& target, bool up)
    {
        auto& reg = Tr::Reg();
        void* cell = reg.GetChannelContainer(rec.chid);
        if (cell == nullptr) return false;
        const int option = option_.load();
        if (option == 1 || !Tr::kTellsApplication) {
            const auto s = target.GetServer();
            const CStdStrW ip4 = Query::Wide(s.ipv4), ip6 = Query::Wide(s.ipv6);
            return switch_(cell, ip4.c_str(), ip6.c_str(), s.port, target.GetChannelID(), true, 1) == mox::kOk;
        }
        if (option != 0) return false;
        Channel* ch = reg.GetChannel(cell);
        if (ch == nullptr) return false;
        if (ChannelEventCallback cb = ch->GetCallback())
            cb(ch->GetCBParam(), cell,
               static_cast<unsigned short>(up ? EChannelEvent::QualityUp : EChannelEvent::QualityDown), nullptr);
        reg.ReleaseChannel(ch);
        return true;
    }

    class FarmLookups : public CPeerFarmRules::ILookups {
    public:
        explicit FarmLookups(TOverlayManagerImpl& m) : m_(m) {}
        bool Watching(int64_t id) override { return Tr::Reg().Find(id) != nullptr; }
        bool WatchingChildOf(int64_t p) override { return Tr::Reg().FindByParent(p) != nullptr; }
        bool Relaying(int64_t id) override { return m_.Find(id) != nullptr; }
        bool RelayingChildOf(int64_t p) override { return m_.FindByParent(p) != nullptr; }

    private:
        TOverlayManagerImpl& m_;
    };

    void FarmOne(const _MY_CHANNEL_INFO& rec, int64_t sid)
    {
        LogMine(rec);
        List list;
        if (Query::Fetch(rec, &list, Query::kOptRelays, &stopping_) != mox::kOk || list.empty()) return;
        std::vector<int> kbps;
        for (auto& c : list) kbps.push_back(Kbps(*c));
        CPeerFarmRules::Context ctx;
        ctx.minKbps = CPeerFarmRules::MinKbps(kbps);
        ctx.listSize = list.size();
        ctx.listThreshold = Config::Param(ESysParam::QRX_PEER_FARM_LIST_THRESHOLD);
        ctx.modulus = Config::Param(ESysParam::QRX_PEER_FARM_MODULUS);
        ctx.sid = sid;
        if constexpr (Tr::kSplitNeedsOption) ctx.splitShortLists = (rec.bropt & Tr::kSplitOption) != 0;
        FarmLookups look(*this);
        for (size_t k = 0; k < list.size(); ++k) {
            Channel& c = *list[k];
            LogEntry(c);
            const CPeerFarmRules::Entry e{c.GetChannelID(), c.GetParentChannelID(), kbps[k]};
            const CPeerFarmRules::ESkip skip = CPeerFarmRules::Judge(e, ctx, look);
            LogSkip(skip, e, ctx);
            if (skip != CPeerFarmRules::ESkip::None) continue;
            const auto s = c.GetServer();
            const CStdStrW ip4 = Query::Wide(s.ipv4), ip6 = Query::Wide(s.ipv6);
            if (OpenChannel(ip4.c_str(), ip6.c_str(), s.port, e.chid, rec.entrypwd) == mox::kOk) break;
        }
    }
    void LogSkip(CPeerFarmRules::ESkip skip, const CPeerFarmRules::Entry& e, const CPeerFarmRules::Context& c)
    {
        using S = CPeerFarmRules::ESkip;
        const char* name = CPeerFarmRules::Name(skip);
        const auto id = static_cast<long long>(e.chid), parent = static_cast<long long>(e.parent);
        switch (skip) {
        case S::NowWatching:
        case S::Already: OVM_LOG(MOX_LOG_INFO, "%s[%lld]", name, id); break;
        case S::MySibling:
        case S::AlreadySameParent: OVM_LOG(MOX_LOG_INFO, "%s[%lld]", name, parent); break;
        case S::NotForMe:
            OVM_LOG(MOX_LOG_INFO, "%s[%d,%lld,%lld]", name, c.modulus, id, static_cast<long long>(c.sid));
            break;
        case S::NotNecessary:
        case S::None: OVM_LOG(MOX_LOG_INFO, "%s", name); break;
        }
    }

    std::atomic<int> option_{1};
    std::atomic<bool> lastStepUp_{true};
    SwitchFn switch_ = &SwitchChannel<G>;
    std::mutex listLock_;  // relays_
    std::vector<std::unique_ptr<Channel>> relays_;
    std::mutex tickLock_;  // tick_, one tick at a time
    COverlayTick tick_;
    CMoxEvent stopEvent_{true};
    // Set with the stop event: ends a list query the thread has under way.
    std::atomic<bool> stopping_{false};
    std::mutex lifeLock_;  // thread_, running_
    std::condition_variable gone_;
    std::thread thread_;
    bool running_ = false;
};

#undef OVM_LOG
