// One connected TCP socket of the service. Every wait polls the socket together
// with the service's stop descriptor, so Stop() ends any wait at once; sends
// use MSG_NOSIGNAL; the descriptor is close-on-exec and closed by the owner.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsvc {

class CTestSvcSocket {
public:
    enum Status { kOk, kTimeout, kClosed, kError, kStopped };

    CTestSvcSocket(int fd, int stopFd);
    ~CTestSvcSocket();
    CTestSvcSocket(const CTestSvcSocket&) = delete;
    CTestSvcSocket& operator=(const CTestSvcSocket&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Receives exactly n bytes within timeoutMs (< 0: no limit but Stop).
    Status RecvExact(void* buf, size_t n, int timeoutMs);
    Status SendAll(const void* buf, size_t n, int timeoutMs);
    // kOk when data (or the end) can be read now or within timeoutMs.
    Status WaitReadable(int timeoutMs);
    // Waits for the peer to close, discarding nothing: kOk at the end, kTimeout
    // when it did not close, kError when it sent data instead.
    Status WaitPeerClose(int timeoutMs);
    void Close();

    // Connects to a loopback address (the family and address of `peer`) on
    // `port`; also to the swarm's test net 10.77.0.0/16. Returns the
    // descriptor or -1.
    static int ConnectLoopback(const sockaddr_storage& peer, uint16_t port, int timeoutMs, int stopFd);
    // Fills `addr` for a loopback bind address (127.0.0.0/8 or ::1) or one of
    // the swarm's test net 10.77.0.0/16 (addresses only inside network
    // namespaces that the swarm made); false for anything else: the service
    // never listens beyond this machine.
    static bool LoopbackAddress(const std::string& host, uint16_t port, sockaddr_storage* addr, socklen_t* len);
    // True for 127.0.0.0/8 and 10.77.0.0/16 (host order).
    static bool LocalTestIPv4(uint32_t hostOrder);
    // The IPv4 text of an address, "" for another family.
    static std::string IPv4Text(const sockaddr_storage& addr);
    // Sleeps up to ms; false when Stop interrupted it.
    static bool Pause(int stopFd, uint32_t ms);
    // Waits until one release can be taken from releaseFd (an eventfd
    // semaphore); false when Stop came first or the descriptor is missing.
    static bool Hold(int stopFd, int releaseFd);

private:
    Status WaitFor(short events, int timeoutMs);

    int fd_;
    int stopFd_;
};

}  // namespace testsvc
