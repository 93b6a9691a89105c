// A raw client for the service's tests: plain sockets and message layouts
// written out at their offsets here, independent of both the engine's codec
// and the service's own framing code.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "RawConnect.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rawpeer {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

inline void W16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void W32(uint8_t* p, uint32_t v) {
    W16(p, uint16_t(v >> 16));
    W16(p + 2, uint16_t(v));
}
inline void W64(uint8_t* p, uint64_t v) {
    W32(p, uint32_t(v >> 32));
    W32(p + 4, uint32_t(v));
}
inline uint16_t R16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t R32(const uint8_t* p) { return uint32_t(R16(p)) << 16 | R16(p + 2); }
inline uint64_t R64(const uint8_t* p) { return uint64_t(R32(p)) << 32 | R32(p + 4); }
inline std::string RText(const uint8_t* p, size_t width) {
    size_t n = 0;
    while (n < width && p[n]) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}
inline void WText(uint8_t* p, const std::string& s) { std::memcpy(p, s.data(), s.size()); }

struct Msg {
    uint8_t version = 0, depth = 0;
    uint16_t type = 0;
    int64_t chid = 0;
    uint32_t length = 0;
    Bytes body;
};

// One TCP connection to 127.0.0.1 (or ::1).
class Conn {
public:
    explicit Conn(bool qrx) : qrx_(qrx) {}
    ~Conn() { Close(); }
    Conn(Conn&& o) noexcept : qrx_(o.qrx_), fd_(o.fd_) { o.fd_ = -1; }

    bool Connect(uint16_t port, const char* host = "127.0.0.1") {
        Close();
        fd_ = rawtest::ConnectTcp(host, port);
        return fd_ >= 0;
    }
    void Adopt(int fd) {
        Close();
        fd_ = fd;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    size_t HeaderSize() const { return qrx_ ? 20 : 12; }

    bool SendRaw(const Bytes& b) {
        size_t off = 0;
        while (off < b.size()) {
            ssize_t r = ::send(fd_, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            if (r <= 0) return false;
            off += size_t(r);
        }
        return true;
    }
    // QRX header: ver@0 depth@1 type@2 reserved@4 chid@8 len@16; ZVP: ver@0
    // depth@1 type@2 chid@4 len@8.
    Bytes Frame(uint16_t type, uint8_t depth, int64_t chid, const Bytes& body, int version = -1) const {
        Bytes b(HeaderSize() + body.size(), 0);
        b[0] = uint8_t(version >= 0 ? version : (qrx_ ? 0x40 : 0x39));
        b[1] = depth;
        W16(&b[2], type);
        if (qrx_) {
            W64(&b[8], uint64_t(chid));
            W32(&b[16], uint32_t(body.size()));
        } else {
            W32(&b[4], uint32_t(int32_t(chid)));
            W32(&b[8], uint32_t(body.size()));
        }
        std::copy(body.begin(), body.end(), b.begin() + long(HeaderSize()));
        return b;
    }
    bool Send(uint16_t type, uint8_t depth, int64_t chid, const Bytes& body, int version = -1) {
        return SendRaw(Frame(type, depth, chid, body, version));
    }

    // 1: got n bytes; 0: closed first; -1: timed out or failed.
    int RecvExact(uint8_t* p, size_t n, int timeoutMs = 5000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t got = 0;
        while (got < n) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (left <= 0) return -1;
            pollfd pf{fd_, POLLIN, 0};
            if (::poll(&pf, 1, left) <= 0) return -1;
            ssize_t r = ::recv(fd_, p + got, n - got, 0);
            if (r == 0) return 0;
            if (r < 0) return errno == ECONNRESET ? 0 : -1;
            got += size_t(r);
        }
        return 1;
    }
    bool RecvHeader(Msg* m, int timeoutMs = 5000) {
        uint8_t h[20];
        if (RecvExact(h, HeaderSize(), timeoutMs) != 1) return false;
        m->version = h[0];
        m->depth = h[1];
        m->type = R16(h + 2);
        if (qrx_) {
            m->chid = int64_t(R64(h + 8));
            m->length = R32(h + 16);
        } else {
            m->chid = int64_t(int32_t(R32(h + 4)));
            m->length = R32(h + 8);
        }
        return true;
    }
    bool Recv(Msg* m, int timeoutMs = 5000) {
        if (!RecvHeader(m, timeoutMs)) return false;
        if (m->length > (8u << 20)) return false;
        m->body.assign(m->length, 0);
        return m->length == 0 || RecvExact(m->body.data(), m->length, timeoutMs) == 1;
    }
    // True when the service closed the connection (within the time).
    bool ClosedByPeer(int timeoutMs = 5000) {
        uint8_t b;
        return RecvExact(&b, 1, timeoutMs) == 0;
    }

private:
    bool qrx_;
    int fd_ = -1;
};

// A loopback listener for the probe's call-back.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    uint16_t port() const { return port_; }
    int Accept(int timeoutMs) {
        pollfd pf{fd_, POLLIN, 0};
        if (::poll(&pf, 1, timeoutMs) <= 0) return -1;
        return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// SVC_REQ_EX for the sub-streams of `mask` from sequence 1 with a queue time
// of 2 (QRX sid@0 mask@8 start@12 qtime@20; ZVP sid@0 mask@8 start@12 as
// u32, qtime@16).
// OpenParentLink opens a parent link on `c` with it: SVC_RES, SVC_ACK 0.
// True once acknowledged.
inline Bytes ServiceRequest(bool qrx, int64_t sid, uint32_t mask) {
    Bytes req(qrx ? 24 : 20, 0);
    W64(&req[0], uint64_t(sid));
    W32(&req[8], mask);
    if (qrx) {
        W64(&req[12], 1);
        W32(&req[20], 2);
    } else {
        W32(&req[12], 1);
        W32(&req[16], 2);
    }
    return req;
}

inline bool OpenParentLink(Conn& c, bool qrx, int64_t chid, int64_t sid, uint32_t mask) {
    Msg m;
    return c.Send(0x64, 0, chid, ServiceRequest(qrx, sid, mask)) && c.Recv(&m) && m.type == 0x54 &&
           c.Send(0x55, 0, chid, {0, 0, 0, 0});
}

// Reads media units (0x36, 0x37) until `max` came or none for timeoutMs;
// their record bytes are added to *bytes. The count read; -1 on another type.
inline int ReadUnits(Conn& c, int max, uint64_t* bytes, int timeoutMs = 3000) {
    Msg m;
    int n = 0;
    while (n < max && c.Recv(&m, timeoutMs)) {
        if (m.type != 0x36 && m.type != 0x37) return -1;
        *bytes += m.body.size();
        ++n;
    }
    return n;
}

// Media record, QRX: seq@0 typeSeq@8 attr@16 ts@20 ts2@28 aux@36 n@44
// payload@48 crc@48+n. ZVP: seq@0 typeSeq@4 attr@8 ts@12 ts2@20 aux@28 n@36
// payload@40 crc@40+n.
inline uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

inline Bytes Record(bool qrx, int64_t seq, size_t payload, bool crc, uint32_t attr = 0) {
    const size_t head = qrx ? 48 : 40;
    Bytes b(head + payload + 4, 0);
    if (qrx) {
        W64(&b[0], uint64_t(seq));
        W64(&b[8], uint64_t(seq));
        W32(&b[16], attr);
        W64(&b[20], uint64_t(seq) * 333333);
        W64(&b[28], uint64_t(seq) * 333333);
        W32(&b[44], uint32_t(payload));
    } else {
        W32(&b[0], uint32_t(seq));
        W32(&b[4], uint32_t(seq));
        W32(&b[8], attr);
        W64(&b[12], uint64_t(seq) * 333333);
        W64(&b[20], uint64_t(seq) * 333333);
        W32(&b[36], uint32_t(payload));
    }
    for (size_t i = 0; i < payload; ++i) b[head + i] = uint8_t(seq + int64_t(i));
    if (crc) W32(&b[head + payload], Crc32(b.data(), head + payload));
    return b;
}

inline int64_t RecordSeq(bool qrx, const Bytes& r) { return qrx ? int64_t(R64(&r[0])) : int64_t(R32(&r[0])); }

}  // namespace rawpeer
