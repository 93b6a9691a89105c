// A viewer channel's open fed by a fuzzed server: the answer to the viewer
// start (header read, header check, the choice by type among channel
// description, redirection and ALERT, the body) on the first connection,
// the answer to the peer-list request on the second. Without the overlay's
// parts the open ends after the peer list (no candidate pool), so no peer is
// contacted. A redirection opens the channel again at the addresses it
// names: the process runs in a network namespace of its own with only
// loopback up, so that no fuzzed address is ever reached.
// The same channel's peer-list worker, one cycle of it: the list request on
// a connection of its own and its answer (a peer list or an ALERT).
// Byte 0: bit 0 picks the generation, bit 1 the peer-list cycle. For the
// open, bytes 1-2 give the length of the first connection's part
// (big-endian); the rest is the second's.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "CQRXChannel.h"
#include "FarSide.h"
#include "core/channel/TChannelPeerWorkers.h"
#include "mox/CZVPChannel.h"

namespace {

template <class C>
void Run(const farside::Listener& server, const uint8_t* data, size_t size)
{
    if (size < 2) return;
    const size_t first = std::min<size_t>(size - 2, (size_t{data[0]} << 8) | data[1]);
    std::vector<farside::Session::Part> parts{{data + 2, data + 2 + first}, {data + 2 + first, data + size}};
    farside::Session session(server, std::move(parts));
    auto ch = std::make_unique<C>();
    (void)ch->Open(L"127.0.0.1", nullptr, server.port(), 1000, 0, nullptr, nullptr, nullptr, 0);
    ch->Stop(0);
    ch.reset();
}

template <class C>
void PeerListCycle(const farside::Listener& server, const uint8_t* data, size_t size)
{
    using Ch = TChannel<typename C::Generation>;
    farside::Session session(server, data, size);
    auto ch = std::make_unique<C>();
    ch->SetChannelID(1000);
    ch->SetServer("127.0.0.1", "", server.port());
    {
        CMoxSocket sock(false);
        std::vector<MsgPeerRecord> peers;
        uint32_t period = 0;
        (void)TChannelPeerWorkers<Ch>::PeerListCycle(*ch, sock, peers, period);
    }
    ch->Stop(0);
    ch.reset();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    farside::LoopbackOnlyOrExit("viewer_open_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static farside::Listener server;
    if (size == 0 || !server.ok()) return 0;
    const bool zvp = data[0] & 1;
    if (data[0] & 2) {
        if (zvp)
            PeerListCycle<CZVPChannel>(server, data + 1, size - 1);
        else
            PeerListCycle<CQRXChannel>(server, data + 1, size - 1);
    } else if (zvp) {
        Run<CZVPChannel>(server, data + 1, size - 1);
    } else {
        Run<CQRXChannel>(server, data + 1, size - 1);
    }
    return 0;
}
