// Channel switching: a viewing handle moves to another channel (another
// server after a migration, a restored stream, another quality). The new
// channel is opened, what the old one had received and not yet handed out is
// carried over, the new read positions are lined up with what the caller
// already took, the caller's cell is re-pointed and the old channel is torn
// down. Written once for both generations; the ZVP differences are explicit.
//
// ---- For the registry's job thread (restore, migrate) ----
//
//   template <class G>
//   uint32_t SwitchChannel(void* handle, const wchar_t* host, const wchar_t* host6,
//                          uint16_t port, int64_t channelId, bool notify, int flags);
//
// G: QRXGeneration or ZVPGeneration (defined in QRX_Switch.cpp and
// mox/ZVP_Switch.cpp; the same as QRX_SwitchChannel_V2 / ZVP_SwitchChannel_V2).
// handle: the caller's cell, as the registry's handle map holds it.
// flags (the first set one counts, tested in this order): 0x2 start after the
// old channel's newest unit (migrate), 0x1 by time, 0x4 by sequence number
// (restore), 0x8 clear the start position; none: the server's choice.
// Result: 0; 0xE0000001 for a handle without a channel, also one closed
// during the switch; else the new channel's open code, and the handle stays
// on the old channel. The pause and the catch-up poll end as soon as the old
// channel stops or the engine stops.
// Call it holding no registry lock: it takes the switch lock (which a release
// takes too), then briefly the handle lock. A reference the caller holds on
// the old channel is fine: the old channel is then parked and freed by the
// registry once the last reference goes.
//
// Locks: the switch lock for the whole switch (both generations); the new
// channel's open and the pause before re-pointing run under it only, never
// under the handle lock, so calls on other handles go on meanwhile.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "MoxBin.h"
#include "MoxResult.h"
#include "core/channel/CSwitchWait.h"
#include "core/channel/SwitchChannel.h"
#include "core/channel/ChannelEvents.h"
#include "core/channel/TChannelExports.h"
#include "core/queue/TQueueUnit.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MediaData.h"
#include "core/wire/MsgGeneration.h"
#include "core/wire/MsgLog.h"

#define CHSW_LOG(level, func, fmt, ...) MSG_LOGA(level, M::kLogFile, func, fmt __VA_OPT__(, ) __VA_ARGS__)

// M is the model of TChannelExports (generation, channel class, registry).
template <class M>
class TChannelSwitch {
public:
    using Ex = TChannelExports<M>;
    using G = typename Ex::G;
    using Channel = typename Ex::Channel;
    using Attr = typename Ex::Attr;
    using Config = typename Ex::Config;
    using Queue = typename Channel::Tr::MediaQueue;
    using Holder = typename Channel::Tr::Unit;
    using Unit = TMediaDataEx<G>;
    using QSeq = decltype(std::declval<Queue&>().GetCurSeq(1u, nullptr, 0u));

    static constexpr bool kQrx = G::kIndex == 0;
    static constexpr uint32_t kErrUnknownHandle = 0xE0000001;
    static constexpr unsigned int kMaxCopyUnits = 3600;
    static constexpr unsigned int kAllSubStreams = 0xFFFFFFFF;
    static constexpr uint32_t kWaitMs = 500;
    static constexpr uint32_t kFastWaitMs = 100;
    // How long the re-pointing waits for the new channel to catch up.
    static constexpr uint32_t kCatchUpPollMs = 10;
    static constexpr int kCatchUpTries = 300;

    enum : int { kByTime = 0x1, kAfterNewest = 0x2, kBySeq = 0x4, kClearStart = 0x8 };
    enum : int { kOpenOrdinary = 0, kOpenAfterNewest = 1, kOpenBySeq = 2 };

    // The switch export (the _V2 form); func names it in the log.
    static uint32_t Switch(void* handle, const wchar_t* host, const wchar_t* host6, uint16_t port, int64_t chid,
                           bool notify, int flags, const char* func)
    {
        CHSW_LOG(MOX_LOG_INFO, func, "start");
        auto& reg = M::Registry();
        SwitchLock lock;
        Channel* old = reg.GetChannel(handle);
        if (old == nullptr) {
            CHSW_LOG(MOX_LOG_EOPR, func, "error:no valid channel");
            CHSW_LOG(MOX_LOG_INFO, func, "end[0x%08X]", kErrUnknownHandle);
            return kErrUnknownHandle;
        }
        if ((flags & kAfterNewest) != 0) old->SetSwitching(true);
        if constexpr (kQrx) {
            if (notify) old->RaiseSwitchEvent(EChannelEvent::SwitchStarting, nullptr);
        }
        uint32_t code = mox::kOk;
        void* got = AcquireWithHandle(host, host6, port, chid, old->Info().GetEntryPassword(), old->GetViewerAttr(),
                                      old->GetCBParam(), old->GetCallback(), &code, handle, flags, *old);
        old->SetSwitching(false);
        if (got == nullptr || code != mox::kOk) {
            // No handle is never a success, whatever the code says.
            if (code == mox::kOk) code = channel::kErrRefused;
            if constexpr (kQrx) {
                if (notify) old->RaiseSwitchEvent(EChannelEvent::SwitchFailed, nullptr);
            }
            reg.ReleaseChannel(old);
        } else {
            if (notify) old->RaiseSwitchEvent(EChannelEvent::SwitchDone, handle);
            reg.ReleaseChannel(old);
            Ex::ReleaseSwitchedOut(old, func);
        }
        CHSW_LOG(MOX_LOG_INFO, func, "end[0x%08X]", code);
        return code;
    }

private:
    // The registry's switch lock for the length of one switch.
    class SwitchLock {
    public:
        SwitchLock() { M::Registry().LockSwitch(); }
        ~SwitchLock() { M::Registry().UnlockSwitch(); }
        SwitchLock(const SwitchLock&) = delete;
        SwitchLock& operator=(const SwitchLock&) = delete;
    };
    // A registry reference on the channel behind a handle, for one step.
    using Held = typename Ex::Held;

    // Where the new channel starts and whether the old queue is carried over.
    struct Plan {
        int openType = kOpenOrdinary;
        bool copy = false;
    };

    static long long LL(int64_t v) { return static_cast<long long>(v); }

    // The acquire core given the caller's handle: the new channel replaces
    // the old one (from, held by the caller) in that same cell. Null with
    // *err on failure; a handle closed meanwhile gives 0xE0000001.
    static void* AcquireWithHandle(const wchar_t* host, const wchar_t* host6, uint16_t port, int64_t chid,
                                   const std::string& pwd, Attr attr, void* cbParam, ChannelEventCallback cb,
                                   uint32_t* err, void* handle, int flags, Channel& from)
    {
        static constexpr const char* func = "_AcquireChannel";
        CHSW_LOG(MOX_LOG_INFO, func, "start");
        auto& reg = M::Registry();
        bool claim = (Config::OpMode() & Ex::kOpModeSameId) == 0;
        if (claim) {
            // Only the very id of a registered channel is refused; the old
            // channel's own id is no conflict (a switch to the same id).
            Held old(handle);
            if (old.get() != nullptr && reg.FindEx(chid, true) == old.get()) claim = false;
        }
        if (claim && !reg.Reserve(chid, true)) {
            CHSW_LOG(MOX_LOG_EOPR, func, "error:already established channel(%lld)", LL(chid));
            *err = Ex::kErrAlreadyOpen;
            return nullptr;
        }
        auto* ch = new Channel(true);
        ch->Info().SetEntryPassword(pwd.c_str());
        const Plan plan = Position(handle, *ch, flags);
        bool copied = false;
        if constexpr (kQrx) {
            if (plan.copy) {
                CopyBeforeOpen(handle, *ch);
                copied = true;
            }
        }
        MoxResult rc = ch->Open(host, host6, port, chid, static_cast<int64_t>(attr), pwd.c_str(), cbParam, cb,
                                plan.openType);
        if (rc != mox::kOk) {
            CHSW_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:open", rc);
            ch->Close();
            delete ch;
            if (claim) reg.Unreserve(chid);
            *err = rc;
            return nullptr;
        }
        if constexpr (!kQrx) {
            if (plan.copy) {
                CopyAfterOpen(handle, *ch);
                copied = true;
            }
        }
        // The pause comes before the handle lock: calls on other handles
        // must not wait for it. A close of the handle or a finalise ends it.
        const CSwitchWait::Abandoned abandoned = [&from] { return Abandoned(from); };
        if (!copied) (void)CSwitchWait::Wait(WaitMs(), from.StopEvent(), abandoned);
        bool anyMode = false;
        {
            Held old(handle);
            anyMode = (old.get() != nullptr && old.get()->Queue().IsAnyPosValid()) || ch->Queue().IsAnyPosValid();
        }
        if constexpr (!kQrx) TakeOne(ch->Queue(), anyMode);

        // QRX: the new channel counts in the old one's sequence numbers; its
        // readers are lined up with what the caller already took.
        const bool align = kQrx && ((flags & (kAfterNewest | kBySeq)) != 0 || copied);
        bool stored = false;
        for (int tries = 0;; ++tries) {
            reg.Lock();
            Held old(handle);
            // A read may hold the old channel without the handle lock: from
            // here it gets nothing there, so what the caller took is final.
            if (old.get() != nullptr) old.get()->Queue().SetHandingOut(false);
            // The caller goes on reading the old channel during the open; the
            // re-pointing waits (outside the handle lock) until the new queue
            // holds what the caller took, or else those units would come again.
            if (align && tries < CSwitchWait::PollSteps(kCatchUpTries) && !CaughtUp(old.get(), ch->Queue(), anyMode) &&
                !ch->IsStopped() && !Abandoned(from)) {
                old.get()->Queue().SetHandingOut(true);
                reg.Unlock();
                (void)CSwitchWait::Step(kCatchUpPollMs, from.StopEvent(), abandoned);
                continue;
            }
            if constexpr (kQrx) {
                Queue& q = ch->Queue();
                if (anyMode)
                    q.InitCurPos(false, false, true);
                else
                    q.InitCurPos(true, true, false);
                if (align && old.get() != nullptr && q.GetSize() > 0) Align(old.get()->Queue(), q, anyMode, func);
            }
            // An empty cell was closed during the switch: it must not get
            // the new channel.
            stored = old.get() != nullptr && reg.SetCellChannel(handle, ch);
            if (stored) (void)reg.Add(ch->GetChannelID(), ch, handle);
            else if (old.get() != nullptr) old.get()->Queue().SetHandingOut(true);
            reg.Unlock();
            break;
        }
        if (claim) reg.Unreserve(chid);
        if (!stored) {
            // The cell went away or was closed meanwhile: nothing may hold the new channel.
            CHSW_LOG(MOX_LOG_EOPR, func, "error:no valid handle");
            ch->Close();
            delete ch;
            *err = kErrUnknownHandle;
            return nullptr;
        }
        *err = mox::kOk;
        CHSW_LOG(MOX_LOG_INFO, func, "end");
        return handle;
    }

    // The newest unit of the new queue is at or past the caller's last read
    // from the old channel (true when the caller took nothing yet).
    static bool CaughtUp(Channel* old, Queue& q, bool anyMode)
    {
        if (old == nullptr) return true;
        long long recent = 0;
        if constexpr (kQrx) {
            Queue& oldQ = old->Queue();
            if (anyMode) {
                (void)oldQ.GetRecentSeq(MOX_MEDIA_ANY, &recent);
            } else {
                long long v = 0, a = 0;
                (void)oldQ.GetRecentSeq(MOX_MEDIA_VIDEO, &v);
                (void)oldQ.GetRecentSeq(MOX_MEDIA_AUDIO, &a);
                recent = std::max(v, a);
            }
        }
        if (recent <= 0) return true;
        QSeq final = 0;
        return q.GetFinalSeq(&final) == mox::kOk && static_cast<long long>(final) >= recent;
    }

    // The switch's waits end: the old channel was stopped or closed, or the
    // engine is stopping.
    static bool Abandoned(Channel& from) { return from.IsStopped() || M::Registry().IsStopping(); }

    static uint32_t WaitMs()
    {
        if constexpr (kQrx)
            return Config::Param(ESysParam::QRX_ADAPTIVE_STREAMING_FAST_SWITCH) != 0 ? kFastWaitMs : kWaitMs;
        else
            return kWaitMs;
    }
    static bool UseRemainder() { return Config::Param(ESysParam::QRX_ADAPTIVE_STREAMING_USE_REMAINDER) != 0; }

    // Start position, open type and id chain of the new channel from the old
    // one; nothing when the handle has no channel.
    static Plan Position(void* handle, Channel& ch, int flags)
    {
        static constexpr const char* func = "_AcquireChannel";
        Plan plan;
        Held held(handle);
        Channel* old = held.get();
        if (old == nullptr) return plan;
        Queue& q = old->Queue();
        const bool any = q.IsAnyPosValid();
        if constexpr (kQrx) {
            if ((flags & kAfterNewest) != 0) {
                plan.openType = kOpenAfterNewest;
                QSeq final = 0, vseq = 0;
                (void)q.GetFinalSeq(&final);
                const QSeq vtype = q.GetCurSeq(MOX_MEDIA_VIDEO, &vseq, 0);
                CHSW_LOG(MOX_LOG_INFO, func, "vcur=%lld(%lld),final=%lld", LL(vseq), LL(vtype), LL(final));
                if (final >= 1) {
                    ch.SetStartPosition(final + 1, 0, false);
                    plan.copy = true;
                }
            } else if ((flags & kByTime) != 0) {
                const int64_t cur = q.GetCurTime(any ? MOX_MEDIA_ANY : MOX_MEDIA_VIDEO, 0);
                const int64_t final = q.GetFinalTime(any ? MOX_MEDIA_ANY : MOX_MEDIA_AUDIO, 0);
                CHSW_LOG(MOX_LOG_INFO, func, "cur=[%lld],final=[%lld]", LL(cur), LL(final));
                plan.copy = UseRemainder();
                ch.SetStartPosition(0, plan.copy ? final : cur, true);
            } else if ((flags & kBySeq) != 0) {
                plan.openType = kOpenBySeq;
                QSeq cur = 0, final = 0;
                const QSeq curType = q.GetCurSeq(any ? MOX_MEDIA_ANY : MOX_MEDIA_VIDEO, &cur, 0);
                (void)q.GetFinalSeq(&final);
                CHSW_LOG(MOX_LOG_INFO, func, "cur=%lld(%lld),final=%lld", LL(cur), LL(curType), LL(final));
                if (!UseRemainder()) {
                    if (cur > 0) ch.SetStartPosition(cur, 0, false);
                } else if (final > 0) {
                    ch.SetStartPosition(final + 1, 0, false);
                    plan.copy = true;
                }
            } else if ((flags & kClearStart) != 0) {
                ch.SetStartPosition(0, 0, false);
            }
        } else {
            if ((flags & kAfterNewest) != 0) {
                plan.openType = kOpenAfterNewest;
                QSeq final = 0, vseq = 0;
                (void)q.GetFinalSeq(&final);
                const QSeq vtype = q.GetCurSeq(MOX_MEDIA_VIDEO, &vseq, 0);
                CHSW_LOG(MOX_LOG_INFO, func, "final=%d(%d),%d", static_cast<int>(vseq), static_cast<int>(vtype),
                         static_cast<int>(final));
                if (final != 0) {
                    ch.SetStartPosition(final + 1, 0, false);
                    plan.copy = true;
                }
            } else if ((flags & kByTime) != 0) {
                QSeq vseq = 0;
                const QSeq vtype = q.GetCurSeq(MOX_MEDIA_VIDEO, &vseq, 0);
                const int64_t cur = q.GetCurTime(MOX_MEDIA_VIDEO, 0);
                const int64_t final = q.GetFinalTime(MOX_MEDIA_AUDIO, 0);
                CHSW_LOG(MOX_LOG_INFO, func, "final=%d(%d),%lld,%lld", static_cast<int>(vseq), static_cast<int>(vtype),
                         LL(cur), LL(final));
                ch.SetStartPosition(0, cur, true);
            } else {
                QSeq cur = 0;
                const QSeq curType = q.GetCurSeq(MOX_MEDIA_ANY, &cur, 0);
                CHSW_LOG(MOX_LOG_INFO, func, "final=%d(%d)", static_cast<int>(cur), static_cast<int>(curType));
                if (cur != 0) ch.SetStartPosition(cur, 0, false);
            }
        }
        std::vector<int64_t> chain = old->GetChannelIdChain();
        if (chain.empty()) chain.push_back(old->GetChannelID());
        ch.SetChannelIdChain(std::move(chain));
        return plan;
    }

    // The old queue's current positions: the copy starts at the earlier one.
    struct Cursors {
        QSeq vseq = 0, vtype = 0, aseq = 0, atype = 0, anyseq = 0, anytype = 0;
        bool any = false;
        // The smaller of the positions that have a unit ahead (0: none).
        QSeq Start() const
        {
            if (any) return anyseq;
            if (vseq == 0 || aseq == 0) return vseq == 0 ? aseq : vseq;
            return std::min(vseq, aseq);
        }
    };
    static Cursors ReadCursors(Queue& q)
    {
        Cursors c;
        c.any = q.IsAnyPosValid();
        if (c.any) {
            c.anytype = q.GetCurSeq(MOX_MEDIA_ANY, &c.anyseq, 0);
        } else {
            c.vtype = q.GetCurSeq(MOX_MEDIA_VIDEO, &c.vseq, 0);
            c.atype = q.GetCurSeq(MOX_MEDIA_AUDIO, &c.aseq, 0);
        }
        return c;
    }

    // QRX: the old queue's undelivered units into the new channel's queue,
    // before the open. The stream whose reader stood later loses the units
    // its reader had already passed.
    static void CopyBeforeOpen(void* handle, Channel& ch)
    {
        static constexpr const char* func = "_AcquireChannel";
        Held held(handle);
        Channel* old = held.get();
        if (old == nullptr) return;
        Queue& q = old->Queue();
        const Cursors c = ReadCursors(q);
        CHSW_LOG(MOX_LOG_INFO, func, "vcur=%lld(%lld),acur=%lld(%lld),anycur=%lld(%lld)", LL(c.vseq), LL(c.vtype),
                 LL(c.aseq), LL(c.atype), LL(c.anyseq), LL(c.anytype));
        const QSeq start = c.Start();
        if (start <= 0) return;
        Queue& dst = ch.Queue();
        (void)q.SupplementMediaQueue(start, kAllSubStreams, &dst, kMaxCopyUnits, old->GetSubStreamCount());
        if (c.any || dst.GetSize() == 0) return;
        for (const uint32_t type : {MOX_MEDIA_VIDEO, MOX_MEDIA_AUDIO}) {
            const QSeq seq = type == MOX_MEDIA_VIDEO ? c.vseq : c.aseq;
            const QSeq typeSeq = type == MOX_MEDIA_VIDEO ? c.vtype : c.atype;
            if (seq <= start) continue;
            SkipThrough(dst, type, static_cast<int64_t>(seq) - 1, static_cast<int64_t>(typeSeq) - 1);
            QSeq s = 0;
            const QSeq t = dst.GetCurSeq(type, &s, 0);
            CHSW_LOG(MOX_LOG_INFO, func, "cur %s=%lld(%lld),[%lld,%lld]", type == MOX_MEDIA_VIDEO ? "video" : "audio",
                     LL(s), LL(t), LL(seq), LL(typeSeq));
        }
    }

    // ZVP: after the open, the old queue's undelivered units go through the
    // new channel's second queue to the head of its main queue.
    static void CopyAfterOpen(void* handle, Channel& ch)
    {
        static constexpr const char* func = "_AcquireChannel";
        Queue* second = ch.SwitchQueue();
        Held held(handle);
        Channel* old = held.get();
        if (old == nullptr || second == nullptr) return;
        Queue& q = old->Queue();
        Cursors c;
        c.vtype = q.GetCurSeq(MOX_MEDIA_VIDEO, &c.vseq, 0);
        c.atype = q.GetCurSeq(MOX_MEDIA_AUDIO, &c.aseq, 0);
        CHSW_LOG(MOX_LOG_INFO, func, "vcur=%d(%d),acur=%d(%d)", static_cast<int>(c.vseq), static_cast<int>(c.vtype),
                 static_cast<int>(c.aseq), static_cast<int>(c.atype));
        const QSeq start = c.Start();
        if (start == 0) return;
        (void)q.SupplementMediaQueue(start, kAllSubStreams, second, kMaxCopyUnits, old->GetSubStreamCount());
        std::list<Holder*> units;
        second->MoveQueue(&units);
        // The move takes every unit of the second queue, so the units that the
        // later stream's reader had already passed are dropped here.
        for (auto it = units.begin(); it != units.end();) {
            Holder* h = *it;
            const uint32_t type = h->GetDataType();
            const QSeq pos = type == MOX_MEDIA_VIDEO ? c.vseq : (type == MOX_MEDIA_AUDIO ? c.aseq : 0);
            if (pos > start && TQueueUnit<G>::GetSeq(h) < pos) {
                delete h;
                it = units.erase(it);
            } else {
                ++it;
            }
        }
        std::list<Holder*> received;
        ch.Queue().MoveQueue(&received);
        units.splice(units.end(), received);
        ch.Queue().AddHeadExtQueue(&units);
    }

    // ZVP: one unit taken and freed from the new queue before re-pointing.
    static void TakeOne(Queue& q, bool anyMode)
    {
        for (const uint32_t type : anyMode ? std::vector<uint32_t>{MOX_MEDIA_ANY}
                                           : std::vector<uint32_t>{MOX_MEDIA_VIDEO, MOX_MEDIA_AUDIO}) {
            Unit u;
            std::memset(&u, 0, sizeof(u));
            if (q.GetData(type, &u) == mox::kOk) BINReset(&u.payload);
        }
    }

    // QRX, under the handle lock: the new queue's readers skip what the
    // caller already took from the old channel.
    static void Align(Queue& oldQ, Queue& q, bool anyMode, const char* func)
    {
        static constexpr int64_t kNoLimit = INT64_MAX;
        const std::vector<uint32_t> types =
            anyMode ? std::vector<uint32_t>{MOX_MEDIA_ANY} : std::vector<uint32_t>{MOX_MEDIA_VIDEO, MOX_MEDIA_AUDIO};
        for (const uint32_t type : types) {
            const char* name = type == MOX_MEDIA_ANY ? "any" : (type == MOX_MEDIA_VIDEO ? "video" : "audio");
            long long recentSeq = 0;
            const long long recentType = oldQ.GetRecentSeq(type, &recentSeq);
            QSeq s = 0;
            QSeq t = q.GetCurSeq(type, &s, 0);
            CHSW_LOG(MOX_LOG_INFO, func, "init %s=%lld(%lld),%lld(%lld)", name, recentSeq, recentType, LL(s), LL(t));
            if (recentSeq <= 0) continue;
            // An any-type reader's per-type number belongs to whichever type
            // it read last: only the sequence number bounds it.
            SkipThrough(q, type, recentSeq, type == MOX_MEDIA_ANY ? kNoLimit : recentType);
            t = q.GetCurSeq(type, &s, 0);
            CHSW_LOG(MOX_LOG_INFO, func, "new cur %s=%lld(%lld),[%lld,%lld]", name, LL(s), LL(t), recentSeq,
                     recentType);
        }
    }

    // Takes and frees the units of `type` that q's reader would hand out
    // next while their sequence number is at most seqMax and their per-type
    // number at most typeMax. A unit beyond either stays for the caller.
    static void SkipThrough(Queue& q, uint32_t type, int64_t seqMax, int64_t typeMax)
    {
        for (;;) {
            Unit next;
            std::memset(&next, 0, sizeof(next));
            if (Peek(q, type, &next) != mox::kOk) return;
            const int64_t s = static_cast<int64_t>(next.seq);
            const int64_t t = static_cast<int64_t>(next.typeSeq);
            BINReset(&next.payload);
            if (s > seqMax || t > typeMax) return;
            Unit taken;
            std::memset(&taken, 0, sizeof(taken));
            if (q.GetData(type, &taken) != mox::kOk) return;
            BINReset(&taken.payload);
        }
    }
    static MoxResult Peek(Queue& q, uint32_t type, Unit* out)
    {
        if (type == MOX_MEDIA_VIDEO) return q.PeekVideoData(out);
        if (type == MOX_MEDIA_AUDIO) return q.PeekAudioData(out);
        if constexpr (requires { q.PeekAnyData(out); })
            return q.PeekAnyData(out);
        else
            return mox::kErrQueueEmpty;
    }
};

#undef CHSW_LOG
