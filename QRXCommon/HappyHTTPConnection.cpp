/*
 * Queues request lines as text, sends them in one block, and feeds received bytes to a first-in,
 * first-out queue of responses. A request goes through putrequest, any putheader calls and
 * endheaders in that order, which m_State enforces; request() runs the whole sequence and adds the
 * body. The caller then repeats pump() while outstanding() is true. Two limits run through all of
 * it: a per-wait time-out, and one deadline that the first step starts and later waits are cut to.
 * Connecting walks the resolved addresses in turn, unless an installed connector supplies the
 * socket.
 */
#include "HappyHTTPConnection.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "CMoxSocket.h"
#include "HappyHTTPResponse.h"
#include "IMoxConnector.h"
#include "MoxAscii.h"
#include "MoxMonotonic.h"
#include "MoxResolve.h"

namespace happyhttp {

namespace {

using Clock = std::chrono::steady_clock;
// Without this cap the largest int time-out times kDeadlineFactor gives about 12.9 billion
// seconds, which overflows a 64-bit clock that counts nanoseconds.
constexpr long long kMaxDeadlineSeconds = 365LL * 24 * 3600;

// A line break inside a request line or header would let the text start a
// header or a request of its own.
bool hasLineBreak(const char* s) { return std::strpbrk(s, "\r\n") != nullptr; }

// Connects fd to addr within waitMs (waitMs < 0: no limit). With cb the wait
// runs in slices and a non-zero answer of cb(param) ends it (ECANCELED).
int connectOne(int fd, const struct addrinfo* ai, long long waitMs, MoxSockAbortCB cb, void* param) {
    // With neither a limit nor a callback, a plain blocking connect is enough. Otherwise the
    // socket turns non-blocking, because the wait itself must be bounded or sliced.
    if (waitMs < 0 && !cb) {
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return 0;
        if (errno != EINTR) return -1;
        // An interrupted blocking connect goes on in the background.
        struct pollfd p = {fd, POLLOUT, 0};
        while (::poll(&p, 1, -1) < 0)
            if (errno != EINTR) return -1;
    } else {
        // The old flags are kept so that the socket can go back to its former mode. The failure
        // paths below skip that, since connectAny closes the descriptor after any error.
        int flags = ::fcntl(fd, F_GETFL, 0);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            // These codes are taken to mean that the attempt may still be running, so they lead to
            // the wait; any other code is a final failure for this address.
            if (errno != EINTR && errno != EAGAIN && errno != EINPROGRESS && errno != EALREADY) return -1;
            using WaitClock = CMoxSockWait::Clock;
            const WaitClock::time_point deadline =
                waitMs < 0 ? CMoxSockWait::NoDeadline() : WaitClock::now() + std::chrono::milliseconds(waitMs);
            int err = 0;
            switch (CMoxSockWait::Wait(fd, POLLOUT, deadline, param, cb, &err, nullptr, nullptr)) {
            case CMoxSockWait::kReady:
                break;
            case CMoxSockWait::kTimedOut:
                errno = ETIMEDOUT;
                return -1;
            case CMoxSockWait::kAborted:
                errno = ECANCELED;
                return -1;
            default:
                errno = err;
                return -1;
            }
        }
        if (::fcntl(fd, F_SETFL, flags) < 0) return -1;
    }
    // A socket becomes writable when a connect fails as well as when it succeeds, so readiness
    // proves nothing. SO_ERROR holds the real outcome, and it is moved to errno for the caller.
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

}  // namespace

// A null host becomes an empty string, which putrequest refuses. Nothing is opened or resolved
// here.
Connection::Connection(const char* host, int port)
    : m_ResponseBeginCB(nullptr),
      m_ResponseDataCB(nullptr),
      m_ResponseCompleteCB(nullptr),
      m_UserData(nullptr),
      m_State(IDLE),
      m_Host(host ? host : ""),
      m_Port(port),
      m_Sock(-1),
      m_Timeout(0),
      m_DeadlineSet(false),
      m_AbortCB(nullptr),
      m_AbortParam(nullptr),
      m_Aborted(false) {}

Connection::~Connection() { close(); }

void Connection::setcallbacks(ResponseBegin_CB begincb, ResponseData_CB datacb, ResponseComplete_CB completecb,
                              void* userdata) {
    m_ResponseBeginCB = begincb;
    m_ResponseDataCB = datacb;
    m_ResponseCompleteCB = completecb;
    m_UserData = userdata;
}

void Connection::settimeout(int seconds) { m_Timeout = seconds; }

void Connection::setabort(MoxSockAbortCB cb, void* param) {
    m_AbortCB = cb;
    m_AbortParam = param;
}

// The answer is sticky: after one non-zero reply m_Aborted stays set and the callback is not asked
// again here.
bool Connection::abortRequested() {
    if (!m_Aborted && m_AbortCB && m_AbortCB(m_AbortParam) != 0) m_Aborted = true;
    return m_Aborted;
}

// Before the deadline is set, this reports the full default of 60 * 1000 ms. A passed deadline
// gives 0, never a negative number, so callers can test for <= 0.
long long Connection::remainingMs() const {
    if (!m_DeadlineSet) return static_cast<long long>(kNoTimeoutDeadlineSeconds) * 1000;
    long long left = std::chrono::duration_cast<std::chrono::milliseconds>(m_Deadline - Clock::now()).count();
    return left > 0 ? left : 0;
}

// Only the first call has an effect, so composing, connecting and sending share one deadline
// whichever of them comes first. A time-out of 5 gives 5 * 6 = 30 seconds; no time-out gives 60.
// Nothing here clears it, so further requests on the same object run on what is left.
void Connection::startDeadline() {
    if (m_DeadlineSet) return;
    long long seconds = m_Timeout > 0 ? static_cast<long long>(m_Timeout) * kDeadlineFactor : kNoTimeoutDeadlineSeconds;
    if (seconds > kMaxDeadlineSeconds) seconds = kMaxDeadlineSeconds;  // keeps the time point in range
    m_Deadline = Clock::now() + std::chrono::seconds(seconds);
    m_DeadlineSet = true;
}

int Connection::connectAny(const struct addrinfo* list, int timeoutSeconds, MoxSockAbortCB cb, void* param) {
    int count = 0;
    for (const struct addrinfo* ai = list; ai; ai = ai->ai_next) ++count;
    const long long budget = timeoutSeconds > 0 ? static_cast<long long>(timeoutSeconds) * 1000 : -1;
    const uint64_t start = mox::MonotonicMs();
    // Counts the addresses still to try, including the current one. It drops in the loop header,
    // so an address skipped with continue also gives up its share.
    int left = count;
    for (const struct addrinfo* ai = list; ai; ai = ai->ai_next, --left) {
        if (cb && cb(param) != 0) {
            errno = ECANCELED;
            return -1;
        }
        long long waitMs = -1;
        if (budget > 0) {
            long long remaining = budget - mox::MsSince(start);
            if (remaining <= 0) break;
            // With 9 seconds and three addresses the first gets 9000 / 3 = 3000 ms. If it is
            // refused at once, the second gets about 9000 / 2 = 4500 ms; if it uses its whole
            // share, 6000 / 2 = 3000 ms. The minimum of 1 ms covers a remainder smaller than the
            // count, such as 2 / 3 = 0.
            waitMs = remaining / left;
            if (waitMs < 1) waitMs = 1;
        }
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        if (timeoutSeconds > 0) {
            struct timeval tv;
            tv.tv_sec = timeoutSeconds;
            tv.tv_usec = 0;
            // These options outlive the connect: they bound blocking send and recv calls on the
            // descriptor that is returned.
            if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0 ||
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
                ::close(fd);
                continue;
            }
        }
        if (connectOne(fd, ai, waitMs, cb, param) == 0) return fd;
        // close may overwrite errno, and both the test below and connect() need the reason for the
        // failure.
        int saved = errno;
        ::close(fd);
        errno = saved;
        // A cancel ends the whole attempt; any other error moves on to the next address.
        if (saved == ECANCELED) return -1;
    }
    return -1;
}

// Calling this on an open connection does nothing and succeeds, which lets send() call it on
// demand. The deadline starts before the name lookup, so time spent resolving counts against it.
int Connection::connect() {
    if (m_Sock >= 0) return 0;
    startDeadline();
    if (abortRequested()) return -1;
    // An installed connector replaces both the lookup and connectAny, and it receives neither the
    // time-out nor the abort callback.
    if (IMoxConnector* connector = CMoxSocket::GetConnector()) {
        m_Sock = connector->Connect(m_Host.c_str(), static_cast<unsigned short>(m_Port));
        return m_Sock >= 0 ? 0 : -1;
    }
    struct addrinfo* res = nullptr;
    int err = 0;
    std::string port = std::to_string(m_Port);
    if (mox::ResolveTcp(m_Host.c_str(), port.c_str(), AF_UNSPEC, AI_NUMERICSERV, &res, &err) != 0 || !res) return -1;
    m_Sock = connectAny(res, m_Timeout > 0 ? m_Timeout : 0, m_AbortCB, m_AbortParam);
    // freeaddrinfo may change errno, which is needed to tell a cancel from an ordinary failure.
    const int saved = errno;
    ::freeaddrinfo(res);
    if (m_Sock < 0 && m_AbortCB && saved == ECANCELED) m_Aborted = true;
    return m_Sock >= 0 ? 0 : -1;
}

// Also discards the responses still waiting, which this object owns. It may be called repeatedly,
// since the descriptor is reset to -1.
void Connection::close() {
    if (m_Sock >= 0) ::close(m_Sock);
    m_Sock = -1;
    while (!m_Outstanding.empty()) {
        delete m_Outstanding.front();
        m_Outstanding.pop_front();
    }
}

int Connection::request(const char* method, const char* url, const char* const* headers, const unsigned char* body,
                        int bodysize) {
    bool gotcontentlength = false;
    if (headers) {
        // This pass runs before anything is queued, so a null value fails while m_State is still
        // IDLE. It also notes, ignoring case, a length given by the caller, which then replaces
        // the computed one.
        for (const char* const* h = headers; *h; h += 2) {
            assert(h[1] != 0 && "value != 0");
            if (!h[1]) return -1;
            if (mox::EqualsNoCase(h[0], "content-length")) gotcontentlength = true;
        }
    }
    if (putrequest(method, url) != 0) return -1;
    if (body && !gotcontentlength) {
        std::string len = std::to_string(bodysize);
        if (putheader("Content-Length", len.c_str()) != 0) return -1;
    }
    if (headers) {
        for (const char* const* h = headers; *h; h += 2)
            if (putheader(h[0], h[1]) != 0) return -1;
    }
    if (endheaders() != 0) return -1;
    if (body && send(body, bodysize) != 0) return -1;
    return 0;
}

int Connection::putrequest(const char* method, const char* url) {
    if (m_State != IDLE || !method || !url) return -1;
    // The request line goes out whole or not at all: a path with a line
    // break or a space would change what the request says.
    if (hasLineBreak(method) || hasLineBreak(url) || std::strchr(url, ' ') || std::strchr(method, ' ')) return -1;
    if (m_Host.empty() || hasLineBreak(m_Host.c_str()) || m_Host.find(' ') != std::string::npos) return -1;
    startDeadline();
    // The state must change before the Host header is added below, because putheader refuses to
    // work in any other state.
    m_State = REQ_STARTED;
    std::string line(method);
    line += ' ';
    line += url;
    line += " HTTP/1.1";
    m_Buffer.push_back(line);

    // An IPv6 literal goes in brackets; a port other than 80 is named.
    // (Appended piece by piece: GCC 12 warns falsely on "[" + host + "]".)
    std::string host;
    // Only an IPv6 literal contains a colon here: "::1" with port 8080 becomes "[::1]:8080", while
    // "example" with port 80 stays "example".
    if (m_Host.find(':') != std::string::npos) {
        host += '[';
        host += m_Host;
        host += ']';
    } else {
        host = m_Host;
    }
    if (m_Port != 80) {
        host += ':';
        host += std::to_string(m_Port);
    }
    putheader("Host", host.c_str());
    // Asks the server to send the body without compression.
    putheader("Accept-Encoding", "identity");

    // Queued before anything is sent. HTTP/1.1 answers arrive in request order, so the front entry
    // is the one that the next bytes belong to.
    m_Outstanding.push_back(new Response(method, *this));
    return 0;
}

int Connection::putheader(const char* header, const char* value) {
    if (m_State != REQ_STARTED || !header || !value) return -1;
    if (hasLineBreak(header) || hasLineBreak(value)) return -1;
    std::string line(header);
    line += ": ";
    line += value;
    m_Buffer.push_back(line);
    return 0;
}

// The empty entry becomes the blank line that ends the header block. State and buffer are reset
// before sending, so a failed send leaves no old lines for the next request.
int Connection::endheaders() {
    if (m_State != REQ_STARTED) return -1;
    m_State = IDLE;
    m_Buffer.push_back("");
    std::string msg;
    for (const std::string& l : m_Buffer) {
        msg += l;
        msg += "\r\n";
    }
    m_Buffer.clear();
    return send(reinterpret_cast<const unsigned char*>(msg.data()), static_cast<int>(msg.size()));
}

int Connection::waitFor(short events, short* revents) {
    for (;;) {
        long long left = remainingMs();
        if (left <= 0) return 0;
        long long wait = 0;
        // The shortest limit wins: with a 5 second time-out and 30000 ms left the wait is 5000 ms,
        // with 1200 ms left it is 1200. The last value keeps the result within poll's int
        // argument.
        if (m_Timeout > 0) wait = std::min<long long>({static_cast<long long>(m_Timeout) * 1000, left, 0x7fffffffLL});
        if (m_AbortCB && wait > 0) {
            int err = 0;
            switch (CMoxSockWait::Wait(m_Sock, events, Clock::now() + std::chrono::milliseconds(wait), m_AbortParam,
                                       m_AbortCB, &err, nullptr, revents)) {
            case CMoxSockWait::kReady:
                return 1;
            case CMoxSockWait::kTimedOut:
                return 0;
            case CMoxSockWait::kAborted:
                m_Aborted = true;
                return -1;
            default:
                errno = err;
                return -1;
            }
        }
        struct pollfd p = {m_Sock, events, 0};
        int r = ::poll(&p, 1, static_cast<int>(wait));
        if (r > 0) {
            *revents = p.revents;
            return 1;
        }
        if (r == 0) return 0;
        // After a signal the loop computes the wait afresh, so repeated interruptions cannot carry
        // it past the deadline.
        if (errno != EINTR) return -1;
    }
}

int Connection::send(const unsigned char* buf, int numbytes) {
    if (m_Sock < 0 && connect() != 0) return -1;
    if (numbytes < 1) return 0;
    if (!buf) return -1;
    int sent = 0;
    while (sent < numbytes) {
        short rev = 0;
        if (m_Timeout > 0 && waitFor(POLLOUT, &rev) != 1) return -1;
        // The kernel may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a write
        // to a closed peer into an error return instead of a SIGPIPE that could end the process.
        ssize_t n = ::send(m_Sock, buf + sent, static_cast<size_t>(numbytes - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        sent += static_cast<int>(n);
        // Checked after every chunk, including the last, so a peer that drains slowly cannot
        // stretch the send by letting each single wait succeed.
        if (remainingMs() <= 0) return -1;
    }
    return 0;
}

int Connection::pump() {
    if (m_Outstanding.empty()) return 0;
    if (m_Sock < 0) return -1;

    short rev = 0;
    if (waitFor(POLLIN, &rev) != 1) return -1;
    // Data waiting is read even when an error or hang-up is flagged with it:
    // a complete answer followed by a reset is still a complete answer.
    unsigned char buf[kRecvChunk];
    ssize_t n;
    do {
        n = ::recv(m_Sock, buf, sizeof(buf), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    // The peer has closed. That is a valid end for a body without a stated length, so the response
    // decides: the result is 0 only if it accepts the close and counts as complete.
    if (n == 0) {
        Response* r = m_Outstanding.front();
        m_Outstanding.pop_front();
        int rc = r->notifyconnectionclosed();
        bool done = r->completed();
        delete r;
        return (rc == 0 && done) ? 0 : -1;
    }
    int off = 0;
    // One read can hold the end of one answer and the start of the next: if the first takes 1500
    // of 2048 bytes, the other 548 go to the following response. A response that takes nothing and
    // is not complete would loop for ever, so that is an error.
    while (off < n && !m_Outstanding.empty()) {
        Response* r = m_Outstanding.front();
        int used = r->pump(buf + off, static_cast<int>(n) - off);
        if (used < 0) return -1;
        off += used;
        if (r->completed()) {
            m_Outstanding.pop_front();
            delete r;
        } else if (used == 0) {
            return -1;
        }
    }
    // Bytes after the last expected response belong to no request.
    return off < n ? -1 : 0;
}

}  // namespace happyhttp
