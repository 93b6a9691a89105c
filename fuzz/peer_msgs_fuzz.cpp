// The peer, member and directory message readers of both generations with a
// channel, links, candidates and a channel-list sink behind them, so that
// every reader runs to its end (the dispatch target passes no argument and
// stops at the frame). Input: one byte choosing the generation and the owner
// states, a header, then the body (the msg_dispatch corpus format). Each
// body is read twice: with the stand-in channel and with a real channel,
// whose channel lists build light channels.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "../tests/engine/FakePeerOwners.h"
#include "CQRXChannel.h"
#include "CQRXMsg.h"
#include "CZVPMsg.h"
#include "core/channel/TLightChannelSink.h"
#include "mox/CZVPChannel.h"

namespace {

const uint16_t kCodes[] = {0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60,
                           0x62, 0x63, 0x64, 0x65, 0x66, 0x69, 0x6A, 0x6B, 0x6D, 0x6E, 0x71, 0x82};

// The channel behind the readers: the stand-in, or a real light-weight
// viewer (no server address, so nothing leaves the process).
template <class G, class Ch>
struct Owner {
    Ch ch;
    FakeChannelSink<G> sink;
};
template <class G, class C>
struct RealOwner {
    C ch;
    TLightChannelSink<C> sink;
};

template <class G, class Codec, class O>
void ReadOne(O& owner, Codec& codec, uint8_t mode, uint16_t code, const uint8_t* body, size_t len)
{
    auto& ch = owner.ch;
    auto& sink = owner.sink;
    FakeChildLink<G> child;
    FakeParentLink<G> parent;
    FakeCandidates<G> cands;
    TProbeCandidate<G> cand;
    MsgConvData conv;
    conv.kind = mode >> 6;
    child.st.requesterId = 0x42;
    child.st.subStreams = mode & 0x20 ? 0x3 : 0;
    child.lastDepth = mode & 0x10 ? 1 : 0;
    child.remote = mode & 0x08 ? "127.0.0.1" : "::ffff:10.0.0.1";
    if constexpr (requires { ch.bwAvailable; }) {
        ch.audioOnly = mode & 0x04;
        ch.bwAvailable = !(mode & 0x02);
    } else {
        ch.SetViewerAttr(mode & 0x04 ? 0x8000 : 0);
    }
    CMsgArg* arg = nullptr;
    switch (code) {
    case 0x54: case 0x5B: arg = &parent; break;
    case 0x59: arg = &cand; break;
    case 0x5A: case 0x69: arg = &parent; break;
    case 0x60: case 0x6B: arg = &cands; break;
    case 0x62: case 0x6D: arg = &sink; break;
    case 0x82: arg = &conv; break;
    case 0x5C: case 0x5E: case 0x63: case 0x6E: case 0x71: break;
    default: arg = &child; break;
    }
    codec.Process(&ch, code, body, static_cast<unsigned>(len), arg);
}

// A fresh stand-in per message; one real channel (costly to build) takes
// every message of an input in turn.
template <class G, class Codec, class C>
void ReadBoth(RealOwner<G, C>& real, Codec& codec, uint8_t mode, uint16_t code, const uint8_t* body, size_t len)
{
    Owner<G, FakePeerChannel<G>> fake;
    ReadOne<G>(fake, codec, mode, code, body, len);
    ReadOne<G>(real, codec, mode, code, body, len);
}

template <class G, class Codec, class C>
void Run(uint8_t mode, const uint8_t* data, size_t size)
{
    static Codec small(true);
    TMsgHeader<G> hdr;
    if (size < sizeof(hdr.raw)) return;
    std::memcpy(hdr.raw, data, sizeof(hdr.raw));
    const uint8_t* body = data + sizeof(hdr.raw);
    const size_t len = size - sizeof(hdr.raw);
    auto real = std::make_unique<RealOwner<G, C>>();
    if (small.CheckMsg(-1, &hdr) == 0 && hdr.BodyLength() <= len)
        ReadBoth<G, Codec, C>(*real, small, mode, hdr.Type(), body, hdr.BodyLength());
    for (uint16_t code : kCodes) ReadBoth<G, Codec, C>(*real, small, mode, code, body, len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    if (data[0] & 1)
        Run<ZVPGeneration, CZVPMsg, CZVPChannel>(data[0], data + 1, size - 1);
    else
        Run<QRXGeneration, CQRXMsg, CQRXChannel>(data[0], data + 1, size - 1);
    return 0;
}
