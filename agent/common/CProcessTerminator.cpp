/*
 * Signals a process and, if asked, waits for its end, both through one pidfd, which goes on
 * meaning the process it was opened for even when the pid is reused. Terminate opens the pidfd,
 * checks the program, asks whether the process has ended, and only then signals; changing that
 * order would break the tie between the process checked and the one signalled. WaitEnded serves
 * both the instant question and the timed wait.
 */
#include "CProcessTerminator.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>

#include "CFdHolder.h"
#include "CProcessTable.h"

namespace {

int PidfdOpen(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int PidfdSendSignal(int pidfd, int signo)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signo, nullptr, 0));
}

int64_t MonotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// 1 ended, 0 still running after ms, -1 poll failed.
int WaitEnded(int pidfd, unsigned ms)
{
    const int64_t deadline = MonotonicMs() + ms;
    for (;;) {
        const int64_t left = deadline - MonotonicMs();
        pollfd p = {pidfd, POLLIN, 0};
        // A negative timeout would make poll wait without end, so it is raised to 0. A wait above
        // INT_MAX is done in slices: 3000000000 ms starts with 2147483647, and the loop waits out
        // the rest.
        const int n = poll(&p, 1, static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX)));
        if (n > 0) return 1;
        // left was taken before the poll, so a wait that times out goes round once more with
        // timeout 0 before giving up.
        if (n == 0 && left <= 0) return 0;
        if (n < 0 && errno != EINTR) return -1;
    }
}

}  // namespace

CProcessTerminator::Result CProcessTerminator::Terminate(pid_t pid, const std::string& programPath, int signo,
                                                         unsigned waitMs, int* err)
{
    if (err != nullptr) *err = 0;
    if (pid <= 0) return kGone;
    // pidfds are close-on-exec by the kernel.
    CFdHolder pidfd(PidfdOpen(pid));
    if (pidfd.get() < 0) {
        if (errno == ESRCH) return kGone;
        if (err != nullptr) *err = errno;
        return kError;
    }
    // The check reads /proc by pid; it speaks of the pidfd's process only
    // while that process has not ended, so that is asked after the check.
    const bool ours = CProcessTable::IsProgram(pid, programPath);
    const int ended = WaitEnded(pidfd.get(), 0);
    // Tested before ours, because a process that has gone fails the program check too and would be
    // reported as kRefused.
    if (ended == 1) return kGone;
    if (!ours) return kRefused;
    if (PidfdSendSignal(pidfd.get(), signo) != 0) {
        // The process can still end between the check and the signal; the pidfd then yields ESRCH
        // instead of reaching another process.
        if (errno == ESRCH) return kGone;
        if (err != nullptr) *err = errno;
        return kError;
    }
    if (waitMs == 0) return kSignalled;
    const int r = WaitEnded(pidfd.get(), waitMs);
    if (r == 1) return kEnded;
    if (r == 0) return kTimedOut;
    if (err != nullptr) *err = errno;
    return kError;
}

const char* CProcessTerminator::Describe(Result r)
{
    switch (r) {
    case kEnded: return "ended";
    case kSignalled: return "signalled";
    case kTimedOut: return "still running";
    case kRefused: return "not ours";
    case kGone: return "gone";
    case kError: return "error";
    }
    return "?";
}
