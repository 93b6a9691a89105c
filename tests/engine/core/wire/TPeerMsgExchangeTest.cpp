// Peer-to-peer and server exchanges of both generations over real loopback
// TCP connections: two codec owners (fakes for the channel side) talk as a
// receiving and a serving peer; a small server written with its own encoder
// (golden bodies at explicit offsets) answers the directory messages.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/FakePeerOwners.h"
#include "engine/PeerMsgTestUtil.h"
#include "core/wire/TMsgDirectory.h"
#include "core/wire/TMsgMember.h"
#include "core/wire/TMsgPeerProbe.h"
#include "core/wire/TMsgPeerService.h"
#include "core/wire/TPeerSvcRequest.h"

namespace {

// A connected loopback pair: `a` dialled, `b` accepted.
struct TcpPair {
    // -1 marks an end that was never opened. The constructor can give up at several points, so
    // ok() and the destructor both go by these values.
    int a = -1, b = -1;
    TcpPair()
    {
        // The listener exists only while the pair is being made. sin_port stays 0 in the bind, so
        // the kernel picks a free port; getsockname then writes that port back into sa, which the
        // connect below dials.
        const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof sa;
        if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(l, 1) != 0 ||
            getsockname(l, reinterpret_cast<sockaddr*>(&sa), &n) != 0) {
            if (l >= 0) close(l);
            return;
        }
        a = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // One thread can play both ends because the kernel completes a connect against the listen
        // backlog before accept4 is called. If the connect fails, b stays -1, ok() is false and
        // the destructor still closes a.
        if (connect(a, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) b = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        close(l);
    }
    ~TcpPair()
    {
        if (a >= 0) close(a);
        if (b >= 0) close(b);
    }
    bool ok() const { return a >= 0 && b >= 0; }
};

// send may take only part of the buffer, so the loop advances until n is used up; n = 0 succeeds
// at once. MSG_NOSIGNAL turns a connection closed by the other end into a false return instead of
// a SIGPIPE that would kill the test program.
bool SendAll(int fd, const void* p, size_t n)
{
    const auto* c = static_cast<const uint8_t*>(p);
    while (n > 0) {
        const ssize_t k = send(fd, c, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        c += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}
// Reads exactly n bytes or fails. The 5 seconds apply to each wait for more data, not to the whole
// read, so a message that never comes fails the test instead of hanging it. A recv of 0 means the
// other end closed, which counts as a failure even after partial data.
bool RecvAll(int fd, void* p, size_t n)
{
    auto* c = static_cast<uint8_t*>(p);
    while (n > 0) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 5000) != 1) return false;
        const ssize_t k = recv(fd, c, n, 0);
        if (k <= 0) return false;
        c += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}
// The IPv4 text of the far end of fd, or an empty string when the socket has no peer to name.
std::string PeerAddr(int fd)
{
    sockaddr_in sa{};
    socklen_t n = sizeof sa;
    char buf[INET_ADDRSTRLEN] = {};
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &n) != 0) return "";
    return inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf) ? buf : "";
}

// Builds a message with Create and writes it out whole. An error from Create is returned as it is
// and nothing is sent; 0xE1000000 reports that the message was built but the socket failed. The
// buffer is reset on every path, so callers own nothing afterwards.
template <class G, class Codec>
MoxResult SendMsg(Codec& codec, int fd, TMsgOwner<G>* ctx, uint16_t type, CMsgArg* arg)
{
    _BIN bin{0, nullptr};
    MoxResult rc = codec.Create(ctx, type, &bin, arg);
    if (rc == 0 && !SendAll(fd, bin.data, bin.size)) rc = 0xE1000000;
    BINReset(&bin);
    return rc;
}
// ok turns true only once the header has passed CheckMsg and the whole body has arrived; h may
// already hold bytes while ok is still false.
template <class G>
struct Received {
    bool ok = false;
    TMsgHeader<G> h{};
    std::vector<uint8_t> body;
};
// Header first, then as many body bytes as it announces. CheckMsg runs before BodyLength is used,
// so a refused header never sizes the buffer. A body of length 0 is still a complete message.
template <class G, class Codec>
Received<G> RecvMsg(Codec& codec, int fd)
{
    Received<G> r;
    if (!RecvAll(fd, r.h.raw, sizeof r.h.raw) || codec.CheckMsg(-1, &r.h) != 0) return r;
    r.body.resize(r.h.BodyLength());
    r.ok = RecvAll(fd, r.body.data(), r.body.size());
    return r;
}
// Receives one message and hands it to Process.
template <class G, class Codec>
MoxResult RecvProcess(Codec& codec, int fd, TMsgOwner<G>* ctx, CMsgArg* arg, uint16_t* type = nullptr)
{
    Received<G> r = RecvMsg<G>(codec, fd);
    if (!r.ok) return 0xE1000000;
    // Stored before Process runs, so the caller learns the type even when Process returns an
    // error; when nothing could be received it is left untouched.
    if (type) *type = r.h.Type();
    return codec.Process(ctx, r.h.Type(), r.body.data(), static_cast<unsigned>(r.body.size()), arg);
}

// Both peers live in one process. The viewer speaks through pcodec on link.a and sees the server
// as its parent; the server speaks through scodec on link.b and sees the viewer as its child.
// Unless a test starts a thread, a message is written completely before the other end reads it, so
// it has to fit into the socket buffers.
template <class G>
class PeerExchangeTest : public ::testing::Test {
protected:
    using Codec = typename GenOf<G>::Codec;
    using Seq = typename G::Seq;
    static constexpr bool kQrx = GenOf<G>::kQrx;

    // The tests lean on these values: the ttl of 12 is the number of hops the relay test expects,
    // and 0x51 comes back as the requester id after the service request.
    PeerExchangeTest()
    {
        svc.SetParam(ESysParam::QRX_INFO_PAYLOAD_LEN, 65536);
        svc.SetParam(ESysParam::QRX_MEMBER_INFO_DEFAULT_TTL, 12);
        viewer.sid = 0x51;
        server.sid = 0x52;
    }
    void SetUp() override
    {
        // Without a connected pair every exchange would fail for reasons unrelated to the codecs,
        // so the test is skipped. Each link's remote is the address its own socket sees at the far
        // end.
        if (!link.ok()) GTEST_SKIP() << "no loopback TCP";
        child.remote = PeerAddr(link.b);
        parent.remote = PeerAddr(link.a);
    }
    // The serving side streams the queued units of the child's send list as media frames.
    void SendUnits(size_t from)
    {
        // Starting at `from` lets a caller stream just the units queued since its last call. The
        // body of a frame is the unit's number alone, which ReadUnits reads back. A failed ASSERT
        // here leaves only this helper, not the calling test.
        for (size_t i = from; i < child.sendList.size(); ++i) {
            Gold body;
            body.u64(static_cast<uint64_t>(child.sendList[i]));
            TMsgHeader<G> h;
            h.Fill(G::kVersion, 1, 0x36, 5, static_cast<uint32_t>(body.b.size()));
            ASSERT_TRUE(SendAll(link.b, h.raw, sizeof h.raw));
            ASSERT_TRUE(SendAll(link.b, body.b.data(), body.b.size()));
        }
    }
    // The receiving side reads n media frames; returns their sequence numbers.
    std::vector<int64_t> ReadUnits(size_t n)
    {
        // gtest's ASSERT macros need a void function, so a failed read is recorded with EXPECT and
        // ends the loop; the result is then shorter than n.
        std::vector<int64_t> seqs;
        for (size_t i = 0; i < n; ++i) {
            Received<G> r = RecvMsg<G>(pcodec, link.a);
            EXPECT_TRUE(r.ok);
            if (!r.ok) break;
            EXPECT_EQ(0x36, r.h.Type());
            EXPECT_EQ(0u, pcodec.Process(&viewer, 0x36, r.body.data(), static_cast<unsigned>(r.body.size()), nullptr));
            CMoxByteReader rd(r.body.data(), r.body.size());
            seqs.push_back(rd.GetI64());
        }
        return seqs;
    }

    // Declared first, so the configuration is built before the codecs and fakes and goes away
    // after them.
    ScopedConfig<G> svc;
    TcpPair link;
    Codec pcodec{false}, scodec{false};
    FakePeerChannel<G> viewer, server;
    FakeParentLink<G> parent;
    FakeChildLink<G> child;
};
using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(PeerExchangeTest, Generations);

TYPED_TEST(PeerExchangeTest, ServiceAdmittedUnitsFlowAndSubStreamChanges)
{
    using G = TypeParam;
    int a = this->link.a, b = this->link.b;
    // A bit mask: 0x5 has bits 0 and 2 set, asking for sub-streams 0 and 2.
    this->parent.subStreams = 0x5;
    this->parent.reqSeq = 1400;
    this->server.hasParents = this->server.hasChildren = true;

    // Request, admission, answer, acknowledgement.
    _BIN bin{0, nullptr};
    // The request comes from TPeerSvcRequest rather than from the codec's Create, so SendMsg
    // cannot be used and the buffer is sent and reset by hand.
    ASSERT_EQ(0u, TPeerSvcRequest<G>::Create(this->pcodec, &this->viewer, &this->parent, nullptr, &bin));
    ASSERT_TRUE(SendAll(a, bin.data, bin.size));
    BINReset(&bin);
    uint16_t type = 0;
    ASSERT_EQ(0u, RecvProcess<G>(this->scodec, b, &this->server, &this->child, &type));
    EXPECT_EQ(TestFixture::kQrx ? 0x64 : 0x53, type);
    EXPECT_EQ(0u, this->child.st.resCode);
    EXPECT_EQ(0x51, this->child.st.requesterId);
    ASSERT_EQ(0u, (SendMsg<G>(this->scodec, b, &this->server, 0x54, &this->child)));
    ASSERT_EQ(0u, RecvProcess<G>(this->pcodec, a, &this->viewer, &this->parent));
    EXPECT_EQ(0u, this->parent.st.resCode);
    ASSERT_EQ(0u, (SendMsg<G>(this->pcodec, a, &this->viewer, 0x55, &this->parent)));
    ASSERT_EQ(0u, RecvProcess<G>(this->scodec, b, &this->server, &this->child));
    EXPECT_EQ(0u, this->child.st.ackCode);

    // Units of the asked sub-streams (0 and 2 of 4) flow from the asked start.
    this->server.CopyToChild(this->child, this->child.st.subStreams, this->child.st.reqStart, false);
    const size_t first = this->child.sendList.size();
    EXPECT_EQ(51u, first);  // 1400..1500, every second unit
    this->SendUnits(0);
    // Sub-streams 0 and 2 of 4 together hold the even numbers, hence the 51 units from 1400 to
    // 1500.
    for (int64_t s : this->ReadUnits(first)) {
        EXPECT_GE(s, 1400);
        EXPECT_TRUE(TStreamIndex<G>::IsMyStream(static_cast<typename G::Seq>(s), 0x5, 4)) << s;
    }

    // Add and delete, the bandwidth book checked after each message.
    const uint16_t addT = TestFixture::kQrx ? 0x65 : 0x56, delT = TestFixture::kQrx ? 0x66 : 0x57;
    // The rows build on each other, so their order matters. held is the child's sub-stream mask
    // after the message and book the server's balance: 0x5 gains bit 1 and becomes 0x7, then loses
    // bit 0 and becomes 0x6. A refused or repeated change still returns 0; only the unchanged mask
    // and balance show that it had no effect.
    struct Step {
        uint16_t type;
        uint32_t idx;
        MoxResult rc;
        uint32_t held;
        int book;
    } steps[] = {
        {addT, 1, 0, 0x7, 1},            // sub-stream 1 added
        {addT, 1, 0, 0x7, 1},            // repeated: no second charge
        {addT, 5, 0, 0x7, 1},            // beyond the 4 sub-streams: nothing changes
        {delT, 0, 0, 0x6, 0},            // sub-stream 0 removed
        {delT, 0, 0, 0x6, 0},            // repeated: no second refund
        {delT, 31, 0, 0x6, 0},           // bogus: nothing changes
    };
    for (const Step& s : steps) {
        // The add and delete messages take their sub-stream index from the parent link, so it is
        // set before each send.
        this->parent.st.streamIdx = s.idx;
        const size_t before = this->child.sendList.size();
        ASSERT_EQ(0u, (SendMsg<G>(this->pcodec, a, &this->viewer, s.type, &this->parent)));
        EXPECT_EQ(s.rc, RecvProcess<G>(this->scodec, b, &this->server, &this->child)) << s.type << "/" << s.idx;
        EXPECT_EQ(s.held, this->child.st.subStreams) << s.type << "/" << s.idx;
        EXPECT_EQ(s.book, this->server.book) << s.type << "/" << s.idx;
        // True for the first add only: once its units are queued, the send list is longer than
        // `first`, and the repeated add skips this block.
        if (s.type == addT && s.idx == 1 && before == first) {
            // The added sub-stream's units flow too, and only those.
            const size_t added = this->child.sendList.size() - before;
            // 1401, 1405 and so on up to 1497 makes (1497 - 1401) / 4 + 1 = 25; the next, 1501,
            // lies past the last unit.
            EXPECT_EQ(25u, added);  // 1401..1497 in sub-stream 1
            this->SendUnits(before);
            for (int64_t q : this->ReadUnits(added)) EXPECT_EQ(1, q % 4) << q;
        }
    }
    // The subtracted one is the test's own CopyToChild call after the handshake.
    EXPECT_EQ(1u, this->server.copies.size() - 1);  // one copy for the add, none for the repeat

    // The serving side ends the service.
    ASSERT_EQ(0u, (SendMsg<G>(this->scodec, b, &this->server, 0x5B, &this->child)));
    ASSERT_EQ(0u, RecvProcess<G>(this->pcodec, a, &this->viewer, &this->parent));
    EXPECT_EQ(2, this->parent.state);
    EXPECT_EQ(3, this->parent.stopReason);
}

TYPED_TEST(PeerExchangeTest, ProbeAnsweredWithTimedFiller)
{
    using G = TypeParam;
    using P = TMsgPeerProbe<G>;
    typename TestFixture::Codec prober(true);
    TProbeCandidate<G> cand;
    cand.probeFlags = 0x01;
    ASSERT_EQ(0u, (SendMsg<G>(prober, this->link.a, &this->viewer, 0x58, &cand)));
    ASSERT_EQ(0u, RecvProcess<G>(this->scodec, this->link.b, &this->server, &this->child));
    // The child link settles the length and its state text, then answers.
    TChildLinkState<G>& st = this->child.st;
    // Process left the prober's flags and wished length in the child state. The settled length and
    // the text must both be in place before 0x59 is built from that state.
    st.probePayloadLen = P::SettlePayloadLength(st.probeFlags, st.probePayloadLen);
    TProbeProps<G> props;
    props.firstSeq = 1000;
    props.lastSeq = 1500;
    props.serving = 3;
    st.probeText = P::BuildText(props);
    // The answer is sent from a second thread because its large body may not fit into the socket
    // buffers; the send would then block until this thread reads.
    std::thread answer([&] { EXPECT_EQ(0u, (SendMsg<G>(this->scodec, this->link.b, &this->server, 0x59, &this->child))); });

    // Read by hand instead of through RecvMsg, so that the clock can start between header and body
    // and time the filler alone.
    TMsgHeader<G> h;
    ASSERT_TRUE(RecvAll(this->link.a, h.raw, sizeof h.raw));
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> body(h.BodyLength());
    ASSERT_TRUE(RecvAll(this->link.a, body.data(), body.size()));
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    answer.join();
    ASSERT_EQ(0u, prober.CheckMsg(5, &h));
    ASSERT_EQ(0u, prober.Process(&this->viewer, 0x59, body.data(), static_cast<unsigned>(body.size()), &cand));
    EXPECT_EQ(65536u, cand.payloadLen);
    EXPECT_EQ(typename G::Seq(1500), cand.props.lastSeq);
    EXPECT_EQ(3, cand.props.serving);
    // Bits per millisecond equal kbit/s: 65536 bytes in 1000 us give 524288 / 1 = 524288. A
    // measured time of 0 us is raised to 1 to keep the divisor above zero.
    const double kbps = static_cast<double>(body.size()) * 8.0 / (static_cast<double>(us > 0 ? us : 1) / 1000.0);
    EXPECT_GT(kbps, 0.0);
}

// A relaying channel: offers the record, lowers the ttl and passes it on
// while the lowered value is still at least 1.
template <class G>
class RelayChannel : public FakePeerChannel<G> {
public:
    // The base class records the ttl as received; only the copy to be sent on is lowered. A ttl of
    // 2 goes on as 1, a ttl of 1 stops here, and a ttl of 0 never reaches the unsigned
    // subtraction.
    void UpdateMember(const TMemberRecord<G>& r, TPeerLinkOps<G>* from) override
    {
        FakePeerChannel<G>::UpdateMember(r, from);
        if (r.ttl >= 2) {
            pending = r;
            pending.ttl = r.ttl - 1;
            hasPending = true;
        }
    }
    // Meaningful only while hasPending is true; the test takes the record and clears the flag.
    TMemberRecord<G> pending;
    bool hasPending = false;
};

TYPED_TEST(PeerExchangeTest, MemberRecordsRelayedUntilTtlRunsOut)
{
    using G = TypeParam;
    const uint16_t type = TestFixture::kQrx ? 0x69 : 0x5A;  // what each generation sends
    // Both starts must give the same 12 hops: the first receiver already sees 1000 cut down to the
    // configured 12.
    for (uint32_t startTtl : {12u, 1000u}) {
        RelayChannel<G> peers[2];
        peers[0].sid = 1;
        peers[1].sid = 2;
        TMemberRecord<G> rec;
        rec.peerId = 0x77;
        rec.ipv4 = "192.0.2.7";
        rec.port = 12005;
        rec.ttl = startTtl;  // 1000: a peer trying to make it circulate for ever
        std::vector<uint32_t> ttls;
        int side = 0;
        // The bound of 100 makes a record that never dies fail the count below instead of looping
        // for ever.
        for (int hop = 0; hop < 100; ++hop) {
            // peers[0] owns link.a and peers[1] owns link.b. side names the sender and flips after
            // each hop, so one record bounces between the two over a single connection.
            const int from = side ? this->link.b : this->link.a, to = side ? this->link.a : this->link.b;
            ASSERT_EQ(0u, (SendMsg<G>(this->scodec, from, &peers[side], type, &rec)));
            RelayChannel<G>& recv = peers[1 - side];
            FakeParentLink<G> in;
            in.remote = PeerAddr(to);
            ASSERT_EQ(0u, RecvProcess<G>(this->pcodec, to, &recv, &in));
            ttls.push_back(recv.updates.back().ttl);
            if (hop == 0) {
                EXPECT_EQ("127.0.0.1", recv.updates.back().ipv4);  // straight from the member: the link's address
            } else if (TestFixture::kQrx) {
                EXPECT_EQ("127.0.0.1", recv.updates.back().ipv4);  // relayed: the texts as sent on
            }
            if (!recv.hasPending) break;
            rec = recv.pending;
            recv.hasPending = false;
            side = 1 - side;
        }
        ASSERT_EQ(12u, ttls.size()) << startTtl;
        // Hop i receives 12 - i, so the last one, i = 11, receives 1 and has nothing to pass on.
        for (size_t i = 0; i < ttls.size(); ++i) EXPECT_EQ(12u - i, ttls[i]);
    }
}

TYPED_TEST(PeerExchangeTest, MemberListFetched)
{
    using G = TypeParam;
    // The message argument carries the list: served supplies the members when the answer is built,
    // asking collects them when it is processed. The request itself needs no argument.
    FakeCandidates<G> served, asking;
    TMemberRecord<G> m;
    m.peerId = 0x31;
    m.ipv4 = "198.51.100.3";
    m.port = 12003;
    m.attr = 0x20;
    served.members = {m, m};
    // Two copies that differ only in peer id, so a lost, repeated or swapped entry shows.
    served.members[1].peerId = 0x32;
    const uint16_t req = TestFixture::kQrx ? 0x6A : 0x5F;
    const uint16_t res = TestFixture::kQrx ? 0x6B : 0x60;  // _EX answers _EX
    ASSERT_EQ(0u, (SendMsg<G>(this->pcodec, this->link.a, &this->viewer, req, nullptr)));
    uint16_t got = 0;
    ASSERT_EQ(0u, RecvProcess<G>(this->scodec, this->link.b, &this->server, &this->child, &got));
    EXPECT_EQ(req, got);
    ASSERT_EQ(0u, (SendMsg<G>(this->scodec, this->link.b, &this->server, res, &served)));
    ASSERT_EQ(0u, RecvProcess<G>(this->pcodec, this->link.a, &this->viewer, &asking));
    ASSERT_EQ(2u, asking.added.size());
    EXPECT_EQ("198.51.100.3", asking.added[0].ipv4);
    EXPECT_EQ(0x32, asking.added[1].peerId);
    EXPECT_EQ(0x20u, asking.added[1].attr);
}

// The server side of the directory messages, with its own encoder.
TYPED_TEST(PeerExchangeTest, ChannelListConversionAndNoticeFromAServer)
{
    using G = TypeParam;
    const int v = this->link.a, s = this->link.b;
    // Frames a hand-written body without going through Create, so a layout mistake shared by
    // Create and Process cannot cancel itself out.
    auto serverSend = [&](uint16_t type, const Gold& body) {
        TMsgHeader<G> h;
        h.Fill(G::kVersion, 0, type, 5, static_cast<uint32_t>(body.b.size()));
        ASSERT_TRUE(SendAll(s, h.raw, sizeof h.raw));
        ASSERT_TRUE(SendAll(s, body.b.data(), body.b.size()));
    };

    // Channel list: the request as the server sees it, then two light channels.
    MsgU32Arg options{1};
    ASSERT_EQ(0u, (SendMsg<G>(this->pcodec, v, &this->viewer, TestFixture::kQrx ? 0x6C : 0x61, &options)));
    Received<G> req = RecvMsg<G>(this->scodec, s);
    ASSERT_TRUE(req.ok);
    // The two leading ids are 8 bytes wide in QRX and 4 in ZVP, followed by the 4-byte options: 20
    // bytes against 12.
    EXPECT_EQ(TestFixture::kQrx ? Gold().u64(7).u64(3).u32(1).b : Gold().u32(7).u32(3).u32(1).b, req.body);
    Gold list;
    list.at(0).u32(2);
    for (int i = 0; i < 2; ++i) {
        list.text("10.0.0." + std::to_string(20 + i), 16).text("", 64).u16(9000 + i);
        list.u64(100 + i).u64(7).u64(3).u16(640).u16(360).u16(800).u16(25).u8(1).u8(3).u16(64);
    }
    serverSend(0x6D, list);
    FakeChannelSink<G> sink;
    ASSERT_EQ(0u, RecvProcess<G>(this->pcodec, v, &this->viewer, &sink));
    ASSERT_EQ(2u, sink.channels.size());
    EXPECT_EQ(101, sink.channels[1].entry.chid);
    EXPECT_EQ("10.0.0.21", sink.channels[1].entry.ipv4);
    EXPECT_EQ(9001, sink.channels[1].entry.port);

    // Conversion.
    MsgConvData conv;
    // One object serves both directions: kind and value go into the request, and processing the
    // reply fills in result.
    conv.kind = 1;
    conv.value = 4242;
    ASSERT_EQ(0u, (SendMsg<G>(this->pcodec, v, &this->viewer, 0x81, &conv)));
    Received<G> creq = RecvMsg<G>(this->scodec, s);
    ASSERT_TRUE(creq.ok);
    EXPECT_EQ(Gold().u32(1).u64(4242).b, creq.body);
    serverSend(0x82, Gold().u64(99001));
    ASSERT_EQ(0u, RecvProcess<G>(this->pcodec, v, &this->viewer, &conv));
    EXPECT_EQ(99001, conv.result);

    // A notice: taken, and passed on to the children unchanged.
    Gold notice;
    // The leading field is 8 bytes wide in QRX and 4 in ZVP; the rest of the notice is the same
    // for both.
    notice.be(5000, TestFixture::kQrx ? 8 : 4).u32(5).u32(2).str("up");
    serverSend(0x71, notice);
    ASSERT_EQ(0u, RecvProcess<G>(this->pcodec, v, &this->viewer, nullptr));
    ASSERT_EQ(1u, this->viewer.notices.size());
    EXPECT_EQ(5u, this->viewer.notices[0].code);
    EXPECT_EQ("up", this->viewer.notices[0].text);
    ASSERT_EQ(1u, this->viewer.broadcasts.size());
    // Compares the tail of the broadcast with the body as received, whatever precedes it in the
    // message.
    EXPECT_TRUE(std::equal(notice.b.begin(), notice.b.end(), this->viewer.broadcasts[0].end() - notice.b.size()));
}

}  // namespace
