/*
 * Keeps the process-wide proxy settings and performs the client side of the HTTP CONNECT, SOCKS4
 * and SOCKS5 handshakes on a socket supplied by the caller. The settings sit behind lock_ and are
 * handed out as copies; the handshakes don't read them but take destination and credentials as
 * arguments. Each handshake builds its messages with CMoxProxyReply, moves them through a
 * CMoxProxyConn with the caller's time-out and abort callback, and lets CMoxProxyReply judge the
 * answers. The socket is not closed here, on success or on failure.
 */
#include "CMoxProxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <string.h>

#include <cerrno>
#include <vector>

#include "CMoxLog.h"
#include "CMoxProxyConn.h"
#include "CMoxProxyReply.h"
#include "CMoxSocket.h"
#include "MoxResolve.h"
#include "MoxSockResult.h"

namespace {

// A narrow copy of a wide text that is wiped when it goes (credentials).
class NarrowSecret {
public:
    explicit NarrowSecret(const wchar_t* w) : s_(w) {}
    ~NarrowSecret() {
        // explicit_bzero, because a compiler may drop a plain memset on memory that is about to be
        // freed.
        if (!s_.empty()) explicit_bzero(s_.data(), s_.size());
    }
    const char* c_str() const { return s_.c_str(); }
    bool empty() const { return s_.empty(); }
    size_t size() const { return s_.size(); }

private:
    CStdStr<char> s_;
};

bool Empty(const wchar_t* s) { return !s || !*s; }

// The checks and log lines every handshake starts with.
bool FrameStart(const wchar_t* dest, unsigned short port) {
    if (Empty(dest)) {
        MOX_LOG(MOX_LOG_EOPR, L"error:invalid argument(%s,%d)", dest ? dest : L"null", static_cast<int>(port));
        return false;
    }
    MOX_LOG(MOX_LOG_INFO, L"start:dest=%s:%d", dest, static_cast<int>(port));
    return true;
}

// Returns the code it logs, so that an exit after FrameStart can log and return in one expression.
MoxResult FrameEnd(MoxResult rc) {
    MOX_LOGA(MOX_LOG_INFO, "end[0x%08X]", rc);
    return rc;
}

}  // namespace

void CMoxProxyInfo::Clear() {
    type = PROXY_TYPE_NONE;
    host.clear();
    port = 0;
    user.clear();
    password.clear();
}

CMoxProxy* CMoxProxy::Instance() {
    // Created once even when several threads ask first; never destroyed, so
    // sockets of late-running threads never see it go.
    static CMoxProxy* instance = new CMoxProxy();
    return instance;
}

void CMoxProxy::SetProxyInfo(ENUM_PROXY_TYPE type, const wchar_t* host, unsigned short port, const wchar_t* user,
                             const wchar_t* password) {
    CMoxProxyInfo next;
    // With a type outside this range or an empty host, next stays as constructed and still
    // replaces info_, which drops the previous proxy and its credentials.
    if (type >= PROXY_TYPE_HTTP && type <= PROXY_TYPE_SOCKS5 && !Empty(host)) {
        next.type = type;
        // Resolved outside the lock: a slow lookup must not hold up connects.
        CStdStr<wchar_t> ip;
        if (CMoxSocket::GetAvailableHostIPV4(host, ip) == mox::kOk) next.host = ip;
        next.port = port;
        if (user) next.user = user;
        if (password) next.password = password;
        MOX_LOG(MOX_LOG_INFO, L"proxyType=%d,proxyIP=%s,proxyPort=%d,userID=%s", static_cast<int>(type), host,
                static_cast<int>(port), user ? user : L"");
    }
    // The lock covers just the assignment, so readers see either the old settings or the new ones,
    // never a mix.
    std::lock_guard<std::mutex> g(lock_);
    info_ = next;
}

// Returns a copy taken under the lock; host, port and credentials therefore belong together even
// if SetProxyInfo runs right after.
CMoxProxyInfo CMoxProxy::GetProxyInfo() const {
    std::lock_guard<std::mutex> g(lock_);
    return info_;
}

ENUM_PROXY_TYPE CMoxProxy::GetProxyType() const {
    std::lock_guard<std::mutex> g(lock_);
    return info_.type;
}

// Resolves the destination here and sends the proxy its address text, then reads the response
// header and turns it into a result code. The same buffer serves the request and the response.
MoxResult CMoxProxy::ConnectHTTPProxy(int fd, int timeout, const wchar_t* dest, unsigned short port,
                                      const wchar_t* user, const wchar_t* password, void* param, MoxSockAbortCB cb) {
    if (!FrameStart(dest, port)) return mox::kErrInvalidArgument;

    CStdStr<wchar_t> ip;
    MoxResult rc = CMoxSocket::GetAvailableHostIPV4(dest, ip);
    if (rc != mox::kOk) return FrameEnd(rc);
    CStdStr<char> dotted(ip.c_str());

    // Credentials only when both are given.
    const bool creds = !Empty(user) && !Empty(password);
    NarrowSecret u(creds ? user : nullptr), pw(creds ? password : nullptr);

    char buf[CMoxProxyReply::kHttpBufSize];
    size_t len = 0;
    rc = CMoxProxyReply::BuildHTTPConnect(dotted.c_str(), port, creds ? u.c_str() : nullptr,
                                          creds ? pw.c_str() : nullptr, buf, sizeof buf, &len);
    if (rc != mox::kOk) {
        MOX_LOGA(MOX_LOG_EOPR, "error:request does not fit(%d)", static_cast<int>(sizeof buf));
        return FrameEnd(rc);
    }

    CMoxProxyConn conn(fd, timeout, param, cb);
    rc = conn.SendAll(buf, len);
    // Wiped before rc is tested, so a failed send clears the request too.
    explicit_bzero(buf, len);  // it held the credentials
    if (rc != mox::kOk) return FrameEnd(rc);

    size_t got = 0;
    rc = conn.RecvHeader(buf, sizeof buf, &got);
    if (rc == mox::kErrHttpVersion) {
        // No blank line within the buffer: no header at all.
        MOX_LOGA(MOX_LOG_EOPR, "error:not supportable HTTP version(header=%s)", "");
        return FrameEnd(rc);
    }
    if (rc != mox::kOk) return FrameEnd(rc);

    // RecvHeader's count includes the four bytes that end the header: "HTTP/1.1 200 OK" with its
    // blank line is 19 bytes and leaves 15.
    size_t headerLen = got - 4;  // without the blank line
    int status = 0;
    rc = CMoxProxyReply::JudgeHTTPHeader(buf, headerLen, &status);
    // Used as the precision of %.*s, which takes an int and keeps the log from reading past the
    // header.
    const int shown = static_cast<int>(headerLen);
    if (rc == mox::kErrHttpVersion) {
        MOX_LOGA(MOX_LOG_EOPR, "error:not supportable HTTP version(header=%.*s)", shown, buf);
    } else if (rc != mox::kOk) {
        MOX_LOGA(MOX_LOG_EOPR, "error[%d]:header=%.*s", status, shown, buf);
    }
    return FrameEnd(rc);
}

// Sends a single request and reads a single reply of fixed size. The protocol carries a binary
// IPv4 address and a user id but no password.
MoxResult CMoxProxy::ConnectSOCKS4(int fd, int timeout, const wchar_t* dest, unsigned short port,
                                   const wchar_t* user, void* param, MoxSockAbortCB cb) {
    if (!FrameStart(dest, port)) return mox::kErrInvalidArgument;

    CStdStr<wchar_t> ip;
    MoxResult rc = CMoxSocket::GetAvailableHostIPV4(dest, ip);
    if (rc != mox::kOk) return FrameEnd(rc);
    CStdStr<char> dotted(ip.c_str());
    in_addr addr{};
    if (inet_pton(AF_INET, dotted.c_str(), &addr) != 1) {
        MOX_LOGA(MOX_LOG_EOPR, "error:not an IPv4 address(%s)", dotted.c_str());
        return FrameEnd(mox::SockCode(mox::kSockResolve, EINVAL));
    }

    NarrowSecret u(user);
    // Eight fixed bytes, the user id and its closing zero: 9 bytes for an empty id, 12 for "bob".
    std::vector<uint8_t> req(9 + u.size());
    size_t len = 0;
    rc = CMoxProxyReply::BuildSOCKS4Request(addr.s_addr, port, u.c_str(), req.data(), req.size(), &len);
    if (rc != mox::kOk) return FrameEnd(rc);

    CMoxProxyConn conn(fd, timeout, param, cb);
    rc = conn.SendAll(req.data(), len);
    if (rc != mox::kOk) return FrameEnd(rc);

    uint8_t reply[CMoxProxyReply::kSocks4ReplySize];
    // Reads just the reply's size, so bytes that follow it stay on the connection for the tunnel's
    // user.
    rc = conn.RecvExact(reply, sizeof reply);
    if (rc != mox::kOk) return FrameEnd(rc);
    rc = CMoxProxyReply::JudgeSOCKS4Reply(reply, sizeof reply);
    if (rc != mox::kOk) MOX_LOGA(MOX_LOG_EOPR, "error:result code=%d", reply[1]);
    return FrameEnd(rc);
}

// Goes through greeting, optional login and connect request in that order; each step runs only
// after the previous one succeeded. The login message is built first, so oversized credentials
// fail before any traffic.
MoxResult CMoxProxy::ConnectSOCKS5(int fd, int timeout, const wchar_t* dest, unsigned short port,
                                   const wchar_t* user, const wchar_t* password, void* param, MoxSockAbortCB cb) {
    if (!FrameStart(dest, port)) return mox::kErrInvalidArgument;

    NarrowSecret u(user), pw(password);
    // One method is offered, not a list: the login if both user and password are present,
    // otherwise no authentication.
    const uint8_t method =
        (!u.empty() && !pw.empty()) ? CMoxProxyReply::kSocks5UserPass : CMoxProxyReply::kSocks5NoAuth;
    // Each length travels in one byte: refuse before anything is sent.
    uint8_t auth[3 + 2 * CMoxProxyReply::kSocks5MaxField];
    size_t authLen = 0;
    if (method == CMoxProxyReply::kSocks5UserPass) {
        MoxResult rc = CMoxProxyReply::BuildSOCKS5Auth(u.c_str(), pw.c_str(), auth, sizeof auth, &authLen);
        if (rc != mox::kOk) {
            MOX_LOGA(MOX_LOG_EOPR, "error:user or password longer than %d bytes",
                     static_cast<int>(CMoxProxyReply::kSocks5MaxField));
            return FrameEnd(rc);
        }
    }

    CMoxProxyConn conn(fd, timeout, param, cb);
    uint8_t greeting[3];
    CMoxProxyReply::BuildSOCKS5Greeting(method, greeting);
    MoxResult rc = conn.SendAll(greeting, sizeof greeting);
    // Holds two answers in turn: first the method chosen by the proxy, then the login status.
    uint8_t two[2] = {0, 0};
    if (rc == mox::kOk) rc = conn.RecvExact(two, sizeof two);
    if (rc == mox::kOk) {
        rc = CMoxProxyReply::JudgeSOCKS5Method(two, sizeof two, method);
        if (rc != mox::kOk) MOX_LOGA(MOX_LOG_EOPR, "error:selected method=0x%02X", two[1]);
    }
    if (rc == mox::kOk && method == CMoxProxyReply::kSocks5UserPass) {
        rc = conn.SendAll(auth, authLen);
        if (rc == mox::kOk) rc = conn.RecvExact(two, sizeof two);
        if (rc == mox::kOk) {
            rc = CMoxProxyReply::JudgeSOCKS5Auth(two, sizeof two);
            if (rc != mox::kOk) MOX_LOGA(MOX_LOG_EOPR, "error:status code=0x%02X", two[1]);
        }
    }
    // The exchange above chains on rc instead of returning, so success and failure both pass this
    // wipe.
    explicit_bzero(auth, sizeof auth);
    if (rc != mox::kOk) return FrameEnd(rc);

    CStdStr<char> name(dest);
    addrinfo* res = nullptr;
    int err = 0;
    // The name is resolved on this side, for IPv4 or IPv6, and only the first address found is
    // used.
    int gai = mox::ResolveTcp(name.c_str(), nullptr, AF_UNSPEC, 0, &res, &err);
    if (gai != 0 || !res) {
        MOX_LOG(MOX_LOG_EOPR, L"error[%d,%d]:getaddrinfo(%s)", gai, err, dest);
        return FrameEnd(mox::SockCode(mox::kSockResolveSocks5, err));
    }
    // Room for the largest request: 4 head bytes, 16 for an IPv6 address and 2 for the port; IPv4
    // needs 10.
    uint8_t req[22];
    size_t len = 0;
    rc = CMoxProxyReply::BuildSOCKS5Connect(res->ai_addr, port, req, sizeof req, &len);
    if (rc == mox::kSockNoFamily)
        MOX_LOG(MOX_LOG_EOPR, L"error:no valid addrinfo(af=%d,%s)", res->ai_family, dest);
    // Freed only now, because the request builder and the log line above still read res.
    freeaddrinfo(res);
    if (rc != mox::kOk) return FrameEnd(rc);

    rc = conn.SendAll(req, len);
    if (rc != mox::kOk) return FrameEnd(rc);

    // The head fixes the reply's length; the rest is read exactly, so the
    // tunnel's first byte is the next one on the connection.
    uint8_t reply[CMoxProxyReply::kSocks5MaxReplySize];
    rc = conn.RecvExact(reply, CMoxProxyReply::kSocks5ReplyHeadSize);
    if (rc != mox::kOk) return FrameEnd(rc);
    // A refusal is judged from the head alone; waiting for the remaining bytes could turn the
    // proxy's reason into a time-out.
    if (reply[1] != 0) {
        MOX_LOGA(MOX_LOG_EOPR, "error:reply code=0x%02X", reply[1]);
        return FrameEnd(CMoxProxyReply::JudgeSOCKS5Connect(reply, CMoxProxyReply::kSocks5ReplyHeadSize));
    }
    size_t whole = CMoxProxyReply::SOCKS5ReplyLength(reply, CMoxProxyReply::kSocks5ReplyHeadSize);
    if (whole == 0) {
        MOX_LOGA(MOX_LOG_EOPR, "error:unknown address type(0x%02X)", reply[3]);
        return FrameEnd(mox::kErrBadLength);
    }
    // whole counts the head already read, so only the difference is still to come and it goes
    // behind the head.
    rc = conn.RecvExact(reply + CMoxProxyReply::kSocks5ReplyHeadSize, whole - CMoxProxyReply::kSocks5ReplyHeadSize);
    if (rc != mox::kOk) return FrameEnd(rc);
    return FrameEnd(CMoxProxyReply::JudgeSOCKS5Connect(reply, whole));
}
