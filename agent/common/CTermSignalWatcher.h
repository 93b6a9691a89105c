// Takes SIGTERM and SIGINT (Ctrl-C in a terminal, treated the same) on a
// thread of its own through a signalfd, so that the shutdown steps run in an
// ordinary thread and never inside a signal handler.
//
// Both signals are blocked in every thread (BlockSignalsBeforeThreads, called
// by main before any thread starts, next to CChildReaper's for SIGCHLD); this
// object's signalfd holds only these two, the reaper's only SIGCHLD, so each
// signal reaches exactly one of them. The thread ends within kPollMs of Stop.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

class CTermSignalWatcher {
public:
    static constexpr int kPollMs = 250;

    // Runs on the watcher's thread with the signal number. It may end the
    // process; it must not call Stop.
    using TermFn = std::function<void(int signo)>;

    // Blocks SIGTERM and SIGINT in the calling thread. 0 or an errno value.
    static int BlockSignalsBeforeThreads();

    explicit CTermSignalWatcher(TermFn onTerm) : onTerm_(std::move(onTerm)) {}
    ~CTermSignalWatcher();  // Stop()

    // Starts the thread. 0, or an errno value (signalfd, thread).
    int Start();
    void Stop();

    CTermSignalWatcher(const CTermSignalWatcher&) = delete;
    CTermSignalWatcher& operator=(const CTermSignalWatcher&) = delete;

private:
    void run();

    TermFn onTerm_;
    std::atomic<bool> stopping_{false};
    int signalFd_ = -1;  // set by Start, closed by Stop after the thread ended
    std::thread thread_;
};
