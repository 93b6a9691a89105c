// A member-list request's reply handling fed arbitrary bytes: the header
// check (version, channel, type, length), then the body into the
// MEMBER_LIST_RES(_EX) readers, which hand the listed peers to the pool. Byte
// 0 picks the generation; bit 1 of it makes the header's length match the
// rest, so that most inputs reach the readers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../tests/engine/core/overlay/FakeProbeChannel.h"
#include "core/overlay/TMemberListRequest.h"

namespace {

constexpr int64_t kChannel = 77;

// The pool as the request sees it: its channel, and where the peers go.
template <class G>
class SinkPool : public TMsgOwner<G>, public TPeerCandidatesOps<G> {
public:
    TMsgChannel<G>* GetMsgChannel() override { return &channel; }
    bool IsAlreadyStopped() override { return false; }
    MoxResult AddCandidate(const MsgPeerRecord&) override { return 0; }
    void GetMemberList(std::vector<TMemberRecord<G>>&) override {}
    MoxResult AddCandidates(const std::vector<MsgPeerRecord>& peers) override
    {
        added += peers.size();
        return 0;
    }
    FakeProbeChannel<G> channel;
    size_t added = 0;
};

int NoAbort(void*) { return 0; }

template <class G>
void Run(const uint8_t* data, size_t size, bool fixLength)
{
    if (size < G::kHeaderSize) return;
    static SinkPool<G> pool;
    pool.channel.chid = kChannel;
    MsgPeerRecord peer;
    peer.ipv4 = "127.0.0.1";
    peer.port = 1;
    peer.chid = kChannel;
    peer.peerId = 5;
    TMemberListRequest<G> req(peer, pool, pool, 1001, &NoAbort, nullptr);
    const uint32_t bodyLen = static_cast<uint32_t>(size - G::kHeaderSize);
    TMsgHeader<G> h{};
    std::memcpy(h.raw, data, G::kHeaderSize);
    if (fixLength) h.Fill(h.Version(), h.Depth(), h.Type(), h.ChId64(), bodyLen);
    std::vector<uint8_t> body(data + G::kHeaderSize, data + size);
    (void)req.HandleReply(h.raw, body.data(), bodyLen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 70000) return 0;
    const bool fix = (data[0] & 2) != 0;
    if (data[0] & 1)
        Run<ZVPGeneration>(data + 1, size - 1, fix);
    else
        Run<QRXGeneration>(data + 1, size - 1, fix);
    return 0;
}
