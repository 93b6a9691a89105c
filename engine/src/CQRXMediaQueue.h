// The QRX viewer's media queue: a time-ordered list of unit holders between
// the channel's data gathering (which appends merged units in sequence order)
// and the program that plays them (which reads through the video, audio and
// any-type cursors; reading removes nothing). It keeps a bounded span of
// media time and a bounded number of payload bytes, dropping the oldest units
// when a new one arrives at a full queue. The peer overlay reads its ranges
// and rates and copies units out of it for child peers; a channel switch
// copies it into the new channel's queue.
//
// Ownership: AddData takes a unit only when it returns 0; on any other result
// the caller still owns the unit and frees it. Every operation holds the one
// recursive lock, except IsAnyPosValid and the two rate getters.
#pragma once

#include <cstdint>
#include <deque>

#include "CQRXStreamData.h"
#include "TMediaQueueCore.h"
#include "TQueueList.h"

class CQRXMediaQueue : private TMediaQueueCore<TQueueList<QRXGeneration, CQRXStreamData>> {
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
    ~CQRXMediaQueue();

    // Appends a unit in sequence order. 0: stored, the queue owns it.
    // 0xE0000001 null or not a video/audio record; 0xE0000307 not above the
    // newest unit (duplicate or older); 0xE0000308 larger than the byte limit
    // on its own. On these the caller keeps the unit.
    MoxResult AddData(CQRXStreamData* unit);

    // Hands out the next unit of type 1, 2 or 3 (payload owned by the caller).
    MoxResult GetData(unsigned int type, _QRX_MEDIA_DATAEX* out);
    MoxResult PeekVideoData(_QRX_MEDIA_DATAEX* out);
    MoxResult PeekAudioData(_QRX_MEDIA_DATAEX* out);
    MoxResult PeekAnyData(_QRX_MEDIA_DATAEX* out);

    void InitCurPos(bool video, bool audio, bool any);
    MoxResult SetTimeBase(int ms);
    bool IsAnyPosValid() const;
    MoxResult ClearPastQueue();

    MoxResult GetFirstSeq(long long* seq);
    MoxResult GetFinalSeq(long long* seq);
    long long GetCurSeq(unsigned int type, long long* seq, unsigned int mask);
    long long GetRecentSeq(unsigned int type, long long* seq);
    long long GetCurTime(unsigned int type, unsigned int mask);
    long long GetFinalTime(unsigned int type, unsigned int mask);
    MoxResult GetTimeInfo(unsigned int type, long long* first, long long* cur, long long* last);
    uint32_t GetValidCount(unsigned int type);
    long long GetQueueTimeGap(unsigned int type);
    int32_t GetAveSeqPerSec() const;
    int32_t GetTotalAveSeqPerSec() const;
    uint32_t GetSize();

    void SetQueueTimeLimit(int seconds);
    int GetQueueTimeLimit();
    void SetQueueDataLimit(long long bytes);
    long long GetQueueDataLimit();

    // Copies for child peers (into their send queues) and for a channel
    // switch (into the new channel's queue); the copies belong to the destination.
    bool SupplementQueueEx(long long seq, unsigned int mask, std::deque<CQRXStreamData*>* dst, unsigned int max,
                           int count, bool keyFrame);
    bool AddHeadQueueList(long long seq, unsigned int mask, std::deque<CQRXStreamData*>* dst, unsigned int max,
                          int count, bool keyFrame);
    bool SupplementMediaQueue(long long seq, unsigned int mask, CQRXMediaQueue* dst, unsigned int max, int count);

private:
    using Core = TMediaQueueCore<TQueueList<QRXGeneration, CQRXStreamData>>;

    // The data type whose span the time limit measures: video while the
    // queue holds video that the time queries count, else audio; 0 for none.
    uint32_t TimedType() const;
    bool IsQueueFull(uint32_t incomingBytes);
    void RemoveFront();
    // Removes the oldest entry; cursors on it go to the new oldest (unset when none).
    void DropFront();
    void TrimToTimeLimit(int limit);

    int timeLimit_;
    long long byteLimit_ = kDefaultDataLimit;
};
