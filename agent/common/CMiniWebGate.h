// The local server's refusals, decided before any handler runs: a request
// from a page that reached 127.0.0.1 under another name (DNS rebinding), of an
// unexpected method, whose body length is ambiguous, or beyond the size
// limits. Pure: the server feeds it what
// it has read.
#pragma once

#include <cstddef>
#include <cstdint>

class CMiniWebGate {
public:
    struct Request {
        const char* method;
        size_t targetBytes;
        // Number of Host headers and the value of the first (null when none).
        int hostCount;
        const char* host;
        size_t headerBytes;
        // Content-Length when the request gave one.
        bool hasLength;
        uint64_t length;
        // Number of Content-Length headers, whether two of them differ, and
        // whether a Transfer-Encoding came as well.
        int lengthCount;
        bool lengthsDiffer;
        bool hasTransferEncoding;
    };

    // The HTTP status that refuses the request, or 0 when it may go on. HEAD
    // is refused like any method but GET and POST: every handler may change
    // state, so none runs for a request that only asks for the head. A body
    // whose length two headers tell differently (a smuggling attempt) is 400.
    static int Check(const Request& request, uint16_t port);
    // Whether host is exactly "127.0.0.1:<port>" or "localhost:<port>".
    static bool IsLocalHost(const char* host, uint16_t port);
};
