/*
 * Moves bytes over one TCP socket and offers static helpers for connecting, bind addresses and
 * interruptible waits. RecvExact and SendAll turn their timeout into a single deadline, wait in
 * WaitFor for the socket or the stop descriptor, then transfer what they can without blocking, and
 * go round until the whole buffer is done. The static helpers work on bare descriptors, and the
 * one that ConnectLoopback returns belongs to its caller. Both address builders accept only what
 * LocalTestIPv4 or the IPv6 loopback test lets through.
 */
#include "CTestSvcSocket.h"

#include <arpa/inet.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace testsvc {

namespace {

using Clock = std::chrono::steady_clock;

// Gives the timeout for the next poll. A negative timeoutMs stays -1, which poll takes as no
// limit; a deadline already past gives 0, so the descriptors are still looked at once without
// blocking.
int Remaining(Clock::time_point deadline, int timeoutMs) {
    if (timeoutMs < 0) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

}  // namespace

CTestSvcSocket::CTestSvcSocket(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}

CTestSvcSocket::~CTestSvcSocket() { Close(); }

// Setting fd_ to -1 lets Close run again, as the destructor does, without closing a number the
// system may have reused. WaitFor then answers kError.
void CTestSvcSocket::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

CTestSvcSocket::Status CTestSvcSocket::WaitFor(short events, int timeoutMs) {
    if (fd_ < 0) return kError;
    // poll skips a negative descriptor, so a stopFd_ of -1 leaves just the socket and the timeout
    // to end the wait.
    pollfd p[2] = {{fd_, events, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
        int r = ::poll(p, 2, timeoutMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            return kError;
        }
        if (r == 0) return kTimeout;
        // Stop is looked at before the socket, so it wins even when data is ready in the same
        // poll.
        if (p[1].revents) return kStopped;
        return kOk;  // ready, or an error/hang-up that the next call reports
    }
}

CTestSvcSocket::Status CTestSvcSocket::RecvExact(void* buf, size_t n, int timeoutMs) {
    // The deadline covers the whole message, not each piece: with 1000 ms and a first piece after
    // 700 ms, the next wait gets at most 300 ms. A slow sender therefore cannot stretch the call
    // by trickling bytes.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    uint8_t* p = static_cast<uint8_t*>(buf);
    size_t got = 0;
    // For n of 0 the loop is skipped and the result is kOk without a look at the socket.
    while (got < n) {
        Status s = WaitFor(POLLIN, Remaining(deadline, timeoutMs));
        if (s != kOk) return s;
        // A wake-up does not guarantee data. With MSG_DONTWAIT a false one gives EAGAIN, and the
        // loop returns to the wait, where Stop and the deadline still count.
        ssize_t r = ::recv(fd_, p + got, n - got, MSG_DONTWAIT);
        if (r > 0) {
            got += size_t(r);
        } else if (r == 0) {
            // The end of the stream inside a message is kClosed too; bytes already received stay
            // in buf, but their number is not reported.
            return kClosed;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return errno == ECONNRESET ? kClosed : kError;
        }
    }
    return kOk;
}

CTestSvcSocket::Status CTestSvcSocket::SendAll(const void* buf, size_t n, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    size_t sent = 0;
    while (sent < n) {
        Status s = WaitFor(POLLOUT, Remaining(deadline, timeoutMs));
        if (s != kOk) return s;
        // The kernel may take just part of the rest. If 4000 of 10000 bytes go out, sent becomes
        // 4000 and the next round offers the remaining 6000.
        ssize_t r = ::send(fd_, p + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            sent += size_t(r);
        } else if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return (errno == EPIPE || errno == ECONNRESET) ? kClosed : kError;
        }
    }
    return kOk;
}

CTestSvcSocket::Status CTestSvcSocket::WaitReadable(int timeoutMs) { return WaitFor(POLLIN, timeoutMs); }

CTestSvcSocket::Status CTestSvcSocket::WaitPeerClose(int timeoutMs) {
    Status s = WaitFor(POLLIN, timeoutMs);
    if (s != kOk) return s;
    uint8_t b;
    // The peek leaves a waiting byte in the socket for a later receive. A result of 0 is an
    // orderly end, and a reset counts as a close as well.
    ssize_t r = ::recv(fd_, &b, 1, MSG_DONTWAIT | MSG_PEEK);
    if (r == 0 || (r < 0 && errno == ECONNRESET)) return kOk;
    // A failed peek other than a reset, such as EAGAIN after a false wake-up, is reported as
    // kTimeout even if time is left.
    return r > 0 ? kError : kTimeout;
}

int CTestSvcSocket::ConnectLoopback(const sockaddr_storage& peer, uint16_t port, int timeoutMs, int stopFd) {
    // Works on a copy, so the caller's peer address keeps its own port.
    sockaddr_storage to = peer;
    socklen_t len;
    if (to.ss_family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&to);
        // Only ever back to the local peer that asked.
        if (!LocalTestIPv4(ntohl(a->sin_addr.s_addr))) return -1;
        a->sin_port = htons(port);
        len = sizeof(sockaddr_in);
    } else if (to.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&to);
        if (!IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) return -1;
        a->sin6_port = htons(port);
        len = sizeof(sockaddr_in6);
    } else {
        return -1;
    }
    int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // The socket is non-blocking, so connect normally fails with EINPROGRESS and is finished by
    // the poll below; an immediate success skips that. The descriptor is still non-blocking when
    // returned.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), len) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        pollfd p[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        int r;
        do {
            r = ::poll(p, 2, timeoutMs);
        } while (r < 0 && errno == EINTR);
        int err = 0;
        socklen_t el = sizeof err;
        // Writable means that the attempt has ended, not that it succeeded; SO_ERROR holds the
        // outcome. A timeout, Stop or a failed connect closes the descriptor here, because the
        // caller gets just -1.
        if (r <= 0 || p[1].revents || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

bool CTestSvcSocket::LocalTestIPv4(uint32_t hostOrder) {
    return (hostOrder >> 24) == 127 || (hostOrder >> 16) == 0x0A4D;  // 127/8, 10.77/16
}

std::string CTestSvcSocket::IPv4Text(const sockaddr_storage& addr) {
    if (addr.ss_family != AF_INET) return "";
    char text[INET_ADDRSTRLEN] = {};
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    return inet_ntop(AF_INET, &a->sin_addr, text, sizeof text) ? std::string(text) : std::string();
}

bool CTestSvcSocket::Hold(int stopFd, int releaseFd) {
    if (releaseFd < 0) return false;
    pollfd p[2] = {{stopFd, POLLIN, 0}, {releaseFd, POLLIN, 0}};
    for (;;) {
        int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        // Stop is tested before the read, so a wait that is ending does not use up a release.
        if (r < 0 || (p[0].revents & POLLIN)) return false;
        uint64_t one = 0;
        // Another held step may have taken this release: wait again.
        if (::read(releaseFd, &one, sizeof one) == sizeof one) return true;
        if (errno != EAGAIN && errno != EINTR) return false;
    }
}

bool CTestSvcSocket::Pause(int stopFd, uint32_t ms) {
    if (ms == 0) return true;
    pollfd p{stopFd, POLLIN, 0};
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Worked out again on each round, so a signal that interrupts poll does not restart the
        // full pause.
        int left = Remaining(deadline, int(ms));
        int r = ::poll(&p, 1, left);
        if (r > 0) return false;
        if (r == 0) return true;
        // A poll failure other than EINTR ends the pause early but counts as completed, since
        // false is kept for Stop.
        if (errno != EINTR) return true;
    }
}

bool CTestSvcSocket::LoopbackAddress(const std::string& host, uint16_t port, sockaddr_storage* addr, socklen_t* len) {
    std::memset(addr, 0, sizeof *addr);
    auto* a4 = reinterpret_cast<sockaddr_in*>(addr);
    // inet_pton reads numeric addresses only, so a host name such as localhost matches neither
    // family and gives false.
    if (inet_pton(AF_INET, host.c_str(), &a4->sin_addr) == 1) {
        if (!LocalTestIPv4(ntohl(a4->sin_addr.s_addr))) return false;
        a4->sin_family = AF_INET;
        a4->sin_port = htons(port);
        *len = sizeof(sockaddr_in);
        return true;
    }
    auto* a6 = reinterpret_cast<sockaddr_in6*>(addr);
    if (inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) == 1) {
        if (!IN6_IS_ADDR_LOOPBACK(&a6->sin6_addr)) return false;
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(port);
        *len = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

}  // namespace testsvc
