// The two start-up purges: force-quit (SIGKILL) the running streaming helpers
// and the other running copies of the agent, then wait, bounded, for each to
// end, so that the old agent is gone before the new one decides whether to
// run. Only processes of our uid whose executable is the expected program
// are touched (CProcessTerminator checks both through a pidfd).
//
// Of the agents, only those started before this process are ended: an agent
// started later replaces this one when its turn at the start-up lock comes,
// so two agents started together never end each other.
#pragma once

#include <sys/types.h>

#include <string>

class CInstancePurge {
public:
    static constexpr unsigned kExitWaitMs = 5000;

    // Streaming helpers of the streamer program. The number still running
    // after the wait (0 normally).
    static int KillRTMPInstances(unsigned waitMs = kExitWaitMs);
    // Other copies of the agent's own program that started before this one.
    static int KillAllOtherInstances(unsigned waitMs = kExitWaitMs);

    // Ends every process of program for which pick(pid) is true.
    static int KillProgram(const std::string& program, bool (*pick)(pid_t), const char* what, unsigned waitMs);
    // true when a started before b (start time, then pid on a tie).
    static bool StartedBefore(pid_t a, pid_t b);
    // Start time of pid in clock ticks since boot; 0 when unreadable.
    static unsigned long long StartTicks(pid_t pid);
};
