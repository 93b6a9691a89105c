// When a unit came into the engine's queue, as the stand-in player sees it
// from outside: the queue appends units in sequence order, so a unit has
// arrived by the first poll at which the newest media time of its type
// reached its own. The log keeps those steps (one per poll that saw the
// newest time grow) until the unit is taken, bounded by kMaxSteps. Pure
// bookkeeping: the view loop feeds it what it polls.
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

}  // namespace standin
