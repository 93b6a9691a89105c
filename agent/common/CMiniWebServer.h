// The local HTTP server behind the MiniWeb calls: libmicrohttpd on a listening
// socket of our own (127.0.0.1 only, close-on-exec): one internal thread
// accepts, and each connection's requests are read and answered on a thread
// of that connection (handlers run side by side).
//
// Serve blocks the calling thread until Stop. A stop is sticky: one that comes
// before Serve makes it return at once, until Rearm. Stop never waits; Serve
// returns once the handlers running at the moment (if any) have returned and
// every connection's thread has ended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "CMiniWebDeadlines.h"
#include "MiniWeb.h"

class CMiniWebServer {
public:
    struct Options {
        // A connection silent this long is closed.
        unsigned idleSeconds = kMiniWebIdleSeconds;
        // A request not whole this long after its connection opened (or after
        // the previous answer) has its connection closed, however it trickles.
        unsigned requestSeconds = kMiniWebRequestSeconds;
    };

    CMiniWebServer() = default;
    CMiniWebServer(const CMiniWebServer&) = delete;
    CMiniWebServer& operator=(const CMiniWebServer&) = delete;

    // 0 after a stop; -1 for a null table; else the errno of the listening
    // socket or EIO when the server library refused to start.
    int Serve(uint16_t port, const UrlHandler* table, const Options& options);
    int Serve(uint16_t port, const UrlHandler* table) { return Serve(port, table, Options()); }
    void Stop();
    void Rearm();
    // The port served now, waiting up to waitMs for a server to come up; 0
    // when none serves.
    uint16_t BoundPort(unsigned waitMs);

    struct Glue;  // the library's callbacks

private:
    int OpenListener(uint16_t port, uint16_t* bound);

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;      // guarded by mutex_
    uint16_t serving_ = 0;   // guarded by mutex_

    // Written before the server's threads start; then only read.
    const UrlHandler* table_ = nullptr;
    uint16_t port_ = 0;
    std::string policy_;
    std::vector<std::string> allowedOrigins_;
    CMiniWebDeadlines* deadlines_ = nullptr;  // Serve's own, while it serves
};
