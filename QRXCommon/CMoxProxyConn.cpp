/*
 * Each transfer is tried first without blocking, and poll is used only when the kernel has no data
 * or no room. The deadline is fixed once, at construction, so all calls on one object share a
 * single time budget instead of each starting a new one. SendAll and RecvExact loop over partial
 * transfers, while RecvHeader peeks for the end of the header and then lets RecvExact take just
 * those bytes. The descriptor is borrowed and is not closed here, not even on failure.
 */
#include "CMoxProxyConn.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "CMoxLog.h"
#include "CMoxProxyReply.h"
#include "MoxSockResult.h"

namespace {

// EINTR takes the same path as a full or empty queue: the caller goes through WaitFor before
// trying again, so repeated signals cannot carry a transfer past the deadline.
bool Retry(int err) { return err == EINTR || err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

// A negative timeout becomes 0, no deadline; cast directly it would turn into a huge unsigned
// value.
CMoxProxyConn::CMoxProxyConn(int fd, int timeoutMs, void* param, MoxSockAbortCB cb)
    : fd_(fd),
      deadline_(CMoxSockWait::DeadlineIn(timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : 0)),
      param_(param),
      cb_(cb) {}

// The family lets a timeout or poll failure be reported as part of the send or the receive that
// was waiting.
MoxResult CMoxProxyConn::WaitFor(short events, MoxResult family) {
    int err = 0, cbValue = 0;
    switch (CMoxSockWait::Wait(fd_, events, deadline_, param_, cb_, &err, &cbValue, nullptr)) {
        case CMoxSockWait::kReady:
            return mox::kOk;
        case CMoxSockWait::kTimedOut:
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:socket time out(socket=%d)", ETIMEDOUT, fd_);
            errno = ETIMEDOUT;
            return family + mox::kTimeoutErrno;
        case CMoxSockWait::kAborted:
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:something wrong happened", cbValue);
            // The handshake is part of the connect: the connect's abort code.
            return mox::kSockConnect;
        case CMoxSockWait::kFailed:
        default:
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:socket multiplexing", err);
            return mox::SockCode(family, err);
    }
}

MoxResult CMoxProxyConn::SendAll(const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE,
        // which by default ends the process.
        ssize_t n = send(fd_, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        // A zero return does not set errno, so EPIPE stands in for a stale value and ends the
        // loop.
        int err = n == 0 ? EPIPE : errno;
        if (n < 0 && Retry(err)) {
            MoxResult rc = WaitFor(POLLOUT, mox::kSockSend);
            if (rc != mox::kOk) return rc;
            continue;
        }
        MOX_LOGA(MOX_LOG_EOPR, "error[%d]:send(socket=%d)", err, fd_);
        return mox::SockCode(mox::kSockSend, err);
    }
    return mox::kOk;
}

MoxResult CMoxProxyConn::RecvExact(void* buf, size_t len) {
    char* p = static_cast<char*>(buf);
    while (len > 0) {
        ssize_t n = recv(fd_, p, len, MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            MOX_LOGA(MOX_LOG_EOPR, "error:socket closed(socket=%d)", fd_);
            return mox::kSockClosed;
        }
        int err = errno;
        if (Retry(err)) {
            MoxResult rc = WaitFor(POLLIN, mox::kSockRecv);
            if (rc != mox::kOk) return rc;
            continue;
        }
        MOX_LOGA(MOX_LOG_EOPR, "error[%d]:recv(socket=%d)", err, fd_);
        return mox::SockCode(mox::kSockRecv, err);
    }
    return mox::kOk;
}

MoxResult CMoxProxyConn::RecvHeader(char* buf, size_t cap, size_t* len) {
    size_t have = 0;
    *len = 0;
    while (have < cap) {
        // Look at what is queued without taking it, then take exactly up to
        // the blank line (or all of it when the blank line is still to come).
        ssize_t n = recv(fd_, buf + have, cap - have, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) {
            MOX_LOGA(MOX_LOG_EOPR, "error:socket closed(socket=%d)", fd_);
            return mox::kSockClosed;
        }
        if (n < 0) {
            int err = errno;
            if (Retry(err)) {
                MoxResult rc = WaitFor(POLLIN, mox::kSockRecv);
                if (rc != mox::kOk) return rc;
                continue;
            }
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:recv(socket=%d)", err, fd_);
            return mox::SockCode(mox::kSockRecv, err);
        }
        // The blank line may straddle what was taken before and what is new.
        size_t from = have >= 3 ? have - 3 : 0;
        // Example: with 100 bytes taken and 50 peeked, the search starts at 97; a result of 10
        // puts the header's end at 107, so 7 more bytes are taken.
        size_t end = CMoxProxyReply::FindHeaderEnd(reinterpret_cast<uint8_t*>(buf) + from, have + n - from);
        size_t take = end ? from + end - have : static_cast<size_t>(n);
        // Taking the bytes also keeps the loop from spinning: left in the queue, they would be
        // peeked again at once and have would not grow.
        MoxResult rc = RecvExact(buf + have, take);
        if (rc != mox::kOk) return rc;
        have += take;
        if (end) {
            *len = have;
            return mox::kOk;
        }
    }
    *len = have;
    return mox::kErrHttpVersion;  // no blank line within the buffer: no header
}
