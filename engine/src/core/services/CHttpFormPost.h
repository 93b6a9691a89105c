// The form POST of both generations' C interface (QRX_HTTPSendPost,
// ZVP_HTTPSendPost): one url-encoded form to a web server, on the caller's
// thread, with a 3 s time-out. No state; any thread.
#pragma once

#include <cstdint>

class CHttpFormPost {
public:
    static constexpr uint32_t kFailed = 0xFFFFFFFF;
    static constexpr int kTimeoutSeconds = 3;

    // POSTs length bytes of data to host ("name[:port]") and path with the
    // single header "Content-type: application/x-www-form-urlencoded".
    // 0 when the server answered 200 (a non-empty reply body is logged at
    // level 3); kFailed for a null host, path or data, a negative length, or
    // any other answer or failure. Log lines carry logFile and func.
    static uint32_t Send(const char* host, const char* path, const unsigned char* data, int length,
                         const char* logFile, const char* func);

    CHttpFormPost() = delete;
};
