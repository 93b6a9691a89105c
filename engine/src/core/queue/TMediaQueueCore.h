// What the viewer media queue (a list) and the circular media queue (a ring)
// share, written once over their storage: appending with its checks, the
// three read cursors, reading and peeking by type, re-basing the readers at a
// key frame, the time, count and rate queries, and the copies for child peers
// and channel switches.
//
// Q is the queue itself (CQRXMediaQueue, CZVPMediaCQueue); it supplies the two
// steps of an append that are its own: AdmitLocked (a refusal before the
// order check) and StoreLocked (making room, then storing). Store is
// TQueueList or TQueueRing. SeqT, TimeT and SizeT are the number types of the
// queue's public surface (sequence numbers, time stamps, entry count).
//
// Where the two queues really differ, the code says so with Store::kRing /
// Store::kPlaceholders:
//  - the list parks a reader that caught up on a placeholder entry behind the
//    newest unit; the ring's reader simply stands on the write position;
//  - the current time of a reader is the unit at its cursor for the list and
//    the one before it (the unit read last) for the ring;
//  - GetFinalTime(3) matches any unit in the list and none in the ring;
//  - GetValidCount with no reader set starts at the head in the ring and
//    gives 0 in the list;
//  - GetCurTime in the ring walks past units stamped 0;
//  - log lines name an entry by its slot in the ring and by its unit's
//    address in the list;
//  - the list's AddHeadQueueList can start at a key frame, the ring's cannot.
// Every public operation takes the queue's one recursive lock (except
// IsAnyPosValid and the rate getters); the functions named ...Locked expect it
// held.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <new>
#include <vector>

#include "CMoxCritSec.h"
#include "CMoxSync.h"
#include "core/wire/MediaData.h"
#include "MoxResult.h"
#include "core/wire/MsgLog.h"
#include "core/queue/TQueueUnit.h"
#include "core/wire/TStreamIndex.h"

#define MQ_LOG(level, func, ...) MSG_LOGA(level, this->file_, func, __VA_ARGS__)

template <class Q, class Store, class SeqT, class TimeT, class SizeT>
class TMediaQueueCore {
public:
    using G = typename Store::Gen;
    using Holder = typename Store::Holder;
    using Out = TMediaDataEx<G>;

    TMediaQueueCore(const TMediaQueueCore&) = delete;
    TMediaQueueCore& operator=(const TMediaQueueCore&) = delete;

    // Appends a unit in sequence order. 0: stored, the queue owns it. On any
    // other result the caller keeps the unit: 0xE0000001 null or not a
    // video/audio record, 0xE0000307 not above the newest unit, or the
    // queue's own refusal (AdmitLocked).
    MoxResult AddData(Holder* unit)
    {
        static constexpr const char* func = "AddData";
        if (NullArgument(unit, func)) return mox::kErrInvalidArgument;
        if (!Unit::IsWellFormed(unit)) {
            MQ_LOG(MOX_LOG_EOPR, func, "error:invalid argument(%s)", "not a media record");
            return mox::kErrInvalidArgument;
        }
        CMoxAutoLock lock(lock_);
        const MoxResult rc = Self().AdmitLocked(unit);
        if (rc != mox::kOk) return rc;
        // The order check comes before any change: a refused unit changes
        // nothing in the queue and moves no reader.
        Seq q = 0;
        if (!store_.Empty() && EdgeSeqLocked(true, &q) == mox::kOk) {
            const Seq c = Unit::GetSeq(unit);
            if (c <= q) {
                MQ_LOG(MOX_LOG_EOPR, func, "error:sequence number is not in order(type=%d,q=%lld,c=%lld)",
                       static_cast<int>(unit->GetDataType()), LL(q), LL(c));
                return mox::kErrQueueOutOfOrder;
            }
            if (Unit::SeqDiff(c, q) != 1)
                MQ_LOG(MOX_LOG_EOPR, func, "error:sequence number is discontinuous(type=%d,q=%lld,c=%lld)",
                       static_cast<int>(unit->GetDataType()), LL(q), LL(c));
        }
        Self().StoreLocked(unit);
        return mox::kOk;
    }

    // Hands out the next unit of type 1, 2 or 3 (payload owned by the caller).
    MoxResult GetData(unsigned int type, Out* out) { return Read(type, out, false, "GetData"); }
    // What the next GetData of the type would hand out; nothing moves.
    MoxResult PeekVideoData(Out* out) { return Read(MOX_MEDIA_VIDEO, out, true, "PeekVideoData"); }
    MoxResult PeekAudioData(Out* out) { return Read(MOX_MEDIA_AUDIO, out, true, "PeekAudioData"); }
    // A channel switched away from hands out nothing more: a read that got
    // hold of it just before the switch finds it empty and asks again, and
    // what its readers took is final for lining up the new channel.
    void SetHandingOut(bool on)
    {
        CMoxAutoLock lock(lock_);
        handingOut_ = on;
    }

    MoxResult SetTimeBase(int ms)
    {
        CMoxAutoLock lock(lock_);
        return SetTimeBaseLocked(ms);
    }

    MoxResult GetFirstSeq(SeqT* seq) { return EdgeSeq(false, seq); }
    MoxResult GetFinalSeq(SeqT* seq) { return EdgeSeq(true, seq); }
    SeqT GetCurSeq(unsigned int type, SeqT* seq, unsigned int mask)
    {
        CMoxAutoLock lock(lock_);
        Seq s = seq != nullptr ? static_cast<Seq>(*seq) : 0;  // written back unchanged on failure
        const Seq r = GetCurSeqLocked(type, seq != nullptr ? &s : nullptr, mask);
        if (seq != nullptr) *seq = static_cast<SeqT>(s);
        return static_cast<SeqT>(r);
    }
    uint32_t GetValidCount(unsigned int type)
    {
        CMoxAutoLock lock(lock_);
        return GetValidCountLocked(type);
    }
    // Each pointer may be null; written only on success.
    MoxResult GetTimeInfo(unsigned int type, TimeT* first, TimeT* cur, TimeT* last)
    {
        CMoxAutoLock lock(lock_);
        int64_t f = 0, c = 0, l = 0;
        const MoxResult rc = GetTimeInfoLocked(type, first ? &f : nullptr, cur ? &c : nullptr, last ? &l : nullptr);
        if (rc == mox::kOk) {
            if (first != nullptr) *first = f;
            if (cur != nullptr) *cur = c;
            if (last != nullptr) *last = l;
        }
        return rc;
    }
    TimeT GetQueueTimeGap(unsigned int type)
    {
        CMoxAutoLock lock(lock_);
        return GetQueueTimeGapLocked(type);
    }
    TimeT GetCurTime(unsigned int type, unsigned int mask)
    {
        CMoxAutoLock lock(lock_);
        return GetCurTimeLocked(type, mask);
    }
    TimeT GetFinalTime(unsigned int type, unsigned int mask)
    {
        CMoxAutoLock lock(lock_);
        return GetFinalTimeLocked(type, mask);
    }
    int32_t GetAveSeqPerSec() const { return rate_.load(std::memory_order_relaxed); }
    int32_t GetTotalAveSeqPerSec() const { return totalRate_.load(std::memory_order_relaxed); }
    // Entries, the list's placeholders included.
    SizeT GetSize()
    {
        CMoxAutoLock lock(lock_);
        return static_cast<SizeT>(store_.Count());
    }
    bool IsAnyPosValid() const { return anySet_.load(std::memory_order_relaxed); }

    // Copies for child peers (into their send lists) and for a channel switch
    // (into the new channel's queue); the copies belong to the destination.
    bool SupplementQueueEx(SeqT seq, unsigned int mask, std::deque<Holder*>* dst, unsigned int max, int count,
                           bool keyFrame)
    {
        static constexpr const char* func = "SupplementQueueEx";
        if (NullArgument(dst, func)) return false;
        DequeSink sink{dst, false};
        return CopyOut(func, seq, mask, max, count, keyFrame, sink);
    }
    bool AddHeadQueueList(SeqT seq, unsigned int mask, std::deque<Holder*>* dst, unsigned int max, int count,
                          bool keyFrame)
        requires(!Store::kRing)
    {
        return AddHead(seq, mask, dst, max, count, keyFrame);
    }
    bool AddHeadQueueList(SeqT seq, unsigned int mask, std::deque<Holder*>* dst, unsigned int max, int count)
        requires(Store::kRing)
    {
        return AddHead(seq, mask, dst, max, count, false);
    }
    bool SupplementMediaQueue(SeqT seq, unsigned int mask, Q* dst, unsigned int max, int count)
    {
        static constexpr const char* func = "SupplementMediaQueue";
        if (NullArgument(dst, func)) return false;
        if (dst == &Self()) {
            MQ_LOG(MOX_LOG_EOPR, func, "error:invalid argument(%s)", "self");
            return false;
        }
        QueueSink sink{dst};
        return CopyOut(func, seq, mask, max, count, false, sink);
    }

protected:
    using Pos = typename Store::Pos;
    using Seq = typename G::Seq;
    using Unit = TQueueUnit<G>;

    explicit TMediaQueueCore(const char* file) : file_(file) {}
    ~TMediaQueueCore()
    {
        CMoxAutoLock lock(lock_);
        store_.Clear();
    }

    enum : int { kCurV = 0, kCurA = 1, kCurAny = 2 };
    struct Cursor {
        Pos pos{};
        bool set = false;
    };
    struct Recent {
        Seq typeSeq = 0;
        Seq seq = 0;
    };

    static constexpr const char* kQueueEmpty = "error:media queue empty";
    static constexpr const char* kDataEmpty = "error:media data empty";

    static bool ValidType12(uint32_t t) { return t == MOX_MEDIA_VIDEO || t == MOX_MEDIA_AUDIO; }
    static bool ValidType123(uint32_t t) { return t >= MOX_MEDIA_VIDEO && t <= MOX_MEDIA_ANY; }
    static const char* TypeName(uint32_t t) { return t == MOX_MEDIA_VIDEO ? "video" : "audio"; }
    static long long LL(Seq s) { return static_cast<long long>(s); }
    static unsigned AddressText(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }
    int PosText(Pos p) const
    {
        if constexpr (Store::kRing)
            return p;
        else
            return 0;
    }

    Q& Self() { return static_cast<Q&>(*this); }

    // ---- argument and state checks, with their log lines ----

    bool NullArgument(const void* p, const char* func)
    {
        if (p != nullptr) return false;
        MQ_LOG(MOX_LOG_EOPR, func, "error:invalid argument(%s)", "null");
        return true;
    }
    // Types 1 and 2, or 1 to 3 where `anyAllowed`.
    bool TypeOk(uint32_t type, bool anyAllowed, const char* func)
    {
        if (anyAllowed ? ValidType123(type) : ValidType12(type)) return true;
        MQ_LOG(MOX_LOG_EOPR, func, "error:invalid data type(0x%X)", type);
        return false;
    }
    bool EmptyWarned(const char* func, const char* text)
    {
        if (!store_.Empty()) return false;
        MQ_LOG(MOX_LOG_WARN, func, "%s", text);
        return true;
    }
    // The opening of the time and count queries: a type they take, then an entry.
    bool QueryOk(uint32_t type, bool anyAllowed, const char* func, const char* emptyText)
    {
        return TypeOk(type, anyAllowed, func) && !EmptyWarned(func, emptyText);
    }

    // ---- cursors ----

    void SetCur(int i, Pos p)
    {
        cur_[i].pos = p;
        cur_[i].set = true;
        if (i == kCurAny) anySet_.store(true, std::memory_order_relaxed);
    }
    void UnsetCur(int i)
    {
        cur_[i].set = false;
        if (i == kCurAny) anySet_.store(false, std::memory_order_relaxed);
    }
    bool ReaderOn(Pos p) const
    {
        for (const Cursor& c : cur_)
            if (c.set && c.pos == p) return true;
        return false;
    }
    // The type's cursor (type 3: the any-type reader's), else the any-type
    // reader's; null when both are unset.
    const Cursor* CurOrAny(uint32_t type) const
    {
        if (cur_[type - 1].set) return &cur_[type - 1];
        if (cur_[kCurAny].set) return &cur_[kCurAny];
        return nullptr;
    }
    // The reader that GetCurSeq and GetCurTime look at; null after the log line.
    const Cursor* QueryReader(uint32_t type, const char* func)
    {
        if (!TypeOk(type, true, func)) return nullptr;
        const Cursor* c = CurOrAny(type);
        if (c == nullptr) MQ_LOG(MOX_LOG_DBGX, func, "error:no valid data");
        return c;
    }
    // The unit at a reader's position; null at the end position (logged
    // where `logEnd`) and for an entry without a unit.
    const Holder* AtReader(const Cursor& c, const char* func, bool logEnd)
    {
        if (c.pos == store_.End()) {
            if (logEnd) MQ_LOG(MOX_LOG_EOPR, func, "error:no available data");
            return nullptr;
        }
        const Holder* h = store_.At(c.pos);
        if (h == nullptr) MQ_LOG(MOX_LOG_EOPR, func, "error:get data");
        return h;
    }

    // The oldest entry is about to leave with a reader on it.
    void WarnHeadGone(Pos p, const char* func)
    {
        if constexpr (Store::kRing)
            MQ_LOG(MOX_LOG_WARN, func, "warning:queue overflow and head data gone(%d)", PosText(p));
        else
            MQ_LOG(MOX_LOG_WARN, func, "warning:queue overflow and head data gone(0x%08X)",
                   AddressText(store_.At(p)));
    }
    // A reader whose entry left: onto the first unit of its kind from `from`
    // on, else onto `from` itself.
    void ReseatReader(int i, Pos from, const char* func)
    {
        const Pos p = FirstOfKind(from, static_cast<uint32_t>(i + 1));
        const int count = static_cast<int>(store_.Count());
        if (p == store_.End()) {
            SetCur(i, from);
            MQ_LOG(MOX_LOG_WARN, func, "error:not found new first data[%d](%d)", i + 1, count);
            return;
        }
        SetCur(i, p);
        if constexpr (Store::kRing)
            MQ_LOG(MOX_LOG_INFO, func, "found new first data[%d](%d,%d)", i + 1, count, PosText(p));
        else
            MQ_LOG(MOX_LOG_INFO, func, "found new first data[%d](%d,0x%08X)", i + 1, count,
                   AddressText(store_.At(p)));
    }

    // ---- walks ----

    // The first position from `from` on (before the end) whose holder passes.
    template <class Pred>
    Pos FindForward(Pos from, Pred pred)
    {
        for (Pos p = from; p != store_.End(); p = store_.Next(p)) {
            const Holder* h = store_.At(p);
            if (h != nullptr && pred(h)) return p;
        }
        return store_.End();
    }
    // As FindForward, but an entry without a unit ends the walk on it, with
    // "error:get next data" and 0xE0000306 in *rc.
    template <class Pred>
    Pos WalkForward(Pos from, Pred pred, const char* func, MoxResult* rc)
    {
        for (Pos p = from; p != store_.End(); p = store_.Next(p)) {
            const Holder* h = store_.At(p);
            if (h == nullptr) {
                MQ_LOG(MOX_LOG_EOPR, func, "error:get next data");
                *rc = mox::kErrQueueNullEntry;
                return p;
            }
            if (pred(h)) return p;
        }
        return store_.End();
    }
    // The first position from `from` back down to and including the head
    // whose holder passes; End() for none.
    template <class Pred>
    Pos FindBackward(Pos from, Pred pred)
    {
        if (store_.Empty()) return store_.End();
        for (Pos p = from;; p = store_.Prev(p)) {
            const Holder* h = store_.At(p);
            if (h != nullptr && pred(h)) return p;
            if (p == store_.Head()) break;
        }
        return store_.End();
    }
    Pos FirstOfKind(Pos from, uint32_t kind)
    {
        return FindForward(from, [kind](const Holder* h) { return Unit::OfKind(h, kind); });
    }
    // The list indexes its timed units; the ring walks.
    Pos FirstTimed(uint32_t type)
    {
        if constexpr (requires(Store& s) { s.FirstTimed(1u); })
            return store_.FirstTimed(type);
        else
            return FindForward(store_.Head(), [type](const Holder* h) { return Unit::IsTimed(h, type); });
    }
    Pos LastTimed(uint32_t type)
    {
        if constexpr (requires(Store& s) { s.LastTimed(1u); })
            return store_.LastTimed(type);
        else
            return FindBackward(store_.Newest(), [type](const Holder* h) { return Unit::IsTimed(h, type); });
    }

    // ---- reading ----

    void LogEmpty(uint32_t type, const char* func)
    {
        if constexpr (Store::kRing) {
            if (type == MOX_MEDIA_ANY)
                MQ_LOG(MOX_LOG_WARN, func, "error:media queue empty(%d,%d)", static_cast<int>(store_.Count()),
                       cur_[kCurAny].set ? PosText(cur_[kCurAny].pos) : -1);
            else
                MQ_LOG(MOX_LOG_WARN, func, "error:media queue empty(%d)", static_cast<int>(store_.Count()));
        } else {
            MQ_LOG(MOX_LOG_WARN, func, "%s", kQueueEmpty);
        }
    }

    // GetData (peek false) and the peeks (peek true) of one type.
    MoxResult Read(uint32_t type, Out* out, bool peek, const char* func)
    {
        if (NullArgument(out, func) || !TypeOk(type, true, func)) return mox::kErrInvalidArgument;
        CMoxAutoLock lock(lock_);
        Cursor& c = cur_[type - 1];
        if (!peek && !handingOut_) return mox::kErrQueueEmpty;
        if (store_.Empty() || (c.set && c.pos == store_.End())) {
            LogEmpty(type, func);
            return mox::kErrQueueEmpty;
        }
        MoxResult rc = mox::kOk;
        const Pos at = WalkForward(
            c.set ? c.pos : store_.Head(), [type](const Holder* h) { return Unit::OfKind(h, type); }, func, &rc);
        // Where the reader goes next: past the entry taken (or the empty one met).
        Pos pos = store_.End();
        const Holder* found = nullptr;
        if (at == store_.End()) {
            MQ_LOG(MOX_LOG_DBGX, func, "error:no valid %s data", type == MOX_MEDIA_ANY ? "any" : TypeName(type));
            rc = mox::kErrQueueEmpty;
        } else {
            pos = store_.Next(at);
            if (rc == mox::kOk) found = store_.At(at);
        }
        const char* what = type == MOX_MEDIA_AUDIO ? "audio" : (peek && type == MOX_MEDIA_ANY ? "any" : "video");
        if (peek) return rc == mox::kOk ? Fill(found, out, what, func) : rc;

        if constexpr (Store::kPlaceholders) {
            // Caught up: park the reader on a placeholder so that what is
            // appended later is read next.
            if (rc == mox::kOk && pos == store_.End()) {
                Holder* ph = new (std::nothrow) Holder(MOX_MEDIA_PLACEHOLDER, 0);
                if (ph == nullptr) {
                    MQ_LOG(MOX_LOG_EOPR, func, "error:memory allocation(%d)", 0);
                    rc = mox::kErrMemory;
                } else {
                    store_.PushBack(ph);
                    pos = store_.Newest();
                }
            }
        }
        if (rc == mox::kOk) {
            rc = Fill(found, out, what, func);
            if (rc == mox::kOk) recent_[type - 1] = Recent{Unit::GetTypeSeq(found), Unit::GetSeq(found)};
        }
        if constexpr (Store::kPlaceholders) {
            if (pos == store_.End() && !store_.Empty()) pos = store_.Newest();
        }
        SetCur(static_cast<int>(type - 1), pos);
        return rc;
    }
    MoxResult Fill(const Holder* h, Out* out, const char* what, const char* func)
    {
        const MoxResult rc = Unit::ReadBack(h, out);
        if (rc != mox::kOk) MQ_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:set %s data", rc, what);
        return rc;
    }

    // ---- re-basing ----

    // Puts the video and audio readers on a key frame about ms after the
    // oldest video unit, the audio reader on the first audio unit after it.
    // Units with skip bits count for nothing here: they give no origin, no
    // time position, no key frame and no audio seat.
    MoxResult SetTimeBaseLocked(int ms)
    {
        static constexpr const char* func = "_SetTimeBase";
        if (ms < 0) {
            MQ_LOG(MOX_LOG_EOPR, func, "error:invalid argument(%d)", ms);
            return mox::kErrInvalidArgument;
        }
        if (store_.Empty()) {
            LogEmpty(MOX_MEDIA_VIDEO, func);
            return mox::kErrQueueEmpty;
        }
        int64_t first = 0, cur = 0, last = 0;
        if (GetTimeInfoLocked(MOX_MEDIA_VIDEO, &first, &cur, &last) == mox::kOk) {
            const double total = static_cast<double>(last - first) / 10000.0;
            MQ_LOG(MOX_LOG_INFO, func, "total time=%f[ms],required time displacement=%f[ms]", total,
                   static_cast<double>(ms));
            if (static_cast<double>(ms) > total) {
                MQ_LOG(MOX_LOG_INFO, func, "time displacement rearrange(%f[ms]===>%f[ms])", static_cast<double>(ms),
                       total);
                ms = static_cast<int>(total);
            }
        }
        // The time position: the first video unit after the origin lying ms or more after it.
        MoxResult rc = mox::kOk;
        bool haveOrigin = false;
        int64_t t0 = 0;
        const Pos at = WalkForward(
            store_.Head(),
            [&](const Holder* h) {
                if (!Unit::IsTimed(h, MOX_MEDIA_VIDEO)) return false;
                if (!haveOrigin) {
                    haveOrigin = true;
                    t0 = Unit::Time(h);
                    return false;
                }
                return (Unit::Time(h) - t0) / 10000 >= ms;
            },
            func, &rc);
        if (rc != mox::kOk) return rc;
        if (at == store_.End()) {
            if constexpr (Store::kRing)
                MQ_LOG(MOX_LOG_WARN, func, "not found(%d)", PosText(store_.End()));
            else
                MQ_LOG(MOX_LOG_WARN, func, "not found(0x%08x)", 0);
            return mox::kErrQueueNoTimePosition;
        }
        SetCur(kCurV, at);
        SetCur(kCurA, at);
        const auto timedKey = [](const Holder* h) {
            return Unit::IsTimed(h, MOX_MEDIA_VIDEO) && Unit::IsKeyFrame(h);
        };
        // Back from the time position, not looking at the head; then forward.
        Pos key = store_.End();
        for (Pos p = at; p != store_.Head(); p = store_.Prev(p)) {
            const Holder* h = store_.At(p);
            if (h != nullptr && timedKey(h)) {
                key = p;
                break;
            }
        }
        if (key == store_.End()) {
            MQ_LOG(MOX_LOG_DBGX, func, "retry to find key frame from %d", PosText(at));
            key = FindForward(at, timedKey);
        }
        if (key != store_.End()) {
            MQ_LOG(MOX_LOG_DBGX, func, "key frame found at %d", PosText(key));
            SetCur(kCurV, key);
            SetCur(kCurA, key);
            const Pos a = WalkForward(
                key, [](const Holder* h) { return Unit::IsTimed(h, MOX_MEDIA_AUDIO); }, func, &rc);
            if (rc == mox::kOk && a != store_.End()) SetCur(kCurA, a);
        }
        MQ_LOG(MOX_LOG_DBGX, func, "%d,[%d,%d],%d", PosText(store_.Head()), PosText(cur_[kCurV].pos),
               PosText(cur_[kCurA].pos), PosText(store_.End()));
        return rc;
    }

    // ---- time and sequence queries ----

    // The oldest or newest unit of the type without skip bits; null after
    // the log line when there is none.
    const Holder* EdgeTimed(uint32_t type, bool newest, const char* func)
    {
        const Pos p = newest ? LastTimed(type) : FirstTimed(type);
        if (p != store_.End()) return store_.At(p);
        MQ_LOG(MOX_LOG_WARN, func, "error:[%s]not %s data", newest ? "final" : "initial", TypeName(type));
        return nullptr;
    }

    MoxResult GetTimeInfoLocked(uint32_t type, int64_t* first, int64_t* cur, int64_t* last)
    {
        static constexpr const char* func = "GetTimeInfo";
        if (!TypeOk(type, false, func)) return mox::kErrInvalidArgument;
        if (EmptyWarned(func, kQueueEmpty)) return mox::kErrQueueEmpty;
        const auto timed = [type](const Holder* h) { return Unit::IsTimed(h, type); };
        const Holder* hf = nullptr;
        const Holder* hl = nullptr;
        int64_t tc = 0;
        if (first != nullptr && (hf = EdgeTimed(type, false, func)) == nullptr) return mox::kErrQueueNoTypedUnit;
        if (cur != nullptr) {
            const Cursor* c = CurOrAny(type);
            if (c == nullptr) {
                MQ_LOG(MOX_LOG_WARN, func, "error:[current]no valid data");
                return mox::kErrQueueNoTypedUnit;
            }
            Pos p = c->pos;
            Pos back = store_.End();
            const Holder* h = nullptr;
            if constexpr (Store::kRing) {
                // The unit read last, before the cursor.
                p = store_.Prev(p);
                h = store_.At(p);
                if (h == nullptr) {
                    MQ_LOG(MOX_LOG_EOPR, func, "error:get previous data(%d)", PosText(p));
                    return mox::kErrQueueNullEntry;
                }
                if (!Unit::OfKind(h, type)) back = FindBackward(p, timed);
            } else {
                // The entry at the cursor, else the nearest timed unit before it.
                h = p == store_.End() ? nullptr : store_.At(p);
                if (h == nullptr || !Unit::OfKind(h, type)) {
                    h = nullptr;
                    if (p == store_.End())
                        back = FindBackward(store_.Newest(), timed);
                    else if (p != store_.Head())
                        back = FindBackward(store_.Prev(p), timed);
                }
            }
            if (h == nullptr || !Unit::OfKind(h, type)) {
                if (back == store_.End()) {
                    MQ_LOG(MOX_LOG_WARN, func, "error:[current]not %s data", TypeName(type));
                    return mox::kErrQueueNoTypedUnit;
                }
                h = store_.At(back);
            }
            tc = Unit::Time(h);
        }
        if (last != nullptr && (hl = EdgeTimed(type, true, func)) == nullptr) return mox::kErrQueueNoTypedUnit;
        // Each record field is read once: the full test of every append runs this twice.
        const int64_t tf = hf != nullptr ? Unit::Time(hf) : 0;
        const int64_t tl = hl != nullptr ? Unit::Time(hl) : 0;
        if (first != nullptr) *first = tf;
        if (cur != nullptr) *cur = tc;
        if (last != nullptr) *last = tl;
        if (hf != nullptr && hl != nullptr) {
            const int64_t span = tl - tf;
            if (span > 0) {
                rate_.store(Rate(Unit::SeqDiff(Unit::GetTypeSeq(hl), Unit::GetTypeSeq(hf)), span),
                            std::memory_order_relaxed);
                totalRate_.store(Rate(Unit::SeqDiff(Unit::GetSeq(hl), Unit::GetSeq(hf)), span),
                                 std::memory_order_relaxed);
            }
        }
        return mox::kOk;
    }
    // units * 10^7 / span; in 64 bits wherever the product fits (any queue
    // of real streams), in 128 bits for the far-apart sequence numbers that remain.
    static int32_t Rate(int64_t units, int64_t span)
    {
        constexpr int64_t kFits = INT64_MAX / 10000000;
        if (units <= kFits && units >= -kFits) return static_cast<int32_t>(units * 10000000 / span);
        return static_cast<int32_t>(static_cast<__int128>(units) * 10000000 / span);
    }

    // Sequence number of the oldest (GetFirstSeq) or newest (GetFinalSeq) real unit.
    MoxResult EdgeSeqLocked(bool newest, Seq* seq)
    {
        const char* func = newest ? "GetFinalSeq" : "GetFirstSeq";
        if (EmptyWarned(func, kDataEmpty)) return mox::kErrQueueEmpty;
        const auto real = [](const Holder* h) { return Unit::IsReal(h); };
        const Pos p = newest ? FindBackward(store_.Newest(), real) : FindForward(store_.Head(), real);
        if (p == store_.End()) {
            MQ_LOG(newest ? MOX_LOG_EOPR : MOX_LOG_DBGX, func, "error:no valid data");
            return mox::kErrQueueNoTypedUnit;
        }
        if (seq != nullptr) *seq = Unit::GetSeq(store_.At(p));
        return mox::kOk;
    }
    MoxResult EdgeSeq(bool newest, SeqT* seq)
    {
        CMoxAutoLock lock(lock_);
        Seq s = 0;
        const MoxResult rc = EdgeSeqLocked(newest, &s);
        if (rc == mox::kOk && seq != nullptr) *seq = static_cast<SeqT>(s);
        return rc;
    }

    // The trace line of a unit looked at by the mask searches; true when the
    // mask is 0 or shares a bit with the unit's attribute ("I got it").
    bool MaskMatch(const Holder* h, uint32_t mask, const char* func, bool withTime)
    {
        const uint32_t attr = Unit::Attr(h);
        if (withTime)
            MQ_LOG(MOX_LOG_INFO, func, "%lld,%d,%lld,0x%08x(0x%08X),%lld", LL(Unit::GetSeq(h)),
                   static_cast<int>(h->GetDataType()), LL(Unit::GetTypeSeq(h)), attr, mask,
                   static_cast<long long>(Unit::Time(h)));
        else
            MQ_LOG(MOX_LOG_INFO, func, "%lld,%d,%lld,0x%08x(0x%08X)", LL(Unit::GetSeq(h)),
                   static_cast<int>(h->GetDataType()), LL(Unit::GetTypeSeq(h)), attr, mask);
        if (mask != 0 && (attr & mask) == 0) return false;
        MQ_LOG(MOX_LOG_INFO, func, "I got it");
        return true;
    }
    // The mask search of GetCurSeq / GetCurTime (mask not 0): from `from`,
    // the first unit of the kind (video when the mask asks for key frames)
    // without skip bits sharing a bit with the mask; End() for none.
    Pos MaskSearch(Pos from, uint32_t type, uint32_t mask, const char* func, bool withTime)
    {
        const uint32_t kind = (mask & CMediaAttr::kKeyFrame) ? MOX_MEDIA_VIDEO : type;
        return FindForward(from, [&](const Holder* h) {
            return Unit::IsTimed(h, kind) && MaskMatch(h, mask, func, withTime);
        });
    }

    Seq GetCurSeqLocked(uint32_t type, Seq* seq, uint32_t mask)
    {
        static constexpr const char* func = "GetCurSeq";
        const Cursor* c = QueryReader(type, func);
        if (c == nullptr) return 0;
        // A reader standing at the end (the ring's caught-up reader) has nothing ahead.
        const Holder* h = AtReader(*c, func, true);
        if (h == nullptr) return 0;
        Pos match = c->pos;
        Pos from = c->pos;
        if (!Unit::OfKind(h, type)) {
            match = FirstOfKind(store_.Next(c->pos), type);
            if (match == store_.End()) {
                MQ_LOG(MOX_LOG_EOPR, func, "error:no available data");
                return 0;
            }
            from = store_.Next(match);
        }
        if (mask != 0) {
            const Pos m = MaskSearch(from, type, mask, func, false);
            if (m != store_.End()) match = m;
        }
        const Holder* mh = store_.At(match);
        if (seq != nullptr) *seq = Unit::GetSeq(mh);
        return Unit::GetTypeSeq(mh);
    }

    int64_t GetCurTimeLocked(uint32_t type, uint32_t mask)
    {
        static constexpr const char* func = "GetCurTime";
        const Cursor* c = QueryReader(type, func);
        if (c == nullptr) return 0;
        const Holder* h = AtReader(*c, func, false);
        if (h == nullptr) return 0;
        int64_t t = 0;
        Pos from = c->pos;
        if constexpr (Store::kRing) {
            // Whatever unit stands there; past units stamped 0.
            t = Unit::Time(h);
            if (t == 0) {
                Pos p = store_.Next(c->pos);
                for (; p != store_.End(); p = store_.Next(p)) {
                    const Holder* x = store_.At(p);
                    t = x != nullptr ? Unit::Time(x) : 0;
                    if (t != 0) break;
                }
                from = p == store_.End() ? p : store_.Next(p);
            }
        } else {
            // A real unit of any type there; past a placeholder, the next unit of the kind.
            if (Unit::IsReal(h)) {
                t = Unit::Time(h);
            } else {
                const Pos m = FirstOfKind(store_.Next(c->pos), type);
                if (m == store_.End()) return 0;
                t = Unit::Time(store_.At(m));
                from = store_.Next(m);
            }
        }
        if (mask != 0) {
            const Pos m = MaskSearch(from, type, mask, func, true);
            if (m != store_.End()) t = Unit::Time(store_.At(m));
        }
        return t;
    }

    int64_t GetFinalTimeLocked(uint32_t type, uint32_t mask)
    {
        static constexpr const char* func = "GetFinalTime";
        if (!QueryOk(type, true, func, kDataEmpty)) return 0;
        // The ring compares the data type itself, so type 3 matches nothing there.
        const auto kindOk = [type](const Holder* h) {
            if constexpr (Store::kRing)
                return h->GetDataType() == type;
            else
                return Unit::OfKind(h, type);
        };
        const Pos p = FindBackward(store_.Newest(), [&](const Holder* h) {
            return kindOk(h) && !Unit::IsSkipped(h) && MaskMatch(h, mask, func, true);
        });
        if (p != store_.End()) return Unit::Time(store_.At(p));
        MQ_LOG(MOX_LOG_DBGX, func, "error:no valid data");
        return 0;
    }

    uint32_t GetValidCountLocked(uint32_t type)
    {
        static constexpr const char* func = "GetValidCount";
        if (!QueryOk(type, false, func, kQueueEmpty)) return 0;
        const Cursor* c = CurOrAny(type);
        Pos start = store_.Head();
        if (c != nullptr) {
            start = c->pos;
        } else if constexpr (Store::kRing) {
            MQ_LOG(MOX_LOG_WARN, func, "[%d]no used data(%d)", static_cast<int>(type),
                   static_cast<int>(store_.Count()));
        } else {
            MQ_LOG(MOX_LOG_DBGX, func, "error:no valid data");
            return 0;
        }
        const Pos a = FirstOfKind(start, type);
        const Pos b = FindBackward(store_.Newest(), [type](const Holder* h) { return Unit::OfKind(h, type); });
        if (a == store_.End() || b == store_.End()) {
            MQ_LOG(MOX_LOG_DBGX, func, "error:no valid data");
            return 0;
        }
        return static_cast<uint32_t>(Unit::SeqDiff(Unit::GetTypeSeq(store_.At(b)), Unit::GetTypeSeq(store_.At(a))));
    }

    int64_t GetQueueTimeGapLocked(uint32_t type)
    {
        static constexpr const char* func = "GetQueueTimeGap";
        if (!QueryOk(type, false, func, kQueueEmpty)) return 0;
        const Cursor* c = CurOrAny(type);
        Pos start = store_.Head();
        if (c != nullptr)
            start = c->pos;
        else
            MQ_LOG(MOX_LOG_WARN, func, "[%d]no used data(%d)", static_cast<int>(type),
                   static_cast<int>(store_.Count()));
        if (start == store_.End()) {
            MQ_LOG(MOX_LOG_WARN, func, "error:no queue gap");
            return 0;
        }
        const Pos a = FindForward(start, [type](const Holder* h) { return Unit::IsTimed(h, type); });
        if (a == store_.End()) {
            MQ_LOG(MOX_LOG_WARN, func, "error:[%d]no initial valid data(%d)", static_cast<int>(type),
                   static_cast<int>(store_.Count()));
            return 0;
        }
        const Pos b = LastTimed(type);
        if (b == store_.End()) {
            MQ_LOG(MOX_LOG_WARN, func, "error:no final valid data(%d)", static_cast<int>(store_.Count()));
            return 0;
        }
        return Unit::Time(store_.At(b)) - Unit::Time(store_.At(a));
    }

    // ---- copies for children and channel switches ----

    // Destinations of a copy. Each takes ownership of the copies it is given;
    // Deliver reports whether the copy was kept (a refused copy is freed there).
    // A send list: copies appended at the back, or gathered and put in front
    // of what it holds, in queue order.
    struct DequeSink {
        std::deque<Holder*>* dst;
        bool front;
        std::vector<Holder*> got{};
        size_t Size() const { return dst->size() + got.size(); }
        bool Deliver(Holder* h)
        {
            if (front)
                got.push_back(h);
            else
                dst->push_back(h);
            return true;
        }
        void Finish() { dst->insert(dst->begin(), got.begin(), got.end()); }
    };
    // Another queue of the same kind, through its AddData.
    struct QueueSink {
        Q* dst;
        size_t Size() const { return static_cast<size_t>(dst->GetSize()); }
        bool Deliver(Holder* h)
        {
            if (dst->AddData(h) == mox::kOk) return true;
            delete h;
            return false;
        }
        void Finish() {}
    };

    bool AddHead(SeqT seq, unsigned int mask, std::deque<Holder*>* dst, unsigned int max, int count, bool keyFrame)
    {
        static constexpr const char* func = "AddHeadQueueList";
        if (NullArgument(dst, func)) return false;
        DequeSink sink{dst, true};
        return CopyOut(func, seq, mask, max, count, keyFrame, sink);
    }

    // Chooses where the copy starts (from seq, or the key frame at or before
    // it) and copies the units of the mask's sub-streams into the sink, under
    // this queue's lock. True when a copy was kept or seq lies beyond the newest unit.
    template <class Sink>
    bool CopyOut(const char* func, Seq seq, uint32_t mask, uint32_t max, int count, bool keyFrame, Sink& sink)
    {
        MQ_LOG(MOX_LOG_INFO, func, "start:init=%lld,stream=0x%08X,max=%u", LL(seq), mask, max);
        bool result = false;
        {
            CMoxAutoLock lock(lock_);
            if (EmptyWarned(func, kQueueEmpty)) return false;
            Seq first = 0, final = 0;
            EdgeSeqLocked(false, &first);
            EdgeSeqLocked(true, &final);
            MQ_LOG(MOX_LOG_INFO, func, "[%lld,%lld]", LL(first), LL(final));
            Pos start = store_.End();
            if (first > seq) {
                MQ_LOG(MOX_LOG_INFO, func, "maybe discontinuous(%lld===>%lld)", LL(first), LL(seq));
                start = store_.Head();
            } else if (final < seq) {
                MQ_LOG(MOX_LOG_INFO, func, "maybe overlapped(%lld===>%lld)", LL(final), LL(seq));
                return true;
            } else {
                if (keyFrame) {
                    MQ_LOG(MOX_LOG_INFO, func, "keyframe founding start");
                    const Pos k = FindBackward(store_.Newest(), [seq](const Holder* h) {
                        return Unit::OfKind(h, MOX_MEDIA_VIDEO) && Unit::IsKeyFrame(h) && Unit::GetSeq(h) <= seq;
                    });
                    if (k != store_.End()) {
                        const Holder* h = store_.At(k);
                        MQ_LOG(MOX_LOG_INFO, func, "keyframe found(%lld<===%lld),attr=0x%08X", LL(Unit::GetSeq(h)),
                               LL(seq), Unit::Attr(h));
                        seq = Unit::GetSeq(h);
                    }
                }
                start = FindForward(store_.Head(),
                                    [seq](const Holder* h) { return Unit::IsReal(h) && Unit::GetSeq(h) >= seq; });
            }
            if (start != store_.End()) result = CopyStep(func, start, mask, max, count, sink);
        }
        MQ_LOG(MOX_LOG_INFO, func, "end");
        return result;
    }
    // Copies from `start` to the newest unit. The cap is tested before every
    // copy, so the destination never holds more than max.
    template <class Sink>
    bool CopyStep(const char* func, Pos start, uint32_t mask, uint32_t max, int count, Sink& sink)
    {
        MQ_LOG(MOX_LOG_INFO, func, "start");
        uint32_t copied = 0;
        for (Pos p = start; p != store_.End(); p = store_.Next(p)) {
            const Holder* h = store_.At(p);
            if (!Unit::IsReal(h) || !TStreamIndex<G>::IsMyStream(Unit::GetSeq(h), mask, count)) continue;
            if (sink.Size() >= max) {
                MQ_LOG(MOX_LOG_WARN, func, "error:queue overflow(%d)", static_cast<int>(max));
                break;
            }
            Holder* copy = new (std::nothrow) Holder(*h);
            if (copy == nullptr) continue;
            if (!copy->IsNormal()) {
                delete copy;
                continue;
            }
            if (sink.Deliver(copy)) ++copied;
        }
        sink.Finish();
        MQ_LOG(MOX_LOG_INFO, func, "end:cnt=%u", copied);
        return copied > 0;
    }

    const char* file_;
    mutable CMoxCritSec lock_;
    Store store_;
    Cursor cur_[3];
    Recent recent_[3];
    bool handingOut_ = true;
    // Read without the lock by IsAnyPosValid and the rate getters.
    std::atomic<bool> anySet_{false};
    std::atomic<int32_t> rate_{30};
    std::atomic<int32_t> totalRate_{60};
};

#undef MQ_LOG
