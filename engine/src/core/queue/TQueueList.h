// Storage of the viewer media queue: a time-ordered doubly linked list of
// unit holders (placeholders included), oldest first, with positions that
// stay valid while other entries come and go. Beside the list it keeps the
// payload byte count and, per data type, the positions of the units that the
// time queries count (no skip bits), so that the oldest and newest of them
// are found without walking: entries leave only at the front, so each index
// only ever loses its first element. Not locked: the queue's lock covers it.
#pragma once

#include <cstdint>
#include <deque>
#include <iterator>
#include <list>

#include "core/queue/TQueueUnit.h"

template <class G, class H>
class TQueueList {
public:
    using Gen = G;
    using Holder = H;
    using Pos = typename std::list<H*>::iterator;
    using Unit = TQueueUnit<G>;

    // How this storage differs from the ring (see TMediaQueueCore).
    static constexpr bool kRing = false;
    static constexpr bool kPlaceholders = true;

    TQueueList() = default;
    ~TQueueList() { Clear(); }
    TQueueList(const TQueueList&) = delete;
    TQueueList& operator=(const TQueueList&) = delete;

    Pos Head() { return list_.begin(); }
    Pos End() { return list_.end(); }
    Pos Next(Pos p) { return std::next(p); }
    Pos Prev(Pos p) { return std::prev(p); }
    Pos Newest() { return std::prev(list_.end()); }
    H* At(Pos p) const { return *p; }
    size_t Count() const { return list_.size(); }
    bool Empty() const { return list_.empty(); }
    int64_t Bytes() const { return bytes_; }

    // Appends a holder (a unit or a placeholder); the list owns it.
    void PushBack(H* h)
    {
        list_.push_back(h);
        const uint32_t t = h->GetDataType();
        if (Unit::IsTimed(h, t)) timed_[t - 1].push_back(std::prev(list_.end()));
        bytes_ += Unit::PayloadLen(h);
    }
    // Takes the oldest entry out of the list and hands it to the caller.
    H* PopFront()
    {
        const Pos p = list_.begin();
        H* h = *p;
        const uint32_t t = h->GetDataType();
        if ((t == MOX_MEDIA_VIDEO || t == MOX_MEDIA_AUDIO) && !timed_[t - 1].empty() && timed_[t - 1].front() == p)
            timed_[t - 1].pop_front();
        bytes_ -= Unit::PayloadLen(h);
        if (bytes_ < 0) bytes_ = 0;
        list_.erase(p);
        return h;
    }
    void Clear()
    {
        while (!list_.empty()) delete PopFront();
    }

    // Oldest and newest unit of a type (1, 2) without skip bits; End() for none.
    Pos FirstTimed(uint32_t type) { return timed_[type - 1].empty() ? End() : timed_[type - 1].front(); }
    Pos LastTimed(uint32_t type) { return timed_[type - 1].empty() ? End() : timed_[type - 1].back(); }
    size_t TimedCount(uint32_t type) const { return timed_[type - 1].size(); }

private:
    std::list<H*> list_;
    std::deque<Pos> timed_[2];
    int64_t bytes_ = 0;
};
