// The process-wide proxy setting and the tunnel handshakes. While a type is
// set, every connect of CMoxSocket goes to the proxy and asks it for a tunnel
// to the real destination (HTTP CONNECT, SOCKS4 or SOCKS5); afterwards the
// connection carries our own protocol as if it were direct.
#pragma once

#include <mutex>

#include "CMoxSockWait.h"
#include "CStdStr.h"
#include "MoxExport.h"
#include "MoxResult.h"

enum ENUM_PROXY_TYPE {
    PROXY_TYPE_NONE = 0,
    PROXY_TYPE_HTTP = 1,    // HTTP proxy, CONNECT method
    PROXY_TYPE_SOCKS4 = 2,
    PROXY_TYPE_SOCKS5 = 3,
};

// The setting record.
class MOX_API CMoxProxyInfo {
public:
    CMoxProxyInfo() { Clear(); }
    void Clear();

    ENUM_PROXY_TYPE type;
    CStdStr<wchar_t> host;  // the proxy's IPv4 address as dotted text
    unsigned short port;
    CStdStr<wchar_t> user;      // empty = none
    CStdStr<wchar_t> password;  // empty = none; never logged
};

class MOX_API CMoxProxy {
public:
    // The process-wide setting, created empty on first use, never destroyed.
    static CMoxProxy* Instance();

    // Replaces the setting. A type outside 1..3 or no host leaves type none;
    // a host name is resolved here (empty when it does not resolve, so that
    // every connect through it fails).
    void SetProxyInfo(ENUM_PROXY_TYPE type, const wchar_t* host, unsigned short port, const wchar_t* user,
                      const wchar_t* password);
    // A copy of the setting taken under the lock: a connect works on one
    // snapshot, whatever the caller of SetProxyInfo does meanwhile.
    CMoxProxyInfo GetProxyInfo() const;
    ENUM_PROXY_TYPE GetProxyType() const;

    // Handshakes on fd, already connected to the proxy. The whole handshake is
    // bounded by timeout ms (0: no limit) and, when cb is given, ends soon
    // after cb returns non-zero. Replies are read exactly, never past their
    // end, so bytes the proxy sends after its reply stay for the tunnel's
    // first receive. The descriptor's mode is left as it was.
    static MoxResult ConnectHTTPProxy(int fd, int timeout, const wchar_t* dest, unsigned short port,
                                      const wchar_t* user, const wchar_t* password, void* param = nullptr,
                                      MoxSockAbortCB cb = nullptr);
    static MoxResult ConnectSOCKS4(int fd, int timeout, const wchar_t* dest, unsigned short port,
                                   const wchar_t* user, void* param = nullptr, MoxSockAbortCB cb = nullptr);
    static MoxResult ConnectSOCKS5(int fd, int timeout, const wchar_t* dest, unsigned short port,
                                   const wchar_t* user, const wchar_t* password, void* param = nullptr,
                                   MoxSockAbortCB cb = nullptr);

    CMoxProxy(const CMoxProxy&) = delete;
    CMoxProxy& operator=(const CMoxProxy&) = delete;

private:
    CMoxProxy() = default;

    mutable std::mutex lock_;
    CMoxProxyInfo info_;
};
