// CMoxSocket against plain blocking send/recv on loopback, in one run: bulk
// throughput (1 MiB per iteration in 64 KiB calls, a thread draining the other
// end) and small-message round trips (64 bytes to an echo thread and back).
// The plain variants run with the same 64 KiB socket buffers that CMoxSocket
// sets, and once with the kernel's default buffers, so the ratio shows the
// cost of the code path apart from the buffer choice.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CMoxLog.h"
#include "CMoxSocket.h"

namespace {

// One bulk iteration is 1024 / 64 = 16 full chunks; the peer's receive buffer has the same 64 KiB
// size.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kBulkPerIter = 1024 * 1024;
constexpr size_t kSmall = 64;

// Returns a listening descriptor that the caller closes, and stores its port in host byte order.
int ListenLoopback(unsigned short* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address leaves sin_port at 0, so the kernel picks a free port; getsockname below
    // reads back which one, and runs never compete for a fixed number.
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(fd, 4);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *port = ntohs(sa.sin_port);
    return fd;
}

void SetBuffers(int fd) {
    int v = 65536;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &v, sizeof v);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &v, sizeof v);
}

// Returns a connected descriptor that the caller closes. The buffers are set before connect
// because TCP settles its window scaling during the handshake.
int ConnectPlain(unsigned short port, bool buffers) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (buffers) SetBuffers(fd);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return fd;
}

void NoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The far end: drains everything, or echoes it back.
class Peer {
public:
    // Takes over fd, which the destructor closes. fd_ is declared before thread_ and so is already
    // set when the thread starts reading it.
    Peer(int fd, bool echo) : fd_(fd) {
        NoDelay(fd);
        thread_ = std::thread([this, echo] {
            std::vector<char> buf(kChunk);
            for (;;) {
                ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
                // Zero means the other side has shut down its sending half, which is the normal
                // way for this thread to finish.
                if (n <= 0) break;
                if (echo) {
                    // send may accept only part of the data, so the echo resumes at off until all
                    // n bytes are out.
                    for (ssize_t off = 0; off < n;) {
                        ssize_t w = send(fd_, buf.data() + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
                        if (w <= 0) return;
                        off += w;
                    }
                }
            }
        });
    }
    // join waits until recv in the thread reports the end of the stream, so a benchmark must shut
    // down its sending side before the Peer leaves scope, or the join blocks. Closing comes after
    // it, since the thread uses fd_ until then.
    ~Peer() {
        thread_.join();
        close(fd_);
    }

private:
    int fd_;
    std::thread thread_;
};

// Keeps log output out of the timings of the CMoxSocket runs.
void Quiet() { g_pLog->setLevel(MOX_LOG_NONE); }

void BM_Bulk_CMoxSocket(benchmark::State& state) {
    Quiet();
    unsigned short port = 0;
    int lfd = ListenLoopback(&port);
    CMoxSocket s(false);
    if (s.ConnectHost(L"127.0.0.1", port) != 0) {
        state.SkipWithError("connect failed");
        close(lfd);
        return;
    }
    {
        // connect has already returned although accept runs only now on the same thread: the
        // kernel completes the handshake from the listen backlog.
        Peer peer(accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC), false);
        std::vector<unsigned char> chunk(kChunk, 0x42);
        for (auto _ : state) {
            for (size_t sent = 0; sent < kBulkPerIter; sent += kChunk)
                if (s.SendData(chunk.data(), static_cast<int>(kChunk), 0) != 0) state.SkipWithError("send failed");
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulkPerIter));
        // Ends the stream so that the peer's thread leaves its loop; the join happens at the brace
        // below, before the socket itself is closed.
        CMoxSocket::Shutdown(s.GetSocket(), QRX_SOCK_SHUT_SEND);
    }
    s.Close();
    close(lfd);
}

void BM_Bulk_Plain(benchmark::State& state) {
    // Argument 1 gives the plain socket 64 KiB buffers, 0 leaves the kernel's defaults.
    const bool buffers = state.range(0) != 0;
    unsigned short port = 0;
    int lfd = ListenLoopback(&port);
    int fd = ConnectPlain(port, buffers);
    {
        Peer peer(accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC), false);
        std::vector<unsigned char> chunk(kChunk, 0x42);
        for (auto _ : state) {
            for (size_t sent = 0; sent < kBulkPerIter;) {
                ssize_t n = send(fd, chunk.data(), kChunk, MSG_NOSIGNAL);
                if (n <= 0) {
                    state.SkipWithError("send failed");
                    break;
                }
                // Counts what send really took, which may be less than a chunk. The content is
                // constant filler, so each call can start again at the front of chunk.
                sent += static_cast<size_t>(n);
            }
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulkPerIter));
        shutdown(fd, SHUT_WR);
    }
    close(fd);
    close(lfd);
}

void BM_RoundTrip_CMoxSocket(benchmark::State& state) {
    Quiet();
    unsigned short port = 0;
    int lfd = ListenLoopback(&port);
    CMoxSocket s(false);
    if (s.ConnectHost(L"127.0.0.1", port) != 0) {
        state.SkipWithError("connect failed");
        close(lfd);
        return;
    }
    // Without this, Nagle's algorithm could hold back small writes and the run would time that
    // delay; Peer does the same for its end.
    NoDelay(s.GetSocket());
    {
        Peer peer(accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC), true);
        unsigned char out[kSmall] = {1}, in[kSmall];
        for (auto _ : state) {
            if (s.SendData(out, kSmall, 0) != 0 || s.RecvData(in, kSmall, 0) != 0) {
                state.SkipWithError("round trip failed");
                break;
            }
        }
        CMoxSocket::Shutdown(s.GetSocket(), QRX_SOCK_SHUT_SEND);
    }
    s.Close();
    close(lfd);
}

void BM_RoundTrip_Plain(benchmark::State& state) {
    unsigned short port = 0;
    int lfd = ListenLoopback(&port);
    int fd = ConnectPlain(port, true);
    NoDelay(fd);
    {
        Peer peer(accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC), true);
        unsigned char out[kSmall] = {1}, in[kSmall];
        for (auto _ : state) {
            if (send(fd, out, kSmall, MSG_NOSIGNAL) != static_cast<ssize_t>(kSmall)) {
                state.SkipWithError("send failed");
                break;
            }
            // TCP keeps no message boundaries, so a 64-byte echo may arrive as, say, 40 and then
            // 24 bytes; the round trip counts once all are in.
            for (size_t got = 0; got < kSmall;) {
                ssize_t n = recv(fd, in + got, kSmall - got, 0);
                if (n <= 0) {
                    state.SkipWithError("recv failed");
                    break;
                }
                got += static_cast<size_t>(n);
            }
        }
        shutdown(fd, SHUT_WR);
    }
    close(fd);
    close(lfd);
}

}  // namespace

// Wall time is the basis here because the calling thread's CPU time would leave out its waits for
// the peer and inflate the rates.
BENCHMARK(BM_Bulk_CMoxSocket)->UseRealTime();
BENCHMARK(BM_Bulk_Plain)->Arg(1)->Arg(0)->ArgName("sameBuffers")->UseRealTime();
BENCHMARK(BM_RoundTrip_CMoxSocket)->UseRealTime();
BENCHMARK(BM_RoundTrip_Plain)->UseRealTime();
