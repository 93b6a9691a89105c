// Storage of the circular media queue: a fixed array of 3600 slots, each
// null or owning one unit holder, and the write position. Positions are slot
// indexes stepping modulo the slot count, so writes never move a reader.
//
// Once the last slot holds a unit the ring is wrapped: the head is the slot
// after the write position, which itself still holds the unit that left the
// readable range last (freed by the next write there). The readable units lie
// from the head up to, not including, the end position. Writes fill slots in
// order, so no null slot ever lies inside the readable range.
// Not locked: the queue's lock covers it.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

template <class G, class H>
class TQueueRing {
public:
    using Gen = G;
    using Holder = H;
    using Pos = int;

    static constexpr bool kRing = true;
    static constexpr bool kPlaceholders = false;
    static constexpr int kSlots = 3600;

    TQueueRing() : slots_(new H*[kSlots]()) {}
    ~TQueueRing() { Clear(); }
    TQueueRing(const TQueueRing&) = delete;
    TQueueRing& operator=(const TQueueRing&) = delete;

    bool Wrapped() const { return slots_[kSlots - 1] != nullptr; }
    size_t Count() const { return Wrapped() ? kSlots : static_cast<size_t>(write_); }
    bool Empty() const { return Count() == 0; }
    Pos Head() const { return Wrapped() ? Next(write_) : 0; }
    Pos End() const { return slots_[0] != nullptr ? write_ : 0; }
    Pos Newest() const { return Prev(End()); }
    static Pos Next(Pos p) { return p + 1 == kSlots ? 0 : p + 1; }
    static Pos Prev(Pos p) { return p == 0 ? kSlots - 1 : p - 1; }
    H* At(Pos p) const { return slots_[p]; }
    Pos WritePos() const { return write_; }

    // Stores a unit at the write position and advances it; returns the unit
    // that stood in that slot (outside the readable range), for the caller to free.
    H* Put(H* h)
    {
        H* old = slots_[write_];
        slots_[write_] = h;
        write_ = Next(write_);
        return old;
    }
    // Moves the readable units, in ring order, to the front of `out`, frees
    // the one left outside the readable range and empties the ring: write
    // position 0, as new. Returns the number of units moved.
    size_t MoveAllTo(std::list<H*>* out)
    {
        std::list<H*> moved;
        if (!Empty()) {
            const Pos end = End();  // fixed before slot 0 is emptied
            for (Pos p = Head(); p != end; p = Next(p)) {
                if (slots_[p] != nullptr) moved.push_back(slots_[p]);
                slots_[p] = nullptr;
            }
        }
        const size_t n = moved.size();
        Clear();
        out->splice(out->begin(), moved);
        return n;
    }
    void Clear()
    {
        for (Pos p = 0; p < kSlots; ++p) {
            delete slots_[p];
            slots_[p] = nullptr;
        }
        write_ = 0;
    }

private:
    std::unique_ptr<H*[]> slots_;
    Pos write_ = 0;
};
