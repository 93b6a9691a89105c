// The local server's bound on the time a connection may take to deliver a
// whole request. The server library's own time-out is renewed by every byte,
// so a client sending a header line now and then would hold its connection
// (and a thread) for ever; here each connection gets a deadline when it opens
// and again after each answer, none while its handler runs, and one thread
// shuts the socket of a connection past its deadline down, which ends it in
// the library.
//
// The connection's socket is duplicated (close-on-exec) while it is known
// here, so a shutdown never reaches another socket that took the number over
// after the library closed its own. One lock guards the table; nothing is
// called out under it (shutdown is a system call).
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

class CMiniWebDeadlines {
public:
    using Clock = std::chrono::steady_clock;

    explicit CMiniWebDeadlines(std::chrono::milliseconds limit) : limit_(limit) {}
    ~CMiniWebDeadlines() { Stop(); }
    CMiniWebDeadlines(const CMiniWebDeadlines&) = delete;
    CMiniWebDeadlines& operator=(const CMiniWebDeadlines&) = delete;

    // Starts the thread that ends late connections; 0 or an errno value.
    [[nodiscard]] int Start();
    // Ends and joins that thread; the duplicated sockets are closed.
    void Stop();

    // A connection opened on socket fd: its first request is due by the limit.
    void Opened(const void* connection, int fd);
    // Its request is complete and its handler runs: no deadline meanwhile.
    void Answering(const void* connection);
    // Its answer is queued or done: the next request (or the rest of the
    // answer's sending) is due by the limit from now.
    void Answered(const void* connection);
    void Closed(const void* connection);

private:
    struct Entry {
        int fd = -1;  // our duplicate
        Clock::time_point due = Clock::time_point::max();
        bool ended = false;  // shut down once
    };
    void Run();
    void Due(const void* connection, Clock::time_point due);

    const std::chrono::milliseconds limit_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<const void*, Entry> entries_;  // guarded by lock_
    bool stop_ = false;                      // guarded by lock_
    std::thread thread_;
};
