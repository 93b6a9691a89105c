// Readiness wait on one descriptor, shared by the socket and the proxy
// handshakes. poll() (descriptors above 1024 work), measured on the monotonic
// clock. With an abort callback the wait runs in 50 ms slices and asks the
// callback after every empty slice, so a stopping owner is noticed quickly.
#pragma once

#include <chrono>
#include <cstdint>

// Abort callback of the socket operations: non-zero ends the operation.
typedef int (*MoxSockAbortCB)(void* param);

class CMoxSockWait {
public:
    using Clock = std::chrono::steady_clock;

    enum Result {
        kReady = 0,     // one of the events (or an error/hang-up) is reported
        kTimedOut = 1,  // the deadline passed with nothing ready
        kAborted = 2,   // the callback returned non-zero (its value in cbValue)
        kFailed = 3,    // poll() failed (its errno in err)
    };

    static constexpr int kSliceMs = 50;

    // A deadline of timeoutMs from now; 0 = no deadline.
    static Clock::time_point DeadlineIn(uint32_t timeoutMs);
    static Clock::time_point NoDeadline() { return Clock::time_point::max(); }

    // Waits for `events` on fd until deadline. cb may be null (one wait, no
    // slices). revents (may be null) receives what poll() reported.
    static Result Wait(int fd, short events, Clock::time_point deadline, void* param, MoxSockAbortCB cb,
                       int* err, int* cbValue, short* revents);
};
