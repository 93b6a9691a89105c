// A crowd of idle peers for tests of a node's connection cap: opens many
// connections to one port and holds them without sending a byte, then counts
// how many the node closed. Every wait is bounded by its time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsvc {

class CTestSvcPeerBurst {
public:
    CTestSvcPeerBurst() = default;
    ~CTestSvcPeerBurst();
    CTestSvcPeerBurst(const CTestSvcPeerBurst&) = delete;
    CTestSvcPeerBurst& operator=(const CTestSvcPeerBurst&) = delete;

    // Opens n more connections to a loopback host:port; returns how many of
    // them connected within timeoutMs each.
    size_t Open(const std::string& host, uint16_t port, size_t n, int timeoutMs);
    // Waits until at least `want` of the held connections were closed by the
    // node, or timeoutMs passed; returns how many are closed. Bytes the node
    // sends are read and dropped.
    size_t WaitClosed(size_t want, int timeoutMs);
    size_t Held() const { return fds_.size(); }
    size_t Closed() const;
    void CloseAll();

private:
    std::vector<int> fds_;
    std::vector<bool> closed_;
};

}  // namespace testsvc
