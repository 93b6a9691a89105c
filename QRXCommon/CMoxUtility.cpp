/*
 * Reads the system's real-time clock in milliseconds and returns it in three integer types;
 * sleeping is passed on to mox::SleepMs.
 */
#include "CMoxUtility.h"

#include <ctime>

#include "MoxMonotonic.h"

namespace {

uint64_t wallClockMs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Rounds down: 2 s and 1999999 ns give 2001.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

uint32_t CMoxUtility::GetTickCount()
{
    return static_cast<uint32_t>(wallClockMs());
}

int64_t CMoxUtility::GetTickCount64()
{
    return static_cast<int64_t>(wallClockMs());
}

uint64_t CMoxUtility::GetTickCountU64()
{
    return wallClockMs();
}

void CMoxUtility::Sleep(unsigned int ms)
{
    mox::SleepMs(ms);
}
