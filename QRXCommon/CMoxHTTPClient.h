// Blocking HTTP/1.1 client: one request per call over its own connection,
// straight to the server. Results: 0 for status 200, the status code for any
// other status, -1 when the request could not be sent or the answer not read.
// With an abort callback (SetAbort) a stopping owner ends a request early: the
// connect, and with a time-out every wait, poll in slices of at most 50 ms and
// the request fails (-1) once the callback returns non-zero.
#pragma once

#include <cstdint>

#include "CMoxSockWait.h"
#include "CStdStr.h"
#include "MoxExport.h"

namespace happyhttp {
class Response;
}

class CMoxHTTPClient;

// Callbacks the client installs on its connection; userdata is the client.
void OnBegin(const happyhttp::Response* r, void* userdata);
void OnString(const happyhttp::Response* r, void* userdata, const unsigned char* data, int count);
void OnData(const happyhttp::Response* r, void* userdata, const unsigned char* data, int count);
void OnComplete(const happyhttp::Response* r, void* userdata);

class MOX_API CMoxHTTPClient {
public:
    // Public and in this order: callers read the data buffer directly.
    CStdStr<char> m_strBody;   // body in text mode; emptied by every failure
    int32_t m_nStatus;         // status of the last completed response
    unsigned char* m_pData;    // body in data mode (malloc/realloc/free)
    uint32_t m_nDataLen;       // bytes held in m_pData
    bool m_bDataMode;          // set by GetData until Reset
    int32_t m_nTimeout;        // seconds; 0: none

    CMoxHTTPClient();
    ~CMoxHTTPClient();

    // Back to the initial state; also drops the timeout and the abort callback.
    void Reset();
    void SetTimeout(int seconds);
    // cb (null: none) is asked with param, on the requesting thread, while a
    // request waits; it must be quick.
    void SetAbort(MoxSockAbortCB cb, void* param);
    // A text-mode body longer than bytes fails the request (-1) instead of
    // growing further, and the rest is not read; 0: no limit. Reset drops it.
    void SetBodyLimit(uint32_t bytes);
    // True when the last request failed because its body passed the limit.
    bool BodyOverLimit() const { return m_bOverLimit; }

    // host: "name", "name:port", "1.2.3.4:port", "[v6addr]" or "[v6addr]:port";
    // without a port, 80. path: sent as it stands (already encoded).
    int Get(const char* host, const char* path);
    int Get(const wchar_t* host, const wchar_t* path);
    int GetData(const char* host, const char* path);
    // headers: null, or name and value pointers pair after pair, ended by a
    // null name.
    int POST(const char* host, const char* path, const char** headers, const unsigned char* body, int length);

    CMoxHTTPClient(const CMoxHTTPClient&) = delete;
    CMoxHTTPClient& operator=(const CMoxHTTPClient&) = delete;

private:
    friend void OnString(const happyhttp::Response*, void*, const unsigned char*, int);
    friend void OnData(const happyhttp::Response*, void*, const unsigned char*, int);

    int DoRequest(const char* method, const char* host, const char* path, const char* const* headers,
                  const unsigned char* body, int length);

    bool m_bStoreFailed;  // a body append ran out of memory or over the limit during this request
    bool m_bOverLimit;    // ... and it was the limit
    uint32_t m_nBodyLimit;
    MoxSockAbortCB m_pAbortCB;
    void* m_pAbortParam;
};
