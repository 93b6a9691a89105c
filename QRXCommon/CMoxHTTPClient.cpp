/*
 * Runs one blocking HTTP request per call and gathers the answer in the client object. Get,
 * GetData and POST end in DoRequest, which splits the host text, sets up a local happyhttp
 * connection and pumps it until the response ends, an error occurs or the body can no longer be
 * stored. Body bytes reach OnString or OnData, which append to the client's fields through the
 * userdata pointer. Timeout, abort callback and body limit must be set before the request, and
 * again after a Reset.
 */
#include "CMoxHTTPClient.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "HappyHTTPConnection.h"
#include "HappyHTTPResponse.h"

namespace {

// Splits "host", "host:port", "[v6]" or "[v6]:port". Without a port, 80.
bool SplitHostText(const char* text, std::string& host, int& port) {
    if (!text || !*text) return false;
    const char* rest = nullptr;
    if (text[0] == '[') {
        const char* close = std::strchr(text, ']');
        if (!close) return false;
        host.assign(text + 1, close);
        rest = close + 1;
        if (*rest && *rest != ':') return false;
        if (!*rest) rest = nullptr;
    } else {
        // The first colon ends the host, so an IPv6 address needs brackets: "fe80::1" splits into
        // "fe80" and ":1", which parses as 0 and is refused below.
        const char* colon = std::strchr(text, ':');
        host = colon ? std::string(text, colon) : std::string(text);
        rest = colon;
    }
    if (host.empty()) return false;
    port = 80;
    if (rest) {
        char* end = nullptr;
        long p = std::strtol(rest + 1, &end, 10);
        if (p < 1 || p > 65535) return false;
        port = static_cast<int>(p);
    }
    return true;
}

}  // namespace

void OnBegin(const happyhttp::Response*, void*) {}

void OnString(const happyhttp::Response*, void* userdata, const unsigned char* data, int count) {
    CMoxHTTPClient* c = static_cast<CMoxHTTPClient*>(userdata);
    // After a failed append later pieces are ignored, so the body never has a gap in the middle.
    if (count <= 0 || c->m_bStoreFailed) return;
    // The limit itself is still allowed: with limit 1000 and 900 bytes held, 100 more are kept and
    // 101 fail the request.
    if (c->m_nBodyLimit != 0 && c->m_strBody.size() + static_cast<size_t>(count) > c->m_nBodyLimit) {
        c->m_bStoreFailed = true;
        c->m_bOverLimit = true;
        return;
    }
    try {
        c->m_strBody.append(reinterpret_cast<const char*>(data), static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        c->m_bStoreFailed = true;
    }
}

void OnData(const happyhttp::Response*, void* userdata, const unsigned char* data, int count) {
    CMoxHTTPClient* c = static_cast<CMoxHTTPClient*>(userdata);
    if (count <= 0) return;
    // Added in 64 bits so that the overflow shows: 4294967290 + 10 would wrap to 4 in 32 bits.
    uint64_t total = static_cast<uint64_t>(c->m_nDataLen) + static_cast<uint64_t>(count);
    if (total > UINT32_MAX) {
        c->m_bStoreFailed = true;
        return;
    }
    // The result goes to p first: when realloc fails, m_pData still owns the old block and Reset
    // can free it.
    void* p = c->m_pData ? std::realloc(c->m_pData, total) : std::malloc(total);
    if (!p) {
        c->m_bStoreFailed = true;
        return;
    }
    c->m_pData = static_cast<unsigned char*>(p);
    std::memcpy(c->m_pData + c->m_nDataLen, data, static_cast<size_t>(count));
    c->m_nDataLen = static_cast<uint32_t>(total);
}

void OnComplete(const happyhttp::Response* r, void* userdata) {
    static_cast<CMoxHTTPClient*>(userdata)->m_nStatus = r->getstatus();
}

CMoxHTTPClient::CMoxHTTPClient()
    : m_nStatus(200),
      m_pData(nullptr),
      m_nDataLen(0),
      m_bDataMode(false),
      m_nTimeout(0),
      m_bStoreFailed(false),
      m_bOverLimit(false),
      m_nBodyLimit(0),
      m_pAbortCB(nullptr),
      m_pAbortParam(nullptr) {
    // Reset frees m_pData, so the initialiser list must have made it null before this call.
    Reset();
}

CMoxHTTPClient::~CMoxHTTPClient() { Reset(); }

void CMoxHTTPClient::Reset() {
    m_strBody.clear();
    m_nStatus = 200;
    std::free(m_pData);
    m_pData = nullptr;
    m_nDataLen = 0;
    m_bDataMode = false;
    m_nTimeout = 0;
    m_pAbortCB = nullptr;
    m_pAbortParam = nullptr;
    m_nBodyLimit = 0;
}

void CMoxHTTPClient::SetTimeout(int seconds) { m_nTimeout = seconds; }

void CMoxHTTPClient::SetBodyLimit(uint32_t bytes) { m_nBodyLimit = bytes; }

void CMoxHTTPClient::SetAbort(MoxSockAbortCB cb, void* param) {
    m_pAbortCB = cb;
    m_pAbortParam = param;
}

int CMoxHTTPClient::Get(const char* host, const char* path) {
    return DoRequest("GET", host, path, nullptr, nullptr, 0);
}

int CMoxHTTPClient::Get(const wchar_t* host, const wchar_t* path) {
    CStdStr<char> h(host);
    CStdStr<char> p(path);
    return Get(h.c_str(), p.c_str());
}

int CMoxHTTPClient::GetData(const char* host, const char* path) {
    // The mode outlasts this call: until Reset, a plain Get also collects its body in m_pData.
    m_bDataMode = true;
    return Get(host, path);
}

int CMoxHTTPClient::POST(const char* host, const char* path, const char** headers, const unsigned char* body,
                         int length) {
    return DoRequest("POST", host, path, headers, body, length);
}

int CMoxHTTPClient::DoRequest(const char* method, const char* hostText, const char* path,
                              const char* const* headers, const unsigned char* body, int length) {
    std::string host;
    int port = 80;
    if (!path || !SplitHostText(hostText, host, port)) {
        m_strBody.clear();
        return -1;
    }
    happyhttp::Connection conn(host.c_str(), port);
    conn.settimeout(m_nTimeout);
    conn.setabort(m_pAbortCB, m_pAbortParam);
    // The callbacks get this client as userdata; conn is local, so it cannot outlive the pointer.
    conn.setcallbacks(OnBegin, m_bDataMode ? OnData : OnString, OnComplete, this);
    m_bStoreFailed = false;
    m_bOverLimit = false;

    int rc = conn.request(method, path, headers, body, length);
    // A body that can no longer be kept fails the request: the rest is not read.
    while (rc == 0 && !m_bStoreFailed && conn.outstanding()) rc = conn.pump();
    conn.close();

    if (rc != 0 || m_bStoreFailed) {
        m_strBody.clear();
        return -1;
    }
    if (m_nStatus == 200) return 0;
    // Only the text body is emptied here; bytes collected in data mode stay in m_pData until
    // Reset.
    m_strBody.clear();
    return m_nStatus;
}
