// The data-gathering thread of a viewer channel, both generations
// (_qrx_data_gathering_proc). Sequence number s belongs to sub-stream s mod N;
// each sub-stream arrives from some parent into its own in-stream. The thread
// visits the in-streams in turn and merges their units back into one
// sequence-ordered stream: each unit goes to the channel's children and its
// media queue. A jump holds the sub-stream that jumped; a jump too large to
// wait out sends the type-J status line and tells the lagging sub-streams to
// move to a new parent. On its way out the thread ends the channel's
// peer-list worker.
//
// Who calls: viewer open starts the thread (Start). Tests and the benchmark
// may drive one object's steps on their own thread (Begin, Step, End).
//
// A unit popped from an in-stream belongs to this object. The children copy
// it before AddData: once the queue keeps a unit only the queue's lock guards
// it (a limit setter may free it at once), so it is not touched here again.
// A unit the queue does not keep, or that the merge discards, is freed here,
// once. A malformed unit reaches neither the queue nor the children.
//
// Threading: one thread runs one object. Each step polls the channel's
// stopped flag (set together with its stop event; a 0-ms wait on the event
// would enter the kernel for every unit). The in-streams are reached only
// under the channel's stream lock and their last sequence numbers only
// through their own guards. The channel's stop event is never reset; the
// peer-list worker is ended without a kill (stop event, socket shut down,
// bounded waits), and one that outlives them stays with the channel, whose
// destructor waits for it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "CMoxEvent.h"
#include "CMoxThread.h"
#include "CStdStr.h"
#include "MoxResult.h"
#include "core/channel/TChannel.h"
#include "core/channel/TDataGatheringTraits.h"
#include "core/overlay/TOverlayUnit.h"
#include "core/queue/TQueueUnit.h"
#include "core/services/CEngineClock.h"
#include "core/services/CTextCodec.h"
#include "core/wire/MsgLog.h"

#define GATHER_LOG(level, fmt, ...) \
    MSG_LOGA(level, TChannelTraits<G>::kLogFile, "_qrx_data_gathering_proc", fmt __VA_OPT__(, ) __VA_ARGS__)

template <class G>
class TDataGathering {
public:
    using Channel = TChannel<G>;
    using Seq = typename G::Seq;
    using Unit = TOverlayUnit<G>;
    using Config = TEngineConfig<G>;
    using Gen = TDataGatheringTraits<G>;
    static_assert(std::is_same_v<Unit, typename TChannelTraits<G>::Unit>);

    // Start-search waits before it gives up, and the length of one wait (also
    // the pause on an empty in-stream).
    static constexpr int kSearchWaits = 100;
    static constexpr uint32_t kSleepMs = 10;
    // The peer-list worker's two bounded waits.
    static constexpr uint32_t kPeerListWaitMs = 1000;
    static constexpr uint32_t kPeerListLastWaitMs = 3000;
    // NotifyFromPeer's code for stream event 1, the restore.
    static constexpr int kRestoreNotice = 0;

    explicit TDataGathering(Channel& ch)
        : ch_(ch), n_(ch.GetSubStreamCount() >= 1 ? ch.GetSubStreamCount() : 1),
          cur_(IndexOf(ch.GetInitialRequestSeq(), n_))
    {
    }

    TDataGathering(const TDataGathering&) = delete;
    TDataGathering& operator=(const TDataGathering&) = delete;

    // Starts the thread, detached, on the channel. It is counted as starting
    // until it has registered with the channel, so a channel deleted right
    // after (a failed open or switch) waits for it. 0, or 0xE0000006 (logged)
    // when it cannot be created.
    [[nodiscard]] static MoxResult Start(Channel& ch)
    {
        ch.BeginWorkerStart();
        CMoxThread* t = getCMoxThread();
        const int rc = t != nullptr ? t->Create(nullptr, 0, &_qrx_data_gathering_proc, &ch, 0,
                                                MOX_THREAD_DETACHED | MOX_THREAD_RECORD)
                                    : ENOMEM;
        if (rc == 0) return mox::kOk;
        MSG_LOGA(MOX_LOG_EOPR, TChannelTraits<G>::kLogFile, "Open", "error[%u]:create gathering thread",
                 static_cast<unsigned>(rc > 0 ? rc : errno));
        delete t;
        ch.EndWorkerStart();
        return mox::kErrStartService;
    }

    // The thread's procedure; param is the {channel, thread object} record.
    static void* _qrx_data_gathering_proc(void* param)
    {
        auto* record = static_cast<_MOX_THREAD_RECORD*>(param);
        auto* ch = record != nullptr ? static_cast<Channel*>(record->arg) : nullptr;
        if (ch == nullptr || record->thread == nullptr || ch->StopEvent() == nullptr) {
            // No channel, or a light one that never stops.
            GATHER_LOG(MOX_LOG_EOPR, "error:invalid argument");
            if (record != nullptr && record->thread != nullptr && (record->thread->flags & MOX_THREAD_DETACHED) != 0)
                delete record->thread;
            if (ch != nullptr) ch->EndWorkerStart();
            return nullptr;
        }
        CMoxThread* thread = record->thread;
        ch->Threads().Add(thread);
        ch->EndWorkerStart();
        {
            TDataGathering gathering(*ch);
            gathering.Run();
        }
        ch->Threads().Remove(thread);
        // The channel may be gone from here on.
        GATHER_LOG(Gen::kEndLogLevel, "end[0x%08X]", mox::kOk);
        if ((thread->flags & MOX_THREAD_DETACHED) != 0) delete thread;
        return nullptr;
    }

    // The thread's life on the calling thread, until the channel stops.
    void Run()
    {
        Begin();
        while (Step()) {
        }
        End();
    }

    void Begin() { GATHER_LOG(MOX_LOG_INFO, "start:init seq=%lld(%d)", LL(ch_.GetInitialRequestSeq()), cur_); }

    // One merge step; false when the loop is to end.
    bool Step()
    {
        // The stop check must not wait: the flag, set with the stop event.
        if (ch_.IsStopped()) {
            GATHER_LOG(MOX_LOG_INFO, "stop:i got it");
            return false;
        }
        if (!started_ && Config::Param(ESysParam::QRX_INITIAL_KEYFRAME_REQ) != 0 && !StartSearch()) return true;
        if (holding_ && cur_ == held_) {
            GATHER_LOG(MOX_LOG_INFO, "holding this stream(%d,last_seq=%lld)", held_, LL(last_));
            Advance();
            return true;
        }
        std::unique_ptr<Unit> unit;
        const bool present = ch_.WithInStream(cur_, [&unit](TInStream<G>* s) {
            if (s == nullptr) return false;
            unit = s->PopHead();
            return true;
        });
        if (!present) {
            GATHER_LOG(MOX_LOG_EOPR, "error:no %d in_stream", cur_);
            Advance();
            return true;
        }
        if (!unit) {
            // Keep waiting on this sub-stream, without spinning.
            GATHER_LOG(MOX_LOG_DBGX, "error:maybe no data in %d stream", cur_);
            ch_.SetHoldingParentText(AddressOf(ParentOf(cur_)));
            CEngineClock::SleepMs(kSleepMs);
            started_ = true;
            return true;
        }
        const Seq seq = TQueueUnit<G>::GetSeq(unit.get());
        if (last_ > 0 && seq > last_ + 1) Jumped(seq);
        if (last_ > 0) {
            if (seq <= last_) {
                GATHER_LOG(MOX_LOG_INFO, "(cur=%lld,last=%lld)seq not in order===>discard %d stream", LL(seq),
                           LL(last_), cur_);
                started_ = true;  // the same in-stream is read again
                return true;
            }
            if (seq == last_ + 1) {
                holding_ = false;
                held_ = -1;
            }
        }
        last_ = seq;
        if (!keyFrameSeen_ && ch_.IsStartByTime() && unit->GetDataType() == MOX_MEDIA_VIDEO) {
            if (!TQueueUnit<G>::IsKeyFrame(unit.get())) {
                GATHER_LOG(MOX_LOG_INFO, "skip:not key frame(%lld)", LL(seq));
                Advance();
                return true;
            }
            GATHER_LOG(MOX_LOG_INFO, "got it:key frame(%lld)", LL(seq));
            keyFrameSeen_ = true;
        }
        Deliver(std::move(unit), seq);
        Advance();
        return true;
    }

    // Ends the peer-list worker the channel holds, if one was started.
    void End()
    {
        std::unique_ptr<CMoxThread> t = ch_.PeerList().TakeStarted();
        if (!t) return;
        GATHER_LOG(MOX_LOG_INFO, "now waiting for get_peer_list thread termination...");
        if (AwaitEnd(*t, kPeerListWaitMs)) {
            GATHER_LOG(MOX_LOG_INFO, "waiting OK");
        } else {
            // No kill: the worker is unblocked and given one more bounded wait.
            GATHER_LOG(MOX_LOG_INFO, "terminating monitoring thread...");
            t->Terminate();
            ch_.PeerList().ShutdownSocket();
            if (!AwaitEnd(*t, kPeerListLastWaitMs)) {
                GATHER_LOG(MOX_LOG_EOPR, "!!! thread still alive !!!");
                ch_.PeerList().PutBack(std::move(t));
                return;
            }
        }
        CEngineClock::SleepMs(kSleepMs);
        t.reset();
    }


private:
    static long long LL(Seq s) { return static_cast<long long>(s); }

    static int IndexOf(Seq s, int n)
    {
        if constexpr (std::is_signed_v<Seq>) {
            const Seq r = s % n;
            return static_cast<int>(r < 0 ? r + n : r);
        } else {
            return static_cast<int>(s % static_cast<Seq>(n));
        }
    }

    static std::string AddressOf(const MsgPeerRecord& p) { return p.ipv4.empty() ? p.ipv6 : p.ipv4; }

    MsgPeerRecord ParentOf(int i)
    {
        return ch_.WithInStream(i, [](TInStream<G>* s) { return s != nullptr ? s->GetParent() : MsgPeerRecord{}; });
    }

    void Advance()
    {
        cur_ = cur_ + 1 >= n_ ? 0 : cur_ + 1;
        started_ = true;
    }

    // The start search: the merge begins at the in-stream holding the
    // smallest head sequence number, once every in-stream holds a unit.
    // False when this step ends here.
    bool StartSearch()
    {
        Seq smallest = std::numeric_limits<Seq>::max();
        for (int i = 0; i < n_; ++i) {
            Seq s{};
            uint32_t attr = 0, type = 0;
            const int found = ch_.WithInStream(i, [&](TInStream<G>* st) {
                if (st == nullptr) return -1;
                return st->PeekHeadUnit(s, attr, type) ? 1 : 0;
            });
            if (found < 0) {
                GATHER_LOG(MOX_LOG_EOPR, "error:no %d in_stream", i);
                started_ = true;
                continue;
            }
            if (found == 0 || s < 1) {
                GATHER_LOG(MOX_LOG_INFO, "not yet(%d)", i);
                if (retries_ < kSearchWaits) {
                    CEngineClock::SleepMs(kSleepMs);
                } else {
                    GATHER_LOG(MOX_LOG_EOPR, "too much time spent");
                    started_ = true;
                }
                ++retries_;
                return false;
            }
            if constexpr (Gen::kMinSeqLineHasType)
                GATHER_LOG(MOX_LOG_INFO, "cur_min_seq=%lld(idx=%d),attr=0x%08X,type=%d", LL(s), i, attr,
                           static_cast<int>(type));
            else
                GATHER_LOG(MOX_LOG_INFO, "cur_min_seq=%lld(idx=%d),attr=0x%08X", LL(s), i, attr);
            if (s < smallest) smallest = s;
        }
        cur_ = IndexOf(smallest, n_);
        GATHER_LOG(MOX_LOG_INFO, "new idx=%d(min_seq=%d)", cur_, static_cast<int>(smallest));
        return true;
    }

    // A unit beyond the next one: hold its sub-stream (nothing could end a
    // hold of the only one), and report a jump too large to wait out.
    void Jumped(Seq seq)
    {
        ch_.Stat().AddDiscontinue();
        GATHER_LOG(MOX_LOG_INFO, "(cur=%lld,last=%lld)seq jumped===>holding %d stream", LL(seq), LL(last_), cur_);
        if (n_ > 1) {
            held_ = cur_;
            holding_ = true;
        }
        auto& queue = ch_.Queue();
        // Whole seconds of buffered video (in 64 bits: a long queue's span
        // in 100-ns units does not fit 32).
        const int64_t gap = static_cast<int64_t>(queue.GetQueueTimeGap(MOX_MEDIA_VIDEO)) / 10000000;
        const int64_t rate = queue.GetTotalAveSeqPerSec();
        const int64_t allowance = rate * (gap + 3);
        const int64_t jump = TQueueUnit<G>::SeqDiff(seq, last_);
        if (jump <= allowance) return;
        const MsgPeerRecord parent = ParentOf(cur_);
        GATHER_LOG(MOX_LOG_INFO, "too large seq gap:%lld,(%d[sec],%d) from %s", static_cast<long long>(jump),
                   static_cast<int>(gap), static_cast<int>(rate), parent.GetString().c_str());
        SendJumpLine(seq, AddressOf(parent), gap, static_cast<uint32_t>(jump - allowance));
        TPeerParents<G>* parents = ch_.GetParents();
        if (parents != nullptr && parents->GetCount() == 1) {
            GATHER_LOG(MOX_LOG_INFO, "but it's ok because all streams are from just one parent");
            return;
        }
        RestoreLagging(seq, rate * gap);
    }

    // Every other in-stream whose last received number lags more than the
    // buffered span behind the unit it should bring now moves to that unit
    // and restores.
    void RestoreLagging(Seq seq, int64_t span)
    {
        for (int j = 0; j < n_; ++j) {
            if (j == cur_) continue;
            const Seq wanted = seq + static_cast<Seq>((j - cur_ + n_) % n_);
            const int64_t below = static_cast<int64_t>(wanted) - span;
            ch_.WithInStream(j, [&](TInStream<G>* s) {
                if (s == nullptr) return;
                Seq before{};
                if (s->RaiseLastSeq(below, wanted, before)) {
                    s->NotifyFromPeer(nullptr, kRestoreNotice);
                    GATHER_LOG(MOX_LOG_INFO, "idx=%d,wantedSeq=%lld", j, LL(wanted));
                } else {
                    GATHER_LOG(MOX_LOG_INFO, "idx=%d,curSeq=%lld", j, LL(before));
                }
            });
        }
    }

    void SendJumpLine(Seq seq, const std::string& ip, int64_t gap, uint32_t excess)
    {
        const std::string line = Gen::JumpLine(static_cast<long long>(ch_.GetChannelID()), seq, last_, ip, gap, excess);
        const CStdStr<char> utf8(line.c_str());
        CStdStr<wchar_t> query;
        if (CTextCodec::ConvertFromUTF8(&utf8, &query) == mox::kOk) Gen::SendStatusLine(query);
    }

    // The children first, then the queue.
    void Deliver(std::unique_ptr<Unit> unit, Seq seq)
    {
        if (TPeerChilds<G>* childs = ch_.GetChilds(); childs != nullptr && TQueueUnit<G>::IsWellFormed(unit.get())) {
            if (const MoxResult rc = childs->BroadcastData(*unit); rc != mox::kOk)
                GATHER_LOG(MOX_LOG_EOPR, "error[0x%08X]:broadcast data", rc);
        }
        if (const MoxResult rc = ch_.Queue().AddData(unit.get()); rc != mox::kOk) {
            GATHER_LOG(MOX_LOG_EOPR, "error[0x%08X]:add data", rc);
            return;  // freed here
        }
        (void)unit.release();  // the queue's now
        if (firstUnit_) {
            firstUnit_ = false;
            GATHER_LOG(MOX_LOG_INFO, "first seq=%lld", LL(seq));
        }
    }

    // Waits up to ms (engine clock) for the worker to end, then joins it.
    static bool AwaitEnd(CMoxThread& t, uint32_t ms)
    {
        if (t.completion != nullptr && CEngineClock::WaitMs(*t.completion, ms) != 0) return false;
        return t.Join() == 0;
    }

    Channel& ch_;
    const int n_;
    int cur_;
    bool started_ = false;
    int retries_ = 0;
    Seq last_ = 0;
    bool holding_ = false;
    int held_ = -1;
    bool keyFrameSeen_ = false;
    bool firstUnit_ = true;
};

extern template class TDataGathering<QRXGeneration>;
extern template class TDataGathering<ZVPGeneration>;

#undef GATHER_LOG
