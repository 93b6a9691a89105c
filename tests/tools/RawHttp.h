// A plain HTTP/1.1 client for the web side's tests: raw loopback sockets, the
// request written out byte for byte by the test, the answer read with its
// own small parser (Content-Length, chunked, or delimited by the close).
// Independent of the engine's HTTP client and of the server's library.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "RawConnect.h"

namespace rawhttp {

using Clock = std::chrono::steady_clock;

inline std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

struct Reply {
    std::string version;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool chunked = false;
    size_t chunks = 0;  // chunks of a chunked body (the last, empty one not counted)

    std::string Header(const std::string& name) const {
        for (const auto& h : headers)
            if (Lower(h.first) == Lower(name)) return h.second;
        return {};
    }
    bool HasHeader(const std::string& name) const {
        for (const auto& h : headers)
            if (Lower(h.first) == Lower(name)) return true;
        return false;
    }
};

// How a read ended.
enum class End {
    Ok,       // a whole answer
    Closed,   // the server closed (FIN) before a whole answer
    Reset,    // the connection was reset (ECONNRESET) before a whole answer
    Timeout,  // nothing conclusive within the time
    Bad,      // the bytes are not an HTTP answer
};

inline const char* Name(End e) {
    switch (e) {
        case End::Ok:
            return "ok";
        case End::Closed:
            return "closed";
        case End::Reset:
            return "reset";
        case End::Timeout:
            return "timeout";
        case End::Bad:
            return "bad";
    }
    return "?";
}

class Conn {
public:
    Conn() = default;
    ~Conn() { Close(); }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    bool Connect(uint16_t port, const char* host = "127.0.0.1", const char* source = nullptr) {
        Close();
        fd_ = rawtest::ConnectTcp(host, port, source);
        return fd_ >= 0;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buf_.clear();
    }
    int fd() const { return fd_; }

    bool Send(const std::string& bytes) {
        size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            off += size_t(n);
        }
        return true;
    }

    // Reads one answer. `head`: the answer to a HEAD request (no body).
    End Read(Reply* r, int timeoutMs = 5000, bool head = false) {
        *r = Reply{};
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t eoh;
        for (;;) {
            eoh = buf_.find("\r\n\r\n");
            if (eoh != std::string::npos) break;
            End e = Fill(deadline);
            if (e != End::Ok) return e;
        }
        if (!ParseHead(buf_.substr(0, eoh), r)) return End::Bad;
        buf_.erase(0, eoh + 4);
        if (head || r->status == 204 || r->status == 304 || (r->status >= 100 && r->status < 200)) return End::Ok;
        const std::string te = Lower(r->Header("Transfer-Encoding"));
        if (te.find("chunked") != std::string::npos) {
            r->chunked = true;
            return ReadChunked(r, deadline);
        }
        if (r->HasHeader("Content-Length")) {
            const size_t want = std::strtoull(r->Header("Content-Length").c_str(), nullptr, 10);
            while (buf_.size() < want) {
                End e = Fill(deadline);
                if (e != End::Ok) return e;
            }
            r->body = buf_.substr(0, want);
            buf_.erase(0, want);
            return End::Ok;
        }
        // Delimited by the close.
        for (;;) {
            End e = Fill(deadline);
            if (e == End::Closed) break;
            if (e != End::Ok) return e;
        }
        r->body.swap(buf_);
        buf_.clear();
        return End::Ok;
    }

    // What the server does next on an idle connection: Closed, Reset, or
    // Timeout when it keeps it open and silent; Ok when it sent bytes.
    End WaitEnd(int timeoutMs) { return Fill(Clock::now() + std::chrono::milliseconds(timeoutMs)); }

private:
    // Appends what arrives before the deadline: Ok when bytes came.
    End Fill(Clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return End::Timeout;
            pollfd p{fd_, POLLIN, 0};
            int pr = ::poll(&p, 1, int(left));
            if (pr < 0 && errno == EINTR) continue;
            if (pr <= 0) return End::Timeout;
            char tmp[65536];
            ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno == ECONNRESET ? End::Reset : End::Bad;
            if (n == 0) return End::Closed;
            buf_.append(tmp, size_t(n));
            return End::Ok;
        }
    }

    static bool ParseHead(const std::string& head, Reply* r) {
        size_t eol = head.find("\r\n");
        const std::string line = head.substr(0, eol);
        size_t sp1 = line.find(' ');
        if (sp1 == std::string::npos || line.compare(0, 5, "HTTP/") != 0) return false;
        r->version = line.substr(0, sp1);
        r->status = std::atoi(line.c_str() + sp1 + 1);
        size_t pos = eol == std::string::npos ? head.size() : eol + 2;
        while (pos < head.size()) {
            size_t e = head.find("\r\n", pos);
            if (e == std::string::npos) e = head.size();
            const std::string h = head.substr(pos, e - pos);
            size_t colon = h.find(':');
            if (colon == std::string::npos) return false;
            size_t v = colon + 1;
            while (v < h.size() && (h[v] == ' ' || h[v] == '\t')) ++v;
            r->headers.emplace_back(h.substr(0, colon), h.substr(v));
            pos = e + 2;
        }
        return r->status >= 100 && r->status <= 999;
    }

    End ReadChunked(Reply* r, Clock::time_point deadline) {
        for (;;) {
            size_t eol;
            while ((eol = buf_.find("\r\n")) == std::string::npos) {
                End e = Fill(deadline);
                if (e != End::Ok) return e;
            }
            char* end = nullptr;
            const unsigned long long size = std::strtoull(buf_.c_str(), &end, 16);
            if (end == buf_.c_str()) return End::Bad;
            buf_.erase(0, eol + 2);
            if (size == 0) {
                // Trailers up to the empty line.
                for (;;) {
                    while ((eol = buf_.find("\r\n")) == std::string::npos) {
                        End e = Fill(deadline);
                        if (e != End::Ok) return e;
                    }
                    buf_.erase(0, eol + 2);
                    if (eol == 0) return End::Ok;
                }
            }
            while (buf_.size() < size + 2) {
                End e = Fill(deadline);
                if (e != End::Ok) return e;
            }
            if (buf_.compare(size, 2, "\r\n") != 0) return End::Bad;
            r->body.append(buf_, 0, size);
            ++r->chunks;
            buf_.erase(0, size + 2);
        }
    }

    int fd_ = -1;
    std::string buf_;
};

// One request on a fresh connection: the bytes as given, the answer read.
inline End Exchange(uint16_t port, const std::string& request, Reply* r, int timeoutMs = 5000) {
    Conn c;
    if (!c.Connect(port)) return End::Bad;
    if (!c.Send(request)) return End::Bad;
    return c.Read(r, timeoutMs);
}

inline std::string Get(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: test\r\n" + extra + "\r\n";
}

}  // namespace rawhttp
