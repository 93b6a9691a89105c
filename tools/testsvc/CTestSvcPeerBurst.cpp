/*
 * Holds a growing set of silent loopback connections and finds out which of them the other side
 * has closed. Descriptors and closed marks are parallel lists, so entries must be added and
 * cleared together. Open can be called repeatedly, WaitClosed only sets marks, and the descriptors
 * themselves are released by CloseAll, which the destructor also runs.
 */
#include "CTestSvcPeerBurst.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "CTestSvcSocket.h"

namespace testsvc {

CTestSvcPeerBurst::~CTestSvcPeerBurst() { CloseAll(); }

void CTestSvcPeerBurst::CloseAll() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
    closed_.clear();
}

size_t CTestSvcPeerBurst::Open(const std::string& host, uint16_t port, size_t n, int timeoutMs) {
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (!CTestSvcSocket::LoopbackAddress(host, port, &addr, &len)) return 0;
    size_t opened = 0;
    for (size_t i = 0; i < n; ++i) {
        const int fd = CTestSvcSocket::ConnectLoopback(addr, port, timeoutMs, -1);
        // A failed attempt is skipped and the rest are still tried, so the call can last up to
        // about n times timeoutMs.
        if (fd < 0) continue;
        fds_.push_back(fd);
        closed_.push_back(false);
        ++opened;
    }
    return opened;
}

size_t CTestSvcPeerBurst::Closed() const { return size_t(std::count(closed_.begin(), closed_.end(), true)); }

size_t CTestSvcPeerBurst::WaitClosed(size_t want, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<pollfd> p;
    std::vector<size_t> at;
    for (;;) {
        if (Closed() >= want) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        p.clear();
        at.clear();
        for (size_t i = 0; i < fds_.size(); ++i)
            if (!closed_[i]) {
                // Closed connections are left out, because an ended stream stays readable and
                // would make poll return at once each time.
                p.push_back({fds_[i], POLLIN, 0});
                at.push_back(i);
            }
        if (p.empty()) break;
        const int r = ::poll(p.data(), p.size(), int(left));
        // After an interrupting signal the loop goes round again and works out the remaining time
        // anew.
        if (r < 0 && errno != EINTR) break;
        for (size_t k = 0; r > 0 && k < p.size(); ++k) {
            if (!p[k].revents) continue;
            char buf[512];
            const ssize_t n = ::recv(p[k].fd, buf, sizeof buf, MSG_DONTWAIT);
            // Errors such as a reset count as closed too. Data beyond 512 bytes is picked up by
            // the next poll.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) closed_[at[k]] = true;
        }
    }
    return Closed();
}

}  // namespace testsvc
