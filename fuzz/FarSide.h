// The far side of a dialogue for fuzz targets: a loopback listener that
// serves one connection per run with the fuzzed bytes. It writes the bytes
// while draining whatever the near side sends (so that neither side blocks
// on a full buffer), then closes its sending side and drains until the near
// side closes. Every read of the near side thus ends at the end of the input:
// no time-out is waited out.
//
// Use: a Listener lives for the whole process (static); per run, a Session
// on it is made before the near side connects and is ended (destructor)
// after the near side has closed its socket.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "../tests/support/LoopbackNetns.h"
#include "../tests/support/LoopbackSockets.h"

namespace farside {

// For a target whose near side follows addresses the input names (a
// redirection): moves the process into a network namespace of its own with
// only loopback up, so that no fuzzed address is ever reached; exits when it
// cannot (it needs root).
inline void LoopbackOnlyOrExit(const char* target)
{
    if (testsupport::EnterLoopbackOnlyNetns()) return;
    std::fprintf(stderr, "%s: needs a network namespace of its own (run as root)\n", target);
    std::exit(1);
}

class Listener {
public:
    Listener() { fd_ = testsupport::ListenLoopback(&port_, 16); }
    ~Listener()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    uint16_t port() const { return port_; }

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A connected TCP socket to 127.0.0.1:port, or -1.
inline int ConnectLoopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Plays bytes to a connected socket while draining it (what the near side
// sends is handed to `heard`, may be null), closes the sending side, then
// drains until the near side closes. Blocks only in poll.
inline void Play(int fd, const uint8_t* data, size_t size, const std::function<void(const uint8_t*, size_t)>& heard)
{
    size_t off = 0;
    bool writing = true;
    if (size == 0) {
        ::shutdown(fd, SHUT_WR);
        writing = false;
    }
    uint8_t buf[16384];
    for (;;) {
        pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
            if (n > 0 && heard) heard(buf, static_cast<size_t>(n));
        }
        if (writing && (p.revents & POLLOUT)) {
            const ssize_t n = ::send(fd, data + off, size - off, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR) return;
            if (n > 0) off += static_cast<size_t>(n);
            if (off == size) {
                ::shutdown(fd, SHUT_WR);
                writing = false;
            }
        }
    }
}

// Served connections on a listener, from a thread of its own: the n-th
// connection gets the n-th part; one past the parts is closed at once, so
// that a near side that connects again reads an end of stream instead of
// waiting. Ending the session (destructor) after the near side has closed
// its sockets ends it; a session whose near side never connected ends
// without accepting.
class Session {
public:
    using Heard = std::function<void(const uint8_t*, size_t)>;
    using Part = std::vector<uint8_t>;

    Session(const Listener& l, const uint8_t* data, size_t size, Heard heard = nullptr)
        : Session(l, std::vector<Part>{Part(data, data + size)}, std::move(heard))
    {
    }
    Session(const Listener& l, std::vector<Part> parts, Heard heard = nullptr) : listener_(l), parts_(std::move(parts))
    {
        if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
        thread_ = std::thread([this, heard] { Serve(heard); });
    }
    // Waits for the first part's play to end: the near side has closed that
    // socket (the event a harness waits for when its near side ends by
    // itself). Further connections are still served.
    void Wait()
    {
        std::unique_lock<std::mutex> g(mu_);
        firstDone_.wait(g, [this] { return played_ > 0 || ended_; });
    }
    ~Session()
    {
        if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
        thread_.join();
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

private:
    void Serve(const Heard& heard)
    {
        size_t next = 0;
        for (;;) {
            pollfd p[2] = {{listener_.fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, wake_[0] >= 0 ? 2 : 1, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // A connection that waits is served even when the end was asked
            // at the same time: it is this run's near side.
            if ((p[0].revents & POLLIN) == 0) break;
            const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) break;
            if (next < parts_.size()) {
                Play(fd, parts_[next].data(), parts_[next].size(), heard);
                ++next;
            }
            ::close(fd);
            std::lock_guard<std::mutex> g(mu_);
            played_ = next;
            firstDone_.notify_all();
        }
        std::lock_guard<std::mutex> g(mu_);
        ended_ = true;
        firstDone_.notify_all();
    }

    const Listener& listener_;
    std::vector<Part> parts_;
    int wake_[2] = {-1, -1};
    std::mutex mu_;
    std::condition_variable firstDone_;
    size_t played_ = 0;  // guarded by mu_
    bool ended_ = false;  // guarded by mu_
    std::thread thread_;
};

}  // namespace farside
