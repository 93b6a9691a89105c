// A parent link's receive path per media unit, socket to in-stream, against a
// plain read of the same bytes from the same kind of loopback socket. A node
// thread streams QRX video units of 1.4 KiB and 64 KiB payloads; the
// benchmark loop takes one unit out of the in-stream (or reads one message)
// per iteration.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "../tests/engine/core/overlay/FakeParentChannel.h"
#include "../tests/support/LoopbackSockets.h"
#include "CQRXPeerParent.h"
#include "core/services/CEngineClock.h"

namespace {

constexpr int64_t kChannel = 99;
constexpr size_t kHs = 20;

int Listener(uint16_t* port) { return testsupport::ListenLoopback(port, 4); }

bool ReadN(int fd, unsigned char* p, size_t n) { return testsupport::ReadExactly(fd, p, n); }

void Put(unsigned char* p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
}

void Header(unsigned char* h, uint16_t type, uint32_t len)
{
    std::memset(h, 0, kHs);
    h[0] = 0x40;
    Put(h + 2, type, 2);
    Put(h + 8, static_cast<uint64_t>(kChannel), 8);
    Put(h + 16, len, 4);
}

// One QRX video message: header, 48-byte record head, payload, CRC field.
void Unit(std::vector<unsigned char>& out, int64_t seq, uint32_t payload)
{
    const uint32_t body = 52 + payload;
    out.assign(kHs + body, 0);
    Header(out.data(), 0x36, body);
    unsigned char* r = out.data() + kHs;
    Put(r, static_cast<uint64_t>(seq), 8);
    Put(r + 8, static_cast<uint64_t>(seq), 8);
    Put(r + 20, static_cast<uint64_t>(seq) * 1000, 8);
    Put(r + 44, payload, 4);
}

// Streams units with rising sequence numbers until the reader goes away.
void Stream(int fd, uint32_t payload, const std::atomic<bool>& stop)
{
    std::vector<unsigned char> m;
    for (int64_t seq = 1; !stop.load(); ++seq) {
        Unit(m, seq, payload);
        if (::send(fd, m.data(), m.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(m.size())) return;
    }
}

// The node's side of the handshake: request in, SVC_RES 0 out, ACK in.
bool Serve(int fd)
{
    unsigned char h[kHs];
    std::vector<unsigned char> body;
    if (!ReadN(fd, h, kHs)) return false;
    body.resize((uint32_t{h[16]} << 24) | (uint32_t{h[17]} << 16) | (uint32_t{h[18]} << 8) | h[19]);
    if (!ReadN(fd, body.data(), body.size())) return false;
    unsigned char res[kHs + 4];
    Header(res, 0x54, 4);
    Put(res + kHs, 0, 4);
    if (::send(fd, res, sizeof(res), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(res))) return false;
    return ReadN(fd, h, kHs) && ReadN(fd, body.data(), 4);
}

void BM_LinkToInStream(benchmark::State& state)
{
    uint16_t port = 0;
    const int lfd = Listener(&port);
    FakeParentChannel<QRXGeneration> ch;
    ch.chid = kChannel;
    ch.sid = 1001;
    ch.streams = 1;
    ch.server.ipv4 = "127.0.0.1";
    ch.server.port = port;
    // Room for about 16 MiB: the node may run ahead of the loop by a few
    // milliseconds (the loop's thread is descheduled) without hitting the
    // bound, which drops the link.
    const size_t bound = std::max<size_t>(256, (16u << 20) / static_cast<size_t>(state.range(0)));
    TPeerInStream<QRXGeneration> in(ch, 0, bound);
    MsgPeerRecord r;
    r.ipv4 = "127.0.0.1";
    r.port = port;
    r.chid = kChannel;
    r.peerId = 0;
    auto link = std::make_unique<CQRXPeerParent>(r, ch);
    (void)link->AttachSubStream(&in);
    std::atomic<bool> stop{false};
    std::thread node([&] {
        const int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        if (Serve(fd)) Stream(fd, static_cast<uint32_t>(state.range(0)), stop);
        ::close(fd);
    });
    if (link->Start(1) != 0) state.SkipWithError("handshake failed");
    bool dropped = false;
    for (auto _ : state) {
        std::unique_ptr<CQRXStreamData> u;
        while (!(u = in.PopHead())) {
            if (link->GetState() == 2) {
                dropped = true;
                break;
            }
            std::this_thread::yield();  // leave the queue lock to the receiver
        }
        if (dropped) {
            state.SkipWithError("the link dropped");
            break;
        }
        benchmark::DoNotOptimize(u.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    stop.store(true);
    link->Stop(0);
    for (int i = 0; i < 3000 && !link->IsClear(); ++i) CEngineClock::SleepMs(1);
    node.join();
    link.reset();
    ::close(lfd);
}

void BM_PlainRead(benchmark::State& state)
{
    uint16_t port = 0;
    const int lfd = Listener(&port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (lfd < 0 || fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        state.SkipWithError("loopback connection");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread node([&] {
        const int nfd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (nfd < 0) return;
        Stream(nfd, static_cast<uint32_t>(state.range(0)), stop);
        ::close(nfd);
    });
    std::vector<unsigned char> buf(52 + static_cast<size_t>(state.range(0)));
    unsigned char h[kHs];
    for (auto _ : state) {
        ReadN(fd, h, kHs);
        ReadN(fd, buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    stop.store(true);
    ::shutdown(fd, SHUT_RDWR);
    node.join();
    ::close(fd);
    ::close(lfd);
}

}  // namespace

BENCHMARK(BM_LinkToInStream)->Arg(1434)->Arg(65536)->UseRealTime();
BENCHMARK(BM_PlainRead)->Arg(1434)->Arg(65536)->UseRealTime();
