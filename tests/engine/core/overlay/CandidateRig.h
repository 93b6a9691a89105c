// Stand-ins for what a candidate and the investigator ask of their pool: the
// host (channel, wishes, network mode) and the candidate set (list, lock,
// stop state); the generation map of the typed tests; a raw loopback
// listener that answers a probe with bytes the test chooses.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CQRXPeerCandidate.h"
#include "FakeCandidateHost.h"
#include "TestSvcTypes.h"
#include "core/overlay/TCandidateSet.h"
#include "engine/FakeMsgOwner.h"
#include "mox/CZVPPeerCandidate.h"

template <class C>
struct CandGen;
template <>
struct CandGen<CQRXPeerCandidate> {
    using G = QRXGeneration;
    static constexpr testsvc::Generation kGen = testsvc::Generation::QRX;
};
template <>
struct CandGen<CZVPPeerCandidate> {
    using G = ZVPGeneration;
    static constexpr testsvc::Generation kGen = testsvc::Generation::ZVP;
};

template <class C>
class FakeCandidateSet : public TCandidateSet<typename CandGen<C>::G> {
public:
    using G = typename CandGen<C>::G;
    using Base = TCandidateSet<G>;

    explicit FakeCandidateSet(FakeCandidateHost<G>& host) : host_(host) {}

    void ForEachCandidate(const typename Base::Visitor& fn) override
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& c : list_) fn(c);
    }
    bool IsPoolStopped() override { return stopped.load(); }
    TCandidateHost<G>& GetCandidateHost() override { return host_; }

    std::shared_ptr<TPeerCandidate<G>> Add(const MsgPeerRecord& r)
    {
        auto c = std::make_shared<C>(r, host_);
        std::lock_guard<std::mutex> g(lock_);
        list_.push_back(c);
        return c;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(lock_);
        list_.clear();
    }
    // Reads a candidate under the pool's lock, as the pool's monitor does.
    template <class Fn>
    auto Locked(Fn fn)
    {
        std::lock_guard<std::mutex> g(lock_);
        return fn();
    }

    std::atomic<bool> stopped{false};

private:
    FakeCandidateHost<G>& host_;
    std::mutex lock_;
    std::vector<std::shared_ptr<TPeerCandidate<G>>> list_;
};

inline MsgPeerRecord LoopbackPeer(uint16_t port, int64_t chid, int64_t peerId = 77)
{
    MsgPeerRecord r;
    r.ipv4 = "127.0.0.1";
    r.port = port;
    r.chid = chid;
    r.peerId = peerId;
    return r;
}

// A loopback listener the test drives by hand: accept, read, write, close.
class RawListener {
public:
    RawListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~RawListener()
    {
        CloseConn();
        if (fd_ >= 0) ::close(fd_);
    }
    uint16_t Port() const { return port_; }
    // Accepts one connection within ms; false when none came.
    bool Accept(int ms = 2000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) return false;
        conn_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return conn_ >= 0;
    }
    // Reads what has come within ms.
    std::vector<uint8_t> Read(int ms = 2000)
    {
        std::vector<uint8_t> out;
        pollfd p{conn_, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) return out;
        uint8_t buf[4096];
        const ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
        if (n > 0) out.assign(buf, buf + n);
        return out;
    }
    bool Write(const std::vector<uint8_t>& b)
    {
        return ::send(conn_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
    }
    void CloseConn()
    {
        if (conn_ >= 0) ::close(conn_);
        conn_ = -1;
    }

private:
    int fd_ = -1;
    int conn_ = -1;
    uint16_t port_ = 0;
};

// A header of generation G as the prober checks it (big-endian fields).
template <class G>
std::vector<uint8_t> WireHeader(uint16_t type, int64_t chid, uint32_t bodyLen, uint8_t version = G::kVersion)
{
    std::vector<uint8_t> h(G::kHeaderSize, 0);
    h[0] = version;
    h[2] = static_cast<uint8_t>(type >> 8);
    h[3] = static_cast<uint8_t>(type);
    for (size_t i = 0; i < G::kChIdSize; ++i)
        h[G::kChIdOffset + i] = static_cast<uint8_t>(static_cast<uint64_t>(chid) >> (8 * (G::kChIdSize - 1 - i)));
    for (size_t i = 0; i < 4; ++i) h[G::kLengthOffset + i] = static_cast<uint8_t>(bodyLen >> (8 * (3 - i)));
    return h;
}

// An INFO_RES body: u32 text length, text, u32 filler length, and with a
// filler its u32 length and the 0xFF bytes. Lengths may be forced.
inline std::vector<uint8_t> InfoResBody(const std::string& text, uint32_t filler, int64_t textLenField = -1,
                                        int64_t fillerField = -1)
{
    std::vector<uint8_t> b;
    auto put32 = [&](uint32_t v) {
        for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put32(textLenField >= 0 ? static_cast<uint32_t>(textLenField) : static_cast<uint32_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    put32(fillerField >= 0 ? static_cast<uint32_t>(fillerField) : filler);
    if (filler != 0) {
        put32(filler);
        b.insert(b.end(), filler, 0xFF);
    }
    return b;
}
