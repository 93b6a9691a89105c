// The QRX viewer's media queue: a time-ordered list of unit holders between
// the channel's data gathering (which appends merged units in sequence order)
// and the program that plays them (which reads through the video, audio and
// any-type cursors; reading removes nothing). It keeps a bounded span of
// media time and a bounded number of payload bytes, dropping the oldest units
// when a new one arrives at a full queue. The peer overlay reads its ranges
// and rates and copies units out of it for child peers; a channel switch
// copies it into the new channel's queue.
//
// Appending, reading, peeking, re-basing, the sequence, time, count and rate
// queries and the copies are TMediaQueueCore's; here are what only this
// queue has: the limits and the trimming they drive, the any-type peek,
// seating unset readers, clearing the past and the recent sequence records.
//
// Ownership: AddData takes a unit only when it returns 0; on any other result
// the caller still owns the unit and frees it. Every operation holds the one
// recursive lock, except IsAnyPosValid and the two rate getters.
#pragma once

#include <cstdint>

#include "CQRXStreamData.h"
#include "core/queue/TMediaQueueCore.h"
#include "core/queue/TQueueList.h"

class CQRXMediaQueue
    : public TMediaQueueCore<CQRXMediaQueue, TQueueList<QRXGeneration, CQRXStreamData>, long long, long long, uint32_t> {
public:
    // Byte limit of a new queue (600 MiB).
    static constexpr long long kDefaultDataLimit = 629145600;
    // Longest time limit a setter stores, seconds.
    static constexpr int kMaxTimeLimit = 1800;
    // Largest byte limit a setter stores (1800 MiB).
    static constexpr long long kMaxDataLimit = 1887436800;
    // Entries (placeholders included) beyond which the queue counts as full
    // whatever its time stamps and payloads say.
    static constexpr size_t kMaxEntries = 524288;

    CQRXMediaQueue();

    MoxResult PeekAnyData(_QRX_MEDIA_DATAEX* out);
    void InitCurPos(bool video, bool audio, bool any);
    MoxResult ClearPastQueue();
    long long GetRecentSeq(unsigned int type, long long* seq);

    void SetQueueTimeLimit(int seconds);
    int GetQueueTimeLimit();
    void SetQueueDataLimit(long long bytes);
    long long GetQueueDataLimit();

private:
    using Core =
        TMediaQueueCore<CQRXMediaQueue, TQueueList<QRXGeneration, CQRXStreamData>, long long, long long, uint32_t>;
    friend Core;

    // AddData's own steps: a unit larger than the byte limit on its own is
    // refused (0xE0000308); a stored unit first makes room.
    MoxResult AdmitLocked(const CQRXStreamData* unit);
    void StoreLocked(CQRXStreamData* unit);

    // The data type whose span the time limit measures: video while the
    // queue holds video that the time queries count, else audio; 0 for none.
    uint32_t TimedType() const;
    bool IsQueueFull(uint32_t incomingBytes);
    void RemoveFront();
    // Removes the oldest entry; cursors on it go to the new oldest (unset when none).
    void DropFront();
    // Removes the oldest entry and notes the readers that stood on it; true
    // when it was a placeholder.
    bool PopFront(bool noted[3]);
    // A reader whose entry left goes to the oldest entry, unset when none is left.
    void ParkOnHead(int i);
    void TrimToTimeLimit(int limit);

    int timeLimit_;
    long long byteLimit_ = kDefaultDataLimit;
};

// The shared queue logic of this queue, compiled once in its source.
extern template class TMediaQueueCore<CQRXMediaQueue, TQueueList<QRXGeneration, CQRXStreamData>, long long, long long, uint32_t>;
