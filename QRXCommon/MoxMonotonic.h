// Time inside the process: every wait, time-out and polling loop measures on
// CLOCK_MONOTONIC, so a change of the system time neither stalls nor fires
// them. Wall-clock times for the wire and the logs are CMoxUtility's.
#pragma once

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace mox {

inline int64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Milliseconds on the monotonic clock.
inline uint64_t MonotonicMs()
{
    return static_cast<uint64_t>(MonotonicNs() / 1000000);
}

// Milliseconds since startMs (a MonotonicMs value).
inline int64_t MsSince(uint64_t startMs)
{
    return static_cast<int64_t>(MonotonicMs() - startMs);
}

// The monotonic time ms from now, as an absolute timespec (the form timed
// condition waits on a CLOCK_MONOTONIC condition variable take).
inline timespec MonotonicDeadline(unsigned int ms)
{
    int64_t at = MonotonicNs() + static_cast<int64_t>(ms) * 1000000;
    return timespec{static_cast<time_t>(at / 1000000000), static_cast<long>(at % 1000000000)};
}

// Sleeps ms milliseconds; a signal that interrupts the sleep does not shorten
// it, since it sleeps until a fixed monotonic deadline.
inline void SleepMs(unsigned int ms)
{
    const timespec deadline = MonotonicDeadline(ms);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace mox
