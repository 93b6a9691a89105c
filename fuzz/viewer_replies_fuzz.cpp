// The server's replies to a viewer (CHANNEL_INFO(_EX), LIST_RES(_EX),
// REDIRECT_INFO(_EX), PEER_INFO, CONV_RES) through the codec into a real
// viewer channel of either generation with the engine's parts, several per
// input, then the peer list into the candidate pool and a choice of
// parents. A redirection opens nothing here: the channel records the target
// instead of connecting to it. Input: one mode byte (bit 0 ZVP, bit 1 the
// open has completed), then messages of one kind byte (its value modulo 8
// picks the type), a two-byte big-endian body length and the body (cut
// short by the end of the input).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "CQRXChannel.h"
#include "core/channel/TEngineParts.h"
#include "core/channel/TServerQueryTraits.h"
#include "mox/CZVPChannel.h"

namespace {

constexpr uint16_t kTypes[8] = {0x34, 0x4A, 0x52, 0x68, 0x35, 0x4B, 0x6E, 0x82};

template <class Base>
class FuzzViewer : public Base {
public:
    MoxResult OpenRedirected(const MsgPeerRecord& t, int64_t) override
    {
        // Every target is a record the reader parsed whole.
        if (t.ipv4.size() > 64 || t.ipv6.size() > 64) __builtin_trap();
        return (++redirects % 2) != 0 ? 0xE0000000u : 0u;
    }
    int redirects = 0;
};

template <class C>
void Run(uint8_t mode, const uint8_t* data, size_t size)
{
    using G = typename C::Generation;
    using Seq = typename G::Seq;
    static typename TChannelTraits<G>::Codec codec(false);
    static const bool installed = (TEngineParts<G>::Install(), true);
    (void)installed;
    // Listed peers come from the input: no probe may reach them. With the
    // investigator chosen and the pool not started, nothing probes.
    TEngineConfig<G>::SysParam::Instance().Set(ESysParam::QRX_CANDIDATE_NIO, 1);
    auto ch = std::make_unique<FuzzViewer<C>>();
    ch->SetChannelID(5);
    ch->SetSid(6);
    ch->SetServer("127.0.0.1", "", 9000);
    if (mode & 0x2) ch->SetJoined();
    auto* pool = ch->GetCandidatePool();
    size_t pos = 0;
    for (int n = 0; pos + 3 <= size && n < 16; ++n) {
        const uint16_t type = kTypes[data[pos] % 8];
        size_t len = (size_t{data[pos + 1]} << 8) | data[pos + 2];
        pos += 3;
        if (len > size - pos) len = size - pos;
        std::vector<unsigned char> body(data + pos, data + pos + len);
        pos += len;
        if (type == 0x52 || type == 0x68) {
            MsgPeerListArg out;
            if (codec.Process(ch.get(), type, body.data(), static_cast<unsigned>(body.size()), &out) == 0) {
                for (const MsgPeerRecord& p : out.value)
                    if (p.attr & MsgPeerRecord::kAttrServer) __builtin_trap();  // neighbour servers go elsewhere
                pool->SetServerInfo(ch->GetChannelID(), "127.0.0.1", "", 9000, ch->GetServerFirstSeq(),
                                    ch->GetServerLastSeq());
                (void)pool->AddCandidates(out.value);
            }
        } else if (type == 0x82) {
            typename TServerQueryTraits<G>::ConvData conv(2, 1000);
            (void)codec.Process(ch.get(), type, body.data(), static_cast<unsigned>(body.size()), &conv);
        } else {
            (void)codec.Process(ch.get(), type, body.data(), static_cast<unsigned>(body.size()), nullptr);
        }
    }
    const int subStreams = ch->GetSubStreamCount();
    if (subStreams < 1 || subStreams > 32) __builtin_trap();
    std::vector<MsgPeerRecord> chosen;
    Seq start{};
    if (pool->GetCandidatesEx(chosen, start, 1) == 0 && chosen.size() != static_cast<size_t>(subStreams))
        __builtin_trap();
    const MsgPeerRecord server = ch->GetServerPeer();
    auto* servers = dynamic_cast<TPeerCandidatePool<G>*>(pool);
    if (servers == nullptr) __builtin_trap();
    for (const MsgPeerRecord& p : servers->GetCandidateList())
        if (p.IsEqual(server)) __builtin_trap();  // the server is never a candidate
    if (servers->GetCandidateList().size() > 45) __builtin_trap();
    (void)ch->GetOwnIPv4();
    (void)ch->GetAltServerCount();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    if (data[0] & 1)
        Run<CZVPChannel>(data[0], data + 1, size - 1);
    else
        Run<CQRXChannel>(data[0], data + 1, size - 1);
    return 0;
}
