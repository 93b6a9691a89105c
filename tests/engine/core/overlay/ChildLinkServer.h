// The serving side of the overlay on loopback: a listening socket whose
// every accepted connection becomes a real child link on one channel.
// `prepare` runs on the channel before the acceptor thread starts, so what it
// sets needs no lock; what a test changes later must be safe to read from the
// links' threads.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeChildLinkParts.h"
#include "core/overlay/TPeerChild.h"
#include "support/LoopbackSockets.h"

namespace childtest {

template <class G, class Channel = FakeChildChannel<G>>
class ChildLinkServer {
public:
    using Link = TPeerChild<G>;

    explicit ChildLinkServer(const std::function<void(Channel&)>& prepare = {})
    {
        lfd_ = testsupport::ListenLoopback(&port_, 16);
        if (prepare) prepare(ch);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~ChildLinkServer()
    {
        stop_.store(true);
        acceptor_.join();
        std::lock_guard<std::mutex> g(mu_);
        for (auto& l : links_) l->Stop(0);
        links_.clear();
        if (lfd_ >= 0) ::close(lfd_);
    }
    ChildLinkServer(const ChildLinkServer&) = delete;
    ChildLinkServer& operator=(const ChildLinkServer&) = delete;

    uint16_t Port() const { return port_; }
    size_t Accepted()
    {
        std::lock_guard<std::mutex> g(mu_);
        return links_.size();
    }

    Channel ch;
    FakeChildOwner<G> owner{ch};

private:
    void Accept()
    {
        while (!stop_.load()) {
            pollfd p{lfd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1) continue;
            const int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            auto link = std::make_shared<Link>(ch, owner);
            if (link->Start(fd) != 0) continue;
            std::lock_guard<std::mutex> g(mu_);
            links_.push_back(link);
        }
    }

    int lfd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<std::shared_ptr<Link>> links_;
};

}  // namespace childtest
