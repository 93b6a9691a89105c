// One bounded GET of a small document from the service's content hosts: over
// libcurl with the peer's certificate and host name checked for an https
// address, over the runtime's HTTP client for an http one. No redirects are
// followed. Blocking; meant for a worker thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

class CPageFetcher {
public:
    enum Result {
        kOk = 0,
        kBadUrl = -1,    // neither http:// nor https://, or no host
        kFailed = -2,    // connection, certificate, time-out or HTTP status
        kTooLarge = -3,  // the body is longer than maxBytes
        kStopped = -4,   // stop became true
    };

    struct Options {
        std::string caFile;  // CA bundle for https; empty: the system's
        size_t maxBytes = 1024 * 1024;
        int timeoutSec = 10;
    };

    // Fetches url into body (emptied on any failure). Ends within about
    // 100 ms of stop becoming true.
    static int Fetch(const std::string& url, const Options& options, const std::atomic<bool>& stop,
                     std::string* body);

private:
    static int FetchHttps(const std::string& url, const Options& options, const std::atomic<bool>& stop,
                          std::string* body);
    static int FetchHttp(const std::string& hostAndPath, const Options& options, const std::atomic<bool>& stop,
                         std::string* body);
};
