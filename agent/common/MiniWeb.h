// MiniWeb: the agent's small local HTTP server, on libmicrohttpd. The caller
// gives a table of URL prefixes and handler functions; every request whose
// path begins with "/" and a prefix of the table is answered by that row's
// handler, anything else gets 404. No file is ever served.
//
// miniweb_Start blocks until miniweb_Stop. The server listens on 127.0.0.1
// only, at the port of "-p <port>" in the argument vector ("-p 0": a free
// port, see miniweb_BoundPort). The log level, the wide text and the
// authentication flag are accepted and not used.
//
// Each connection has a thread of its own on which its handlers run, so that
// a slow handler (a launch waiting for its helper) holds only its own
// request: handlers run side by side and guard the state they share. Requests are refused before any handler
// sees them when:
//   - the Host header is not exactly "127.0.0.1:<port>" or "localhost:<port>"
//     (none, or more than one, included): 403;
//   - the method is not GET or POST: 405 with "Allow: GET, POST" (HEAD
//     included, as every handler may change state; a CORS preflight too);
//   - two Content-Length headers disagree, or one comes with a
//     Transfer-Encoding: 400, and the connection is closed;
//   - the request target passes kMiniWebMaxTargetBytes: 414;
//   - the header block passes kMiniWebMaxHeaderBytes: 431;
//   - the posted body passes kMiniWebMaxBodyBytes: 413 (a body without a
//     length that grows past it has its connection closed).
// A connection silent for kMiniWebIdleSeconds is closed, and so is one whose
// request is not whole kMiniWebRequestSeconds after it opened or after its
// previous answer (a trickle of bytes does not renew that). At most
// kMiniWebMaxConnections are open at a time, kMiniWebMaxConnectionsPerAddress
// of them from one client address; one more is closed at once.
//
// A handler answers by writing at most outputCapacity bytes at output,
// setting outputLength and contentType and returning MINIWEB_ANSWER: 200 with
// the content type of its code (1 "text/html; charset=utf-8", 3 "text/xml",
// 7 "image/gif"). HTML answers carry a Content-Security-Policy that allows no
// script, style only from the style-sheet host and no framing. Pages of the
// origins that the allowed_origins setting names may read the answers
// (Access-Control-Allow-Origin with that origin, "Vary: Origin"); with none
// named, no answer carries either header. A handler that
// refuses the request returns MINIWEB_FORBIDDEN: 403 with an empty body. Any
// other result is 404 with an empty body; a length past the capacity is 500.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MINIWEB_ANSWER = 0x20000;
constexpr int MINIWEB_FORBIDDEN = 0x20403;

constexpr uint32_t MINIWEB_TYPE_HTML = 1;
constexpr uint32_t MINIWEB_TYPE_XML = 3;
constexpr uint32_t MINIWEB_TYPE_GIF = 7;

constexpr size_t kMiniWebMaxTargetBytes = 8 * 1024;
constexpr size_t kMiniWebMaxHeaderBytes = 8 * 1024;
constexpr size_t kMiniWebMaxBodyBytes = 64 * 1024;
constexpr unsigned kMiniWebIdleSeconds = 15;
constexpr unsigned kMiniWebRequestSeconds = 10;
// A browser opens at most 6 connections to one host and port; the helper one
// or two. Each connection has a thread, so the total bounds threads and
// memory; the per-address share keeps a client on 127.0.0.1 from taking
// every connection when it spreads over other loopback addresses, and leaves
// a browser and the helper room beside 40 or so stray ones on 127.0.0.1.
constexpr unsigned kMiniWebMaxConnections = 128;
constexpr unsigned kMiniWebMaxConnectionsPerAddress = 64;
// The largest answer (the monitor page) plus a terminating zero.
constexpr uint32_t kMiniWebOutputCapacity = 1024 * 1024 + 1;

// The request's connection: what it posted.
struct MiniWebConnection {
    const char* body;  // NUL-terminated; null when the request carried none
    size_t bodyLength;
};

// One request as a handler sees it. The server owns every pointer.
struct UrlHandlerParam {
    // The raw request target after "/" and the matched prefix (not unescaped,
    // query included); NUL-terminated.
    const char* request;
    MiniWebConnection* connection;
    char* output;
    uint32_t outputLength;
    uint32_t outputCapacity;
    uint32_t contentType;
    // Header values, null when absent.
    const char* host;
    const char* origin;
    const char* secFetchSite;
    const char* secFetchMode;
    const char* secFetchDest;
    const char* secFetchUser;
    // Any header whose name begins with "Sec-Fetch-" (the four above or others).
    bool secFetchAny;
};

typedef int (*UrlHandlerFunc)(UrlHandlerParam* param);

// A row of the handler table; the table ends with a row of zeros.
struct UrlHandler {
    const char* prefix;
    UrlHandlerFunc handler;
    void* reserved;  // 0
};

// Serves until miniweb_Stop. 0 after a stop; -1 for a bad argument vector
// (no "-p" with a port from 0 to 65535) or table; else the errno of the
// listening socket (EADDRINUSE: the port is taken) or of the server's start.
// Returns at once when a stop came before.
int miniweb_Start(int argc, char** argv, int logLevel, wchar_t* wideText, int authFlag, const UrlHandler* table);

// Makes a running miniweb_Start return, or the next one return at once: the
// stop stays until miniweb_Rearm. Never waits; the running miniweb_Start
// returns once the handler of the moment (if any) has returned. Always 0.
int miniweb_Stop();

// Clears a stop, so that a later miniweb_Start serves again (a server that
// is restarted within one process, as in the tests).
void miniweb_Rearm();

// The port that the running server listens on, waiting up to waitMs for it to
// come up; 0 when none serves.
uint16_t miniweb_BoundPort(unsigned waitMs);
