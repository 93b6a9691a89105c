#include "CZVPMediaCQueue.h"

#define QLOG(level, func, ...) MSG_LOGA(level, "CZVPMediaCQueue", func, __VA_ARGS__)

CZVPMediaCQueue::CZVPMediaCQueue() : Core("CZVPMediaCQueue") {}

CZVPMediaCQueue::~CZVPMediaCQueue()
{
    CMoxAutoLock lock(lock_);
    store_.Clear();
}

MoxResult CZVPMediaCQueue::AddData(CZVPStreamData* unit)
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
    // The order check comes first: a refused unit moves no reader.
    Seq q = 0;
    if (!store_.Empty() && GetFinalSeqLocked(&q) == mox::kOk) {
        const Seq c = Unit::GetSeq(unit);
        if (c <= q) {
            QLOG(MOX_LOG_EOPR, func, "error:sequence number is not in order(type=%d,q=%u,c=%u)",
                 static_cast<int>(unit->GetDataType()), q, c);
            return mox::kErrQueueOutOfOrder;
        }
        if (c != q + 1)
            QLOG(MOX_LOG_EOPR, func, "error:sequence number is discontinuous(type=%d,q=%u,c=%u)",
                 static_cast<int>(unit->GetDataType()), q, c);
    }
    if (store_.Wrapped()) Overflow();
    delete store_.Put(unit);
    return mox::kOk;
}

void CZVPMediaCQueue::Overflow()
{
    static constexpr const char* func = "AddData";
    const Pos leaving = store_.Next(store_.WritePos());
    bool warned = false;
    bool rebase = false;
    for (int i = 0; i < 3; ++i) {
        if (!cur_[i].set || cur_[i].pos != leaving) continue;
        if (!warned) {
            QLOG(MOX_LOG_WARN, func, "warning:queue overflow and head data gone(%d)", leaving);
            warned = true;
        }
        const uint32_t kind = static_cast<uint32_t>(i + 1);
        const Pos p = FirstOfKind(store_.Next(leaving), kind);
        if (p != store_.End()) {
            SetCur(i, p);
            QLOG(MOX_LOG_INFO, func, "found new first data[%d](%d,%d)", i + 1, static_cast<int>(store_.Count()), p);
        } else {
            SetCur(i, store_.Next(leaving));
            QLOG(MOX_LOG_WARN, func, "error:not found new first data[%d](%d)", i + 1,
                 static_cast<int>(store_.Count()));
        }
        if (i != kCurAny) rebase = true;
    }
    if (rebase) SetTimeBaseLocked(1000);
}

MoxResult CZVPMediaCQueue::GetData(unsigned int type, _ZVP_MEDIA_DATAEX* out)
{
    return Read(type, out, false, "GetData");
}
MoxResult CZVPMediaCQueue::PeekVideoData(_ZVP_MEDIA_DATAEX* out)
{
    return Read(MOX_MEDIA_VIDEO, out, true, "PeekVideoData");
}
MoxResult CZVPMediaCQueue::PeekAudioData(_ZVP_MEDIA_DATAEX* out)
{
    return Read(MOX_MEDIA_AUDIO, out, true, "PeekAudioData");
}

MoxResult CZVPMediaCQueue::SetTimeBase(int ms)
{
    CMoxAutoLock lock(lock_);
    return SetTimeBaseLocked(ms);
}

MoxResult CZVPMediaCQueue::GetFirstSeq(uint32_t* seq)
{
    CMoxAutoLock lock(lock_);
    return GetFirstSeqLocked(seq);
}

MoxResult CZVPMediaCQueue::GetFinalSeq(uint32_t* seq)
{
    CMoxAutoLock lock(lock_);
    return GetFinalSeqLocked(seq);
}

uint32_t CZVPMediaCQueue::GetCurSeq(unsigned int type, uint32_t* seq, unsigned int mask)
{
    CMoxAutoLock lock(lock_);
    return GetCurSeqLocked(type, seq, mask);
}

uint32_t CZVPMediaCQueue::GetValidCount(unsigned int type)
{
    CMoxAutoLock lock(lock_);
    return GetValidCountLocked(type);
}

MoxResult CZVPMediaCQueue::GetTimeInfo(unsigned int type, int64_t* first, int64_t* cur, int64_t* last)
{
    CMoxAutoLock lock(lock_);
    return GetTimeInfoLocked(type, first, cur, last);
}

int64_t CZVPMediaCQueue::GetQueueTimeGap(unsigned int type)
{
    CMoxAutoLock lock(lock_);
    return GetQueueTimeGapLocked(type);
}

int64_t CZVPMediaCQueue::GetCurTime(unsigned int type, unsigned int mask)
{
    CMoxAutoLock lock(lock_);
    return GetCurTimeLocked(type, mask);
}

int64_t CZVPMediaCQueue::GetFinalTime(unsigned int type, unsigned int mask)
{
    CMoxAutoLock lock(lock_);
    return GetFinalTimeLocked(type, mask);
}

int32_t CZVPMediaCQueue::GetAveSeqPerSec() const
{
    return rate_.load(std::memory_order_relaxed);
}

int32_t CZVPMediaCQueue::GetTotalAveSeqPerSec() const
{
    return totalRate_.load(std::memory_order_relaxed);
}

int32_t CZVPMediaCQueue::GetSize()
{
    CMoxAutoLock lock(lock_);
    return static_cast<int32_t>(store_.Count());
}

bool CZVPMediaCQueue::IsAnyPosValid() const
{
    return anySet_.load(std::memory_order_relaxed);
}

void CZVPMediaCQueue::SetQueueTimeLimit(int) {}

bool CZVPMediaCQueue::SupplementQueueEx(uint32_t seq, uint32_t mask, std::deque<CZVPStreamData*>* dst, uint32_t max,
                                        int count, bool keyFrame)
{
    if (NullDestination(dst, "SupplementQueueEx")) return false;
    BackSink sink{dst};
    return CopyOut("SupplementQueueEx", seq, mask, max, count, keyFrame, sink);
}

bool CZVPMediaCQueue::AddHeadQueueList(uint32_t seq, uint32_t mask, std::deque<CZVPStreamData*>* dst, uint32_t max,
                                       int count)
{
    if (NullDestination(dst, "AddHeadQueueList")) return false;
    FrontSink sink{dst};
    return CopyOut("AddHeadQueueList", seq, mask, max, count, false, sink);
}

bool CZVPMediaCQueue::SupplementMediaQueue(uint32_t seq, uint32_t mask, CZVPMediaCQueue* dst, uint32_t max, int count)
{
    if (NullDestination(dst, "SupplementMediaQueue")) return false;
    if (dst == this) {
        QLOG(MOX_LOG_EOPR, "SupplementMediaQueue", "error:invalid argument(%s)", "self");
        return false;
    }
    QueueSink<CZVPMediaCQueue> sink{dst};
    return CopyOut("SupplementMediaQueue", seq, mask, max, count, false, sink);
}

void CZVPMediaCQueue::MoveQueue(std::list<CZVPStreamData*>* list)
{
    if (NullDestination(list, "MoveQueue")) return;
    CMoxAutoLock lock(lock_);
    if (store_.Empty()) return;
    if (store_.MoveAllTo(list) > 0)
        for (int i = 0; i < 3; ++i) UnsetCur(i);
}

void CZVPMediaCQueue::AddHeadExtQueue(std::list<CZVPStreamData*>* list)
{
    if (NullDestination(list, "AddHeadExtQueue")) return;
    for (CZVPStreamData* h : *list)
        if (h != nullptr && AddData(h) != mox::kOk) delete h;
    list->clear();
}
