// Helpers of the peer-listener tests: a block of free ports set as the user
// scan range, loopback connections, a children set that records (and may
// serve) the connections it is handed, and the process's descriptor count.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "CMoxSocket.h"
#include "core/overlay/TPeerChilds.h"

namespace listentest {

// A descriptor closed with its holder.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) close(fd_);
    }
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept
    {
        std::swap(fd_, o.fd_);
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

inline bool BindWildcard(int fd, int family, uint16_t port)
{
    if (family == AF_INET6) {
        const int on = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_addr = in6addr_any;
        sa.sin6_port = htons(port);
        return bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(port);
    return bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

// A socket listening on the wildcard address of family at port (invalid when
// the port is taken).
inline Fd Hold(int family, uint16_t port)
{
    Fd s(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.ok() || !BindWildcard(s.get(), family, port) || listen(s.get(), 1) != 0) return Fd();
    return s;
}

// The errno of binding the wildcard address of family at port (0: it bound).
inline int BindErrno(int family, uint16_t port)
{
    Fd s(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.ok()) return errno;
    return BindWildcard(s.get(), family, port) ? 0 : errno;
}

// A connection to the loopback address of family at port, or an invalid Fd.
inline Fd Connect(int family, uint16_t port)
{
    Fd s(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.ok()) return s;
    int rc;
    if (family == AF_INET6) {
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_addr = in6addr_loopback;
        sa.sin6_port = htons(port);
        rc = connect(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } else {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port);
        rc = connect(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    return rc == 0 ? std::move(s) : Fd();
}

inline bool SendAll(int fd, const void* p, size_t n)
{
    const auto* c = static_cast<const uint8_t*>(p);
    while (n > 0) {
        const ssize_t k = send(fd, c, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        c += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Exactly n bytes, each wait bounded (5 s).
inline bool RecvAll(int fd, void* p, size_t n)
{
    auto* c = static_cast<uint8_t*>(p);
    while (n > 0) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 5000) != 1) return false;
        const ssize_t k = recv(fd, c, n, 0);
        if (k <= 0) return false;
        c += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// True when the other end closes the connection within ms (recv sees its end).
inline bool ClosedWithin(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return false;
    char c;
    return recv(fd, &c, 1, 0) == 0;
}

// Open descriptors of this process.
inline int FdCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// True when the loopback address ::1 can be bound here.
inline bool HasLoopback6()
{
    Fd s(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.ok()) return false;
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    return bind(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

// kSize consecutive ports free for both families, set as the user scan range
// of the listeners while the block lives.
class PortBlock {
public:
    static constexpr int kSize = 16;
    PortBlock()
    {
        // Below the ephemeral range, varied by process so parallel tests part.
        for (int attempt = 0; attempt < 400 && first == 0; ++attempt) {
            const int base = 20000 + ((getpid() * 37 + attempt * 211) % 750) * kSize;
            bool free = true;
            for (int p = base; p < base + kSize && free; ++p)
                free = BindErrno(AF_INET, static_cast<uint16_t>(p)) == 0 &&
                       BindErrno(AF_INET6, static_cast<uint16_t>(p)) != EADDRINUSE;
            if (free) first = static_cast<uint16_t>(base);
        }
        if (first != 0) {
            last = static_cast<uint16_t>(first + kSize - 1);
            CMoxSocket::SetPeerSvrPort(first, last);
        }
    }
    ~PortBlock() { Release(); }
    // Turns the user range off (the scan goes back to the default range).
    void Release()
    {
        if (first != 0) CMoxSocket::SetPeerSvrPort(0, 0);
    }
    bool Contains(uint16_t p) const { return p >= first && p <= last; }

    uint16_t first = 0;
    uint16_t last = 0;
};

// A children set that keeps every connection it is handed (closed with it),
// with the family of its local address; serve, when set, runs first on the
// accepting thread.
template <class G>
class RecordingChilds : public TPeerChilds<G> {
public:
    struct Taken {
        int fd;
        int family;
    };

    ~RecordingChilds() override
    {
        for (const Taken& t : taken_) close(t.fd);
    }

    MoxResult ProcessChild(int fd) override
    {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        const int family = getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0 ? ss.ss_family : -1;
        if (serve) serve(fd);
        std::lock_guard<std::mutex> g(mu_);
        taken_.push_back({fd, family});
        cv_.notify_all();
        return 0;
    }
    // Waits (at most ms) until n connections were handed over.
    bool WaitCount(size_t n, int ms = 5000)
    {
        std::unique_lock<std::mutex> g(mu_);
        return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return taken_.size() >= n; });
    }
    std::vector<Taken> TakenList()
    {
        std::lock_guard<std::mutex> g(mu_);
        return taken_;
    }

    void BroadcastMsg(const TMsgHeader<G>&, const unsigned char*, uint32_t) override {}
    void Start() override {}
    void Stop(int) override {}
    void UpdateAllChilds() override {}
    int GetTotalStreams() override { return 0; }
    bool IsPeer(TPeerChildOps<G>&) override { return false; }
    MoxResult BroadcastData(const TOverlayUnit<G>&) override { return 0; }

    std::function<void(int)> serve;

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Taken> taken_;
};

}  // namespace listentest
