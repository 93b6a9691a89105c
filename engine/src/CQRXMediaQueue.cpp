/*
 * Bounds a media queue by entry count, time span and bytes, and keeps its three read positions
 * (video, audio, any) valid while old units go. Storing a unit evicts from the front until it
 * fits, and lowering a limit evicts at once. Both removal paths go through PopFront, which notes
 * the readers standing on the entry; the caller then moves them to an entry still held or unsets
 * them. The public setters and getters take lock_, and the private helpers rely on it being held
 * already.
 */
#include "CQRXMediaQueue.h"

template class TMediaQueueCore<CQRXMediaQueue, TQueueList<QRXGeneration, CQRXStreamData>, long long, long long, uint32_t>;

#include <algorithm>

#include "CQRXServiceInfo.h"

#define QLOG(level, func, ...) MSG_LOGA(level, "CQRXMediaQueue", func, __VA_ARGS__)

namespace {
constexpr int64_t kUnitsPerSecond = 10000000;  // time stamps are 100 ns

uint32_t OpMode()
{
    return CQRXServiceInfo::Instance().GetOpMode();
}
}  // namespace

CQRXMediaQueue::CQRXMediaQueue() : Core("CQRXMediaQueue"), timeLimit_((OpMode() & opmode::kBit0) ? 30 : 60) {}

MoxResult CQRXMediaQueue::AdmitLocked(const CQRXStreamData* unit)
{
    const uint32_t len = Unit::PayloadLen(unit);
    // Such a unit would not fit even in an empty queue, and StoreLocked would evict everything for
    // it. A byte limit of 0 or less means no limit.
    if (byteLimit_ > 0 && static_cast<long long>(len) > byteLimit_) {
        QLOG(MOX_LOG_WARN, "AddData", "error:unit over the byte limit(len=%u,limit=%lld)", len, byteLimit_);
        return mox::kErrQueueOverLimit;
    }
    return mox::kOk;
}

void CQRXMediaQueue::StoreLocked(CQRXStreamData* unit)
{
    const uint32_t len = Unit::PayloadLen(unit);
    while (!store_.Empty() && IsQueueFull(len)) RemoveFront();
    store_.PushBack(unit);
}

uint32_t CQRXMediaQueue::TimedType() const
{
    // Video sets the time scale when present; audio counts only without it, and 0 means the queue
    // has no measurable span.
    if (store_.TimedCount(MOX_MEDIA_VIDEO) > 0) return MOX_MEDIA_VIDEO;
    if (store_.TimedCount(MOX_MEDIA_AUDIO) > 0) return MOX_MEDIA_AUDIO;
    return 0;
}

bool CQRXMediaQueue::IsQueueFull(uint32_t incomingBytes)
{
    if (store_.Count() >= kMaxEntries) return true;
    const uint32_t t = TimedType();
    if (t != 0) {
        int64_t first = 0, last = 0;
        // Whole seconds, without the incoming unit: at a limit of 60, a span of 59.9 s counts as
        // 59 and is not yet full.
        if (GetTimeInfoLocked(t, &first, nullptr, &last) == mox::kOk &&
            (last - first) / kUnitsPerSecond >= timeLimit_)
            return true;
    }
    return byteLimit_ > 0 && store_.Bytes() + static_cast<long long>(incomingBytes) > byteLimit_;
}

void CQRXMediaQueue::RemoveFront()
{
    static constexpr const char* func = "_RemoveFront";
    if (ReaderOn(store_.Head())) WarnHeadGone(store_.Head(), func);
    // One real unit with the placeholders in front of it, or up to the first
    // entry a reader stood on.
    bool noted[3] = {false, false, false};
    bool placeholder = false;
    do {
        placeholder = PopFront(noted);
    } while (!noted[kCurV] && !noted[kCurA] && !noted[kCurAny] && placeholder && !store_.Empty());
    // The first noted reader goes to the first unit of its kind, the others
    // to the oldest entry.
    int repaired = -1;
    for (int i = 0; i < 3; ++i) {
        if (!noted[i]) continue;
        if (store_.Empty() || repaired >= 0) {
            ParkOnHead(i);
        } else {
            repaired = i;
            ReseatReader(i, store_.Head(), func);
        }
    }
    // The any reader alone does not move the time base.
    if (repaired == kCurV || repaired == kCurA) SetTimeBaseLocked(5000);
}

// Removes exactly one entry and only parks its readers on the new head; unlike RemoveFront it
// neither searches for a unit of their kind nor touches the time base.
void CQRXMediaQueue::DropFront()
{
    bool noted[3] = {false, false, false};
    PopFront(noted);
    for (int i = 0; i < 3; ++i)
        if (noted[i]) ParkOnHead(i);
}

bool CQRXMediaQueue::PopFront(bool noted[3])
{
    const Pos e = store_.Head();
    // Compared before the pop, while the position is still valid. Flags are only ever set, so
    // RemoveFront can collect them over several pops.
    for (int i = 0; i < 3; ++i)
        if (cur_[i].set && cur_[i].pos == e) noted[i] = true;
    CQRXStreamData* h = store_.PopFront();
    const bool placeholder = h->GetDataType() == MOX_MEDIA_PLACEHOLDER;
    delete h;
    return placeholder;
}

void CQRXMediaQueue::ParkOnHead(int i)
{
    if (store_.Empty())
        UnsetCur(i);
    else
        SetCur(i, store_.Head());
}

MoxResult CQRXMediaQueue::PeekAnyData(_QRX_MEDIA_DATAEX* out)
{
    return Read(MOX_MEDIA_ANY, out, true, "PeekAnyData");
}

void CQRXMediaQueue::InitCurPos(bool video, bool audio, bool any)
{
    CMoxAutoLock lock(lock_);
    if (store_.Empty()) return;
    const bool chosen[3] = {video, audio, any};
    for (int i = 0; i < 3; ++i) {
        // A reader that already has a position keeps it.
        if (!chosen[i] || cur_[i].set) continue;
        // Reader slots 0, 1, 2 map to media types 1, 2, 3, the same offset as recent_[type - 1].
        const uint32_t kind = static_cast<uint32_t>(i + 1);
        const Pos p = FindForward(store_.Head(), [kind](const CQRXStreamData* h) {
            return Unit::OfKind(h, kind) && !Unit::IsSkipped(h);
        });
        if (p != store_.End()) SetCur(i, p);
    }
}

MoxResult CQRXMediaQueue::ClearPastQueue()
{
    CMoxAutoLock lock(lock_);
    // Stops at whichever of the video and audio readers is further back, so both must be set. The
    // any reader holds nothing back and is parked on the head if passed.
    if (store_.Empty() || !cur_[kCurV].set || !cur_[kCurA].set) return mox::kOk;
    while (!store_.Empty() && store_.Head() != cur_[kCurV].pos && store_.Head() != cur_[kCurA].pos) DropFront();
    return mox::kOk;
}

long long CQRXMediaQueue::GetRecentSeq(unsigned int type, long long* seq)
{
    // A refused type leaves *seq untouched.
    if (!TypeOk(type, true, "GetRecentSeq")) return 0;
    CMoxAutoLock lock(lock_);
    if (seq != nullptr) *seq = recent_[type - 1].seq;
    return recent_[type - 1].typeSeq;
}

void CQRXMediaQueue::SetQueueTimeLimit(int seconds)
{
    const uint32_t mode = OpMode();
    const int floor = (mode & opmode::kBit0) ? 30 : 60;
    // With kBit1 the request is taken as it is; otherwise the floor applies, so 10 s becomes 60,
    // or 30 with kBit0.
    int limit = (mode & opmode::kBit1) ? seconds : std::max(seconds, floor);
    limit = std::min(limit, kMaxTimeLimit);
    CMoxAutoLock lock(lock_);
    if (limit < timeLimit_) TrimToTimeLimit(limit);
    timeLimit_ = limit;
}

void CQRXMediaQueue::TrimToTimeLimit(int limit)
{
    const uint32_t t = TimedType();
    if (t == 0) return;
    int64_t initial = 0, final = 0;
    if (GetTimeInfoLocked(t, &initial, nullptr, &final) != mox::kOk) return;
    // Seconds to drop: a 50 s span with a limit of 30 gives a cut of 20.
    const int64_t cut = (final - initial) / kUnitsPerSecond - limit;
    if (cut <= 0) return;
    // Would the video reader fall into the part that goes?
    bool rebase = false;
    if (t == MOX_MEDIA_VIDEO && CurOrAny(MOX_MEDIA_VIDEO) != nullptr) {
        int64_t current = 0;
        if (GetTimeInfoLocked(MOX_MEDIA_VIDEO, nullptr, &current, nullptr) == mox::kOk)
            rebase = (current - initial) / kUnitsPerSecond <= cut;
    }
    while (!store_.Empty()) {
        const CQRXStreamData* h = store_.At(store_.Head());
        // Only a unit of the measured type ends the loop; others in front of it go too. With a cut
        // of 20, the first such unit 19 s or more after the old start stays.
        if (Unit::OfKind(h, t) && (Unit::Time(h) - initial) / kUnitsPerSecond >= cut - 1) break;
        DropFront();
    }
    // Re-base among the units that stay, at the moment cut + 1 s after the
    // old oldest unit, measured from the new oldest video unit.
    if (rebase) {
        const Pos p = store_.FirstTimed(MOX_MEDIA_VIDEO);
        if (p == store_.End()) return;
        const int64_t target = initial + (cut + 1) * kUnitsPerSecond;
        // 10000 ticks of 100 ns make 1 ms. For a cut of 20 the target is 21 s; if the oldest video
        // left is at 19 s, the result is 2000 ms.
        const int64_t ms = std::max<int64_t>(0, (target - Unit::Time(store_.At(p))) / 10000);
        SetTimeBaseLocked(static_cast<int>(std::min<int64_t>(ms, INT32_MAX)));
    }
}

int CQRXMediaQueue::GetQueueTimeLimit()
{
    CMoxAutoLock lock(lock_);
    return timeLimit_;
}

void CQRXMediaQueue::SetQueueDataLimit(long long bytes)
{
    const uint32_t mode = OpMode();
    const long long floor = (mode & opmode::kBit0) ? 31457280 : 62914560;
    long long limit = (mode & opmode::kBit1) ? bytes : std::max(bytes, floor);
    limit = std::min(limit, kMaxDataLimit);
    CMoxAutoLock lock(lock_);
    if (limit < byteLimit_)
        while (limit > 0 && store_.Bytes() > limit && !store_.Empty()) RemoveFront();
    byteLimit_ = limit;
}

long long CQRXMediaQueue::GetQueueDataLimit()
{
    CMoxAutoLock lock(lock_);
    return byteLimit_;
}
