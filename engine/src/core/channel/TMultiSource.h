// The multi-source broadcast of a master channel, both generations: the
// starts (one server, or "|" server lists), the sub-channel table (slot g*S + i
// holds description i of source g) and its removed list, the restore and
// replacement of a slot, the collection of removed sub-channels, the stop of
// every sub-channel, the per-description operations and the sub-channels'
// callback with its quit rules (CMultiSourceRules). Ch is TChannel<G>, whose
// table fields these functions use (friend).
//
// Contract:
// - The sub-channel lock guards the table, the removed list, S and G; it is
//   never held while a sub-channel starts, stops, is deleted or raises an
//   event, nor while the master's callback runs. SetMultiChannelInfo holds it
//   while each sub-channel sends its new description (bounded by the uplink's
//   send time-out), so that no sub-channel is freed under the send.
// - A sub-channel is deleted only by the master: by the stop (StopSubCast),
//   by the collection (only once its stop is done and its uplink's workers
//   have ended, so never under its own callback) or by the destructor.
// - Events are matched to their slot by the sub-channel object itself; an
//   event of a sub-channel that is no longer in the table is ignored.
// - The cast token and the relay token are never logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CStdStr.h"
#include "MoxResult.h"
#include "core/channel/CChannelInfoHolder.h"
#include "core/channel/CMultiSourceRules.h"
#include "core/channel/ChannelEvents.h"
#include "core/services/CServiceValues.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MsgLog.h"
#include "zorvqrx/zorvqrx_channel.h"

// The multi-source differences of the generations.
template <class G>
struct TMultiSourceTraits;
template <>
struct TMultiSourceTraits<QRXGeneration> {
    // G is always QRX_MULTI_SOURCE_NUM.
    static constexpr bool kHonoursPersonalOnly = false;
    // A restore of a stopped master does nothing.
    static constexpr bool kRestoreWhenStopped = false;
    // The default sub-channel's quit with 0xE0000022 is not restored either.
    static constexpr bool kSourceQuietEndsDefault = true;
    static constexpr uint32_t kWaitOnCorruptedMs = 100;
};
template <>
struct TMultiSourceTraits<ZVPGeneration> {
    // A special broadcast has one source while QRX_MULTI_SOURCE_PERSONAL_ONLY is set.
    static constexpr bool kHonoursPersonalOnly = true;
    // The first restore attempt is made even on a stopped master.
    static constexpr bool kRestoreWhenStopped = true;
    static constexpr bool kSourceQuietEndsDefault = false;
    static constexpr uint32_t kWaitOnCorruptedMs = 0;
};

#define MS_LOG(level, func, fmt, ...) MSG_LOGA(level, Ch::Tr::kLogFile, func, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class Ch>
class TMultiSource {
public:
    using G = typename Ch::Generation;
    using Ms = TMultiSourceTraits<G>;
    using Config = TEngineConfig<G>;
    using Seq = typename G::Seq;

    // Restore attempts of an abnormal quit, and the pause before the second.
    static constexpr int kRestoreAttempts = 2;
    static constexpr uint32_t kRestorePauseMs = 1000;
    // Only slots below this lend their server to a second restore attempt.
    static constexpr int kRestoreServerSlots = 32;
    // The stop's pause that lets the sub-channels' stop messages go out.
    static constexpr uint32_t kStopPauseMs = 500;

    // ---- starts ----

    // One server for every sub-channel (castToken null) or, with lists, the
    // "|" server lists of MultiStartCastEx.
    static MoxResult Start(Ch& m, const wchar_t* host, const wchar_t* host6, uint16_t port, int64_t rootId,
                           _CHANNEL_INFO** infos, int count, const char* entrypwd, void* cbParam,
                           ChannelEventCallback cb, const char* castToken, bool lists)
    {
        const char* func = lists ? "MultiStartCastEx" : "MultiStartCast";
        if (MoxResult rc = m.RefuseLight()) return rc;
        MS_LOG(MOX_LOG_INFO, func, "start:#_of_cast=%d", count);
        if (infos == nullptr || count < 1) return End(func, mox::kErrInvalidArgument, "invalid argument");
        if (cbParam != nullptr) m.SetCBParam(cbParam);
        if (cb != nullptr) m.SetCallback(cb);
        m.multiMaster_.store(true);
        {
            std::lock_guard<std::mutex> g(m.subLock_);
            m.multiCount1_ = count;
        }
        if (m.caster_) {
            m.caster_->Shutdown();
            m.caster_.reset();
        }

        multisource::ServerLists servers;
        if (lists) {
            servers = multisource::SplitServerLists(Narrow(host), Narrow(host6),
                                                    Narrow(Config::ServiceInfo::Instance().GetRedirServerName().c_str()));
            if (servers.dropped != 0) MS_LOG(MOX_LOG_WARN, func, "servers dropped(%zu)", servers.dropped);
            for (const auto& s : servers.ipv4)
                if (!s.empty()) MS_LOG(MOX_LOG_INFO, func, "server ip=%s", s.c_str());
            for (const auto& s : servers.ipv6)
                if (!s.empty()) MS_LOG(MOX_LOG_INFO, func, "server ipv6=%s", s.c_str());
        } else {
            servers.ipv4.push_back(Narrow(host));
            servers.ipv6.push_back(Narrow(host6));
        }

        if (rootId == -1) {
            const std::wstring r4 = Widen(servers.ipv4[0]), r6 = Widen(servers.ipv6[0]);
            const MoxResult rc = m.QueryRootChannelID(r4.empty() ? nullptr : r4.c_str(),
                                                      r6.empty() ? nullptr : r6.c_str(), port);
            if (rc != mox::kOk) {
                MS_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:get root channel id", rc);
                if (!lists) return End(func, rc, nullptr);
            }
        } else {
            m.SetRootChannelID(rootId);
        }

        _CHANNEL_INFO* first = infos[0];
        if (first != nullptr && (Config::P2PMode() & p2pmode::kBrOpt2000)) first->bropt |= ZORVQRX_BROPT_CHUNKED;
        if (lists && castToken != nullptr) {
            m.Info().SetCastToken(castToken);
            if (castToken[0] != '\0' && first != nullptr) first->bropt |= ZORVQRX_BROPT_EXTDATA;
        }
        const MoxResult r = m.Info().CopyChannelInfo(first);
        m.Info().SetEntryPassword(entrypwd);

        const uint64_t bropt = m.Info().GetBropt();
        int sources = 1;
        if (bropt & ZORVQRX_BROPT_MULTI_SOURCE) {
            sources = multisource::SourceCount(Config::Param(ESysParam::QRX_MULTI_SOURCE_NUM),
                                               (bropt & ZORVQRX_BROPT_SPECIAL) != 0,
                                               Config::Param(ESysParam::QRX_MULTI_SOURCE_PERSONAL_ONLY) != 0,
                                               Ms::kHonoursPersonalOnly);
        }
        {
            std::lock_guard<std::mutex> g(m.subLock_);
            m.multiCount2_ = sources;
        }
        if (sources < 1) return End(func, r, nullptr);

        size_t started = 0;
        const size_t n = servers.Count();
        for (int src = 0; src < sources; ++src) {
            for (int i = 0; i < count; ++i) {
                if (infos[i] == nullptr) continue;
                const multisource::ServerPick pick = multisource::PickServer(started, n);
                const std::wstring h4 = Widen(servers.ipv4[pick.ipv4]);
                const std::wstring h6 = Widen(lists ? servers.ipv6[pick.ipv6] : servers.ipv6[0]);
                std::unique_ptr<Ch> sub = m.NewSubChannel();
                MoxResult rc = sub ? mox::kOk : mox::kErrMemory;
                if (rc == mox::kOk) {
                    Link(m, *sub);
                    rc = sub->StartCast(h4.empty() ? nullptr : h4.c_str(), h6.empty() ? nullptr : h6.c_str(), port,
                                        infos[i], entrypwd, static_cast<void*>(&m), &cb_sub_channel_br,
                                        lists ? castToken : nullptr);
                }
                if (rc != mox::kOk) {
                    MS_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:can't open sub channel(%d)", rc, i);
                    sub.reset();
                    m.StopCast();
                    return End(func, rc, nullptr);
                }
                ++started;
                Add(m, std::move(sub));
            }
        }
        return End(func, r, nullptr);
    }

    // ---- the table ----

    // Appends sub; a master without a caster whose table was empty takes its id.
    static void Add(Ch& m, std::unique_ptr<Ch> sub)
    {
        const int64_t id = sub ? sub->GetChannelID() : -1;
        bool first = false;
        {
            std::lock_guard<std::mutex> g(m.subLock_);
            first = m.subChannels_.empty() && !m.caster_;
            m.subChannels_.push_back(std::move(sub));
        }
        if (first) {
            m.SetChannelID(id);
            MS_LOG(MOX_LOG_INFO, "AddMultiChannel", "broadcast chid=%lld", static_cast<long long>(id));
        }
    }
    static Ch* Get(Ch& m, int idx)
    {
        std::lock_guard<std::mutex> g(m.subLock_);
        return InTable(m, idx) ? m.subChannels_[static_cast<size_t>(idx)].get() : nullptr;
    }
    // The first slot whose sub-channel has the id; -1 when none has.
    static int IndexOfId(Ch& m, int64_t id)
    {
        std::lock_guard<std::mutex> g(m.subLock_);
        for (size_t i = 0; i < m.subChannels_.size(); ++i)
            if (m.subChannels_[i] && m.subChannels_[i]->GetChannelID() == id) return static_cast<int>(i);
        return -1;
    }
    // The slot whose sub-channel a handle cell names (its handle target); -1 when none.
    static int IndexOfTarget(Ch& m, const void* target, Ch** sub)
    {
        std::lock_guard<std::mutex> g(m.subLock_);
        for (size_t i = 0; i < m.subChannels_.size(); ++i) {
            Ch* s = m.subChannels_[i].get();
            if (s != nullptr && target != nullptr && s->HandleTarget() == target) {
                *sub = s;
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // Moves the slot's sub-channel (when present; only when it is `only`,
    // unless that is null) to the removed list.
    static void Remove(Ch& m, int idx, const Ch* only = nullptr)
    {
        std::lock_guard<std::mutex> g(m.subLock_);
        if (!InTable(m, idx)) return;
        auto& slot = m.subChannels_[static_cast<size_t>(idx)];
        if (!slot || (only != nullptr && slot.get() != only)) return;
        m.removedSubChannels_.push_back(std::move(slot));
    }
    // Puts sub in the slot, its numbering continued from the largest number
    // handed out for that description; the old one goes to the removed list.
    // False (sub untouched) for a slot outside the table or a stopped master.
    static bool Replace(Ch& m, int idx, std::unique_ptr<Ch>& sub)
    {
        int64_t oldId = -1;
        const int64_t newId = sub->GetChannelID();
        bool moveId = false;
        {
            std::lock_guard<std::mutex> g(m.subLock_);
            if (!InTable(m, idx) || m.stopped_.load()) return false;
            const size_t size = m.subChannels_.size();
            Seq top = 0;
            const int per = m.multiCount1_ > 0 ? m.multiCount1_ : 1;
            for (int src = 0; src < m.multiCount2_; ++src) {
                Ch* s = m.subChannels_[(static_cast<size_t>(idx) + static_cast<size_t>(src) * per) % size].get();
                if (s != nullptr && s->caster_) {
                    const Seq last = s->caster_->GetLastSeq();
                    if (last > top) top = last;
                }
            }
            if (sub->caster_) sub->caster_->SetLastSeq(top);
            auto& slot = m.subChannels_[static_cast<size_t>(idx)];
            if (slot) {
                oldId = slot->GetChannelID();
                m.removedSubChannels_.push_back(std::move(slot));
            }
            slot = std::move(sub);
            moveId = idx == 0 && !m.caster_;
        }
        if (moveId) {
            m.ChangeRegisteredId(oldId, newId);
            m.SetChannelID(newId);
            MS_LOG(MOX_LOG_INFO, "ReplaceMultiChannel", "broadcast chid=%lld", static_cast<long long>(newId));
        }
        return true;
    }
    static size_t RemovedCount(Ch& m)
    {
        std::lock_guard<std::mutex> g(m.subLock_);
        return m.removedSubChannels_.size();
    }

    // ---- restore of a slot ----

    static MoxResult Restore(Ch& m, int idx, const wchar_t* host, const wchar_t* host6, uint16_t port,
                             _CHANNEL_INFO* info)
    {
        static constexpr const char* func = "RestoreSubChannel";
        MS_LOG(MOX_LOG_INFO, func, "start(idx=%d)", idx);
        if (!Ms::kRestoreWhenStopped && m.IsStopped()) return End(func, mox::kOk, nullptr);
        // A slot outside the table of a running master is refused before
        // anything connects (a stopped master's table is empty).
        if (info == nullptr || (!m.IsStopped() && !InTableLocked(m, idx)))
            return End(func, mox::kErrInvalidArgument, "invalid argument");
        Collect(m);  // the removed list stays short however many restores come
        std::unique_ptr<Ch> sub;
        MoxResult rc = Attempt(m, host, host6, port, info, sub);
        if (rc != mox::kOk) {
            MS_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:restore subchannel", rc);
            ChannelPeerAddr other;
            if (!OtherServer(m, idx, &other)) {
                MS_LOG(MOX_LOG_INFO, func, "no more subchannel");
                return End(func, rc, nullptr);
            }
            MS_LOG(MOX_LOG_INFO, func, "try again===>[%s(%s)]:%d", other.ipv4.c_str(), other.ipv6.c_str(), other.port);
            const std::wstring o4 = Widen(other.ipv4), o6 = Widen(other.ipv6);
            rc = Attempt(m, o4.empty() ? nullptr : o4.c_str(), o6.empty() ? nullptr : o6.c_str(), other.port, info,
                         sub);
            if (rc != mox::kOk) return End(func, rc, "restore subchannel");
        }
        MS_LOG(MOX_LOG_INFO, func, "new subchannel[%lld:%lld:%lld]", static_cast<long long>(sub->GetChannelID()),
            static_cast<long long>(sub->GetParentChannelID()), static_cast<long long>(sub->GetRootChannelID()));
        if (m.IsStopped() || !Replace(m, idx, sub)) {
            MS_LOG(MOX_LOG_INFO, func, "already stopped[%lld:%lld:%lld]", static_cast<long long>(sub->GetChannelID()),
                static_cast<long long>(sub->GetParentChannelID()), static_cast<long long>(sub->GetRootChannelID()));
            sub->StopCast();
            sub.reset();
        }
        return End(func, mox::kOk, nullptr);
    }

    // ---- collection and stop ----

    // Frees the removed sub-channels that have stopped and whose workers have
    // ended (never one whose worker runs this call); a sub-channel also
    // collects its master's list.
    static void Collect(Ch& m)
    {
        MS_LOG(MOX_LOG_INFO, "gcMultiChannel", "start");
        std::vector<std::unique_ptr<Ch>> gone;
        {
            std::lock_guard<std::mutex> g(m.subLock_);
            auto& list = m.removedSubChannels_;
            for (auto it = list.begin(); it != list.end();) {
                if (!*it || ((*it)->IsStopped() && (*it)->WorkersEnded())) {
                    gone.push_back(std::move(*it));
                    it = list.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& s : gone) Free(s);
        MS_LOG(MOX_LOG_INFO, "gcMultiChannel", "end");
        if (Ch* master = m.master_.load()) Collect(*master);
    }
    // Takes every sub-channel out of the table, then stops them, lets their
    // stop messages go and frees them, without the lock. One whose worker
    // runs this call (its callback stopped the master) waits in the removed
    // list for the collection.
    static void StopSubCast(Ch& m)
    {
        std::vector<std::unique_ptr<Ch>> subs;
        {
            std::lock_guard<std::mutex> g(m.subLock_);
            subs.swap(m.subChannels_);
        }
        bool any = false;
        for (auto& s : subs) {
            if (!s) continue;
            s->StopCast();
            any = true;
        }
        if (any) CEngineClock::SleepMs(kStopPauseMs);
        for (auto& s : subs) {
            if (!s) continue;
            if (s->IsOwnWorkerThread()) {
                std::lock_guard<std::mutex> g(m.subLock_);
                m.removedSubChannels_.push_back(std::move(s));
                continue;
            }
            Free(s);
        }
    }

    // ---- per description ----

    static void SetInfo(Ch& m, _CHANNEL_INFO* info, int idx)
    {
        MS_LOG(MOX_LOG_INFO, "SetMultiChannelInfo", "start");
        if (idx == 0) m.SetChannelInfo(info);
        std::lock_guard<std::mutex> g(m.subLock_);
        ForEachSource(m, idx, [info](Ch& s) { s.SetChannelInfo(info); });
        MS_LOG(MOX_LOG_INFO, "SetMultiChannelInfo", "end");
    }
    static void SetQueueSize(Ch& m, int idx, int size)
    {
        MS_LOG(MOX_LOG_INFO, "SetCastQueueSize", "start(idx=%d,sz=%d)", idx, size);
        if (idx == 0 && m.caster_) m.caster_->SetQueueSize(size);
        std::lock_guard<std::mutex> g(m.subLock_);
        ForEachSource(m, idx, [size](Ch& s) {
            if (s.caster_) s.caster_->SetQueueSize(size);
        });
        MS_LOG(MOX_LOG_INFO, "SetCastQueueSize", "end");
    }
    static int GetQueueSize(Ch& m, int idx)
    {
        MS_LOG(MOX_LOG_INFO, "GetCastQueueSize", "start(idx=%d)", idx);
        int size = -1;
        if (idx == 0 && m.caster_) size = m.caster_->GetQueueSize();
        {
            std::lock_guard<std::mutex> g(m.subLock_);
            if (InTable(m, idx)) {
                Ch* s = m.subChannels_[static_cast<size_t>(idx)].get();
                if (s != nullptr && s->caster_) size = s->caster_->GetQueueSize();
            }
        }
        MS_LOG(MOX_LOG_INFO, "GetCastQueueSize", "end(%d)", size);
        return size;
    }
    // Calls f(Ch&) with the sub-channel of slot g*S + idx of every source g
    // that is present, under the sub-channel lock; how many slots were
    // missing goes to *missing (when not null). No-op for idx < 0.
    template <class F>
    static void WithSources(Ch& m, int idx, F&& f, int* missing = nullptr)
    {
        std::lock_guard<std::mutex> g(m.subLock_);
        const int lost = ForEachSource(m, idx, f);
        if (missing != nullptr) *missing = lost;
    }

    // ---- the sub-channels' callback ----

    static int cb_sub_channel_br(void* master, void* cell, unsigned short event, void* data)
    {
        static constexpr const char* func = "cb_sub_channel_br";
        if (master == nullptr || cell == nullptr) return 0;
        Ch& m = *static_cast<Ch*>(master);
        Ch* sub = nullptr;
        const int slot = IndexOfTarget(m, *static_cast<void**>(cell), &sub);
        if (slot < 0) {
            MS_LOG(MOX_LOG_WARN, func, "event(0x%X) of a sub channel not in the table ignored", event);
            return 0;
        }
        const bool isDefault = slot == 0;
        switch (static_cast<EChannelEvent>(event)) {
        case EChannelEvent::Alert:
            if (data == nullptr) return 0;
            MS_LOG(MOX_LOG_INFO, func, "alert[0x%08X]:ch=%lld", ReadU32(data),
                static_cast<long long>(sub->GetChannelID()));
            if (isDefault) m.Raise(EChannelEvent::Alert, data);
            return 0;
        case EChannelEvent::Quit:
            if (data == nullptr) return 0;
            OnQuit(m, *sub, slot, *static_cast<int*>(data), data);
            return 0;
        case EChannelEvent::InfoChanged:
            if (isDefault) m.Raise(EChannelEvent::InfoChanged, nullptr);
            return 0;
        case EChannelEvent::SysNotice: {
            if (data == nullptr) return 0;
            _CHANNEL_NOTICE notice;
            std::memcpy(&notice, data, sizeof(notice));
            if (notice.text != nullptr)
                MS_LOG(MOX_LOG_INFO, func, "accode=%d,noti_msg=%s", static_cast<int>(notice.code), notice.text);
            else
                MS_LOG(MOX_LOG_INFO, func, "accode=%d", static_cast<int>(notice.code));
            if (isDefault) m.Raise(EChannelEvent::SysNotice, data);
            return 0;
        }
        default:
            return 0;
        }
    }

private:
    static constexpr const char* kQuitFunc = "cb_sub_channel_br";

    // Logs the failure (what: null for none) and the end.
    static MoxResult End(const char* func, MoxResult rc, const char* what)
    {
        if (what != nullptr) MS_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:%s", rc, what);
        MS_LOG(MOX_LOG_INFO, func, "end");
        return rc;
    }

    static bool InTable(Ch& m, int idx) { return idx >= 0 && static_cast<size_t>(idx) < m.subChannels_.size(); }
    static bool InTableLocked(Ch& m, int idx)
    {
        std::lock_guard<std::mutex> g(m.subLock_);
        return InTable(m, idx);
    }
    // f on slot g*S + idx of every source, the lock held; the missing count.
    template <class F>
    static int ForEachSource(Ch& m, int idx, F&& f)
    {
        if (idx < 0) return 0;
        int missing = 0;
        const int per = m.multiCount1_ > 0 ? m.multiCount1_ : 1;
        for (int src = 0; src < m.multiCount2_; ++src) {
            const int64_t slot = static_cast<int64_t>(src) * per + idx;
            Ch* s = slot < static_cast<int64_t>(m.subChannels_.size()) ? m.subChannels_[static_cast<size_t>(slot)].get()
                                                                       : nullptr;
            if (s == nullptr) {
                ++missing;
                continue;
            }
            f(*s);
        }
        return missing;
    }

    // A new sub-channel of the master: its root id, its master.
    static void Link(Ch& m, Ch& sub)
    {
        sub.SetRootChannelID(m.rootChid_.load());
        sub.SetUserInfo(m.user_);
        sub.master_.store(&m);
    }
    static MoxResult Attempt(Ch& m, const wchar_t* host, const wchar_t* host6, uint16_t port, _CHANNEL_INFO* info,
                             std::unique_ptr<Ch>& out)
    {
        std::unique_ptr<Ch> sub = m.NewSubChannel();
        if (!sub) return mox::kErrMemory;
        Link(m, *sub);
        const std::string pwd = m.Info().GetEntryPassword();
        const std::string token = m.Info().GetCastToken();
        const MoxResult rc = sub->StartCast(host, host6, port, info, pwd.c_str(), static_cast<void*>(&m),
                                            &cb_sub_channel_br, token.empty() ? nullptr : token.c_str());
        if (rc == mox::kOk) out = std::move(sub);
        return rc;
    }
    // The server of the lowest present slot below kRestoreServerSlots other than idx.
    static bool OtherServer(Ch& m, int idx, ChannelPeerAddr* out)
    {
        std::lock_guard<std::mutex> g(m.subLock_);
        const size_t n = std::min(m.subChannels_.size(), static_cast<size_t>(kRestoreServerSlots));
        for (size_t i = 0; i < n; ++i) {
            if (static_cast<int>(i) == idx || !m.subChannels_[i]) continue;
            *out = m.subChannels_[i]->GetServer();
            return true;
        }
        return false;
    }
    static void Free(std::unique_ptr<Ch>& s)
    {
        s->StopCast();
        s->FreeChannelInfo();
        s.reset();
    }

    // The quit rules (CMultiSourceRules::PlanQuit) carried out.
    static void OnQuit(Ch& m, Ch& sub, int slot, int reason, void* data)
    {
        const uint32_t e = sub.GetError();
        const long long subId = static_cast<long long>(sub.GetChannelID());
        MS_LOG(MOX_LOG_INFO, kQuitFunc, "quit[0x%08X]:ch=%lld,err[0x%08X]", static_cast<uint32_t>(reason), subId, e);
        multisource::QuitFacts f;
        f.autoRecast = Config::Param(ESysParam::QRX_AUTO_RECAST) != 0;
        f.isDefault = slot == 0;
        f.reason = reason;
        f.subError = e;
        f.masterStopped = m.IsStopped();
        f.defaultQuit = m.defaultQuit_.load();
        f.sourceQuietEndsDefault = Ms::kSourceQuietEndsDefault;
        f.waitOnCorruptedMs = Ms::kWaitOnCorruptedMs;
        const multisource::QuitPlan p = multisource::PlanQuit(f);
        if (p.setDefaultQuit) m.defaultQuit_.store(true);
        if (p.remove) Remove(m, slot, &sub);
        if (p.keepError) KeepError(m, e);
        if (p.forward) m.Raise(EChannelEvent::Quit, data);
        if (!p.restore && !p.alreadyStopped) return;
        if (p.waitMs != 0) PauseUnlessStopped(m, p.waitMs);
        if (p.alreadyStopped || m.IsStopped() || m.defaultQuit_.load()) {
            MS_LOG(MOX_LOG_INFO, kQuitFunc, "already stopped[%lld]", subId);
            return;
        }
        // The lost sub-channel's description, copied while it still stands.
        _CHANNEL_INFO copy;
        std::memset(&copy, 0, sizeof(copy));
        IChannelInfoAlloc& alloc = IChannelInfoAlloc::Default();
        const MoxResult copied = sub.Info().Read([&](const _CHANNEL_INFO& ci) {
            return CChannelInfoHolder::CopyRecord(&copy, ci, TChannelInfoTraits<G>::kKeepsIds, alloc);
        });
        copy.bropt = sub.Info().GetBropt();
        MoxResult rc = copied;
        for (int attempt = 0; copied == mox::kOk && attempt < kRestoreAttempts; ++attempt) {
            if (attempt > 0 && PauseUnlessStopped(m, kRestorePauseMs)) break;
            MS_LOG(MOX_LOG_INFO, kQuitFunc, "abnormal quit[%lld]:restoring %dth sub-channel(retry=%d)...", subId, slot,
                attempt);
            const CStdStrW host = Config::ServiceInfo::Instance().GetRedirServerName();
            rc = Restore(m, slot, host.c_str(), nullptr, Config::ServiceInfo::Instance().GetRedirServerDefaultPort(),
                         &copy);
            if (rc == mox::kOk) break;
        }
        CChannelInfoHolder::FreeRecord(&copy, alloc);
        if (rc == mox::kOk) return;
        Remove(m, slot, &sub);
        if (slot == 0) {
            KeepError(m, e);
            m.Raise(EChannelEvent::Quit, data);
        } else {
            int idx = slot;
            m.Raise(EChannelEvent::SubChannelEnded, &idx);
        }
    }
    static void KeepError(Ch& m, uint32_t e)
    {
        if (e != 0) m.SetError(e);
    }
    // Waits ms or until the master stops; true when it stopped.
    static bool PauseUnlessStopped(Ch& m, uint32_t ms)
    {
        CMoxEvent* stop = m.StopEvent();
        if (stop == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return m.IsStopped();
        }
        return stop->Wait(ms) == 0;
    }

    static uint32_t ReadU32(const void* p)
    {
        uint32_t v;
        std::memcpy(&v, p, sizeof(v));
        return v;
    }
    static std::string Narrow(const wchar_t* text)
    {
        CStdStr<char> utf8;
        if (text != nullptr) (void)ToUTF8(text, &utf8);
        return std::string(utf8.c_str());
    }
    static std::wstring Widen(const std::string& s)
    {
        CStdStrA utf8(s);
        CStdStrW wide;
        (void)FromUTF8W(&utf8, &wide);
        return std::wstring(wide.c_str());
    }
};

#undef MS_LOG
