/*
 * Start must run first: DueUs measures media time from the origin it sets.
 */
#include "StandInPlayoutClock.h"

namespace standin {

void CPlayoutClock::Start(uint64_t keyArrivalUs, int64_t keyTime)
{
    started_ = true;
    startUs_ = keyArrivalUs + bufferUs_;
    keyTime_ = keyTime;
}

uint64_t CPlayoutClock::DueUs(int64_t t) const
{
    if (t <= keyTime_) return startUs_;
    // From 100 ns to microseconds: 25,000,000 past the key frame adds 2,500,000.
    return startUs_ + static_cast<uint64_t>((t - keyTime_) / 10);
}

}  // namespace standin
