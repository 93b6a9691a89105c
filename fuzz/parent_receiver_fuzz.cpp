// A parent link's receiver fed arbitrary bytes by its node: the node's answer
// to the service request (SVC_RES 0) goes ahead of the input, so after the
// accepted handshake the input is streamed as it is (header
// checks, unit checks, PushData, AddData and the control readers), then the
// node closes its sending side. The far side is in memory (FarSide.h). The
// run ends when the link, at the end of the input, has closed its socket:
// nothing is waited for by time.
// Byte 0 picks the generation.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "../tests/engine/core/overlay/FakeParentChannel.h"
#include "CQRXPeerParent.h"
#include "FarSide.h"
#include "mox/CZVPPeerParent.h"

namespace {

// Any address: the far side answers every connection.
constexpr uint16_t kPort = 7000;

template <class Link, class G>
void Run(const uint8_t* data, size_t size)
{
    constexpr int64_t kChannel = 77;
    FakeParentChannel<G> ch;
    ch.chid = kChannel;
    ch.sid = 1001;
    ch.streams = 4;
    ch.server.ipv4 = "127.0.0.1";
    ch.server.port = kPort;
    // A redirection before the open completes lets the candidates it added
    // settle for a second; the fake refuses them, so the walk runs whole
    // without that wait.
    ch.candidates.addResult = 0xE0000000;
    std::vector<std::unique_ptr<TPeerInStream<G>>> streams;
    for (int i = 0; i < 4; ++i) streams.push_back(std::make_unique<TPeerInStream<G>>(ch, i, 64));
    MsgPeerRecord r;
    r.ipv4 = "127.0.0.1";
    r.port = kPort;
    r.chid = kChannel;
    r.peerId = 0;

    // SVC_RES 0, then the input.
    std::vector<uint8_t> bytes(G::kHeaderSize + 4, 0);
    bytes[0] = G::kVersion;
    bytes[3] = 0x54;
    for (size_t i = 0; i < G::kChIdSize; ++i)
        bytes[G::kChIdOffset + i] = static_cast<uint8_t>(kChannel >> (8 * (G::kChIdSize - 1 - i)));
    bytes[G::kLengthOffset + 3] = 4;
    bytes.insert(bytes.end(), data, data + size);

    farside::Run node(bytes.data(), bytes.size());
    auto link = std::make_unique<Link>(r, ch);
    for (auto& s : streams) (void)link->AttachSubStream(s.get());
    if (link->Start(1) == 0) {
        // The receiver reads to the end of the input and closes the socket.
        node.WaitClosed(0);
    } else {
        link->Stop(0);
    }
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
