// The test service's peer client against a scripted loopback server: the
// bytes of every request at their offsets (written out by hand here), the
// answers it accepts and the ones whose layout it refuses, media records,
// the end of a connection, and the burst of idle connections.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CTestSvcPeerBurst.h"
#include "CTestSvcPeerClient.h"
#include "support/LoopbackSockets.h"

namespace {

using namespace testsvc;
using Bytes = std::vector<uint8_t>;
using Client = CTestSvcPeerClient;

// Eight different bytes, so a swapped or shifted byte in a QRX channel id shows. The value must
// stay equal to the one spelled out in Framed and in the request layouts below, since those are
// text and do not follow the constant.
constexpr int64_t kQrxChid = 0x0102030405060708;
// Fits in 32 bits because a ZVP header has only four bytes for the channel id.
constexpr int64_t kZvpChid = 0x01020304;

// "40 05 0064 ..." -> bytes; spaces are only for the reader.
Bytes Hex(const std::string& s)
{
    // Two digits make one byte, the high half first: for "4D" the 4 waits in hi, then D gives 13
    // and 4 << 4 | 13 is 0x4D. A hi of -1 means no half is waiting; a lone last digit adds no
    // byte.
    Bytes b;
    int hi = -1;
    for (char c : s) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        // Digits are not checked, so the text must hold hex digits and spaces only. Placeholders
        // such as Q and Z have to be replaced before the call.
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (hi < 0) {
            hi = v;
        } else {
            b.push_back(uint8_t(hi << 4 | v));
            hi = -1;
        }
    }
    return b;
}

// One listener; the client's connect completes in the backlog, so a test
// accepts on its own thread after connecting.
class Script {
public:
    // The backlog of 64 is what lets several connects complete before anything is accepted; the
    // burst test needs five of them at once.
    Script() { lfd_ = testsupport::ListenLoopback(&port_, 64); }
    ~Script()
    {
        // The writer uses fd_, so it has to end before the descriptor is closed. It must also be
        // joined because destroying a joinable std::thread terminates the process.
        Join();
        if (fd_ >= 0) ::close(fd_);
        if (lfd_ >= 0) ::close(lfd_);
    }
    uint16_t port() const { return port_; }
    int listener() const { return lfd_; }
    bool Accept()
    {
        // Polling first bounds the wait: accept4 on a blocking listener would hang the test if no
        // client had connected.
        pollfd p{lfd_, POLLIN, 0};
        if (::poll(&p, 1, 3000) != 1) return false;
        fd_ = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
        return fd_ >= 0;
    }
    // Exactly n bytes within 3 s, or fewer.
    Bytes Read(size_t n)
    {
        Bytes b(n);
        size_t got = 0;
        while (got < n) {
            // The 3 s start anew for each chunk, so a large message that keeps arriving is not cut
            // off.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 3000) != 1) break;
            const ssize_t r = ::recv(fd_, b.data() + got, n - got, 0);
            // Zero is the end of the stream and a negative value an error. Both end the loop, and
            // the resize below then returns just the bytes that came, so a comparison with the
            // expected bytes fails instead of seeing zero padding.
            if (r <= 0) break;
            got += size_t(r);
        }
        b.resize(got);
        return b;
    }
    // Nothing more than what was read arrives within 100 ms.
    bool Quiet()
    {
        pollfd p{fd_, POLLIN, 0};
        // Only a poll timeout counts as quiet. A closed connection also makes the socket readable
        // and gives false, so the client must still be connected when this is asked.
        return ::poll(&p, 1, 100) == 0;
    }
    // Written from a thread: large answers exceed the socket buffers.
    void Write(Bytes b)
    {
        // An earlier writer has to finish first: otherwise the bytes of two answers could mix, and
        // the swap below would hand a joinable thread to t, whose destructor would terminate the
        // process.
        Join();
        // The buffer moves into the lambda, so it lives as long as the thread and not just as long
        // as this call.
        std::thread t([this, b = std::move(b)] {
            size_t off = 0;
            while (off < b.size()) {
                // Without MSG_NOSIGNAL a client that has already hung up would raise SIGPIPE and
                // kill the whole test run; with it the send returns an error and the loop ends.
                const ssize_t r = ::send(fd_, b.data() + off, b.size() - off, MSG_NOSIGNAL);
                if (r <= 0) break;
                off += size_t(r);
            }
        });
        writer_.swap(t);
    }
    // May be called repeatedly: after the first join the thread is no longer joinable and the call
    // does nothing.
    void Join()
    {
        if (writer_.joinable()) writer_.join();
    }
    // Closes one direction only: the client reads what was already sent and then sees the end.
    // Call it after Join, or the writer's remaining bytes can no longer be sent.
    void ShutdownSend() { ::shutdown(fd_, SHUT_WR); }

private:
    int lfd_ = -1, fd_ = -1;
    uint16_t port_ = 0;
    std::thread writer_;
};

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
// Big-endian, as are the numbers in the layouts: 1000 becomes 00 00 03 E8.
Bytes U32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
// A header of either generation around `body`, written out here.
Bytes Framed(Generation g, uint16_t type, uint8_t depth, const Bytes& body)
{
    // QRX takes 20 bytes, with the channel id at 8 and the length at 16; ZVP takes 12, with the
    // channel id at 4 and the length at 8. The channel id is fixed here, so tests whose client was
    // made with channel 1 get answers carrying another id and still expect them to be read.
    Bytes h = g == Generation::QRX ? Hex("40 00 0000 00000000 0102030405060708 00000000")
                                   : Hex("39 00 0000 01020304 00000000");
    h[1] = depth;
    h[2] = uint8_t(type >> 8);
    h[3] = uint8_t(type);
    const Bytes len = U32(uint32_t(body.size()));
    // The length is the last field of both headers, so one line counted from the end serves both.
    // It is always the true body size; tests make bad messages through the body's contents or by
    // cutting the result.
    std::copy(len.begin(), len.end(), h.end() - 4);
    return Cat({h, body});
}

// One request: how to send it and what must arrive. In bytes, Q and Z stand for the header part
// between the type and the length, so a row shows only what differs.
struct RequestCase {
    const char* name;
    Generation gen;
    std::function<bool(Client&)> send;
    const char* bytes;
};

TEST(CTestSvcPeerClientTest, RequestsGoOutAtTheirOffsets)
{
    const char* q = "00000000 0102030405060708 ";  // QRX reserved and channel id
    const char* z = "01020304 ";                   // ZVP channel id
    Client::MemberRecord rec;
    // Larger than 32 bits on purpose: the short MEMBER_INFO carries only the low half, 0000000B.
    rec.peerId = 0x10000000B;
    rec.ipv4 = "10.0.0.7";
    rec.port = 5000;
    // Bit 0x1000 goes with the ISP index at the end of the record. The body is then 12 bytes of
    // id, address, port and attribute plus eight 32-bit fields, 44 in total, which is the 0000002C
    // in the expected header.
    rec.attr = 0x1000;
    rec.serial = 1, rec.bandwidth = 2, rec.members = 3, rec.ttl = 4;
    rec.firstSeq = 5, rec.lastSeq = 6, rec.depth = 7, rec.isp = 8;
    // The rows pair the wide and short forms and both generations because widths differ. The start
    // sequence -2 fills eight bytes in QRX's SVC_REQ_EX as FFFFFFFFFFFFFFFE, while ZVP sends 300
    // in four as 0000012C. SVC_REQ cuts 0x100000009 to 00000009.
    const std::vector<RequestCase> cases = {
        {"QRX SVC_REQ_EX", Generation::QRX,
         [](Client& c) { return c.SendServiceReq(true, 0x1122334455667788, 0xA, -2, 3, 0x05); },
         "40 05 0064 Q 00000018 1122334455667788 0000000A FFFFFFFFFFFFFFFE 00000003"},
        {"ZVP SVC_REQ_EX", Generation::ZVP, [](Client& c) { return c.SendServiceReq(true, 7, 1, 300, 2, 0x01); },
         "39 01 0064 Z 00000014 0000000000000007 00000001 0000012C 00000002"},
        {"QRX SVC_REQ", Generation::QRX,
         [](Client& c) { return c.SendServiceReq(false, 0x100000009, 3, 0x100000010, 1, 0); },
         "40 00 0053 Q 00000010 00000009 00000003 00000010 00000001"},
        {"QRX SVC_ADD_EX", Generation::QRX, [](Client& c) { return c.SendAdd(true, 9, 4, 77, 0x0D); },
         "40 0D 0065 Q 00000014 0000000000000009 00000004 000000000000004D"},
        {"ZVP SVC_ADD_EX", Generation::ZVP, [](Client& c) { return c.SendAdd(true, 9, 4, 77, 0); },
         "39 00 0065 Z 00000010 0000000000000009 00000004 0000004D"},
        {"ZVP SVC_ADD", Generation::ZVP, [](Client& c) { return c.SendAdd(false, 9, 4, 77, 0); },
         "39 00 0056 Z 0000000C 00000009 00000004 0000004D"},
        {"QRX SVC_DEL_EX", Generation::QRX, [](Client& c) { return c.SendDel(true, 9, 4, 0x04); },
         "40 04 0066 Q 0000000C 0000000000000009 00000004"},
        {"QRX SVC_DEL", Generation::QRX, [](Client& c) { return c.SendDel(false, 9, 4, 0); },
         "40 00 0057 Q 00000008 00000009 00000004"},
        {"QRX INFO_REQ with length", Generation::QRX, [](Client& c) { return c.SendInfoReq(3, 1000); },
         "40 00 0058 Q 00000008 00000003 000003E8"},
        {"QRX INFO_REQ without", Generation::QRX, [](Client& c) { return c.SendInfoReq(1, 1000); },
         "40 00 0058 Q 00000004 00000001"},
        {"ZVP INFO_REQ", Generation::ZVP, [](Client& c) { return c.SendInfoReq(3, 1000); },
         "39 00 0058 Z 00000004 00000003"},
        {"QRX SVC_ACK", Generation::QRX, [](Client& c) { return c.SendAck(0xFFFFFFFF); },
         "40 00 0055 Q 00000004 FFFFFFFF"},
        {"ZVP VIEWER_STOP_EX", Generation::ZVP, [](Client& c) { return c.SendViewerStop(true, 9, 4); },
         "39 00 004D Z 0000000C 0000000000000009 00000004"},
        {"QRX VIEWER_STOP", Generation::QRX, [](Client& c) { return c.SendViewerStop(false, 9, 4); },
         "40 00 003B Q 00000008 00000009 00000004"},
        {"QRX MEMBER_LIST_REQ_EX", Generation::QRX, [](Client& c) { return c.SendMemberListReq(true, 9); },
         "40 00 006A Q 00000008 0000000000000009"},
        {"ZVP MEMBER_LIST_REQ", Generation::ZVP, [](Client& c) { return c.SendMemberListReq(false, 9); },
         "39 00 005F Z 00000004 00000009"},
        {"QRX MONITOR_REQ", Generation::QRX, [](Client& c) { return c.SendMonitorReq(2); },
         "40 00 005D Q 00000004 00000002"},
        {"QRX MEMBER_INFO with ISP", Generation::QRX, [rec](Client& c) { return c.SendMemberInfo(false, rec); },
         "40 00 005A Q 0000002C 0000000B 0A000007 1388 1000 00000001 00000002 00000003 00000004 00000005 00000006 "
         "00000007 00000008"},
    };
    for (const RequestCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        std::string want = rc.bytes;
        // The loop ends because the replacement text holds no Q itself; the same is true of Z
        // below.
        for (size_t p; (p = want.find('Q')) != std::string::npos;) want.replace(p, 1, q);
        for (size_t p; (p = want.find('Z')) != std::string::npos;) want.replace(p, 1, z);
        const Bytes expected = Hex(want);
        // A new connection for each row, so bytes left over from one request cannot be taken for
        // the start of the next.
        Script s;
        Client c(rc.gen, rc.gen == Generation::QRX ? kQrxChid : kZvpChid);
        ASSERT_TRUE(c.Connect("127.0.0.1", s.port())) << c.LastError();
        ASSERT_TRUE(s.Accept());
        ASSERT_TRUE(rc.send(c)) << c.LastError();
        // Read stops at the expected size, so a request with extra bytes would still match here;
        // the Quiet check after it is what catches those.
        EXPECT_EQ(expected, s.Read(expected.size()));
        EXPECT_TRUE(s.Quiet()) << "bytes beyond the layout";
    }
}

TEST(CTestSvcPeerClientTest, MemberInfoExOfBothGenerations)
{
    Client::MemberRecord rec;
    // Negative, to show that the id is sent as a signed 64-bit value: -5 becomes FFFFFFFFFFFFFFFB.
    rec.peerId = -5;
    rec.ipv4 = "127.0.0.1";
    rec.ipv6 = "::1";
    rec.port = 7000;
    // The top bit is set so that a QRX attribute cut to fewer than 64 bits would fail the
    // comparison.
    rec.attr = 0x8000000000001010ull;
    rec.ttl = 12;
    // Both sequences exceed 32 bits: QRX must send them whole, and ZVP keeps the low half,
    // 00000001 and 00000002.
    rec.firstSeq = 0x100000001;
    rec.lastSeq = 0x100000002;
    rec.depth = 3;
    rec.isp = 9;
    struct Row {
        Generation gen;
        uint64_t attr;
        size_t size;
    };
    // The first 90 bytes are common. QRX adds 50, giving 140; ZVP adds 30, giving 120, and four
    // more for the ISP index when attribute bit 0x1000 is set, giving 124.
    for (const Row& r : {Row{Generation::QRX, rec.attr, 140}, Row{Generation::ZVP, 0x0010, 120},
                         Row{Generation::ZVP, 0x1010, 124}}) {
        Script s;
        Client c(r.gen, 1);
        ASSERT_TRUE(c.Connect("127.0.0.1", s.port()));
        ASSERT_TRUE(s.Accept());
        Client::MemberRecord m = rec;
        m.attr = r.attr;
        ASSERT_TRUE(c.SendMemberInfo(true, m));
        const size_t hs = r.gen == Generation::QRX ? 20 : 12;
        const Bytes b = s.Read(hs + r.size);
        // Has to be an assertion that stops the test, since the checks below read at fixed offsets
        // and would run past a shorter buffer.
        ASSERT_EQ(hs + r.size, b.size());
        EXPECT_TRUE(s.Quiet());
        const uint8_t* p = b.data() + hs;
        EXPECT_EQ(Hex("FFFFFFFFFFFFFFFB"), Bytes(p, p + 8));
        // The address texts are read up to a zero byte, so each must end within its field: 16
        // bytes from offset 8 for IPv4 and 64 from offset 24 for IPv6.
        EXPECT_EQ("127.0.0.1", std::string(reinterpret_cast<const char*>(p + 8)));
        EXPECT_EQ("::1", std::string(reinterpret_cast<const char*>(p + 24)));
        // 0x1B58 is port 7000.
        EXPECT_EQ(Hex("1B58"), Bytes(p + 88, p + 90));
        if (r.gen == Generation::QRX) {
            EXPECT_EQ(Hex("0000 8000000000001010 00000000 00000000 00000000 0000000C 0000000100000001 "
                          "0000000100000002 00000003 00000009"),
                      Bytes(p + 90, p + 140));
        } else {
            // The 16-bit attribute in the reserved place, 32-bit sequences,
            // the ISP index only with attribute bit 0x1000.
            const Bytes tail = Cat({Hex(r.attr == 0x1010 ? "1010" : "0010"),
                                    Hex("00000000 00000000 00000000 0000000C 00000001 00000002 00000003"),
                                    r.size == 124 ? Hex("00000009") : Bytes{}});
            EXPECT_EQ(tail, Bytes(p + 90, p + r.size));
        }
    }
}

TEST(CTestSvcPeerClientTest, ProbeAnswerIsReadStrictly)
{
    // The last three fields matter only for rows that expect kOk; failing rows leave them at their
    // defaults and are not compared.
    struct Row {
        const char* name;
        Bytes body;
        CTestSvcPeerClient::Result result;
        uint32_t payloadLen = 0, payloadBytes = 0;
        bool allFF = false;
    };
    // Sixteen bytes, the number that the rows state as the text length.
    const Bytes text = {'F', 'S', 'E', 'Q', '=', '1', ';', 'D', 'E', 'P', 'T', 'H', '=', '1', '2', '8'};
    Bytes filler(1000, 0xFF);
    Bytes marred = filler;
    // The last byte is the one changed, so a check that stops before the end of the payload would
    // miss it.
    marred[999] = 0xFE;
    // The body is text length, text, payload length, and only if that is not zero a second equal
    // length and the payload. Wrong contents are reported through allFF, wrong lengths are
    // refused. In the 17 row the text would swallow one byte of the next length and leave three.
    const std::vector<Row> rows = {
        {"no payload", Cat({U32(16), text, U32(0)}), Client::kOk, 0, 0, true},
        {"1000 bytes", Cat({U32(16), text, U32(1000), U32(1000), filler}), Client::kOk, 1000, 1000, true},
        {"a byte not 0xFF", Cat({U32(16), text, U32(1000), U32(1000), marred}), Client::kOk, 1000, 1000, false},
        {"filler shorter than its length", Cat({U32(16), text, U32(1001), U32(1001), filler}), Client::kFailed},
        {"second length differs", Cat({U32(16), text, U32(1000), U32(999), filler}), Client::kFailed},
        {"bytes behind an empty payload", Cat({U32(16), text, U32(0), Bytes{0}}), Client::kFailed},
        {"text past the body", Cat({U32(17), text, U32(0)}), Client::kFailed},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Script s;
        Client c(Generation::QRX, kQrxChid, 2000);
        ASSERT_TRUE(c.Connect("127.0.0.1", s.port()));
        ASSERT_TRUE(s.Accept());
        s.Write(Framed(Generation::QRX, 0x59, 0, r.body));
        Client::InfoAnswer a;
        EXPECT_EQ(r.result, c.ReadInfoRes(&a)) << c.LastError();
        s.Join();
        if (r.result != Client::kOk) continue;
        EXPECT_EQ("FSEQ=1;DEPTH=128", a.text);
        std::string depth;
        EXPECT_TRUE(a.Value("DEPTH", &depth));
        EXPECT_EQ("128", depth);
        // A key that is not in the text gives false, in contrast to DEPTH just above.
        EXPECT_FALSE(a.Value("LSEQ", &depth));
        EXPECT_EQ(r.payloadLen, a.payloadLen);
        EXPECT_EQ(r.payloadBytes, a.payloadBytes);
        EXPECT_EQ(r.allFF, a.allFF);
    }
}

TEST(CTestSvcPeerClientTest, ServiceAnswersAndLists)
{
    const Bytes shortEntry = Hex("7F000001 1F90 0001 0000002A");  // 127.0.0.1:8080, flags 1, id 42
    // The QRX entry is eight bytes longer because it has a 64-bit attribute at 84, which moves the
    // id to 92; in ZVP the id itself sits at 84. Starting from zeros also terminates the address
    // texts.
    Bytes qrxLong(100, 0), zvpLong(92, 0);
    for (Bytes* e : {&qrxLong, &zvpLong}) {
        std::memcpy(e->data(), "127.0.0.2", 9);
        std::memcpy(e->data() + 16, "::1", 3);
        (*e)[80] = 0x1F, (*e)[81] = 0x91;  // port 8081
        (*e)[83] = 0x10;                  // flags / ZVP attribute
    }
    // All bits set reads as -1 in a signed 64-bit id.
    const Bytes id = Hex("FFFFFFFFFFFFFFFF");
    std::copy(id.begin(), id.end(), qrxLong.begin() + 92);
    // Above 32 bits, so a reader that took only half of the attribute would be noticed.
    const Bytes attr = Hex("0000000100000010");
    std::copy(attr.begin(), attr.end(), qrxLong.begin() + 84);
    const Bytes zid = Hex("000000000000002B");
    std::copy(zid.begin(), zid.end(), zvpLong.begin() + 84);

    struct Row {
        const char* name;
        Generation gen;
        uint16_t type;
        Bytes body;
        CTestSvcPeerClient::Result result;
    };
    // The count must account for the body exactly. Three short entries need 4 + 36 = 40 bytes
    // where 28 are sent, and one ZVP entry needs 96 where the QRX one makes 104: too little and
    // too much are both refused.
    const std::vector<Row> rows = {
        {"SVC_RES 4", Generation::QRX, 0x54, U32(4), Client::kOk},
        {"SVC_RES too long", Generation::QRX, 0x54, Cat({U32(4), U32(0)}), Client::kFailed},
        {"REDIRECT_INFO", Generation::QRX, 0x35, Cat({U32(2), shortEntry, shortEntry}), Client::kOk},
        {"REDIRECT_INFO count beyond body", Generation::ZVP, 0x35, Cat({U32(3), shortEntry, shortEntry}),
         Client::kFailed},
        {"QRX REDIRECT_INFO_EX", Generation::QRX, 0x4B, Cat({U32(1), qrxLong}), Client::kOk},
        {"ZVP REDIRECT_INFO_EX", Generation::ZVP, 0x4B, Cat({U32(1), zvpLong}), Client::kOk},
        {"ZVP with a QRX entry", Generation::ZVP, 0x4B, Cat({U32(1), qrxLong}), Client::kFailed},
        {"another type", Generation::QRX, 0x5B, {}, Client::kFailed},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Script s;
        Client c(r.gen, 1, 2000);
        ASSERT_TRUE(c.Connect("127.0.0.1", s.port()));
        ASSERT_TRUE(s.Accept());
        s.Write(Framed(r.gen, r.type, 0, r.body));
        Client::ServiceAnswer a;
        // Stops the test on a mismatch because the checks below index into the entries.
        ASSERT_EQ(r.result, c.ReadServiceAnswer(&a)) << c.LastError();
        s.Join();
        if (r.result != Client::kOk) continue;
        EXPECT_EQ(r.type, a.type);
        if (r.type == 0x54) {
            EXPECT_EQ(4u, a.code);
            EXPECT_FALSE(a.IsRedirect());
        } else if (r.type == 0x35) {
            ASSERT_EQ(2u, a.entries.size());
            EXPECT_EQ("127.0.0.1", a.entries[1].ipv4);
            EXPECT_EQ(8080, a.entries[1].port);
            EXPECT_EQ(1, a.entries[1].flags);
            EXPECT_EQ(42, a.entries[1].id);
        } else {
            ASSERT_EQ(1u, a.entries.size());
            const auto& e = a.entries[0];
            EXPECT_EQ("127.0.0.2", e.ipv4);
            EXPECT_EQ("::1", e.ipv6);
            EXPECT_EQ(8081, e.port);
            EXPECT_EQ(0x10, e.flags);
            // A ZVP entry has no 64-bit attribute, so attr stays 0 and its 16-bit value is found
            // in flags.
            EXPECT_EQ(r.gen == Generation::QRX ? 0x100000010 : 0, e.attr);
            EXPECT_EQ(r.gen == Generation::QRX ? -1 : 43, e.id);
        }
    }
    // The member lists take the same entries.
    Script s;
    Client c(Generation::ZVP, 1, 2000);
    ASSERT_TRUE(c.Connect("127.0.0.1", s.port()));
    ASSERT_TRUE(s.Accept());
    // Two messages in one write: the first read must take exactly its own message and leave the
    // second for the next call.
    s.Write(Cat({Framed(Generation::ZVP, 0x6B, 0, Cat({U32(1), zvpLong})), Framed(Generation::ZVP, 0x60, 0, U32(0))}));
    std::vector<Client::PeerEntry> list;
    ASSERT_EQ(Client::kOk, c.ReadMemberListRes(&list)) << c.LastError();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(43, list[0].id);
    // The same vector is passed again while it still holds an entry, so this also shows that an
    // empty answer replaces the old list.
    ASSERT_EQ(Client::kOk, c.ReadMemberListRes(&list));
    EXPECT_TRUE(list.empty());
    s.Join();
}

TEST(CTestSvcPeerClientTest, MediaRecordsAndControlMessagesComeApart)
{
    // QRX record: seq 11, type seq 5, attr key frame, 3 payload bytes, CRC 0.
    const Bytes rec = Hex("000000000000000B 0000000000000005 00010000 0000000000000000 0000000000000000 "
                          "0000 0000 0000 0000 00000003 AABBCC 00000000");
    // 44 bytes of fixed fields, the payload length at 44, three payload bytes from 48 and four CRC
    // bytes make 55.
    ASSERT_EQ(55u, rec.size());
    Bytes bad = rec;
    // Byte 47 is the low byte of the payload length. Four payload bytes would need 56 in total,
    // while the message header still states the true 55, so the fault lies inside the record and
    // not in the framing.
    bad[47] = 4;  // payload length 4 in a 55-byte record
    Script s;
    Client c(Generation::QRX, kQrxChid, 2000);
    ASSERT_TRUE(c.Connect("127.0.0.1", s.port()));
    ASSERT_TRUE(s.Accept());
    // Media, control and media again on one connection, so that each ReadNext has to stop where
    // the next header begins.
    s.Write(Cat({Framed(Generation::QRX, 0x36, 0x81, rec), Framed(Generation::QRX, 0x42, 0, U32(0xE0000021)),
                 Framed(Generation::QRX, 0x37, 0, bad)}));
    Client::Message m;
    ASSERT_EQ(Client::kOk, c.ReadNext(&m)) << c.LastError();
    EXPECT_TRUE(m.media);
    EXPECT_EQ(0x36, m.h.type);
    EXPECT_EQ(0x81, m.h.depth);
    EXPECT_EQ(kQrxChid, m.h.chid);
    EXPECT_EQ(55u, m.h.length);
    EXPECT_EQ(rec, m.body);
    EXPECT_EQ(11, m.unit.seq);
    EXPECT_EQ(5, m.unit.typeSeq);
    EXPECT_EQ(0x00010000u, m.unit.attr);
    EXPECT_EQ(Hex("AABBCC"), m.unit.payload);
    ASSERT_EQ(Client::kOk, c.ReadNext(&m));
    // The message object is reused, so the media mark of the previous record has to be cleared.
    EXPECT_FALSE(m.media);
    EXPECT_EQ(0x42, m.h.type);
    EXPECT_EQ(U32(0xE0000021), m.body);
    EXPECT_EQ(Client::kFailed, c.ReadNext(&m));
    // The error text is part of what is checked: it must name the payload length that did not fit.
    EXPECT_NE(std::string::npos, c.LastError().find("payload 4"));
    s.Join();
}

TEST(CTestSvcPeerClientTest, TheEndOfAConnection)
{
    {
        Script s;
        Client c(Generation::QRX, 1, 2000);
        ASSERT_TRUE(c.Connect("127.0.0.1", s.port()));
        ASSERT_TRUE(s.Accept());
        Client::Message m;
        // The two timeouts come before the end of the stream on the same connection, which shows
        // that running out of time does not break it for later calls.
        EXPECT_EQ(Client::kTimeout, c.ReadNext(&m, 50));
        EXPECT_EQ(Client::kTimeout, c.WaitClosed(50));
        s.ShutdownSend();
        EXPECT_EQ(Client::kOk, c.WaitClosed(2000));
    }
    {
        Script s;
        Client c(Generation::QRX, 1, 2000);
        ASSERT_TRUE(c.Connect("127.0.0.1", s.port()));
        ASSERT_TRUE(s.Accept());
        s.Write(Hex("010203"));
        // The three bytes must be out before the sending side is shut, or the count below would be
        // short.
        s.Join();
        s.ShutdownSend();
        size_t extra = 0;
        // An end of the stream is kOk only when nothing came before it; stray bytes make it
        // kFailed and are counted in extra.
        EXPECT_EQ(Client::kFailed, c.WaitClosed(2000, &extra));
        EXPECT_EQ(3u, extra);
    }
    {
        // A header whose body never comes in full.
        Script s;
        Client c(Generation::ZVP, 1, 2000);
        ASSERT_TRUE(c.Connect("127.0.0.1", s.port()));
        ASSERT_TRUE(s.Accept());
        Bytes cut = Framed(Generation::ZVP, 0x54, 0, U32(0));
        // The header still promises four body bytes but only three follow, 15 bytes in all. The
        // end in the middle of a message is expected as kClosed, not as the kFailed of a bad
        // layout.
        cut.pop_back();
        s.Write(cut);
        s.Join();
        s.ShutdownSend();
        Client::ServiceAnswer a;
        EXPECT_EQ(Client::kClosed, c.ReadServiceAnswer(&a));
    }
    Client c(Generation::QRX, 1, 500);
    EXPECT_FALSE(c.Connect("10.0.0.1", 80)) << "only loopback";
}

TEST(CTestSvcPeerClientTest, BurstCountsTheConnectionsTheNodeCloses)
{
    Script s;
    CTestSvcPeerBurst burst;
    // Nothing has been accepted yet: the five connects complete in the listener's backlog.
    ASSERT_EQ(5u, burst.Open("127.0.0.1", s.port(), 5, 2000));
    EXPECT_EQ(5u, burst.Held());
    // Two connections are accepted and closed at once, which the burst sees as closed by the other
    // side. The remaining three are left in the backlog and stay connected.
    for (int i = 0; i < 2; ++i) {
        pollfd p{s.listener(), POLLIN, 0};
        ASSERT_EQ(1, ::poll(&p, 1, 2000));
        const int fd = ::accept4(s.listener(), nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    EXPECT_EQ(2u, burst.WaitClosed(2, 3000));
    // The three held ones stay open.
    EXPECT_EQ(2u, burst.WaitClosed(5, 200));
    burst.CloseAll();
    EXPECT_EQ(0u, burst.Held());
}

}  // namespace
