// The ZVP viewer's media queue: a fixed ring of 3600 slots holding received
// units in sequence order, with the video, audio and any-type read cursors of
// the QRX queue and the same reads, queries and copies (TMediaQueueCore). Its
// span is set by the slot count alone: no time or byte limit; the oldest
// readable unit leaves whenever a write finds every slot in use. A ZVP channel
// holds two: its media queue and the one it fills while switching channels.
//
// Ownership: AddData takes a unit only when it returns 0 (0xE0000001 null or
// not a video/audio record; 0xE0000307 not above the newest unit: duplicate,
// older, or anything after 0xFFFFFFFF); on any other result the caller still
// owns the unit and frees it. Every operation holds the one recursive lock,
// except IsAnyPosValid and the two rate getters.
#pragma once

#include <cstdint>
#include <list>

#include "CZVPStreamData.h"
#include "core/queue/TMediaQueueCore.h"
#include "core/queue/TQueueRing.h"

class CZVPMediaCQueue
    : public TMediaQueueCore<CZVPMediaCQueue, TQueueRing<ZVPGeneration, CZVPStreamData>, uint32_t, int64_t, int32_t> {
public:
    static constexpr int kSlots = TQueueRing<ZVPGeneration, CZVPStreamData>::kSlots;

    CZVPMediaCQueue();

    // The ring keeps no time limit.
    void SetQueueTimeLimit(int seconds);

    // Moves every readable unit, in ring order, in front of the list's
    // entries (they then belong to the list's owner) and leaves the ring
    // empty and ready: write position 0, every cursor unset.
    void MoveQueue(std::list<CZVPStreamData*>* list);
    // Stores every unit of the list in list order and empties the list: the
    // units stored belong to the ring, the refused ones are freed.
    void AddHeadExtQueue(std::list<CZVPStreamData*>* list);

private:
    using Core =
        TMediaQueueCore<CZVPMediaCQueue, TQueueRing<ZVPGeneration, CZVPStreamData>, uint32_t, int64_t, int32_t>;
    friend Core;

    // AddData's own steps: the ring refuses nothing beyond the order check;
    // a write into a full ring first moves the readers off the slot that leaves.
    MoxResult AdmitLocked(const CZVPStreamData*) { return mox::kOk; }
    void StoreLocked(CZVPStreamData* unit);

    // Before a write into a full ring: every reader standing on the slot that
    // leaves moves to the next unit of its kind.
    void Overflow();
};

// The shared queue logic of this queue, compiled once in its source.
extern template class TMediaQueueCore<CZVPMediaCQueue, TQueueRing<ZVPGeneration, CZVPStreamData>, uint32_t, int64_t, int32_t>;
