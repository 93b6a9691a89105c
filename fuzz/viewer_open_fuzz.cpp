// A viewer channel's dialogues with its server, fed by a fuzzed server over
// an in-memory far side (FarSide.h), all on the fuzzing thread:
// - the open: the answer to the viewer start (header read, header check,
//   the choice by type among channel description, redirection and ALERT,
//   the body) on the first connection, the answer to the peer-list request
//   on the second. Without the overlay's parts the open ends after the peer
//   list (no candidate pool), so no peer is contacted. A redirection opens
//   the channel again at the addresses it names: the process runs in a
//   network namespace of its own with only loopback up, so that no fuzzed
//   name is looked up on a real network;
// - one cycle of the peer-list worker: the list request on a connection of
//   its own and its answer (a peer list or an ALERT);
// - the root-id query (CHANNEL_ID_RES(_EX), or whatever else the codec
//   reads) and the position conversions of the open's start position
//   (CONV_RES), each one request and one answer.
// Byte 0: bit 0 picks the generation, bits 1-2 the dialogue (0 open, 1 peer
// list cycle, 2 root id, 3 conversion; for the conversion, bit 3 picks the
// video sequence number over the video time). For the open, bytes 1-2 give
// the length of the first connection's part (big-endian); the rest is the
// second's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "CQRXChannel.h"
#include "FarSide.h"
#include "core/channel/TChannelPeerWorkers.h"
#include "mox/CZVPChannel.h"

namespace {

// Any address: the far side answers every connection.
constexpr uint16_t kPort = 7000;
constexpr int64_t kChannel = 1000;

template <class C>
void Open(const uint8_t* data, size_t size)
{
    if (size < 2) return;
    const size_t first = std::min<size_t>(size - 2, (size_t{data[0]} << 8) | data[1]);
    farside::Run server({{data + 2, data + 2 + first}, {data + 2 + first, data + size}});
    auto ch = std::make_unique<C>();
    (void)ch->Open(L"127.0.0.1", nullptr, kPort, kChannel, 0, nullptr, nullptr, nullptr, 0);
    ch->Stop(0);
    ch.reset();
}

template <class C>
void PeerListCycle(const uint8_t* data, size_t size)
{
    using Ch = TChannel<typename C::Generation>;
    farside::Run server(data, size);
    auto ch = std::make_unique<C>();
    ch->SetChannelID(kChannel);
    ch->SetServer("127.0.0.1", "", kPort);
    {
        CMoxSocket sock(false);
        std::vector<MsgPeerRecord> peers;
        uint32_t period = 0;
        (void)TChannelPeerWorkers<Ch>::PeerListCycle(*ch, sock, peers, period);
    }
    ch->Stop(0);
    ch.reset();
}

template <class C>
void Query(bool root, bool bySeq, const uint8_t* data, size_t size)
{
    farside::Run server(data, size);
    auto ch = std::make_unique<C>();
    ch->SetChannelID(kChannel);
    ch->SetServer("127.0.0.1", "", kPort);
    if (root) {
        (void)ch->QueryRootChannelID(L"127.0.0.1", nullptr, kPort);
    } else {
        typename C::Generation::Seq seq{};
        if (bySeq)
            (void)ch->ConvertVideoSeqToSeq(L"127.0.0.1", kPort, 77, &seq);
        else
            (void)ch->ConvertVideoTimeToSeq(L"127.0.0.1", kPort, 123456789, &seq);
    }
    ch->Stop(0);
    ch.reset();
}

template <class C>
void Dialogue(uint8_t form, const uint8_t* data, size_t size)
{
    switch ((form >> 1) & 3) {
    case 0: Open<C>(data, size); break;
    case 1: PeerListCycle<C>(data, size); break;
    case 2: Query<C>(true, false, data, size); break;
    default: Query<C>(false, (form & 8) != 0, data, size); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    farside::LoopbackOnlyOrExit("viewer_open_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    if (data[0] & 1)
        Dialogue<CZVPChannel>(data[0], data + 1, size - 1);
    else
        Dialogue<CQRXChannel>(data[0], data + 1, size - 1);
    return 0;
}
