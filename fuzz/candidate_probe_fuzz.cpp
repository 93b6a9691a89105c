// A candidate's probe reply handling fed arbitrary bytes: the header check,
// ActionRecvHeader and ActionRecvBody over one end of a socket pair (the
// input streamed in pieces of a size the input picks, then the write side
// closed), and the INFO_RES reader into the candidate through the in-memory
// seam. Byte 0 picks the generation, byte 1 the piece size.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "../tests/engine/core/overlay/FakeCandidateHost.h"
#include "CQRXPeerCandidate.h"
#include "mox/CZVPPeerCandidate.h"

namespace {

constexpr int64_t kChannel = 77;

template <class G>
using Host = FakeCandidateHost<G>;

MsgPeerRecord Peer()
{
    MsgPeerRecord r;
    r.ipv4 = "127.0.0.1";
    r.port = 1;
    r.chid = kChannel;
    r.peerId = 5;
    return r;
}

template <class C, class G>
void Steps(Host<G>& host, const uint8_t* data, size_t size, size_t piece)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0) return;
    C c(Peer(), host);
    c.GetSocket().SetSocket(sv[0]);
    c.SetPayloadRequest(1, 0);
    if (c.BuildRequest(CEngineClock::TickMs()) != 0 || c.ActionSend() != 0 ||
        c.GetProbeState() != peercand::kRecvHeader) {
        ::close(sv[1]);
        return;
    }
    size_t off = 0;
    // Bounded: every pass either moves input or ends the probe.
    for (int pass = 0; pass < 4096 && c.GetProbeState() != peercand::kIdle; ++pass) {
        if (off < size) {
            const size_t n = size - off < piece ? size - off : piece;
            const ssize_t w = ::send(sv[1], data + off, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0) off += static_cast<size_t>(w);
        } else if (sv[1] != -1) {
            ::close(sv[1]);  // the peer closes: the next receive fails at once
            sv[1] = -1;
        }
        const uint32_t st = c.GetProbeState();
        if (st == peercand::kRecvHeader)
            (void)c.ActionRecvHeader();
        else if (st == peercand::kRecvBody)
            (void)c.ActionRecvBody();
    }
    if (sv[1] != -1) ::close(sv[1]);
    c.Reset();  // closes sv[0] through the socket object
}

template <class C, class G>
void Run(const uint8_t* data, size_t size, size_t piece)
{
    static Host<G> host;
    host.channel.chid = kChannel;
    Steps<C, G>(host, data, size, piece);
    if (size >= G::kHeaderSize) {
        C c(Peer(), host);
        (void)c.HandleReply(data, data + G::kHeaderSize, static_cast<uint32_t>(size - G::kHeaderSize));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 70000) return 0;
    const size_t piece = 1 + data[1] % 64 * 97;
    if (data[0] & 1)
        Run<CZVPPeerCandidate, ZVPGeneration>(data + 2, size - 2, piece);
    else
        Run<CQRXPeerCandidate, QRXGeneration>(data + 2, size - 2, piece);
    return 0;
}
