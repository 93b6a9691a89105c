// A child link over a socket pair fed arbitrary bytes by its child: the bytes
// go onto the child's end as they are, the child end closes its sending side
// and drains what the link writes, so every read of the link ends at the end
// of the input (no time-out is waited out). The channel and the owner are the
// link tests' fakes. A prefix (a granted request and its acknowledgement)
// sends the input to the listen thread instead of the request answers.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "../tests/engine/core/overlay/FakeChildLinkParts.h"
#include "core/overlay/TPeerChild.h"
#include "core/services/CEngineClock.h"

namespace childfuzz {

template <class G>
std::vector<uint8_t> Message(uint16_t type, const std::vector<uint8_t>& body, int64_t chid)
{
    std::vector<uint8_t> m(G::kHeaderSize, 0);
    m[0] = G::kVersion;
    m[2] = static_cast<uint8_t>(type >> 8);
    m[3] = static_cast<uint8_t>(type);
    for (size_t i = 0; i < G::kChIdSize; ++i)
        m[G::kChIdOffset + i] = static_cast<uint8_t>(static_cast<uint64_t>(chid) >> (8 * (G::kChIdSize - 1 - i)));
    const uint32_t len = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) m[G::kLengthOffset + i] = static_cast<uint8_t>(len >> (8 * (3 - i)));
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// A service request of sub-streams 0 and 1 from 150 (granted by the fake
// channel's window 100..200), and the child's acknowledgement 0.
template <class G>
std::vector<uint8_t> GrantPrefix(int64_t chid)
{
    const bool ex = std::is_signed_v<typename G::Seq>;  // QRX: the _EX form
    std::vector<uint8_t> b;
    auto put = [&](uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(0x42, ex ? 8 : 4);
    put(0x3, 4);
    put(150, ex ? 8 : 4);
    put(2, 4);
    std::vector<uint8_t> out = Message<G>(ex ? 0x64 : 0x53, b, chid);
    const std::vector<uint8_t> ack = Message<G>(0x55, {0, 0, 0, 0}, chid);
    out.insert(out.end(), ack.begin(), ack.end());
    return out;
}

template <class G>
void Run(const uint8_t* data, size_t size, bool listen)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    childtest::FakeChildChannel<G> ch;
    ch.fromList = true;
    ch.hasPool = false;
    ch.media = {150, 151, 152, 153};
    childtest::FakeChildOwner<G> owner{ch};
    owner.fill = {150, 151, 152, 153};
    auto link = std::make_unique<TPeerChild<G>>(ch, owner);
    CMoxSocket& s = link->GetSocket();
    s.m_nSendTimeout = s.m_nRecvTimeout = 50;
    s.m_nWaitTimeout = 20;

    std::vector<uint8_t> input;
    if (listen) input = GrantPrefix<G>(ch.chid);
    input.insert(input.end(), data, data + size);
    std::thread child([&] {
        size_t off = 0;
        while (off < input.size()) {
            const ssize_t n = ::send(fds[1], input.data() + off, input.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        ::shutdown(fds[1], SHUT_WR);
        unsigned char sink[4096];
        while (::recv(fds[1], sink, sizeof(sink), 0) > 0) {
        }
    });
    if (link->Start(fds[0]) == 0)
        for (int i = 0; i < 1000 && !link->IsClear(); ++i) CEngineClock::SleepMs(1);
    link->Stop(0);
    link.reset();
    child.join();
    ::close(fds[1]);
}

}  // namespace childfuzz
