// A parent link's receiver fed arbitrary bytes by its node: after an accepted
// handshake on loopback the input is streamed as it is (header checks, unit
// checks, PushData, AddData and the control readers), then the node closes.
// Byte 0 picks the generation.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "../tests/engine/core/overlay/FakeParentChannel.h"
#include "../tests/support/LoopbackSockets.h"
#include "CQRXPeerParent.h"
#include "core/services/CEngineClock.h"
#include "mox/CZVPPeerParent.h"

namespace {

int Listener(uint16_t* port) { return testsupport::ListenLoopback(port, 8); }

bool ReadN(int fd, unsigned char* p, size_t n) { return testsupport::ReadExactly(fd, p, n); }

// One message: header then body (length at the generation's offset).
bool ReadMsg(int fd, size_t hs, size_t lenAt)
{
    unsigned char h[20];
    if (!ReadN(fd, h, hs)) return false;
    const uint32_t len = (uint32_t{h[lenAt]} << 24) | (uint32_t{h[lenAt + 1]} << 16) | (uint32_t{h[lenAt + 2]} << 8) | h[lenAt + 3];
    if (len > 4096) return false;
    std::vector<unsigned char> body(len);
    return ReadN(fd, body.data(), len);
}

template <class Link, class G>
void Run(const uint8_t* data, size_t size)
{
    static uint16_t port = 0;
    static int lfd = Listener(&port);
    if (lfd < 0) return;
    constexpr int64_t kChannel = 77;
    FakeParentChannel<G> ch;
    ch.chid = kChannel;
    ch.sid = 1001;
    ch.streams = 4;
    ch.server.ipv4 = "127.0.0.1";
    ch.server.port = port;
    std::vector<std::unique_ptr<TPeerInStream<G>>> streams;
    for (int i = 0; i < 4; ++i) streams.push_back(std::make_unique<TPeerInStream<G>>(ch, i, 64));
    MsgPeerRecord r;
    r.ipv4 = "127.0.0.1";
    r.port = port;
    r.chid = kChannel;
    r.peerId = 0;
    auto link = std::make_unique<Link>(r, ch);
    for (auto& s : streams) (void)link->AttachSubStream(s.get());

    std::thread node([&] {
        const int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        const size_t hs = G::kHeaderSize;
        if (ReadMsg(fd, hs, G::kLengthOffset)) {
            // SVC_RES 0, then the acknowledgement, then the input.
            std::vector<unsigned char> res(hs + 4, 0);
            res[0] = G::kVersion;
            res[3] = 0x54;
            for (size_t i = 0; i < G::kChIdSize; ++i)
                res[G::kChIdOffset + i] = static_cast<unsigned char>(kChannel >> (8 * (G::kChIdSize - 1 - i)));
            res[G::kLengthOffset + 3] = 4;
            if (::send(fd, res.data(), res.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(res.size()) &&
                ReadMsg(fd, hs, G::kLengthOffset))
                (void)::send(fd, data, size, MSG_NOSIGNAL);
        }
        ::shutdown(fd, SHUT_WR);
        unsigned char sink[256];
        while (::recv(fd, sink, sizeof(sink), 0) > 0) {
        }
        ::close(fd);
    });
    if (link->Start(1) != 0) link->Stop(0);
    for (int i = 0; i < 500 && !link->IsClear(); ++i) CEngineClock::SleepMs(2);
    link->Stop(0);
    node.join();
    link.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    if (data[0] & 1)
        Run<CZVPPeerParent, ZVPGeneration>(data + 1, size - 1);
    else
        Run<CQRXPeerParent, QRXGeneration>(data + 1, size - 1);
    return 0;
}
