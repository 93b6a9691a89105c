// The stand-in viewer as a player: it leaves units in the engine's queue
// until their media time is due, so the engine sees the buffer a player
// keeps. Pure bookkeeping, no engine calls: the view loop feeds it what it
// polls and asks it when to take the next unit.
//
// CArrivalLog: the queue appends units in sequence order, so a unit has
// arrived by the first poll at which the newest media time of its type
// reached its own. The log keeps those steps (one per poll that saw the
// newest time grow) until the unit is taken, bounded by kMaxSteps.
//
// CPlayoutClock: play starts buffer after the first key frame's arrival; a
// unit of media time t is due at that start plus (t - the key frame's time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace standin {

class CArrivalLog {
public:
    static constexpr size_t kMaxSteps = 65536;  // far beyond a buffer of minutes

    // The newest media time (100 ns) of the type as polled at nowUs.
    void Saw(int64_t newest, uint64_t nowUs);
    // When the unit of media time t arrived: the first step that reached
    // it; fallbackUs when no poll saw it yet (taken as it came in).
    uint64_t ArrivalOf(int64_t t, uint64_t fallbackUs) const;
    // Drops the steps that only units up to t needed (taken already).
    void TakenUpTo(int64_t t);
    size_t Steps() const { return steps_.size(); }

private:
    std::deque<std::pair<int64_t, uint64_t>> steps_;  // (newest time, first seen), rising
};

class CPlayoutClock {
public:
    explicit CPlayoutClock(uint64_t bufferUs) : bufferUs_(bufferUs) {}

    bool Started() const { return started_; }
    void Start(uint64_t keyArrivalUs, int64_t keyTime);
    // The wall time (us) at which the unit of media time t (100 ns) is due;
    // units before the key frame are due at once (the start).
    uint64_t DueUs(int64_t t) const;

private:
    uint64_t bufferUs_;
    bool started_ = false;
    uint64_t startUs_ = 0;
    int64_t keyTime_ = 0;
};

}  // namespace standin
