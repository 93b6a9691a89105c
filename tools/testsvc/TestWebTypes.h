// Types of the test service's web side (CTestWebService): the scripted answer
// of a route, the record of a request, and the settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsvc {

// What a route does once the whole request (with its body) has arrived and
// the delay has passed.
enum class WebAction {
    Answer,  // send the scripted answer
    Close,   // close the connection without any answer (FIN)
    Reset,   // close it with SO_LINGER 0, so that the client sees a reset (RST)
};

struct WebHeader {
    std::string name;
    std::string value;
    bool operator==(const WebHeader&) const = default;
};

// The scripted answer of one request target.
struct WebAnswer {
    unsigned status = 200;
    std::string body;
    std::string contentType;         // empty: no Content-Type header
    std::vector<WebHeader> headers;  // further answer headers, in this order
    int delayMs = 0;                 // waited before the action; Stop ends the wait
    WebAction action = WebAction::Answer;
    // Above 0: the body goes out with chunked transfer coding (HTTP/1.1; a
    // HTTP/1.0 client gets it delimited by the close), this many bytes a
    // chunk, with chunkPauseMs before each chunk but the first.
    size_t chunkBytes = 0;
    int chunkPauseMs = 0;
};

// Short forms for routes: an answer (after a delay), or a connection closed
// (WebAction::Close) or reset (WebAction::Reset) without an answer.
inline WebAnswer WebReply(unsigned status, const std::string& body = "", const std::string& contentType = "",
                          int delayMs = 0) {
    WebAnswer a;
    a.status = status;
    a.body = body;
    a.contentType = contentType;
    a.delayMs = delayMs;
    return a;
}
inline WebAnswer WebDrop(WebAction action, int delayMs = 0) {
    WebAnswer a;
    a.action = action;
    a.delayMs = delayMs;
    return a;
}

// One request the web side received completely, as it came.
struct WebRequest {
    uint64_t connection = 0;         // 1, 2, ...: which connection carried it
    std::string method;              // "GET", "POST", ...
    std::string target;              // exactly as sent: path and query, escapes kept
    std::string version;             // "HTTP/1.1"
    std::vector<WebHeader> headers;  // in the order received; names as sent
    std::string body;                // the first maxBodyBytes bytes of the body
    uint64_t bodyBytes = 0;          // every body byte received
    bool bodyTruncated = false;      // bodyBytes > body.size()

    // The value of the first header of this name (ASCII case ignored), or "".
    std::string Header(const std::string& name) const;
    size_t HeaderCount(const std::string& name) const;
};

struct WebServiceConfig {
    std::string bindAddress = "127.0.0.1";   // 127.x.y.z, ::1 or 10.77.x.y
    uint16_t port = 0;                       // 0: an ephemeral port
    size_t maxRecords = 4096;                // kept records; more are counted as dropped
    size_t maxBodyBytes = size_t(16) << 20;  // kept body bytes per request
    size_t maxHeaderBytes = 256 * 1024;      // request line and headers (bigger: 431/414)
};

}  // namespace testsvc
