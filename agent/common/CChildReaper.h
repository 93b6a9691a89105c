// Reaps the agent's own child processes in place of a SIGCHLD handler.
//
// SIGCHLD is blocked in every thread (BlockSignalsBeforeThreads, called by
// main before any thread starts, so every thread inherits the mask) and taken
// by this object's thread through a signalfd. On each signal (signals merge)
// and on every sweep it calls waitpid(pid, WNOHANG) for each registered pid
// only, never waitpid(-1): children that other parts of the agent (the
// updater) or a test wait for themselves are left alone. The report lines go
// to the local log from that thread, never from a signal handler:
//   "signo=%d" (3) per signal taken, "[%d]terminated normally(%d)" (3),
//   "[%d]terminated by signal(%d)" (3), "[%d]currently stopped(%d)" (3),
//   "[%d]status=%d" (1), "no process terminated(%d)" (1) when a signal found
//   no registered child ready, "error[%d]:waitpid" (1) with "no child
//   process" or "interrupted".
// A pid that waitpid no longer knows (ECHILD) is dropped and reported to the
// owner with status -1.
//
// A signal goes to one signalfd only: with several reapers in one process
// (tests) the others still find their children on their sweep every
// kSweepMs. The thread ends within kSweepMs of Stop.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

class CChildReaper {
public:
    static constexpr int kSweepMs = 250;

    // Called on the reaper's thread after a registered child was reaped, with
    // its wait status (-1: the child was no longer ours to wait for). Must
    // not call back into the reaper's Stop.
    using ReapedFn = std::function<void(pid_t pid, int status)>;

    // Blocks SIGCHLD in the calling thread. main calls it first, before any
    // thread starts, so every later thread inherits the mask and the signal
    // reaches only the reaper's signalfd. 0 or an errno value.
    static int BlockSignalsBeforeThreads();

    explicit CChildReaper(ReapedFn onReaped = nullptr);
    ~CChildReaper();  // Stop()

    // Starts the thread. 0, or an errno value (signalfd, eventfd).
    int Start();
    // Ends the thread (within kSweepMs); registered pids stay unreaped.
    void Stop();

    // Adds a child to reap and sweeps at once (it may have ended already).
    void Register(pid_t pid);
    // Forgets a child without reaping it.
    void Unregister(pid_t pid);

    // true once pid was reaped by this object (its status in *status).
    bool IsReaped(pid_t pid, int* status = nullptr);
    // Waits up to ms (monotonic) for IsReaped.
    bool WaitReaped(pid_t pid, unsigned ms, int* status = nullptr);

    // The report line for a wait status (as logged), for tests and callers.
    static std::string ReportLine(pid_t pid, int status);

    CChildReaper(const CChildReaper&) = delete;
    CChildReaper& operator=(const CChildReaper&) = delete;

private:
    void run();
    void sweep(bool afterSignal);
    void wake();  // lock_ held

    ReapedFn onReaped_;
    std::mutex lock_;
    std::condition_variable reapedCv_;
    std::set<pid_t> registered_;      // guarded by lock_
    std::map<pid_t, int> reaped_;     // guarded by lock_; bounded
    std::atomic<bool> stopping_{false};
    int signalFd_ = -1;  // set by Start, closed by Stop after the thread ended
    int wakeFd_ = -1;    // written under lock_; closed under lock_
    std::thread thread_;
};
