// The ZVP viewer's media queue: a fixed ring of 3600 slots holding received
// units in sequence order, with the video, audio and any-type read cursors of
// the QRX queue and the same reads, queries and copies. Its span is set by
// the slot count alone: no time or byte limit; the oldest readable unit
// leaves whenever a write finds every slot in use. A ZVP channel holds two:
// its media queue and the one it fills while switching channels.
//
// Ownership: AddData takes a unit only when it returns 0; on any other result
// the caller still owns the unit and frees it. Every operation holds the one
// recursive lock, except IsAnyPosValid and the two rate getters.
#pragma once

#include <cstdint>
#include <deque>
#include <list>

#include "CZVPStreamData.h"
#include "TMediaQueueCore.h"
#include "TQueueRing.h"

class CZVPMediaCQueue : private TMediaQueueCore<TQueueRing<ZVPGeneration, CZVPStreamData>> {
public:
    static constexpr int kSlots = TQueueRing<ZVPGeneration, CZVPStreamData>::kSlots;

    CZVPMediaCQueue();
    ~CZVPMediaCQueue();

    // Stores a unit in sequence order. 0: stored, the ring owns it.
    // 0xE0000001 null or not a video/audio record; 0xE0000307 not above the
    // newest unit (duplicate, older, or anything after 0xFFFFFFFF). On these
    // the caller keeps the unit.
    MoxResult AddData(CZVPStreamData* unit);

    MoxResult GetData(unsigned int type, _ZVP_MEDIA_DATAEX* out);
    MoxResult PeekVideoData(_ZVP_MEDIA_DATAEX* out);
    MoxResult PeekAudioData(_ZVP_MEDIA_DATAEX* out);
    MoxResult SetTimeBase(int ms);

    MoxResult GetFirstSeq(uint32_t* seq);
    MoxResult GetFinalSeq(uint32_t* seq);
    uint32_t GetCurSeq(unsigned int type, uint32_t* seq, unsigned int mask);
    uint32_t GetValidCount(unsigned int type);
    MoxResult GetTimeInfo(unsigned int type, int64_t* first, int64_t* cur, int64_t* last);
    int64_t GetQueueTimeGap(unsigned int type);
    int64_t GetCurTime(unsigned int type, unsigned int mask);
    int64_t GetFinalTime(unsigned int type, unsigned int mask);
    int32_t GetAveSeqPerSec() const;
    int32_t GetTotalAveSeqPerSec() const;
    int32_t GetSize();
    bool IsAnyPosValid() const;
    // The ring keeps no time limit.
    void SetQueueTimeLimit(int seconds);

    bool SupplementQueueEx(uint32_t seq, uint32_t mask, std::deque<CZVPStreamData*>* dst, uint32_t max, int count,
                           bool keyFrame);
    bool AddHeadQueueList(uint32_t seq, uint32_t mask, std::deque<CZVPStreamData*>* dst, uint32_t max, int count);
    bool SupplementMediaQueue(uint32_t seq, uint32_t mask, CZVPMediaCQueue* dst, uint32_t max, int count);

    // Moves every readable unit, in ring order, in front of the list's
    // entries (they then belong to the list's owner) and leaves the ring
    // empty and ready: write position 0, every cursor unset.
    void MoveQueue(std::list<CZVPStreamData*>* list);
    // Stores every unit of the list in list order and empties the list: the
    // units stored belong to the ring, the refused ones are freed.
    void AddHeadExtQueue(std::list<CZVPStreamData*>* list);

private:
    using Core = TMediaQueueCore<TQueueRing<ZVPGeneration, CZVPStreamData>>;

    // Before a write into a full ring: every reader standing on the slot that
    // leaves moves to the next unit of its kind.
    void Overflow();
};
