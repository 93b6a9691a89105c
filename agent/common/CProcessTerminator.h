// Ends a process of this user that runs an expected program, through a pidfd:
// the pidfd is opened first and the process checked afterwards (our uid, the
// program's executable) while it is known to be still alive, so the signal
// can never reach a process that took over the pid in between. The wait for
// the exit polls the pidfd on the monotonic clock and is bounded.
#pragma once

#include <sys/types.h>

#include <string>

class CProcessTerminator {
public:
    enum Result {
        kEnded = 0,      // signal sent and the process ended within the wait
        kSignalled = 1,  // signal sent; waitMs was 0, so it was not waited for
        kTimedOut = 2,   // signal sent; still running when the wait ran out
        kRefused = 3,    // not ours: another uid or another program (nothing sent)
        kGone = 4,       // no such process, or it had ended already (nothing sent)
        kError = 5,      // pidfd or signal failed otherwise (errno in *err)
    };

    // Sends signo (SIGTERM or SIGKILL) to pid when it is a live process of
    // our uid running programPath, then waits up to waitMs for its exit.
    // Waiting does not reap: a child of ours stays for its reaper.
    static Result Terminate(pid_t pid, const std::string& programPath, int signo, unsigned waitMs,
                            int* err = nullptr);

    // Text of a result for log lines.
    static const char* Describe(Result r);
};
