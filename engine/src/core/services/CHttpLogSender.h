// The HTTP log sender of one generation: status lines (query texts) that
// engine threads and callers hand over are sent one after another by ONE
// worker thread as "GET <path>?<query>" to the generation's log server, each
// with a 5 s time-out. The reply is not looked at; a failure is only logged.
//
// The queue is bounded: when it is full the oldest line is dropped and the
// drop counted; the count goes to the log when the worker next sends a line
// or when the sender stops. The worker starts with the first line and lives
// until Stop; Stop aborts the request in flight (the HTTP client's abort
// callback), drops and counts the lines still queued, and waits a bounded
// time for the worker. A later line starts a worker again.
//
// One instance per generation lives as long as the process (QRXLogSender,
// ZVPLogSender); tests make their own. The worker's procedure is the
// generation's own function (for its name in the logs and the debugger),
// which only calls Run.
//
// Thread safety: every call may come from any thread. m_lock guards the queue,
// the counters, the flags and the thread object; it is never held while a
// request runs or while the log is written.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "CMoxThread.h"
#include "CStdStr.h"

class CHttpLogSender {
public:
    static constexpr size_t kDefaultCapacity = 64;
    static constexpr int kTimeoutSeconds = 5;
    // What the destructor allows the worker before it waits without bound.
    static constexpr unsigned kDestroyBoundMs = 1000;

    struct Config {
        const char* path = "";          // request path, before "?<query>"
        // The log host ("name[:port]"); empty when none is configured, and
        // the line is then not sent. Called on the worker's thread.
        std::function<CStdStrW()> host;
        void* (*proc)(void*) = nullptr;  // the worker's procedure; calls Run(its argument)
        const char* logFile = "";        // file and function names of the log lines
        const char* procName = "";
        size_t capacity = kDefaultCapacity;  // at least 1
    };

    explicit CHttpLogSender(Config config);
    // Stops within kDestroyBoundMs, then waits for a worker still in a
    // request: the worker never outlives its sender.
    ~CHttpLogSender();

    // Queues a line (dropping the oldest when full) and starts the worker
    // when none runs. 0, or the thread-creation failure (then the line is not
    // queued). Lines posted while a Stop runs are dropped and counted.
    [[nodiscard]] int Post(const CStdStrW& query);

    // Ends the worker: its request is aborted, queued lines are dropped and
    // counted, and the call waits up to boundMs for the thread to end. true
    // when no worker runs any more; false (logged "!!! thread still alive !!!")
    // when it still does; it then ends as soon as its request returns,
    // unless a later Post gives it work again.
    bool Stop(unsigned boundMs);

    // The worker's body; arg is the sender. Null: logged, nothing done.
    static void* Run(void* arg);

    // Lines dropped since construction (full queue, Stop).
    uint64_t DroppedTotal() const;
    // Whether a worker thread exists (running or ending).
    bool HasWorker() const;

    CHttpLogSender(const CHttpLogSender&) = delete;
    CHttpLogSender& operator=(const CHttpLogSender&) = delete;

private:
    void Work();
    void SendOne(const CStdStrW& query);
    void ReportDrops(uint64_t count);
    // Joins and frees a worker that has left its loop. Under m_lock (the
    // worker takes it no more once it left its loop).
    void ReapLocked();
    static Config Checked(Config config);
    static int AbortRequested(void* self);

    const Config m_config;

    mutable std::mutex m_lock;
    std::condition_variable m_wake;     // new line or stop, for the worker
    std::condition_variable m_ended;    // the worker left its loop, for Stop
    std::deque<CStdStrW> m_queue;       // guarded by m_lock
    uint64_t m_unreported = 0;          // drops not yet written to the log; guarded
    uint64_t m_droppedTotal = 0;        // guarded
    std::unique_ptr<CMoxThread> m_thread;  // guarded; the worker's object
    bool m_working = false;             // the worker is inside its loop; guarded
    int m_stoppers = 0;                 // Stop calls waiting; guarded
    std::atomic<bool> m_stop{false};    // the worker is to end; read by the abort callback
};
