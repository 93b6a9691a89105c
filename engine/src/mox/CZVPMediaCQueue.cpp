/*
 * Stores ZVP units in a fixed ring, moving readers off the oldest unit before a write into a full
 * ring drops it, and transfers units in bulk between the ring and caller-owned lists.
 */
#include "CZVPMediaCQueue.h"

template class TMediaQueueCore<CZVPMediaCQueue, TQueueRing<ZVPGeneration, CZVPStreamData>, uint32_t, int64_t, int32_t>;

CZVPMediaCQueue::CZVPMediaCQueue() : Core("CZVPMediaCQueue") {}

void CZVPMediaCQueue::StoreLocked(CZVPStreamData* unit)
{
    if (store_.Wrapped()) Overflow();
    // Put hands back the unit it displaces, which the ring owned, so it is freed here.
    delete store_.Put(unit);
}

void CZVPMediaCQueue::Overflow()
{
    static constexpr const char* func = "AddData";
    const Pos leaving = store_.Next(store_.WritePos());
    if (!ReaderOn(leaving)) return;
    WarnHeadGone(leaving, func);
    bool rebase = false;
    for (int i = 0; i < 3; ++i) {
        if (!cur_[i].set || cur_[i].pos != leaving) continue;
        ReseatReader(i, store_.Next(leaving), func);
        if (i != kCurAny) rebase = true;
    }
    // Only a moved video or audio cursor resets the time base; the any-type cursor alone does not.
    if (rebase) SetTimeBaseLocked(1000);
}

void CZVPMediaCQueue::SetQueueTimeLimit(int) {}

void CZVPMediaCQueue::MoveQueue(std::list<CZVPStreamData*>* list)
{
    if (NullArgument(list, "MoveQueue")) return;
    CMoxAutoLock lock(lock_);
    if (store_.Empty()) return;
    if (store_.MoveAllTo(list) > 0)
        for (int i = 0; i < 3; ++i) UnsetCur(i);
}

void CZVPMediaCQueue::AddHeadExtQueue(std::list<CZVPStreamData*>* list)
{
    if (NullArgument(list, "AddHeadExtQueue")) return;
    // With newest unit 10, a listed 9 is refused and freed, while 11 is stored.
    for (CZVPStreamData* h : *list)
        if (h != nullptr && AddData(h) != mox::kOk) delete h;
    list->clear();
}
