/*
 * Waits with poll() until a descriptor is ready, a fixed deadline passes, the callback stops it or
 * poll() fails. The time left is worked out anew on each pass, so slices and interruptions do not
 * extend the wait.
 */
#include "CMoxSockWait.h"

#include <poll.h>

#include <cerrno>

CMoxSockWait::Clock::time_point CMoxSockWait::DeadlineIn(uint32_t timeoutMs) {
    if (timeoutMs == 0) return NoDeadline();
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

CMoxSockWait::Result CMoxSockWait::Wait(int fd, short events, Clock::time_point deadline, void* param,
                                        MoxSockAbortCB cb, int* err, int* cbValue, short* revents) {
    const bool bounded = deadline != NoDeadline();
    for (;;) {
        int waitMs = -1;
        Clock::time_point now = Clock::now();
        if (bounded) {
            if (now >= deadline) return kTimedOut;
            // Rounded up, so that a wait never ends just before its deadline.
            auto leftUs = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
            // 1500 microseconds left give 2499 / 1000 = 2 ms.
            long long ms = (leftUs + 999) / 1000;
            waitMs = static_cast<int>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms);
        }
        // An unbounded wait (-1) is sliced too, or the callback would not be asked.
        if (cb && (waitMs < 0 || waitMs > kSliceMs)) waitMs = kSliceMs;

        pollfd p{fd, events, 0};
        int n = poll(&p, 1, waitMs);
        if (n > 0) {
            if (revents) *revents = p.revents;
            return kReady;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (err) *err = errno;
            return kFailed;
        }
        // Checked before the callback, so a passed deadline wins over an abort in the same slice.
        if (bounded && Clock::now() >= deadline) return kTimedOut;
        if (cb) {
            int v = cb(param);
            if (v != 0) {
                if (cbValue) *cbValue = v;
                return kAborted;
            }
        }
    }
}
