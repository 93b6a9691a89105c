#include "CQRXMediaQueue.h"

#include <algorithm>

#include "IEngineServices.h"
#include "TEngineServices.h"

#define QLOG(level, func, ...) MSG_LOGA(level, "CQRXMediaQueue", func, __VA_ARGS__)

namespace {
constexpr uint32_t kOpModeShortQueue = 0x01;  // 30 s / 30 MiB instead of 60 s / 60 MiB
constexpr uint32_t kOpModeNoFloor = 0x02;     // the limit setters apply no floor
constexpr int64_t kUnitsPerSecond = 10000000;  // time stamps are 100 ns

uint32_t OpMode()
{
    return TEngineServices<QRXGeneration>::Get().GetOpMode();
}
}  // namespace

CQRXMediaQueue::CQRXMediaQueue() : Core("CQRXMediaQueue"), timeLimit_((OpMode() & kOpModeShortQueue) ? 30 : 60) {}

CQRXMediaQueue::~CQRXMediaQueue()
{
    CMoxAutoLock lock(lock_);
    store_.Clear();
}

MoxResult CQRXMediaQueue::AddData(CQRXStreamData* unit)
{
    static constexpr const char* func = "AddData";
    if (unit == nullptr) {
        QLOG(MOX_LOG_EOPR, func, "error:invalid argument(%s)", "null");
        return mox::kErrInvalidArgument;
    }
    if (!Unit::IsWellFormed(unit)) {
        QLOG(MOX_LOG_EOPR, func, "error:invalid argument(%s)", "not a media record");
        return mox::kErrInvalidArgument;
    }
    CMoxAutoLock lock(lock_);
    const uint32_t len = Unit::PayloadLen(unit);
    if (byteLimit_ > 0 && static_cast<long long>(len) > byteLimit_) {
        QLOG(MOX_LOG_WARN, func, "error:unit over the byte limit(len=%u,limit=%lld)", len, byteLimit_);
        return mox::kErrQueueOverLimit;
    }
    // The order check comes first: a refused unit changes nothing in the queue.
    Seq q = 0;
    if (!store_.Empty() && GetFinalSeqLocked(&q) == mox::kOk) {
        const Seq c = Unit::GetSeq(unit);
        if (c <= q) {
            QLOG(MOX_LOG_EOPR, func, "error:sequence number is not in order(type=%d,q=%lld,c=%lld)",
                 static_cast<int>(unit->GetDataType()), LL(q), LL(c));
            return mox::kErrQueueOutOfOrder;
        }
        if (Unit::SeqDiff(c, q) != 1)
            QLOG(MOX_LOG_EOPR, func, "error:sequence number is discontinuous(type=%d,q=%lld,c=%lld)",
                 static_cast<int>(unit->GetDataType()), LL(q), LL(c));
    }
    while (!store_.Empty() && IsQueueFull(len)) RemoveFront();
    store_.PushBack(unit);
    return mox::kOk;
}

uint32_t CQRXMediaQueue::TimedType() const
{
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
        if (GetTimeInfoLocked(t, &first, nullptr, &last) == mox::kOk &&
            (last - first) / kUnitsPerSecond >= timeLimit_)
            return true;
    }
    return byteLimit_ > 0 && store_.Bytes() + static_cast<long long>(incomingBytes) > byteLimit_;
}

void CQRXMediaQueue::RemoveFront()
{
    static constexpr const char* func = "_RemoveFront";
    const Pos head = store_.Head();
    for (const Cursor& c : cur_)
        if (c.set && c.pos == head) {
            QLOG(MOX_LOG_WARN, func, "warning:queue overflow and head data gone(0x%08X)",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(store_.At(head))));
            break;
        }
    // One real unit with the placeholders in front of it, or up to the first
    // entry a reader stood on.
    bool noted[3] = {false, false, false};
    bool any = false;
    for (;;) {
        const Pos e = store_.Head();
        for (int i = 0; i < 3; ++i)
            if (cur_[i].set && cur_[i].pos == e) noted[i] = any = true;
        CQRXStreamData* h = store_.PopFront();
        const bool placeholder = h->GetDataType() == MOX_MEDIA_PLACEHOLDER;
        delete h;
        if (any || !placeholder || store_.Empty()) break;
    }
    if (!any) return;
    int repaired = -1;
    for (int i = 0; i < 3; ++i) {
        if (!noted[i]) continue;
        if (store_.Empty()) {
            UnsetCur(i);
            continue;
        }
        if (repaired < 0) {
            repaired = i;
            const Pos p = FirstOfKind(store_.Head(), static_cast<uint32_t>(i + 1));
            if (p != store_.End()) {
                SetCur(i, p);
                QLOG(MOX_LOG_INFO, func, "found new first data[%d](%d,0x%08X)", i + 1,
                     static_cast<int>(store_.Count()), static_cast<unsigned>(reinterpret_cast<uintptr_t>(store_.At(p))));
            } else {
                SetCur(i, store_.Head());
                QLOG(MOX_LOG_WARN, func, "error:not found new first data[%d](%d)", i + 1,
                     static_cast<int>(store_.Count()));
            }
        } else {
            SetCur(i, store_.Head());
        }
    }
    if (repaired == kCurV || repaired == kCurA) SetTimeBaseLocked(5000);
}

void CQRXMediaQueue::DropFront()
{
    const Pos e = store_.Head();
    bool noted[3];
    for (int i = 0; i < 3; ++i) noted[i] = cur_[i].set && cur_[i].pos == e;
    delete store_.PopFront();
    for (int i = 0; i < 3; ++i) {
        if (!noted[i]) continue;
        if (store_.Empty())
            UnsetCur(i);
        else
            SetCur(i, store_.Head());
    }
}

MoxResult CQRXMediaQueue::GetData(unsigned int type, _QRX_MEDIA_DATAEX* out)
{
    return Read(type, out, false, "GetData");
}
MoxResult CQRXMediaQueue::PeekVideoData(_QRX_MEDIA_DATAEX* out)
{
    return Read(MOX_MEDIA_VIDEO, out, true, "PeekVideoData");
}
MoxResult CQRXMediaQueue::PeekAudioData(_QRX_MEDIA_DATAEX* out)
{
    return Read(MOX_MEDIA_AUDIO, out, true, "PeekAudioData");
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
        if (!chosen[i] || cur_[i].set) continue;
        const uint32_t kind = static_cast<uint32_t>(i + 1);
        const Pos p = FindForward(store_.Head(), [kind](const CQRXStreamData* h) {
            return Unit::OfKind(h, kind) && !Unit::IsSkipped(h);
        });
        if (p != store_.End()) SetCur(i, p);
    }
}

MoxResult CQRXMediaQueue::SetTimeBase(int ms)
{
    CMoxAutoLock lock(lock_);
    return SetTimeBaseLocked(ms);
}

bool CQRXMediaQueue::IsAnyPosValid() const
{
    return anySet_.load(std::memory_order_relaxed);
}

MoxResult CQRXMediaQueue::ClearPastQueue()
{
    CMoxAutoLock lock(lock_);
    if (store_.Empty() || !cur_[kCurV].set || !cur_[kCurA].set) return mox::kOk;
    while (!store_.Empty() && store_.Head() != cur_[kCurV].pos && store_.Head() != cur_[kCurA].pos) DropFront();
    return mox::kOk;
}

MoxResult CQRXMediaQueue::GetFirstSeq(long long* seq)
{
    CMoxAutoLock lock(lock_);
    Seq s = 0;
    const MoxResult rc = GetFirstSeqLocked(&s);
    if (rc == mox::kOk && seq != nullptr) *seq = s;
    return rc;
}

MoxResult CQRXMediaQueue::GetFinalSeq(long long* seq)
{
    CMoxAutoLock lock(lock_);
    Seq s = 0;
    const MoxResult rc = GetFinalSeqLocked(&s);
    if (rc == mox::kOk && seq != nullptr) *seq = s;
    return rc;
}

long long CQRXMediaQueue::GetCurSeq(unsigned int type, long long* seq, unsigned int mask)
{
    CMoxAutoLock lock(lock_);
    Seq s = seq != nullptr ? *seq : 0;  // written back unchanged on failure
    const Seq r = GetCurSeqLocked(type, seq != nullptr ? &s : nullptr, mask);
    if (seq != nullptr) *seq = s;
    return r;
}

long long CQRXMediaQueue::GetRecentSeq(unsigned int type, long long* seq)
{
    if (!ValidType123(type)) {
        QLOG(MOX_LOG_EOPR, "GetRecentSeq", "error:invalid data type(0x%X)", type);
        return 0;
    }
    CMoxAutoLock lock(lock_);
    if (seq != nullptr) *seq = recent_[type - 1].seq;
    return recent_[type - 1].typeSeq;
}

long long CQRXMediaQueue::GetCurTime(unsigned int type, unsigned int mask)
{
    CMoxAutoLock lock(lock_);
    return GetCurTimeLocked(type, mask);
}

long long CQRXMediaQueue::GetFinalTime(unsigned int type, unsigned int mask)
{
    CMoxAutoLock lock(lock_);
    return GetFinalTimeLocked(type, mask);
}

MoxResult CQRXMediaQueue::GetTimeInfo(unsigned int type, long long* first, long long* cur, long long* last)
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

uint32_t CQRXMediaQueue::GetValidCount(unsigned int type)
{
    CMoxAutoLock lock(lock_);
    return GetValidCountLocked(type);
}

long long CQRXMediaQueue::GetQueueTimeGap(unsigned int type)
{
    CMoxAutoLock lock(lock_);
    return GetQueueTimeGapLocked(type);
}

int32_t CQRXMediaQueue::GetAveSeqPerSec() const
{
    return rate_.load(std::memory_order_relaxed);
}

int32_t CQRXMediaQueue::GetTotalAveSeqPerSec() const
{
    return totalRate_.load(std::memory_order_relaxed);
}

uint32_t CQRXMediaQueue::GetSize()
{
    CMoxAutoLock lock(lock_);
    return static_cast<uint32_t>(store_.Count());
}

void CQRXMediaQueue::SetQueueTimeLimit(int seconds)
{
    const uint32_t mode = OpMode();
    const int floor = (mode & kOpModeShortQueue) ? 30 : 60;
    int limit = (mode & kOpModeNoFloor) ? seconds : std::max(seconds, floor);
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
        if (Unit::OfKind(h, t) && (Unit::Time(h) - initial) / kUnitsPerSecond >= cut - 1) break;
        DropFront();
    }
    // Re-base among the units that stay, at the moment cut + 1 s after the
    // old oldest unit, measured from the new oldest video unit.
    if (rebase) {
        const Pos p = store_.FirstTimed(MOX_MEDIA_VIDEO);
        if (p == store_.End()) return;
        const int64_t target = initial + (cut + 1) * kUnitsPerSecond;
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
    const long long floor = (mode & kOpModeShortQueue) ? 31457280 : 62914560;
    long long limit = (mode & kOpModeNoFloor) ? bytes : std::max(bytes, floor);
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

bool CQRXMediaQueue::SupplementQueueEx(long long seq, unsigned int mask, std::deque<CQRXStreamData*>* dst,
                                       unsigned int max, int count, bool keyFrame)
{
    if (NullDestination(dst, "SupplementQueueEx")) return false;
    BackSink sink{dst};
    return CopyOut("SupplementQueueEx", seq, mask, max, count, keyFrame, sink);
}

bool CQRXMediaQueue::AddHeadQueueList(long long seq, unsigned int mask, std::deque<CQRXStreamData*>* dst,
                                      unsigned int max, int count, bool keyFrame)
{
    if (NullDestination(dst, "AddHeadQueueList")) return false;
    FrontSink sink{dst};
    return CopyOut("AddHeadQueueList", seq, mask, max, count, keyFrame, sink);
}

bool CQRXMediaQueue::SupplementMediaQueue(long long seq, unsigned int mask, CQRXMediaQueue* dst, unsigned int max,
                                          int count)
{
    if (NullDestination(dst, "SupplementMediaQueue")) return false;
    if (dst == this) {
        QLOG(MOX_LOG_EOPR, "SupplementMediaQueue", "error:invalid argument(%s)", "self");
        return false;
    }
    QueueSink<CQRXMediaQueue> sink{dst};
    return CopyOut("SupplementMediaQueue", seq, mask, max, count, false, sink);
}
