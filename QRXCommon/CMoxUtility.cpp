#include "CMoxUtility.h"

#include <cerrno>
#include <ctime>

namespace {

uint64_t wallClockMs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int64_t toNs(const timespec& ts)
{
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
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
    // The deadline is kept on the monotonic clock, so an interrupted sleep
    // resumes for exactly what is left and a change of the system time has no
    // effect.
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const int64_t deadline = toNs(start) + static_cast<int64_t>(ms) * 1000000;
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    for (;;) {
        int rc = clock_nanosleep(CLOCK_MONOTONIC, 0, &req, nullptr);
        if (rc != EINTR)
            return;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t left = deadline - toNs(now);
        if (left <= 0)
            return;
        req.tv_sec = static_cast<time_t>(left / 1000000000);
        req.tv_nsec = static_cast<long>(left % 1000000000);
    }
}
