// The far side of a dialogue for fuzz targets, in memory: installed as the
// process's connector (IMoxConnector), it hands the near side, for each
// connection it makes (a connect or an accept, in the order made), one end
// of a socket pair whose other end already holds that connection's part of
// the input, its sending side shut down behind it. Every read of the near
// side thus ends at the end of its part: no listener, no connect, no accept,
// no thread of the far side and no time-out waited out.
//
// Both ends get socket buffers large enough for the whole part and for what
// the near side sends (nobody reads that unless a harness waits for the
// close). Where the buffers cannot be made that large (without the privilege
// to raise them past the system's limit), each connection's part is played
// by a thread of its own, which also drains the near side.
//
// Use: a Run per execution, made before the near side connects and ended
// (destructor) after the near side is done with its connections; a
// connection past the run's parts gets an empty one (an end of stream at
// once), and one outside a run is refused.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "../tests/support/LoopbackNetns.h"
#include "CMoxSocket.h"
#include "IMoxConnector.h"

namespace farside {

// For a target whose near side follows addresses the input names (a
// redirection): moves the process into a network namespace of its own with
// only loopback up, so that no fuzzed name is ever looked up on a real
// network; exits when it cannot (it needs root).
inline void LoopbackOnlyOrExit(const char* target)
{
    if (testsupport::EnterLoopbackOnlyNetns()) return;
    std::fprintf(stderr, "%s: needs a network namespace of its own (run as root)\n", target);
    std::exit(1);
}

using Part = std::vector<uint8_t>;

// Plays bytes to a connected socket while draining it, shuts its sending
// side, then drains until the near side closes or stopFd turns readable.
inline void Play(int fd, const uint8_t* data, size_t size, int stopFd)
{
    size_t off = 0;
    bool writing = size > 0;
    if (!writing) ::shutdown(fd, SHUT_WR);
    uint8_t buf[16384];
    for (;;) {
        pollfd p[2] = {{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0}, {stopFd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents != 0) return;
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
        }
        if (writing && (p[0].revents & POLLOUT)) {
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

class Connector : public IMoxConnector {
public:
    // The process's one connector, installed the first time it is asked for.
    static Connector& Installed()
    {
        static Connector c;
        return c;
    }

    int Connect(const char*, unsigned short) override { return Next(); }
    int Accept() override { return Next(); }

    void Begin(std::vector<Part> parts)
    {
        std::lock_guard<std::mutex> g(mu_);
        parts_ = std::move(parts);
        running_ = true;
    }

    // The number of connections the near side has made in this run.
    size_t Made()
    {
        std::lock_guard<std::mutex> g(mu_);
        return ends_.size();
    }

    // Waits until the near side has closed the n-th connection of this run
    // (every descriptor of it), draining what it sends; at once when it
    // made no such connection.
    void WaitClosed(size_t n)
    {
        End* e = nullptr;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (n < ends_.size()) e = &ends_[n];
        }
        if (e == nullptr) return;
        if (e->writer.joinable()) {
            e->writer.join();  // its play ends at the near side's close
            return;
        }
        uint8_t buf[16384];
        for (;;) {
            pollfd p{e->fd, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
            const ssize_t r = ::recv(e->fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) return;
        }
    }

    // Ends the run: players stop, the far ends close.
    void Finish()
    {
        std::deque<End> ends;
        {
            std::lock_guard<std::mutex> g(mu_);
            running_ = false;
            ends.swap(ends_);
        }
        if (stop_[1] >= 0) (void)!::write(stop_[1], "x", 1);
        for (End& e : ends) {
            if (e.writer.joinable()) e.writer.join();
            ::close(e.fd);
        }
        {
            std::lock_guard<std::mutex> g(mu_);
            parts_.clear();  // no writer reads a part any more
        }
        char c;
        while (stop_[0] >= 0 && ::read(stop_[0], &c, 1) == 1) {
        }
    }

    ~Connector() override
    {
        CMoxSocket::SetConnector(nullptr);
        for (int fd : stop_)
            if (fd >= 0) ::close(fd);
    }
    Connector(const Connector&) = delete;
    Connector& operator=(const Connector&) = delete;

private:
    // Large enough for any input the targets take and for what the near
    // side sends meanwhile.
    static constexpr int kBuffer = 8 << 20;

    struct End {
        int fd = -1;
        std::thread writer;
    };

    Connector()
    {
        if (::pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) stop_[0] = stop_[1] = -1;
        CMoxSocket::SetConnector(this);
    }

    // True when fd's send buffer now holds kBuffer.
    static bool Grow(int fd)
    {
        const int size = kBuffer;
        if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof(size)) != 0)
            (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        int got = 0;
        socklen_t len = sizeof(got);
        return ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &got, &len) == 0 && got >= size;
    }

    int Next()
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!running_) {
            errno = ECONNREFUSED;
            return -1;
        }
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
        // Without buffers that large, a player drains the near side too.
        const bool roomy = Grow(fds[0]) && Grow(fds[1]);
        const size_t i = ends_.size();
        static const Part kNone;
        const Part& part = i < parts_.size() ? parts_[i] : kNone;
        size_t off = 0;
        while (off < part.size()) {
            const ssize_t n = ::send(fds[1], part.data() + off, part.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        End e;
        e.fd = fds[1];
        if (off == part.size() && roomy) {
            ::shutdown(fds[1], SHUT_WR);
        } else {
            const int fd = fds[1], stop = stop_[0];
            const uint8_t* rest = part.data() + off;
            const size_t left = part.size() - off;
            e.writer = std::thread([fd, rest, left, stop] { Play(fd, rest, left, stop); });
        }
        ends_.push_back(std::move(e));
        return fds[0];
    }

    std::mutex mu_;
    bool running_ = false;        // guarded by mu_
    std::vector<Part> parts_;     // guarded by mu_; a writer reads its part until Finish joins it
    std::deque<End> ends_;        // guarded by mu_; grows at the back only, so a waiter's reference stays
    int stop_[2] = {-1, -1};
};

// One execution's far side: the n-th connection of the near side gets the
// n-th part.
class Run {
public:
    explicit Run(std::vector<Part> parts) : c_(Connector::Installed()) { c_.Begin(std::move(parts)); }
    Run(const uint8_t* data, size_t size) : Run(std::vector<Part>{Part(data, data + size)}) {}
    ~Run() { c_.Finish(); }
    void WaitClosed(size_t n) { c_.WaitClosed(n); }
    size_t Made() { return c_.Made(); }
    // The near end of the next connection, for a near side that adopts a
    // descriptor instead of connecting; -1 on failure.
    int Open() { return c_.Connect("", 0); }

    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

private:
    Connector& c_;
};

}  // namespace farside
