/*
 * Makes TCP connections, directly, through a proxy or through an installed connector, and moves
 * buffers over them. ConnectV4 and ConnectEx resolve the target, let ConnectAddr create the socket
 * and wait for the connect, and then run the proxy handshake on it. SendAll, SendGatherWithCB and
 * RecvImpl try the transfer without blocking and call WaitStall when the kernel has no room or no
 * data, until the whole length is done. m_hSocket carries the descriptor between these steps, with
 * -1 for none, so a connect has to come before any transfer.
 */
#include "CMoxSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CMoxLog.h"
#include "CMoxProxy.h"
#include "IMoxConnector.h"
#include "MoxResolve.h"

namespace {

// For log lines: shows only whether the pointer is set, so an empty string also reads as OK.
const char* NullOrOK(const void* p) { return p ? "OK" : "null"; }

// One connector for the whole process, shared by the CMoxSocket objects. It is not deleted here,
// so it has to outlive every connect that may still be using it.
std::atomic<IMoxConnector*> g_connector{nullptr};

// Level-4 dump of an address's raw bytes.
void LogAddrBytes(const sockaddr* sa, socklen_t len) {
    if (!g_pLog->isEnabled(MOX_LOG_DBGX)) return;
    // Three characters per byte ("7F ") for at most 128 bytes, plus the NUL; a longer address is
    // cut.
    char hex[3 * 128 + 1];
    size_t n = len < 128 ? len : 128, o = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(sa);
    for (size_t i = 0; i < n; ++i) o += std::snprintf(hex + o, sizeof hex - o, "%02X ", b[i]);
    hex[o] = '\0';
    MOX_LOGA(MOX_LOG_DBGX, "%s", hex);
}

}  // namespace

// The connect, send and receive time-outs are in milliseconds. A connect time-out of 0 selects the
// blocking mode, in which WaitStall also ignores the other two.
CMoxSocket::CMoxSocket(bool ipv6)
    : m_nSendBufSize(65536),
      m_nRecvBufSize(65536),
      m_pProxy(CMoxProxy::Instance()),
      m_hSocket(-1),
      m_bIPv6(ipv6),
      m_nSendTimeout(5000),
      m_nRecvTimeout(3000),
      m_nConnTimeout(3500),
      m_nWaitTimeout(500),
      m_nLastErr(0) {
    // -1 marks an empty slot, because 0 is a valid descriptor.
    for (int& fd : m_hServerSock) fd = -1;
}

CMoxSocket::~CMoxSocket() = default;

// ---- static operations --------------------------------------------------------

int CMoxSocket::SocketInit() {
    // Writing to a connection the peer has closed raises SIGPIPE, which ends the process by
    // default. Ignored, the write fails with EPIPE instead. The setting holds for the whole
    // process.
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

void CMoxSocket::SocketUninit() {}

// errno belongs to the calling thread and later calls may change it, so this has to be read
// straight after the failure.
uint32_t CMoxSocket::_GetLastError() { return static_cast<uint32_t>(errno); }

// Errors that mean "wait and look again" rather than failure. EINPROGRESS and EALREADY come from a
// connect still under way; EINTR belongs here because an interrupted connect goes on in the
// background.
bool CMoxSocket::WouldBlock(int err) {
    return err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS || err == EALREADY;
}

const char* CMoxSocket::Inet_Ntop(int af, const void* addr, char* buf, int len) {
    // A negative length would become a huge unsigned socklen_t.
    if (len < 0) return nullptr;
    return inet_ntop(af, addr, buf, static_cast<socklen_t>(len));
}

// A numeric IPv4 address is returned as given, without a lookup; for a name the first address of
// the result is used. ip is written only on success.
MoxResult CMoxSocket::GetAvailableHostIPV4(const wchar_t* host, CStdStr<wchar_t>& ip) {
    if (!host || !*host) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%s)", NullOrOK(host));
        return mox::SockCode(mox::kSockResolve, EINVAL);
    }
    CStdStr<char> name(host);
    in_addr a{};
    if (inet_pton(AF_INET, name.c_str(), &a) == 1) {
        ip = host;
        return mox::kOk;
    }
    addrinfo* res = nullptr;
    int err = 0;
    int gai = mox::ResolveTcp(name.c_str(), nullptr, AF_INET, 0, &res, &err);
    if (gai != 0 || !res) {
        MOX_LOG(MOX_LOG_EOPR, L"error[%d,%d]:getaddrinfo(%s)", gai, err, host);
        return mox::SockCode(mox::kSockResolve, err);
    }
    char text[INET_ADDRSTRLEN] = {0};
    // The query asked for AF_INET alone, which is what makes the cast to sockaddr_in valid.
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(res);
    ip = text;
    return mox::kOk;
}

// Returns the first address of each family in the order of the lookup result. A family without an
// address leaves its string untouched, and kOk means only that some address was found, so a caller
// has to clear both strings beforehand to tell which one was filled.
MoxResult CMoxSocket::GetAvailableHostIPEx(const wchar_t* host, CStdStr<wchar_t>& ipv4, CStdStr<wchar_t>& ipv6) {
    if (!host || !*host) return mox::kErrNoAddress;
    CStdStr<char> name(host);
    addrinfo* res = nullptr;
    int err = 0;
    int gai = mox::ResolveTcp(name.c_str(), nullptr, AF_UNSPEC, 0, &res, &err);
    if (gai != 0) {
        MOX_LOG(MOX_LOG_EOPR, L"error[%d,%d]:getaddrinfo(%s)", gai, err, host);
        return mox::SockCode(mox::kSockResolve, err);
    }
    if (!res) return mox::kErrNoAddress;
    bool any = false, have4 = false, have6 = false;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        char text[NI_MAXHOST];
        int rc = getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
        if (rc != 0) {
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:getnameinfo(%s,family=%d):%s", rc, name.c_str(), ai->ai_family,
                     gai_strerror(rc));
            // One address that cannot be turned into text does not spoil the others.
            continue;
        }
        any = true;
        if (ai->ai_family == AF_INET && !have4) {
            ipv4 = text;
            have4 = true;
        } else if (ai->ai_family == AF_INET6 && !have6) {
            ipv6 = text;
            have6 = true;
        }
    }
    freeaddrinfo(res);
    return any ? mox::kOk : mox::kErrNoAddress;
}

void CMoxSocket::SetConnector(IMoxConnector* connector) { g_connector.store(connector); }

// The acquire load pairs with the store in SetConnector, so a thread that sees the pointer also
// sees the object as it was set up before.
IMoxConnector* CMoxSocket::GetConnector() { return g_connector.load(std::memory_order_acquire); }

int CMoxSocket::Close(int fd) { return close(fd); }

int CMoxSocket::CloseAll(int* fds, int n) {
    if (!fds) return -1;
    // The results of the single closes are dropped and the array keeps the old numbers, so the
    // caller must not use or close them again.
    for (int i = 0; i < n; ++i) close(fds[i]);
    return 0;
}

int CMoxSocket::Shutdown(int fd, QRX_SOCK_SHUTDOWN_HOW how) {
    // Any value other than the two single directions shuts down both. The descriptor itself stays
    // open and still needs a Close.
    int h = how == QRX_SOCK_SHUT_RECV ? SHUT_RD : how == QRX_SOCK_SHUT_SEND ? SHUT_WR : SHUT_RDWR;
    return shutdown(fd, h);
}

namespace {

// Peer address of fd as numeric text; family in *af.
MoxResult PeerText(int fd, char* host, size_t hostLen, unsigned short* port, int* af) {
    if (fd == -1) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%d)", fd);
        return mox::kErrInvalidArgument;
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        // Saved before the log call, which may change errno.
        int err = errno;
        MOX_LOGA(MOX_LOG_EOPR, "error[%d]:getpeername(%d)", err, fd);
        return mox::SockCode(mox::kSockResolve, err);
    }
    char serv[32];
    int rc = getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, static_cast<socklen_t>(hostLen), serv,
                         sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV);
    if (rc != 0) {
        int err = errno;
        MOX_LOGA(MOX_LOG_EOPR, "error[%d]:getnameinfo(%d):%s", rc, fd, gai_strerror(rc));
        return mox::SockCode(mox::kSockResolve, err);
    }
    // NI_NUMERICSERV makes serv a decimal number already in host order, so no ntohs is needed.
    if (port) *port = static_cast<unsigned short>(std::atoi(serv));
    *af = ss.ss_family;
    return mox::kOk;
}

}  // namespace

MoxResult CMoxSocket::GetPeerName(int fd, CStdStr<wchar_t>& addr, unsigned short* port) {
    char host[NI_MAXHOST];
    int af = 0;
    MoxResult rc = PeerText(fd, host, sizeof host, port, &af);
    if (rc == mox::kOk) addr = host;
    return rc;
}

// Fills only the string of the peer's own family and leaves the other as it was. An IPv4 peer on
// an IPv6 socket has family AF_INET6 and so lands in ipv6.
MoxResult CMoxSocket::GetPeerName(int fd, CStdStr<wchar_t>& ipv4, CStdStr<wchar_t>& ipv6, unsigned short* port) {
    char host[NI_MAXHOST];
    int af = 0;
    MoxResult rc = PeerText(fd, host, sizeof host, port, &af);
    if (rc != mox::kOk) return rc;
    if (af == AF_INET) ipv4 = host;
    else if (af == AF_INET6) ipv6 = host;
    return rc;
}

namespace {

// sendmsg() of iov[0..1] from offset; MSG_NOSIGNAL always.
ssize_t SendVec(int fd, const iovec* iov, int count, int offset, int flags) {
    // offset counts the bytes already sent across both pieces, so a caller can resume a partial
    // send without changing its own iov.
    if (!iov || count < 1 || offset < 0) {
        errno = EINVAL;
        return -1;
    }
    iovec v[2];
    int n = 0;
    size_t first = iov[0].iov_len;
    // With pieces of 10 and 20 bytes, offset 4 sends the last 6 bytes of the first and all of the
    // second.
    if (static_cast<size_t>(offset) < first) {
        v[n].iov_base = static_cast<char*>(iov[0].iov_base) + offset;
        v[n].iov_len = first - static_cast<size_t>(offset);
        ++n;
        if (count > 1) v[n++] = iov[1];
    } else if (count > 1) {
        // With the same pieces, offset 12 gives skip = 2 and sends the last 18 bytes of the
        // second.
        size_t skip = static_cast<size_t>(offset) - first;
        if (skip > iov[1].iov_len) {
            errno = EINVAL;
            return -1;
        }
        v[n].iov_base = static_cast<char*>(iov[1].iov_base) + skip;
        v[n].iov_len = iov[1].iov_len - skip;
        ++n;
    } else {
        // The only piece has already gone out in full.
        return 0;
    }
    msghdr m{};
    m.msg_iov = v;
    m.msg_iovlen = static_cast<size_t>(n);
    return sendmsg(fd, &m, flags | MSG_NOSIGNAL);
}

}  // namespace

// Makes one attempt and may send less than asked; the caller adds the result to offset and calls
// again.
ssize_t CMoxSocket::WriteV(int fd, const iovec* iov, int count, int offset) {
    return SendVec(fd, iov, count, offset, 0);
}

// ---- connection -------------------------------------------------------------------

void CMoxSocket::SetSocket(int fd) {
    // The object takes over fd and closes the one it held, unless both are the same, which would
    // close the descriptor being set. Passing -1 just drops the old one.
    if (m_hSocket != -1 && m_hSocket != fd) close(m_hSocket);
    m_hSocket = fd;
}

int CMoxSocket::Close() {
    if (m_hSocket == -1) return 0;
    int rc = close(m_hSocket);
    // Cleared even when close() failed: Linux has released the number by then, and a second close
    // could hit a descriptor opened meanwhile by another thread.
    m_hSocket = -1;
    return rc;
}

// Leaves the whole connect to the connector and keeps the descriptor it returns. Buffer sizes, the
// connect time-out, the abort callback and the proxy settings are not applied on this path.
MoxResult CMoxSocket::ConnectThrough(IMoxConnector& connector, const wchar_t* host, unsigned short port) {
    if (!host || !*host) {
        SaveErr(EINVAL);
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%s)", NullOrOK(host));
        return mox::SockCode(mox::kSockResolve, EINVAL);
    }
    CStdStr<char> name(host);
    const int fd = connector.Connect(name.c_str(), port);
    if (fd < 0) {
        // The cause is taken from errno, so a connector has to leave it set when it returns a
        // negative descriptor.
        const int err = SaveErr(errno);
        MOX_LOGA(MOX_LOG_EOPR, "error[%d]:connect to host(%s:%d)", err, name.c_str(), port);
        return mox::SockCode(mox::kSockConnect, err);
    }
    m_hSocket = fd;
    return mox::kOk;
}

// True only for a refused connection. ConnectV4 and ConnectEx clear m_nLastErr at their start, so
// an earlier refusal does not carry over into a new attempt.
bool CMoxSocket::IsConnInTrouble() const { return m_nLastErr.load(std::memory_order_relaxed) == ECONNREFUSED; }

MoxResult CMoxSocket::ConnectHost(const wchar_t* host, unsigned short port) {
    return m_bIPv6 ? ConnectHostEx(host, port) : ConnectHostV4(host, port);
}

MoxResult CMoxSocket::ConnectHostWithCB(const wchar_t* host, unsigned short port, void* param, MoxSockAbortCB cb) {
    return m_bIPv6 ? ConnectHostExWithCB(host, port, param, cb) : ConnectHostV4WithCB(host, port, param, cb);
}

// The last two arguments of ConnectV4 and ConnectEx are useCB and wait. The plain calls wait
// without a callback, the WithCB calls wait and poll it, and the CreateConnectedSock calls do not
// wait.
MoxResult CMoxSocket::ConnectHostV4(const wchar_t* host, unsigned short port) {
    return ConnectV4(host, port, nullptr, nullptr, false, true);
}

MoxResult CMoxSocket::ConnectHostEx(const wchar_t* host, unsigned short port) {
    return ConnectEx(host, port, nullptr, nullptr, false, true);
}

MoxResult CMoxSocket::ConnectHostV4WithCB(const wchar_t* host, unsigned short port, void* param, MoxSockAbortCB cb) {
    return ConnectV4(host, port, param, cb, true, true);
}

MoxResult CMoxSocket::ConnectHostExWithCB(const wchar_t* host, unsigned short port, void* param, MoxSockAbortCB cb) {
    return ConnectEx(host, port, param, cb, true, true);
}

// kOk may mean only that the connect was started; the caller then polls m_hSocket for writability
// and reads SO_ERROR. With a proxy configured the connect is carried through before the return.
MoxResult CMoxSocket::CreateConnectedSock(const wchar_t* host, unsigned short port) {
    return m_bIPv6 ? CreateConnectedSockEx(host, port) : CreateConnectedSockV4(host, port);
}

MoxResult CMoxSocket::CreateConnectedSockV4(const wchar_t* host, unsigned short port) {
    return ConnectV4(host, port, nullptr, nullptr, false, false);
}

MoxResult CMoxSocket::CreateConnectedSockEx(const wchar_t* host, unsigned short port) {
    return ConnectEx(host, port, nullptr, nullptr, false, false);
}

// Makes one connect attempt to one address. When the attempt fails the socket is closed again, so
// ConnectEx can go straight to the next address; *aborted tells it that the callback asked to
// stop.
MoxResult CMoxSocket::ConnectAddr(const sockaddr* sa, unsigned int saLen, int family, const char* target, int port,
                                  void* param, MoxSockAbortCB cb, bool useCB, bool wait, bool* aborted) {
    *aborted = false;
    // Non-blocking whenever we wait ourselves: with a time-out, with a
    // callback to poll, or when the caller polls the connect.
    const bool blockingMode = m_nConnTimeout == 0;
    // Blocking is left for one case only: time-out 0, no callback and a caller that waits.
    // connect() itself then does the waiting.
    const bool nonBlocking = !blockingMode || useCB || !wait;
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) {
        int err = SaveErr(errno);
        MOX_LOGA(MOX_LOG_EOPR, "error[%d]:create socket", err);
        return mox::SockCode(mox::kSockCreate, err);
    }
    // Stored at once so that the failure paths below can release it with Close().
    m_hSocket = fd;
    int sndBuf = static_cast<int>(m_nSendBufSize), rcvBuf = static_cast<int>(m_nRecvBufSize);
    // Set before connect() because TCP agrees on window scaling during the handshake. A failure is
    // ignored and leaves the system's default size.
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndBuf, sizeof sndBuf);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof rcvBuf);

    // Without a connect time-out a finished connection stays a blocking one,
    // however soon the connect succeeded; a connect the caller polls stays
    // non-blocking.
    auto leaveInItsMode = [&] {
        // This holds only with time-out 0 and a callback, where the socket was made non-blocking
        // just so the callback could be polled.
        if (blockingMode && nonBlocking && wait) {
            int fl = fcntl(fd, F_GETFL);
            if (fl != -1) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        }
    };
    if (connect(fd, sa, saLen) == 0) {
        leaveInItsMode();
        return mox::kOk;
    }
    int err = SaveErr(errno);
    if (!WouldBlock(err)) {
        MOX_LOGA(MOX_LOG_EOPR, "error[%d]:connect to host(%s:%d)", err, target, port);
        Close();
        return mox::SockCode(mox::kSockConnect, err);
    }
    // The connect is still running and m_hSocket stays open for the caller to poll.
    if (!wait) {
        MOX_LOGA(MOX_LOG_INFO, "not yet:connect to host(%s:%d)", target, port);
        return mox::kOk;
    }

    auto deadline = blockingMode ? CMoxSockWait::NoDeadline() : CMoxSockWait::DeadlineIn(m_nConnTimeout);
    int waitErr = 0, cbValue = 0;
    short revents = 0;
    // Writability signals that the connect has ended, well or badly; which of the two is read from
    // SO_ERROR afterwards.
    switch (CMoxSockWait::Wait(fd, POLLOUT, deadline, param, useCB ? cb : nullptr, &waitErr, &cbValue, &revents)) {
        case CMoxSockWait::kTimedOut:
            SaveErr(ETIMEDOUT);
            // poll() sets no errno on a time-out, and _GetLastError reads errno.
            errno = ETIMEDOUT;
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:socket time out(%u)", ETIMEDOUT, m_nConnTimeout);
            Close();
            return mox::kSockConnectTimeout;
        case CMoxSockWait::kAborted:
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:something wrong happened", cbValue);
            Close();
            *aborted = true;
            // The bare code, with no errno added, marks a stop by the callback; ConnectEx looks
            // for it before logging.
            return mox::kSockConnect;
        case CMoxSockWait::kFailed:
            SaveErr(waitErr);
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:socket multiplexing", waitErr);
            Close();
            return mox::SockCode(mox::kSockConnect, waitErr);
        case CMoxSockWait::kReady:
            break;
    }
    // Reading SO_ERROR also clears it, so the result is fetched once and kept in soErr.
    int soErr = 0;
    socklen_t soLen = sizeof soErr;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &soLen) != 0) soErr = errno;
    else if (soErr == 0 && (revents & POLLNVAL)) soErr = EBADF;
    if (soErr != 0) {
        SaveErr(soErr);
        MOX_LOGA(MOX_LOG_EOPR, "error[%d]:connect to host(%s:%d)", soErr, target, port);
        Close();
        return mox::SockCode(mox::kSockConnect, soErr);
    }
    leaveInItsMode();
    return mox::kOk;
}

// Runs the proxy's handshake on the connection ConnectAddr has just made to the proxy; dest and
// port name the final host. A failed handshake closes the socket, so no half-built tunnel is left
// in m_hSocket. Without a proxy it returns kOk, which lets the callers call it in either case.
MoxResult CMoxSocket::ProxyHandoff(const CMoxProxyInfo& proxy, const wchar_t* dest, unsigned short port,
                                   void* param, MoxSockAbortCB cb) {
    MoxResult rc = mox::kOk;
    const int timeout = static_cast<int>(m_nConnTimeout);
    switch (proxy.type) {
        case PROXY_TYPE_HTTP:
            rc = CMoxProxy::ConnectHTTPProxy(m_hSocket, timeout, dest, port, proxy.user, proxy.password, param, cb);
            break;
        case PROXY_TYPE_SOCKS4:
            // SOCKS4 carries a user name but has no password field.
            rc = CMoxProxy::ConnectSOCKS4(m_hSocket, timeout, dest, port, proxy.user, param, cb);
            break;
        case PROXY_TYPE_SOCKS5:
            rc = CMoxProxy::ConnectSOCKS5(m_hSocket, timeout, dest, port, proxy.user, proxy.password, param, cb);
            break;
        default:
            return mox::kOk;
    }
    if (rc != mox::kOk) {
        SaveErr(mox::SockCodeErrno(rc));
        Close();
    }
    return rc;
}

MoxResult CMoxSocket::ConnectV4(const wchar_t* host, unsigned short port, void* param, MoxSockAbortCB cb, bool useCB,
                                bool wait) {
    // Cleared first, so that IsConnInTrouble speaks about this attempt and not an earlier one.
    m_nLastErr.store(0, std::memory_order_relaxed);
    Close();  // a connect replaces whatever connection is still held
    // Asked before any lookup, so with a connector installed neither name resolution nor the proxy
    // settings are touched.
    if (IMoxConnector* connector = GetConnector()) return ConnectThrough(*connector, host, port);

    CStdStr<wchar_t> ip;
    // The name is resolved here even when a proxy is used, and the proxy receives the numeric
    // address. ConnectEx differs: it passes the host on as given.
    MoxResult rc = GetAvailableHostIPV4(host, ip);
    if (rc != mox::kOk) {
        SaveErr(mox::SockCodeErrno(rc));
        return rc;
    }
    // Held in a local, so that target, port and handshake of this attempt all use the same
    // settings.
    CMoxProxyInfo proxy = m_pProxy ? m_pProxy->GetProxyInfo() : CMoxProxyInfo();
    const bool proxied = proxy.type != PROXY_TYPE_NONE;
    // A tunnel needs the connection standing: with a proxy, connect in full.
    if (proxied) wait = true;
    CStdStr<char> target(proxied ? proxy.host.c_str() : ip.c_str());
    // With a proxy on port 1080 and a destination port 443, ConnectAddr gets 1080 and ProxyHandoff
    // gets 443.
    const unsigned short targetPort = proxied ? proxy.port : port;

    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(targetPort);
    if (inet_pton(AF_INET, target.c_str(), &sa.sin_addr) != 1) {
        // Only a proxy whose name did not resolve gets here.
        SaveErr(EINVAL);
        MOX_LOGA(MOX_LOG_EOPR, "error:no proxy address(%s)", target.c_str());
        return mox::SockCode(mox::kSockResolve, EINVAL);
    }
    bool aborted = false;
    rc = ConnectAddr(reinterpret_cast<sockaddr*>(&sa), sizeof sa, AF_INET, target.c_str(), targetPort, param, cb,
                     useCB, wait, &aborted);
    // wait is still false only without a proxy, so no handshake is skipped by this return.
    if (rc != mox::kOk || !wait) return rc;
    return ProxyHandoff(proxy, ip.c_str(), port, useCB ? param : nullptr, useCB ? cb : nullptr);
}

// Works through the resolved addresses of both families in order until one connects. With a proxy
// it is the proxy's host that is resolved, and the destination is left to the handshake.
MoxResult CMoxSocket::ConnectEx(const wchar_t* host, unsigned short port, void* param, MoxSockAbortCB cb, bool useCB,
                                bool wait) {
    m_nLastErr.store(0, std::memory_order_relaxed);
    Close();
    if (IMoxConnector* connector = GetConnector()) return ConnectThrough(*connector, host, port);

    CMoxProxyInfo proxy = m_pProxy ? m_pProxy->GetProxyInfo() : CMoxProxyInfo();
    const bool proxied = proxy.type != PROXY_TYPE_NONE;
    if (proxied) wait = true;
    CStdStr<char> target(proxied ? proxy.host.c_str() : host);
    const unsigned short targetPort = proxied ? proxy.port : port;
    // The largest port, 65535, needs five digits and the NUL.
    char portText[8];
    std::snprintf(portText, sizeof portText, "%d", static_cast<int>(targetPort));

    addrinfo* res = nullptr;
    int err = 0;
    int gai = mox::ResolveTcp(target.c_str(), portText, AF_UNSPEC, 0, &res, &err);
    if (gai != 0 || !res) {
        SaveErr(err);
        MOX_LOG(MOX_LOG_EOPR, L"error[%d,%d]:getaddrinfo(%s)", gai, err, host ? host : L"null");
        return mox::SockCode(mox::kSockResolve, err);
    }

    // Only a starting value: res is not null here, so the loop runs at least once and overwrites
    // it.
    MoxResult rc = mox::SockCode(mox::kSockConnect, 0);
    bool connected = false;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        char hostText[NI_MAXHOST] = "", servText[32] = "";
        // The numeric text serves the log alone; when it cannot be made the address is still
        // tried.
        if (wait) {
            int ni = getnameinfo(ai->ai_addr, ai->ai_addrlen, hostText, sizeof hostText, servText, sizeof servText,
                                 NI_NUMERICHOST | NI_NUMERICSERV);
            if (ni == 0) {
                MOX_LOGA(MOX_LOG_INFO, "[%s]:%s", hostText, servText);
                LogAddrBytes(ai->ai_addr, ai->ai_addrlen);
            } else {
                MOX_LOGA(MOX_LOG_EOPR, "error[%d]:getnameinfo(%d):%s", ni, m_hSocket, gai_strerror(ni));
            }
        }
        bool aborted = false;
        rc = ConnectAddr(ai->ai_addr, ai->ai_addrlen, ai->ai_family, target.c_str(), targetPort, param, cb, useCB,
                         wait, &aborted);
        // Without wait, a connect that has merely started counts as success, so later addresses
        // are not tried even if it fails afterwards.
        if (rc == mox::kOk) {
            connected = true;
            break;
        }
        if (aborted) break;  // the owner is stopping: no further address
    }
    // ConnectAddr is done with the addresses, and freeing here covers every return below.
    freeaddrinfo(res);
    if (!connected) {
        // A stop by the callback comes back as the bare kSockConnect and is not reported as a lack
        // of addresses.
        if (rc != mox::kSockConnect) MOX_LOG(MOX_LOG_EOPR, L"error:no available addrinfo for %s", host ? host : L"null");
        return rc;
    }
    if (!wait) return mox::kOk;
    // Each handshake resolves the destination as the caller gave it.
    return ProxyHandoff(proxy, host, port, useCB ? param : nullptr, useCB ? cb : nullptr);
}

// ---- data -----------------------------------------------------------------------

MoxResult CMoxSocket::WaitStall(short events, uint32_t timeoutMs, MoxResult family, void* param, MoxSockAbortCB cb) {
    // Each stall gets the whole time-out. Without a connect time-out nothing
    // times out (the blocking mode), but a callback is still polled.
    auto deadline =
        (m_nConnTimeout == 0 || timeoutMs == 0) ? CMoxSockWait::NoDeadline() : CMoxSockWait::DeadlineIn(timeoutMs);
    int err = 0, cbValue = 0;
    // family is the base code of the direction, kSockSend or kSockRecv, so one routine serves
    // both. A null cb gives one undivided wait.
    switch (CMoxSockWait::Wait(m_hSocket, events, deadline, param, cb, &err, &cbValue, nullptr)) {
        // Ready also covers an error or a hang-up on the socket; the caller's next send or recv
        // brings out the actual cause.
        case CMoxSockWait::kReady:
            return mox::kOk;
        case CMoxSockWait::kTimedOut:
            SaveErr(ETIMEDOUT);
            errno = ETIMEDOUT;
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:socket time out(%u)", ETIMEDOUT, timeoutMs);
            return family + mox::kTimeoutErrno;
        case CMoxSockWait::kAborted:
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:something wrong happened", cbValue);
            // A stop by the callback has no errno to add, so the base code is returned alone.
            return family;
        case CMoxSockWait::kFailed:
        default:
            SaveErr(err);
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:socket multiplexing", err);
            return mox::SockCode(family, err);
    }
}

MoxResult CMoxSocket::SendData(const unsigned char* buf, int len, int flags) {
    return SendImpl(buf, len, flags, nullptr, nullptr);
}

MoxResult CMoxSocket::SendDataWithCB(const unsigned char* buf, int len, int flags, void* param, MoxSockAbortCB cb) {
    return SendImpl(buf, len, flags, param, cb);
}

MoxResult CMoxSocket::SendImpl(const unsigned char* buf, int len, int flags, void* param, MoxSockAbortCB cb) {
    MOX_LOGA(MOX_LOG_DBGX, "start");
    if (!buf || len < 1) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%s,%d)", NullOrOK(buf), len);
        return mox::kErrInvalidArgument;
    }
    MOX_LOGA(MOX_LOG_DBGX, "length to send = %d", len);
    // The empty second piece lets SendAll handle a single buffer too. The const_cast is needed
    // because iov_base is not const; sendmsg only reads from it.
    iovec iov[2] = {{const_cast<unsigned char*>(buf), static_cast<size_t>(len)}, {nullptr, 0}};
    return SendAll(iov, len, flags, param, cb);
}

MoxResult CMoxSocket::SendMsg(const _BIN* head, const _BIN* body, int) {
    return SendMsgImpl(head, body, nullptr, nullptr);
}

MoxResult CMoxSocket::SendMsgWithCB(const _BIN* head, const _BIN* body, int, void* param, MoxSockAbortCB cb) {
    return SendMsgImpl(head, body, param, cb);
}

// Hands both parts to the kernel together, without first copying them into one buffer. An empty
// part may have a null data pointer, but head and body themselves must not be null.
MoxResult CMoxSocket::SendMsgImpl(const _BIN* head, const _BIN* body, void* param, MoxSockAbortCB cb) {
    MOX_LOGA(MOX_LOG_DBGX, "start");
    if (!head || !body) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%s,%s)", NullOrOK(head), NullOrOK(body));
        return mox::kErrInvalidArgument;
    }
    const uint32_t headSize = head->size, bodySize = body->size;
    unsigned char* headData = head->data;
    unsigned char* bodyData = body->data;
    // Added in 64 bits, because 0xFFFFFFFF + 1 would wrap to 0 in 32. The limit is the largest
    // int, as SendAll counts in int.
    if ((headSize && !headData) || (bodySize && !bodyData) || uint64_t(headSize) + bodySize > 0x7FFFFFFFu) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%u,%u)", headSize, bodySize);
        return mox::kErrInvalidArgument;
    }
    const int total = static_cast<int>(headSize + bodySize);
    MOX_LOGA(MOX_LOG_DBGX, "length to send = %d", total);
    iovec iov[2] = {{headData, headSize}, {bodyData, bodySize}};
    return SendAll(iov, total, 0, param, cb);
}

MoxResult CMoxSocket::SendGatherWithCB(const iovec* iov, int count, void* param, MoxSockAbortCB cb) {
    if (!iov || count < 1 || count > kMaxGather) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%s,%d)", NullOrOK(iov), count);
        return mox::kErrInvalidArgument;
    }
    // Copies only the descriptors of the pieces, so they can be advanced without changing the
    // caller's array. The data itself has to stay valid until the return.
    iovec v[kMaxGather];
    uint64_t total = 0;
    for (int i = 0; i < count; ++i) {
        if (iov[i].iov_len != 0 && !iov[i].iov_base) {
            MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(piece %d)", i);
            return mox::kErrInvalidArgument;
        }
        v[i] = iov[i];
        total += iov[i].iov_len;
    }
    if (total > 0x7FFFFFFFu) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%llu)", static_cast<unsigned long long>(total));
        return mox::kErrInvalidArgument;
    }
    MOX_LOGA(MOX_LOG_DBGX, "length to send = %d(%d pieces)", static_cast<int>(total), count);
    int first = 0;  // v[first..count) is what is left
    while (first < count) {
        // Empty pieces are passed over, since a sendmsg with nothing to send returns 0 and would
        // be taken for a failure below. If all pieces are empty the call sends nothing and returns
        // kOk.
        if (v[first].iov_len == 0) {
            ++first;
            continue;
        }
        msghdr m{};
        m.msg_iov = v + first;
        m.msg_iovlen = static_cast<size_t>(count - first);
        const ssize_t n = sendmsg(m_hSocket, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            // For pieces of 10, 20 and 30 bytes and n = 15, the first is used up, done drops to 5,
            // and the second then starts 5 bytes later with 15 left.
            size_t done = static_cast<size_t>(n);
            while (first < count && done >= v[first].iov_len) done -= v[first++].iov_len;
            if (first < count) {
                v[first].iov_base = static_cast<char*>(v[first].iov_base) + done;
                v[first].iov_len -= done;
            }
            continue;
        }
        // There was data to send, so 0 means no progress; going round again could loop without
        // end.
        if (n == 0) {
            MOX_LOGA(MOX_LOG_EOPR, "sending impossible");
            return mox::kSockSend;
        }
        const int err = SaveErr(errno);
        if (!WouldBlock(err)) {
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:send(socket=%d)", err, m_hSocket);
            return mox::SockCode(mox::kSockSend, err);
        }
        // After kOk the loop simply tries again from v[first], which already points at the first
        // unsent byte.
        const MoxResult rc = WaitStall(POLLOUT, m_nSendTimeout, mox::kSockSend, param, cb);
        if (rc != mox::kOk) return rc;
    }
    MOX_LOGA(MOX_LOG_DBGX, "sending completed(%d)", static_cast<int>(total));
    return mox::kOk;
}

// Sends all `total` bytes of the two pieces, waiting out stalls up to the send
// time-out (asking the abort callback), and resuming after partial writes.
MoxResult CMoxSocket::SendAll(const iovec* iov, int total, int flags, void* param, MoxSockAbortCB cb) {
    MoxResult rc = mox::kOk;
    int offset = 0;
    while (offset < total) {
        const int remaining = total - offset;
        // MSG_DONTWAIT keeps the call from blocking even on a blocking socket, so that the
        // time-out and the callback in WaitStall govern the waiting.
        ssize_t n = SendVec(m_hSocket, iov, 2, offset, flags | MSG_DONTWAIT);
        // Keeps offset from running past total.
        if (n > remaining) {
            MOX_LOGA(MOX_LOG_EOPR, "sending overflow(%d/%d)", static_cast<int>(n), remaining);
            rc = mox::kSockSend;
            break;
        }
        if (n > 0) {
            offset += static_cast<int>(n);
            if (offset < total) MOX_LOGA(MOX_LOG_DBGX, "sent data=%d/%d", offset, total);
            continue;
        }
        if (n == 0) {
            MOX_LOGA(MOX_LOG_EOPR, "sending impossible");
            rc = mox::kSockSend;
            break;
        }
        // Taken before any log call can change errno.
        int err = SaveErr(errno);
        if (!WouldBlock(err)) {
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:send(socket=%d)", err, m_hSocket);
            rc = mox::SockCode(mox::kSockSend, err);
            break;
        }
        MOX_LOGA(MOX_LOG_DBGX, "send timeout");
        // The limit applies to each stall and not to the message: with 5000 ms, a peer that makes
        // room every 4 seconds does not time out, however long the whole send takes.
        rc = WaitStall(POLLOUT, m_nSendTimeout, mox::kSockSend, param, cb);
        if (rc != mox::kOk) break;
    }
    if (rc == mox::kOk) MOX_LOGA(MOX_LOG_DBGX, "sending completed(%d)", total);
    MOX_LOGA(MOX_LOG_DBGX, "end");
    return rc;
}

MoxResult CMoxSocket::RecvData(unsigned char* buf, int len, int flags) {
    return RecvImpl(buf, len, flags, nullptr, nullptr);
}

MoxResult CMoxSocket::RecvDataWithCB(unsigned char* buf, int len, int flags, void* param, MoxSockAbortCB cb) {
    return RecvImpl(buf, len, flags, param, cb);
}

// Returns kOk only when exactly len bytes have arrived. On failure buf may already hold the first
// part, and how much of it is not reported, so the stream cannot be resumed at a known place.
MoxResult CMoxSocket::RecvImpl(unsigned char* buf, int len, int flags, void* param, MoxSockAbortCB cb) {
    if (!buf || len < 1) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%s,%d)", NullOrOK(buf), len);
        return mox::kErrInvalidArgument;
    }
    MOX_LOGA(MOX_LOG_DBGX, "length to recv = %d", len);
    MoxResult rc = mox::kOk;
    int got = 0;
    while (got < len) {
        ssize_t n = recv(m_hSocket, buf + got, static_cast<size_t>(len - got), flags | MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<int>(n);
            if (got < len) MOX_LOGA(MOX_LOG_DBGX, "received data = %d/%d", got, len);
            continue;
        }
        // The peer has ended its side. Before len is reached this is an error, even if some bytes
        // did arrive.
        if (n == 0) {
            MOX_LOGA(MOX_LOG_EOPR, "error:socket closed(socket=%d)", m_hSocket);
            rc = mox::kSockClosed;
            break;
        }
        int err = SaveErr(errno);
        if (!WouldBlock(err)) {
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:recv(socket=%d)", err, m_hSocket);
            rc = mox::SockCode(mox::kSockRecv, err);
            break;
        }
        MOX_LOGA(MOX_LOG_DBGX, "recv timeout");
        // As in sending, each stall gets the full receive time-out, and bytes that arrive start it
        // afresh.
        rc = WaitStall(POLLIN, m_nRecvTimeout, mox::kSockRecv, param, cb);
        if (rc != mox::kOk) break;
    }
    if (rc == mox::kOk) MOX_LOGA(MOX_LOG_DBGX, "receiving completed");
    return rc;
}

// Reads and discards what is pending to find out whether the peer has closed; buf is only scratch
// space. It does not wait: if nothing is pending and the peer has not closed, it returns
// kSockRecvTimeout. m_hSocket stays open, so the caller still has to close it.
MoxResult CMoxSocket::DoGracefulTermination(unsigned char* buf, int len, int flags) {
    if (!buf || len < 1) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%s,%d)", NullOrOK(buf), len);
        return mox::kErrInvalidArgument;
    }
    MOX_LOGA(MOX_LOG_INFO, "start");
    MoxResult rc = mox::kOk;
    uint32_t drained = 0;
    for (;;) {
        ssize_t n = recv(m_hSocket, buf, static_cast<size_t>(len), flags | MSG_DONTWAIT);
        if (n > 0) {
            drained += static_cast<uint32_t>(n);
            // Checked after each read, so the amount drained can pass the limit by less than len
            // bytes.
            if (drained >= kDrainLimit) {
                // A peer that keeps sending must not hold up the close.
                SaveErr(ETIMEDOUT);
                MOX_LOGA(MOX_LOG_EOPR, "error:peer still sending(%u)", drained);
                rc = mox::kSockRecvTimeout;
                break;
            }
            continue;
        }
        if (n == 0) {
            MOX_LOGA(MOX_LOG_INFO, "normal socket closed(socket=%d)", m_hSocket);
            break;
        }
        int err = SaveErr(errno);
        if (!WouldBlock(err)) {
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:recv(socket=%d)", err, m_hSocket);
            rc = mox::SockCode(mox::kSockRecv, err);
            break;
        }
        pollfd p{m_hSocket, POLLIN, 0};
        // A zero time-out only catches data or a close that came in since the recv above.
        int pr = poll(&p, 1, 0);
        if (pr > 0) continue;
        if (pr < 0 && errno != EINTR) {
            err = SaveErr(errno);
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:socket multiplexing", err);
            rc = mox::SockCode(mox::kSockRecv, err);
            break;
        }
        // Only EINTR is left here, so the read is tried again.
        if (pr < 0) continue;
        // Nothing is pending and the peer has not closed yet.
        SaveErr(ETIMEDOUT);
        errno = ETIMEDOUT;
        MOX_LOGA(MOX_LOG_EOPR, "error[%d]:socket time out", ETIMEDOUT);
        rc = mox::kSockRecvTimeout;
        break;
    }
    MOX_LOGA(MOX_LOG_INFO, "end[0x%08X]", rc);
    return rc;
}
