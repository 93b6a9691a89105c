/*
 * Runs a framed link over a stream socket, with one reader thread per connection. Open spawns the
 * service on one end of a new pair, while Adopt takes a ready socket; both start run, which
 * collects bytes and lets drain pass frames to onFrame_. Close sets stopping_ before it shuts the
 * socket down, so a reader woken by it ends without calling onEnd_.
 */
#include "CWebRtcConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "CProcessSpawner.h"
#include "CSystemLogBridge.h"

int CWebRtcConnection::Open(const std::string& path, FrameFn onFrame, EndFn onEnd,
                            std::shared_ptr<CWebRtcConnection>* out)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return errno;
    pid_t pid = 0;
    const int rc = CProcessSpawner::SpawnPassing(path, {path, kLinkArgument}, pair[1], &pid);
    // The agent's copy must go: while it is open, the service's exit would not show as end of
    // stream on pair[0].
    close(pair[1]);
    if (rc != 0) {
        close(pair[0]);
        return rc;
    }
    // A service that stops reading must not hold a sender for long.
    timeval limit{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
    // 1000 ms splits into 1 s and 0 µs; a send that times out fails with EAGAIN, which Send
    // reports as false.
    setsockopt(pair[0], SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::shared_ptr<CWebRtcConnection> connection(
        new CWebRtcConnection(pair[0], pid, std::move(onFrame), std::move(onEnd)));
    connection->reader_ = std::thread([raw = connection.get()] { raw->run(); });
    *out = std::move(connection);
    return 0;
}

std::shared_ptr<CWebRtcConnection> CWebRtcConnection::Adopt(int fd, FrameFn onFrame, EndFn onEnd)
{
    std::shared_ptr<CWebRtcConnection> connection(new CWebRtcConnection(fd, 0, std::move(onFrame), std::move(onEnd)));
    try {
        // The reader gets a raw pointer because a shared one would keep the connection alive from
        // its own thread; the destructor's Close ends the reader instead.
        connection->reader_ = std::thread([raw = connection.get()] { raw->run(); });
    } catch (const std::system_error&) {
        return nullptr;  // the destructor closes fd
    }
    return connection;
}

CWebRtcConnection::CWebRtcConnection(int fd, pid_t pid, FrameFn onFrame, EndFn onEnd)
    : fd_(fd), pid_(pid), onFrame_(std::move(onFrame)), onEnd_(std::move(onEnd))
{
}

CWebRtcConnection::~CWebRtcConnection()
{
    Close();
    close(fd_);
}

void CWebRtcConnection::Close()
{
    std::lock_guard<std::mutex> hold(closeLock_);
    stopping_.store(true);
    shutdown(fd_, SHUT_RDWR);
    // A thread cannot join itself, so a Close from a handler only asks the reader to stop.
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

bool CWebRtcConnection::Send(const CWebRtcFrame& frame)
{
    std::string bytes;
    if (!frame.Encode(bytes)) return false;
    // Held until the whole frame is out, because send may take only part of it and another
    // sender's bytes would then land inside the frame.
    std::lock_guard<std::mutex> hold(sendLock_);
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void CWebRtcConnection::run()
{
    std::string buffer;
    char chunk[16 * 1024];
    while (!stopping_.load()) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, kPollMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        if (!drain(buffer)) {
            CSystemLogBridge::log(__FUNCTION__, __LINE__, L"error:bad frame from the WebRTC service");
            break;
        }
    }
    // Set before the handler runs, so Ended is already true inside onEnd_.
    ended_.store(true);
    if (!stopping_.load() && onEnd_) onEnd_();
}

bool CWebRtcConnection::drain(std::string& buffer)
{
    return CWebRtcFrame::TakeFrames(buffer, [this](const CWebRtcFrame& frame) {
        if (onFrame_) onFrame_(*this, frame);
        return !stopping_.load();
    });
}
