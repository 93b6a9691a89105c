// The stand-in player's clock: it leaves units in the engine's queue until
// their media time is due, so the engine sees the buffer a player keeps.
// Play starts `buffer` after the first key frame's arrival; a unit of media
// time t is due at that start plus (t - the key frame's time).
#pragma once

#include <cstdint>

namespace standin {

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
