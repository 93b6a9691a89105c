// What the viewer media queue (a list) and the circular media queue (a ring)
// share, written once over their storage: the three read cursors, reading and
// peeking by type, re-basing the readers at a key frame, the time, count and
// rate queries, and the copies for child peers and channel switches.
//
// Store is TQueueList or TQueueRing. Where the two queues really differ, the
// code says so with Store::kRing / Store::kPlaceholders:
//  - the list parks a reader that caught up on a placeholder entry behind the
//    newest unit; the ring's reader simply stands on the write position;
//  - the current time of a reader is the unit at its cursor for the list and
//    the one before it (the unit read last) for the ring;
//  - GetFinalTime(3) matches any unit in the list and none in the ring;
//  - GetValidCount with no reader set starts at the head in the ring and
//    gives 0 in the list;
//  - GetCurTime in the ring walks past units stamped 0.
// Every public operation of a queue takes its one recursive lock; the
// functions here named ...Locked expect it held.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "CMoxCritSec.h"
#include "CMoxSync.h"
#include "MediaData.h"
#include "MoxResult.h"
#include "MsgLog.h"
#include "TQueueUnit.h"
#include "TStreamIndex.h"

// Expands to a use of this->file_, so it works just in non-static members, and a lambda that logs
// must capture this. It is undefined again at the end of the header.
#define MQ_LOG(level, func, ...) MSG_LOGA(level, this->file_, func, __VA_ARGS__)

// Data passes from the store through Read into a caller's Out, or through CopyOut into a sink.
// Store supplies End, Head, Newest, Next, Prev, At, Empty and Count, plus PushBack when it uses
// placeholders. The public operations sit in a derived queue, which is why everything but the
// types and the deleted copies is protected.
template <class Store>
class TMediaQueueCore {
public:
    using G = typename Store::Gen;
    using Holder = typename Store::Holder;
    using Pos = typename Store::Pos;
    using Seq = typename G::Seq;
    using Unit = TQueueUnit<G>;
    using Out = TMediaDataEx<G>;

    TMediaQueueCore(const TMediaQueueCore&) = delete;
    TMediaQueueCore& operator=(const TMediaQueueCore&) = delete;

protected:
    // Just the pointer is kept, so the text must outlive the queue; a string literal does.
    explicit TMediaQueueCore(const char* file) : file_(file) {}
    // Protected and not virtual, so a queue can't be deleted through a pointer to this base.
    ~TMediaQueueCore() = default;

    // A cursor's index is the media type minus 1: video 1 gives 0, audio 2 gives 1, any 3 gives 2.
    // recent_ uses the same index.
    enum : int { kCurV = 0, kCurA = 1, kCurAny = 2 };
    // The set flag is kept apart from pos because End() is a legal position for a ring reader that
    // has caught up, so no position can stand for "not started".
    struct Cursor {
        Pos pos{};
        bool set = false;
    };
    // The numbers of the unit a reader last received: its number within its own type and its
    // number across the whole stream.
    struct Recent {
        Seq typeSeq = 0;
        Seq seq = 0;
    };

    static bool ValidType12(uint32_t t) { return t == MOX_MEDIA_VIDEO || t == MOX_MEDIA_AUDIO; }
    // Everything that indexes cur_ or recent_ with type - 1 must pass this check or the narrower
    // one above first. Type 0 would wrap round to a huge index.
    static bool ValidType123(uint32_t t) { return t >= MOX_MEDIA_VIDEO && t <= MOX_MEDIA_ANY; }
    static const char* TypeName(uint32_t t) { return t == MOX_MEDIA_VIDEO ? "video" : "audio"; }
    static long long LL(Seq s) { return static_cast<long long>(s); }
    // For log lines only. A ring position prints as its number, while a list position has none and
    // prints as 0.
    int PosText(Pos p) const
    {
        if constexpr (Store::kRing)
            return p;
        else
            return 0;
    }

    // ---- cursors ----

    void SetCur(int i, Pos p)
    {
        // Writes to the any-type cursor go through here and UnsetCur so that anySet_ keeps
        // matching the flag. Relaxed order is enough because a lock-free reader learns just the
        // flag from it, not the position.
        cur_[i].pos = p;
        cur_[i].set = true;
        if (i == kCurAny) anySet_.store(true, std::memory_order_relaxed);
    }
    void UnsetCur(int i)
    {
        // The old position stays in place but must not be used, since CurOrAny and Read look at
        // the flag first.
        cur_[i].set = false;
        if (i == kCurAny) anySet_.store(false, std::memory_order_relaxed);
    }
    // The type's cursor (type 3: the any-type reader's), else the any-type
    // reader's; null when both are unset.
    const Cursor* CurOrAny(uint32_t type) const
    {
        // With the audio cursor unset and the any-type cursor set, type 2 yields cur_[2]. The
        // pointer leads into cur_ itself, so a later SetCur shows through it; the lock must be
        // held while it is in use.
        if (cur_[type - 1].set) return &cur_[type - 1];
        if (cur_[kCurAny].set) return &cur_[kCurAny];
        return nullptr;
    }

    // ---- walks ----

    // The first position from `from` on (before the end) whose holder passes.
    template <class Pred>
    Pos FindForward(Pos from, Pred pred)
    {
        // Null entries are passed over silently here, unlike in Read and SetTimeBaseLocked, which
        // stop on them with an error. Starting at End() gives End() at once.
        for (Pos p = from; p != store_.End(); p = store_.Next(p)) {
            const Holder* h = store_.At(p);
            if (h != nullptr && pred(h)) return p;
        }
        return store_.End();
    }
    // The first position from `from` back down to and including the head
    // whose holder passes; End() for none.
    template <class Pred>
    Pos FindBackward(Pos from, Pred pred)
    {
        // An empty store has no head to stop at, so it must be ruled out before the walk. For the
        // same reason `from` must be a real entry at or after the head, never End().
        if (store_.Empty()) return store_.End();
        for (Pos p = from;; p = store_.Prev(p)) {
            const Holder* h = store_.At(p);
            if (h != nullptr && pred(h)) return p;
            // Tested after the predicate, so that the head itself is examined before the walk
            // stops.
            if (p == store_.Head()) break;
        }
        return store_.End();
    }
    Pos FirstOfKind(Pos from, uint32_t kind)
    {
        return FindForward(from, [kind](const Holder* h) { return Unit::OfKind(h, kind); });
    }
    Pos FirstTimed(uint32_t type)
    {
        // The requires expression checks at compile time whether the store has a FirstTimed of its
        // own. If it has, that one answers; otherwise the entries are walked from the head.
        if constexpr (requires(Store& s) { s.FirstTimed(1u); })
            return store_.FirstTimed(type);
        else
            return FindForward(store_.Head(), [type](const Holder* h) { return Unit::IsTimed(h, type); });
    }
    Pos LastTimed(uint32_t type)
    {
        // The same choice as in FirstTimed, walking back from the newest entry. The fallback copes
        // with an empty store because FindBackward does.
        if constexpr (requires(Store& s) { s.LastTimed(1u); })
            return store_.LastTimed(type);
        else
            return FindBackward(store_.Newest(), [type](const Holder* h) { return Unit::IsTimed(h, type); });
    }

    // ---- reading ----

    void LogEmpty(uint32_t type, const char* func)
    {
        // The ring reports its unit count too, and for the any-type reader its position, with -1
        // for a reader that has not started.
        if constexpr (Store::kRing) {
            if (type == MOX_MEDIA_ANY)
                MQ_LOG(MOX_LOG_WARN, func, "error:media queue empty(%d,%d)", static_cast<int>(store_.Count()),
                       cur_[kCurAny].set ? PosText(cur_[kCurAny].pos) : -1);
            else
                MQ_LOG(MOX_LOG_WARN, func, "error:media queue empty(%d)", static_cast<int>(store_.Count()));
        } else {
            MQ_LOG(MOX_LOG_WARN, func, "error:media queue empty");
        }
    }

    // GetData (peek false) and the peeks (peek true) of one type.
    MoxResult Read(uint32_t type, Out* out, bool peek, const char* func)
    {
        if (out == nullptr) {
            MQ_LOG(MOX_LOG_EOPR, func, "error:invalid argument(%s)", "null");
            return mox::kErrInvalidArgument;
        }
        if (!ValidType123(type)) {
            MQ_LOG(MOX_LOG_EOPR, func, "error:invalid data type(0x%X)", type);
            return mox::kErrInvalidArgument;
        }
        // The arguments are checked before the lock is taken. From here to the return the walk,
        // the placeholder and the cursor update form one step for other threads.
        CMoxAutoLock lock(lock_);
        Cursor& c = cur_[type - 1];
        // A ring reader that has caught up stands at End() and gets the same answer as a reader of
        // an empty queue. An unset cursor is no error: it starts at the head.
        if (store_.Empty() || (c.set && c.pos == store_.End())) {
            LogEmpty(type, func);
            return mox::kErrQueueEmpty;
        }
        Pos pos = c.set ? c.pos : store_.Head();
        const Holder* found = nullptr;
        MoxResult rc = mox::kOk;
        for (;;) {
            // Nothing of this kind lies ahead. A real read still moves the cursor further down, so
            // units of other types already passed are not all walked again next time.
            if (pos == store_.End()) {
                MQ_LOG(MOX_LOG_DBGX, func, "error:no valid %s data",
                       type == MOX_MEDIA_ANY ? "any" : TypeName(type));
                rc = mox::kErrQueueEmpty;
                break;
            }
            const Holder* h = store_.At(pos);
            // The position moves on before the entry is judged, so after a break it names the
            // entry behind the one examined. With video, audio, video queued and a fresh audio
            // reader, the second entry is found and pos is the third. A null entry is likewise
            // left behind, and the next read continues after it.
            pos = store_.Next(pos);
            if (h == nullptr) {
                MQ_LOG(MOX_LOG_EOPR, func, "error:get next data");
                rc = mox::kErrQueueNullEntry;
                break;
            }
            if (Unit::OfKind(h, type)) {
                found = h;
                break;
            }
        }
        const char* what = type == MOX_MEDIA_AUDIO ? "audio" : (peek && type == MOX_MEDIA_ANY ? "any" : "video");
        // A peek leaves before the cursor, recent_ or the store are touched, so a repeated peek
        // sees the same unit.
        if (peek) return rc == mox::kOk ? Fill(found, out, what, func) : rc;

        if constexpr (Store::kPlaceholders) {
            // Caught up: park the reader on a placeholder so that what is
            // appended later is read next.
            if (rc == mox::kOk && pos == store_.End()) {
                Holder* ph = new (std::nothrow) Holder(MOX_MEDIA_PLACEHOLDER, 0);
                // Without a placeholder the unit is not delivered: Fill is skipped and the cursor
                // is put back on the newest entry, which is the unit just found. The next read
                // therefore gets it again.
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
            // Recorded only for a unit the caller really received. The cursor, by contrast, moves
            // on even if Fill fails, so such a unit is not offered a second time.
            if (rc == mox::kOk) recent_[type - 1] = Recent{Unit::GetTypeSeq(found), Unit::GetSeq(found)};
        }
        if constexpr (Store::kPlaceholders) {
            // Reached at End() when the walk matched nothing or the placeholder could not be
            // allocated. A list cursor is kept on an entry and not at End(), because Next of that
            // entry will lead to whatever is appended later.
            if (pos == store_.End() && !store_.Empty()) pos = store_.Newest();
        }
        // Done on errors as well as on success. It also turns a reader that had not started into a
        // started one, and for type 3 raises anySet_.
        SetCur(static_cast<int>(type - 1), pos);
        return rc;
    }
    // `what` serves the log text alone; the result of ReadBack is handed on unchanged.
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
        // The span is used to limit ms. The query asks for the current time too, so it fails when
        // neither the video nor the any-type cursor is set, and ms then stays as given.
        if (GetTimeInfoLocked(MOX_MEDIA_VIDEO, &first, &cur, &last) == mox::kOk) {
            const double total = static_cast<double>(last - first) / 10000.0;
            MQ_LOG(MOX_LOG_INFO, func, "total time=%f[ms],required time displacement=%f[ms]", total,
                   static_cast<double>(ms));
            if (static_cast<double>(ms) > total) {
                MQ_LOG(MOX_LOG_INFO, func, "time displacement rearrange(%f[ms]===>%f[ms])", static_cast<double>(ms),
                       total);
                // Unit times count 10000 to the millisecond. With first 0 and last 25000000 the
                // total is 2500 ms, so a request for 4000 becomes 2500. Cutting off the fraction
                // rounds down, which keeps the last timed unit within reach of the search below.
                ms = static_cast<int>(total);
            }
        }
        const auto timedVideo = [](const Holder* h) { return Unit::IsTimed(h, MOX_MEDIA_VIDEO); };
        // The time position: the first video unit after the origin lying ms or more after it.
        bool haveOrigin = false;
        int64_t t0 = 0;
        Pos at = store_.End();
        for (Pos p = store_.Head(); p != store_.End(); p = store_.Next(p)) {
            const Holder* h = store_.At(p);
            if (h == nullptr) {
                MQ_LOG(MOX_LOG_EOPR, func, "error:get next data");
                return mox::kErrQueueNullEntry;
            }
            if (!timedVideo(h)) continue;
            // The origin is never chosen itself, so at least two timed video units are needed, and
            // ms 0 gives the second one.
            if (!haveOrigin) {
                haveOrigin = true;
                t0 = Unit::Time(h);
                continue;
            }
            // With video at 0, 400000 and 800000 and ms 50, the second unit lies 40 ms after the
            // origin and is passed over; the third lies 80 ms after it and is taken.
            if ((Unit::Time(h) - t0) / 10000 >= ms) {
                at = p;
                break;
            }
        }
        // No cursor has been changed up to this point, so each error return so far leaves the
        // readers where they were.
        if (at == store_.End()) {
            if constexpr (Store::kRing)
                MQ_LOG(MOX_LOG_WARN, func, "not found(%d)", PosText(store_.End()));
            else
                MQ_LOG(MOX_LOG_WARN, func, "not found(0x%08x)", 0);
            return mox::kErrQueueNoTimePosition;
        }
        // Both readers get the time position first. They stay there if no key frame turns up in
        // either direction.
        SetCur(kCurV, at);
        SetCur(kCurA, at);
        const auto timedKey = [](const Holder* h) {
            return Unit::IsTimed(h, MOX_MEDIA_VIDEO) && Unit::IsKeyFrame(h);
        };
        // Back from the time position, not looking at the head; then forward.
        Pos key = store_.End();
        // Going back is preferred, as it keeps the requested moment within what will be read. The
        // time position itself is tested first, so a key frame lying there wins.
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
        MoxResult rc = mox::kOk;
        if (key != store_.End()) {
            MQ_LOG(MOX_LOG_DBGX, func, "key frame found at %d", PosText(key));
            SetCur(kCurV, key);
            // The audio reader starts level with the key frame and keeps that seat if no timed
            // audio unit follows.
            SetCur(kCurA, key);
            for (Pos p = key; p != store_.End(); p = store_.Next(p)) {
                const Holder* h = store_.At(p);
                if (h == nullptr) {
                    MQ_LOG(MOX_LOG_EOPR, func, "error:get next data");
                    // The readers already stand on the key frame when this error is returned, so a
                    // failure here does not mean that nothing moved.
                    rc = mox::kErrQueueNullEntry;
                    break;
                }
                if (Unit::IsTimed(h, MOX_MEDIA_AUDIO)) {
                    SetCur(kCurA, p);
                    break;
                }
            }
        }
        MQ_LOG(MOX_LOG_DBGX, func, "%d,[%d,%d],%d", PosText(store_.Head()), PosText(cur_[kCurV].pos),
               PosText(cur_[kCurA].pos), PosText(store_.End()));
        return rc;
    }

    // ---- time and sequence queries ----

    MoxResult GetTimeInfoLocked(uint32_t type, int64_t* first, int64_t* cur, int64_t* last)
    {
        // Each output pointer may be null, and its lookup is then skipped. Besides filling the
        // outputs, a call that asks for both first and last refreshes the two rates.
        static constexpr const char* func = "GetTimeInfo";
        if (!ValidType12(type)) {
            MQ_LOG(MOX_LOG_EOPR, func, "error:invalid data type(0x%X)", type);
            return mox::kErrInvalidArgument;
        }
        if (store_.Empty()) {
            MQ_LOG(MOX_LOG_WARN, func, "error:media queue empty");
            return mox::kErrQueueEmpty;
        }
        const auto timed = [type](const Holder* h) { return Unit::IsTimed(h, type); };
        const Holder* hf = nullptr;
        const Holder* hl = nullptr;
        int64_t tc = 0;
        if (first != nullptr) {
            const Pos p = FirstTimed(type);
            if (p == store_.End()) {
                MQ_LOG(MOX_LOG_WARN, func, "error:[initial]not %s data", TypeName(type));
                return mox::kErrQueueNoTypedUnit;
            }
            hf = store_.At(p);
        }
        if (cur != nullptr) {
            // The current time needs a reader that has started; unlike the first and last times,
            // it can't be answered from the store alone.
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
                // A unit of the right kind is taken as it stands. The walk back to the nearest
                // timed unit is made only if the last read unit is of another type, as happens
                // with the any-type reader.
                if (!Unit::OfKind(h, type)) back = FindBackward(p, timed);
            } else {
                // The entry at the cursor, else the nearest timed unit before it.
                h = p == store_.End() ? nullptr : store_.At(p);
                // A parked reader stands on a placeholder, which is not of the wanted kind, so its
                // current time comes from the units before it. At the head there is nothing before
                // it and `back` stays End().
                if (h == nullptr || !Unit::OfKind(h, type)) {
                    h = nullptr;
                    if (p == store_.End())
                        back = FindBackward(store_.Newest(), timed);
                    else if (p != store_.Head())
                        back = FindBackward(store_.Prev(p), timed);
                }
            }
            // Shared by both stores: if the direct look gave no usable unit, the result of the
            // backward walk decides.
            if (h == nullptr || !Unit::OfKind(h, type)) {
                if (back == store_.End()) {
                    MQ_LOG(MOX_LOG_WARN, func, "error:[current]not %s data", TypeName(type));
                    return mox::kErrQueueNoTypedUnit;
                }
                h = store_.At(back);
            }
            tc = Unit::Time(h);
        }
        if (last != nullptr) {
            const Pos p = LastTimed(type);
            if (p == store_.End()) {
                MQ_LOG(MOX_LOG_WARN, func, "error:[final]not %s data", TypeName(type));
                return mox::kErrQueueNoTypedUnit;
            }
            hl = store_.At(p);
        }
        // Outputs are written only once all the requested lookups have succeeded, so on failure
        // the caller's variables keep their values.
        if (first != nullptr) *first = Unit::Time(hf);
        if (cur != nullptr) *cur = tc;
        if (last != nullptr) *last = Unit::Time(hl);
        if (hf != nullptr && hl != nullptr) {
            const int64_t span = Unit::Time(hl) - Unit::Time(hf);
            // A single unit, or units with equal or falling times, give no positive span. The
            // earlier rates then stay, and Rate is never asked to divide by 0.
            if (span > 0) {
                rate_.store(Rate(Unit::SeqDiff(Unit::GetTypeSeq(hl), Unit::GetTypeSeq(hf)), span),
                            std::memory_order_relaxed);
                totalRate_.store(Rate(Unit::SeqDiff(Unit::GetSeq(hl), Unit::GetSeq(hf)), span),
                                 std::memory_order_relaxed);
            }
        }
        return mox::kOk;
    }
    static int32_t Rate(int64_t units, int64_t span)
    {
        // Times count 10000000 to the second. A number difference of 50 over a span of 20000000,
        // or 2 seconds, gives 25 per second, with fractions cut off. The 128-bit product is needed
        // because units * 10000000 leaves the 64-bit range above roughly 922 billion units.
        return static_cast<int32_t>(static_cast<__int128>(units) * 10000000 / span);
    }

    MoxResult GetFirstSeqLocked(Seq* seq)
    {
        if (store_.Empty()) {
            MQ_LOG(MOX_LOG_WARN, "GetFirstSeq", "error:media data empty");
            return mox::kErrQueueEmpty;
        }
        // Placeholders carry no stream number, so only real units are considered.
        const Pos p = FindForward(store_.Head(), [](const Holder* h) { return Unit::IsReal(h); });
        if (p == store_.End()) {
            MQ_LOG(MOX_LOG_DBGX, "GetFirstSeq", "error:no valid data");
            return mox::kErrQueueNoTypedUnit;
        }
        // Written on success alone, which lets a caller preset a default. A null pointer turns the
        // call into a plain test for a real unit.
        if (seq != nullptr) *seq = Unit::GetSeq(store_.At(p));
        return mox::kOk;
    }
    MoxResult GetFinalSeqLocked(Seq* seq)
    {
        if (store_.Empty()) {
            MQ_LOG(MOX_LOG_WARN, "GetFinalSeq", "error:media data empty");
            return mox::kErrQueueEmpty;
        }
        // The newest entry of a list may be a placeholder, so the walk goes back until it meets a
        // real unit.
        const Pos p = FindBackward(store_.Newest(), [](const Holder* h) { return Unit::IsReal(h); });
        if (p == store_.End()) {
            MQ_LOG(MOX_LOG_EOPR, "GetFinalSeq", "error:no valid data");
            return mox::kErrQueueNoTypedUnit;
        }
        if (seq != nullptr) *seq = Unit::GetSeq(store_.At(p));
        return mox::kOk;
    }

    // The mask search of GetCurSeq / GetCurTime: from `from`, the first unit
    // of the kind (video when the mask asks for key frames) without skip bits
    // sharing a bit with the mask; End() for none.
    Pos MaskSearch(Pos from, uint32_t type, uint32_t mask, const char* func, bool withTime)
    {
        // The key frame bit overrides the requested type: a search for audio with that bit in the
        // mask looks through video units.
        const uint32_t kind = (mask & CMediaAttr::kKeyFrame) ? MOX_MEDIA_VIDEO : type;
        for (Pos p = from; p != store_.End(); p = store_.Next(p)) {
            const Holder* h = store_.At(p);
            if (h == nullptr || !Unit::IsTimed(h, kind)) continue;
            const uint32_t attr = Unit::Attr(h);
            if (withTime)
                MQ_LOG(MOX_LOG_INFO, func, "%lld,%d,%lld,0x%08x(0x%08X),%lld", LL(Unit::GetSeq(h)),
                       static_cast<int>(h->GetDataType()), LL(Unit::GetTypeSeq(h)), attr, mask,
                       static_cast<long long>(Unit::Time(h)));
            else
                MQ_LOG(MOX_LOG_INFO, func, "%lld,%d,%lld,0x%08x(0x%08X)", LL(Unit::GetSeq(h)),
                       static_cast<int>(h->GetDataType()), LL(Unit::GetTypeSeq(h)), attr, mask);
            // One common bit is enough; the unit need not carry the whole mask.
            if ((attr & mask) != 0) {
                MQ_LOG(MOX_LOG_INFO, func, "I got it");
                return p;
            }
        }
        return store_.End();
    }

    // Returns the number within the unit's type and stores the number across the stream in *seq. A
    // return of 0 reports failure, and *seq is then left alone.
    Seq GetCurSeqLocked(uint32_t type, Seq* seq, uint32_t mask)
    {
        static constexpr const char* func = "GetCurSeq";
        if (!ValidType123(type)) {
            MQ_LOG(MOX_LOG_EOPR, func, "error:invalid data type(0x%X)", type);
            return 0;
        }
        const Cursor* c = CurOrAny(type);
        if (c == nullptr) {
            MQ_LOG(MOX_LOG_DBGX, func, "error:no valid data");
            return 0;
        }
        // A reader standing at the end (the ring's caught-up reader) has nothing ahead.
        if (c->pos == store_.End()) {
            MQ_LOG(MOX_LOG_EOPR, func, "error:no available data");
            return 0;
        }
        const Holder* h = store_.At(c->pos);
        if (h == nullptr) {
            MQ_LOG(MOX_LOG_EOPR, func, "error:get data");
            return 0;
        }
        Pos match = c->pos;
        Pos from = c->pos;
        // If the unit at the cursor is of the kind, the mask search includes it. Otherwise the
        // next one of the kind becomes the answer and the mask search begins behind it.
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
            // When no unit satisfies the mask, the unmasked match stays the answer; the mask is a
            // preference here and not a condition.
            if (m != store_.End()) match = m;
        }
        const Holder* mh = store_.At(match);
        if (seq != nullptr) *seq = Unit::GetSeq(mh);
        return Unit::GetTypeSeq(mh);
    }

    // Returns 0 for failure as well as for a time that is really 0, so a caller can't tell the two
    // apart.
    int64_t GetCurTimeLocked(uint32_t type, uint32_t mask)
    {
        static constexpr const char* func = "GetCurTime";
        if (!ValidType123(type)) {
            MQ_LOG(MOX_LOG_EOPR, func, "error:invalid data type(0x%X)", type);
            return 0;
        }
        const Cursor* c = CurOrAny(type);
        if (c == nullptr) {
            MQ_LOG(MOX_LOG_DBGX, func, "error:no valid data");
            return 0;
        }
        if (c->pos == store_.End()) return 0;
        const Holder* h = store_.At(c->pos);
        if (h == nullptr) {
            MQ_LOG(MOX_LOG_EOPR, func, "error:get data");
            return 0;
        }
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
                // If the walk ran to the end, t is still 0 and the mask search gets nothing to
                // look at. Otherwise the search starts behind the unit that supplied the time.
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
            // As in GetCurSeqLocked, a mask without a match leaves the time found before.
            if (m != store_.End()) t = Unit::Time(store_.At(m));
        }
        return t;
    }

    int64_t GetFinalTimeLocked(uint32_t type, uint32_t mask)
    {
        static constexpr const char* func = "GetFinalTime";
        if (!ValidType123(type)) {
            MQ_LOG(MOX_LOG_EOPR, func, "error:invalid data type(0x%X)", type);
            return 0;
        }
        if (store_.Empty()) {
            MQ_LOG(MOX_LOG_WARN, func, "error:media data empty");
            return 0;
        }
        // The ring compares the data type itself, so type 3 matches nothing there.
        const auto kindOk = [type](const Holder* h) {
            if constexpr (Store::kRing)
                return h->GetDataType() == type;
            else
                return Unit::OfKind(h, type);
        };
        // The loop has no end test of its own and relies on the empty check above; it stops after
        // the head has been examined.
        for (Pos p = store_.Newest();; p = store_.Prev(p)) {
            const Holder* h = store_.At(p);
            if (h != nullptr && kindOk(h) && !Unit::IsSkipped(h)) {
                const uint32_t attr = Unit::Attr(h);
                MQ_LOG(MOX_LOG_INFO, func, "%lld,%d,%lld,0x%08x(0x%08X),%lld", LL(Unit::GetSeq(h)),
                       static_cast<int>(h->GetDataType()), LL(Unit::GetTypeSeq(h)), attr, mask,
                       static_cast<long long>(Unit::Time(h)));
                // Here the mask is a condition: without a match the result is 0 and not the newest
                // unit's time. The key frame bit does not switch the search to video either.
                if (mask == 0 || (attr & mask) != 0) {
                    MQ_LOG(MOX_LOG_INFO, func, "I got it");
                    return Unit::Time(h);
                }
            }
            if (p == store_.Head()) break;
        }
        MQ_LOG(MOX_LOG_DBGX, func, "error:no valid data");
        return 0;
    }

    uint32_t GetValidCountLocked(uint32_t type)
    {
        static constexpr const char* func = "GetValidCount";
        if (!ValidType12(type)) {
            MQ_LOG(MOX_LOG_EOPR, func, "error:invalid data type(0x%X)", type);
            return 0;
        }
        if (store_.Empty()) {
            MQ_LOG(MOX_LOG_WARN, func, "error:media queue empty");
            return 0;
        }
        const Cursor* c = CurOrAny(type);
        Pos start = store_.Head();
        // Because CurOrAny falls back on the any-type reader, a type without a reader of its own
        // is counted from that reader's position.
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
        // A difference of type numbers, not a walk that counts. If the first unit ahead has number
        // 10 and the newest 14, the result is 4, and a single unit ahead gives 0. Numbers missing
        // from the queue in between are included.
        return static_cast<uint32_t>(Unit::SeqDiff(Unit::GetTypeSeq(store_.At(b)), Unit::GetTypeSeq(store_.At(a))));
    }

    // The result is in the units' own time scale, 10000 to the millisecond: 1000000 at the reader
    // and 3000000 at the newest unit give 2000000, or 200 ms. With no reader set, both stores
    // measure from the head.
    int64_t GetQueueTimeGapLocked(uint32_t type)
    {
        static constexpr const char* func = "GetQueueTimeGap";
        if (!ValidType12(type)) {
            MQ_LOG(MOX_LOG_EOPR, func, "error:invalid data type(0x%X)", type);
            return 0;
        }
        if (store_.Empty()) {
            MQ_LOG(MOX_LOG_WARN, func, "error:media queue empty");
            return 0;
        }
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
        // Both ends of the gap must be timed units, so the start moves forward from the cursor to
        // the first one.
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
    struct BackSink {
        std::deque<Holder*>* dst;
        size_t Size() const { return dst->size(); }
        bool Deliver(Holder* h)
        {
            dst->push_back(h);
            return true;
        }
        void Finish() {}
    };
    // Copies are gathered in got and put before the existing entries in one go. With 7, 8 in dst
    // and copies 5, 6 the result is 5, 6, 7, 8; pushing each to the front would turn the new ones
    // round. Size counts the waiting copies too, so the cap holds before Finish.
    struct FrontSink {
        std::deque<Holder*>* dst;
        std::vector<Holder*> got{};
        size_t Size() const { return dst->size() + got.size(); }
        bool Deliver(Holder* h)
        {
            got.push_back(h);
            return true;
        }
        void Finish() { dst->insert(dst->begin(), got.begin(), got.end()); }
    };
    // After a successful AddData the copy belongs to the destination queue; on refusal it is
    // deleted here, so CopyStep must not touch it after Deliver. These calls run while the source
    // queue's lock is held.
    template <class Queue>
    struct QueueSink {
        Queue* dst;
        size_t Size() const { return static_cast<size_t>(dst->GetSize()); }
        bool Deliver(Holder* h)
        {
            if (dst->AddData(h) == mox::kOk) return true;
            delete h;
            return false;
        }
        void Finish() {}
    };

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
            if (store_.Empty()) {
                MQ_LOG(MOX_LOG_WARN, func, "error:media queue empty");
                return false;
            }
            Seq first = 0, final = 0;
            GetFirstSeqLocked(&first);
            GetFinalSeqLocked(&final);
            MQ_LOG(MOX_LOG_INFO, func, "[%lld,%lld]", LL(first), LL(final));
            Pos start = store_.End();
            // With units 100 to 200 held, seq 50 has already gone and the copy begins at the head,
            // seq 250 is not there yet and nothing is copied, and seq 150 is looked up in the
            // queue.
            if (first > seq) {
                MQ_LOG(MOX_LOG_INFO, func, "maybe discontinuous(%lld===>%lld)", LL(first), LL(seq));
                start = store_.Head();
            } else if (final < seq) {
                MQ_LOG(MOX_LOG_INFO, func, "maybe overlapped(%lld===>%lld)", LL(final), LL(seq));
                return true;
            } else {
                if (keyFrame) {
                    MQ_LOG(MOX_LOG_INFO, func, "keyframe founding start");
                    // Searching from the newest end finds the closest key frame not after seq.
                    // With key frames at 120 and 145, seq 150 becomes 145. If there is none, seq
                    // stays and the copy starts at that number.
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
                // Tests for "at least seq" because that exact number may be missing from the
                // queue.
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
            // The filter comes before the cap, so units of other sub-streams neither use up room
            // nor trigger the overflow warning.
            if (!Unit::IsReal(h) || !TStreamIndex<G>::IsMyStream(Unit::GetSeq(h), mask, count)) continue;
            // The size includes what the destination held beforehand: with max 3 and two entries
            // present, one unit is copied and the next one ends the loop.
            if (sink.Size() >= max) {
                MQ_LOG(MOX_LOG_WARN, func, "error:queue overflow(%d)", static_cast<int>(max));
                break;
            }
            Holder* copy = new (std::nothrow) Holder(*h);
            if (copy == nullptr) continue;
            // A constructor can't return an error, so the copy is asked afterwards whether it is
            // usable. A unit that could not be copied is left out and the loop goes on with the
            // next.
            if (!copy->IsNormal()) {
                delete copy;
                continue;
            }
            if (sink.Deliver(copy)) ++copied;
        }
        // Runs after the cap has stopped the loop as well. FrontSink hands over its copies only
        // here, so leaving without it would lose them.
        sink.Finish();
        MQ_LOG(MOX_LOG_INFO, func, "end:cnt=%u", copied);
        return copied > 0;
    }
    // True means the destination is null and the caller has to give up. CopyOut and the sinks use
    // dst without a check, so this test belongs before them.
    bool NullDestination(const void* dst, const char* func)
    {
        if (dst != nullptr) return false;
        MQ_LOG(MOX_LOG_EOPR, func, "error:invalid argument(%s)", "null");
        return true;
    }

    const char* file_;
    // Mutable so that const queries can take it. It has to be recursive if an operation that holds
    // it calls another one that locks.
    mutable CMoxCritSec lock_;
    Store store_;
    // Indexed by media type minus 1 and guarded by lock_; change the entries through SetCur and
    // UnsetCur.
    Cursor cur_[3];
    Recent recent_[3];
    // Read without the lock by IsAnyPosValid and the rate getters.
    std::atomic<bool> anySet_{false};
    // Both rates show these starting values until GetTimeInfoLocked has seen a positive time span.
    // They are derived from whichever type was queried last, video or audio.
    std::atomic<int32_t> rate_{30};
    std::atomic<int32_t> totalRate_{60};
};

#undef MQ_LOG
