// A child link of both generations over a socket pair: the peer end is
// driven with raw bytes (explicit offsets), the channel and the owning
// collection are fakes. What is shown here is the link's own machinery: the
// grant and the send loop, stop and its notice against a running stream, the
// queue bounds, the wake-up of the send loop, the listen thread's refusals,
// the bandwidth book of adds and deletes, the redirect query of a refusal,
// and that every worker ends soon after a stop or the link's deletion.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "CQRXPeerChild.h"
#include "engine/core/overlay/FakeChildLinkParts.h"
#include "mox/CZVPPeerChild.h"

namespace {

using namespace childtest;
using Clock = std::chrono::steady_clock;

template <class G>
struct Forms;
template <>
struct Forms<QRXGeneration> {
    static constexpr bool kEx = true;  // QRX sends the _EX forms
    static constexpr uint16_t kReq = 0x64, kAdd = 0x65, kDel = 0x66, kRedirect = 0x4B;
};
template <>
struct Forms<ZVPGeneration> {
    static constexpr bool kEx = false;
    static constexpr uint16_t kReq = 0x53, kAdd = 0x56, kDel = 0x57, kRedirect = 0x35;
};

struct Msg {
    uint8_t version = 0;
    uint8_t depth = 0;
    uint16_t type = 0;
    int64_t chid = 0;
    std::vector<uint8_t> body;
};

void PutBE(std::vector<uint8_t>& b, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t GetU32(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// The child's end of the connection.
template <class G>
class PeerEnd {
public:
    int fd = -1;

    std::vector<uint8_t> Header(uint16_t type, uint32_t len, uint8_t depth = 0, int64_t chid = 5,
                                uint8_t version = G::kVersion)
    {
        std::vector<uint8_t> h;
        h.push_back(version);
        h.push_back(depth);
        PutBE(h, type, 2);
        h.insert(h.end(), G::kReservedSize, 0);
        PutBE(h, static_cast<uint64_t>(chid), G::kChIdSize);
        PutBE(h, len, 4);
        return h;
    }
    void Send(const std::vector<uint8_t>& bytes)
    {
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }
    void SendMsg(uint16_t type, const std::vector<uint8_t>& body, uint8_t depth = 0)
    {
        std::vector<uint8_t> m = Header(type, static_cast<uint32_t>(body.size()), depth);
        m.insert(m.end(), body.begin(), body.end());
        Send(m);
    }
    // The service request of the generation's form.
    void Request(int64_t sid, uint32_t mask, uint64_t start, uint32_t qtime)
    {
        const bool ex = Forms<G>::kEx;
        std::vector<uint8_t> b;
        PutBE(b, static_cast<uint64_t>(sid), ex ? 8 : 4);
        PutBE(b, mask, 4);
        PutBE(b, start, ex ? 8 : 4);
        PutBE(b, qtime, 4);
        SendMsg(Forms<G>::kReq, b);
    }
    std::vector<uint8_t> AddBody(int64_t sid, uint32_t mask, uint64_t start)
    {
        const bool ex = Forms<G>::kEx;
        std::vector<uint8_t> b;
        PutBE(b, static_cast<uint64_t>(sid), ex ? 8 : 4);
        PutBE(b, mask, 4);
        PutBE(b, start, ex ? 8 : 4);
        return b;
    }
    std::vector<uint8_t> DelBody(int64_t sid, uint32_t mask)
    {
        std::vector<uint8_t> b;
        PutBE(b, static_cast<uint64_t>(sid), Forms<G>::kEx ? 8 : 4);
        PutBE(b, mask, 4);
        return b;
    }
    void Ack(uint32_t code)
    {
        std::vector<uint8_t> b;
        PutBE(b, code, 4);
        SendMsg(0x55, b);
    }

    // false on time-out or end of stream.
    bool ReadExact(uint8_t* p, size_t len, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t got = 0;
        while (got < len) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
            const ssize_t n = ::recv(fd, p + got, len - got, 0);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
    bool Read(Msg& m, int timeoutMs = 3000)
    {
        uint8_t h[G::kHeaderSize];
        if (!ReadExact(h, sizeof h, timeoutMs)) return false;
        m.version = h[0];
        m.depth = h[1];
        m.type = static_cast<uint16_t>((h[2] << 8) | h[3]);
        uint64_t chid = 0;
        for (size_t i = 0; i < G::kChIdSize; ++i) chid = (chid << 8) | h[G::kChIdOffset + i];
        m.chid = G::kChIdSize == 8 ? static_cast<int64_t>(chid) : static_cast<int32_t>(chid);
        const uint32_t len = (uint32_t{h[G::kLengthOffset]} << 24) | (uint32_t{h[G::kLengthOffset + 1]} << 16) |
                             (uint32_t{h[G::kLengthOffset + 2]} << 8) | h[G::kLengthOffset + 3];
        if (len > (64u << 20)) return false;
        m.body.assign(len, 0);
        return len == 0 || ReadExact(m.body.data(), len, timeoutMs);
    }
    // True when the link closed its sending side (nothing more arrives).
    bool AtEnd(int timeoutMs = 3000)
    {
        uint8_t b;
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, timeoutMs) <= 0) return false;
        return ::recv(fd, &b, 1, 0) == 0;
    }
    // The sequence number of a media message (-1 when it is none).
    int64_t UnitSeq(const Msg& m)
    {
        if (m.type != 0x36 && m.type != 0x37) return -1;
        TOverlayUnit<G> u(m.type == 0x36 ? 1 : 2, static_cast<unsigned>(m.body.size()));
        std::memcpy(u.GetUnit()->data, m.body.data(), m.body.size());
        if (u.FillFromUnit(m.depth) != 0) return -1;
        return static_cast<int64_t>(u.GetSeqNum());
    }
};

template <class Pred>
bool WaitFor(Pred pred, int ms = 3000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

template <class G>
class PeerChildTest : public ::testing::Test {
protected:
    using Link = TPeerChild<G>;
    using Unit = TOverlayUnit<G>;

    PeerChildTest()
    {
        // Copies and fills from the listed sequence numbers, the window
        // 100..200 and no pool.
        ch.fromList = true;
        ch.hasPool = false;
    }
    void SetUp() override
    {
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_));
        peer.fd = fds_[1];
        link = std::make_unique<Link>(ch, owner);
    }
    void TearDown() override
    {
        link.reset();
        ::close(fds_[1]);
    }
    void Start() { ASSERT_EQ(0u, link->Start(fds_[0])); }
    // Request, grant (SVC_RES 0) and acknowledgement.
    void Grant(uint32_t mask, uint64_t start = 100)
    {
        Start();
        peer.Request(0x42, mask, start, 2);
        Msg m;
        ASSERT_TRUE(peer.Read(m));
        ASSERT_EQ(0x54, m.type);
        ASSERT_EQ(4u, m.body.size());
        ASSERT_EQ(0u, GetU32(m.body, 0));
        peer.Ack(0);
        // Serving, filled and booked: the booking is the last step before the send loop.
        ASSERT_TRUE(WaitFor([&] { return link->GetState() == 1 && !link->IsFillPending() && !ch.Book().empty(); }));
    }
    void StallPeer()
    {
        // Small buffers: the link's sends stall early.
        int small = 4096;
        ::setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(fds_[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }

    FakeChildChannel<G> ch;
    FakeChildOwner<G> owner{ch};
    std::unique_ptr<Link> link;
    PeerEnd<G> peer;
    int fds_[2] = {-1, -1};
};

using Gens = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(PeerChildTest, Gens);

// The grant, the fill and live units of sub-streams 0 and 2 of 4, then a
// stop with its notice and QRX_SVC_STOP; a second stop adds nothing.
TYPED_TEST(PeerChildTest, GrantServeAndStop)
{
    this->owner.fill = {100, 101, 102, 103, 104, 105, 106, 107};
    this->Grant(0x5);
    EXPECT_EQ((std::vector<std::string>{"peer", "remove", "child", "fill"}), this->owner.Calls());
    EXPECT_EQ(std::vector<int>{2}, this->ch.Book());
    EXPECT_EQ(0x5u, this->link->GetSubStreams());
    EXPECT_EQ(typename TypeParam::Seq(100), this->link->GetStartSeq());
    EXPECT_EQ(0x42, this->link->GetPeerID());
    for (uint64_t s : {108, 110})
        EXPECT_TRUE(this->link->AddData(std::unique_ptr<TOverlayUnit<TypeParam>>(MakeUnit<TypeParam>(s))));
    std::vector<int64_t> got;
    Msg m;
    while (got.size() < 6 && this->peer.Read(m)) {
        EXPECT_EQ(5, m.chid);
        EXPECT_EQ(TypeParam::kVersion, m.version);
        got.push_back(this->peer.UnitSeq(m));
    }
    EXPECT_EQ((std::vector<int64_t>{100, 102, 104, 106, 108, 110}), got);
    EXPECT_GT(this->link->GetTotalSent(), 0u);

    this->link->Stop(1);
    this->link->Stop(6);  // ignored: the link is stopped already
    ASSERT_TRUE(this->peer.Read(m));
    EXPECT_EQ(0x42, m.type);
    ASSERT_EQ(4u, m.body.size());
    EXPECT_EQ(0u, GetU32(m.body, 0));
    ASSERT_TRUE(this->peer.Read(m));
    EXPECT_EQ(0x5B, m.type);
    EXPECT_TRUE(m.body.empty());
    EXPECT_TRUE(this->peer.AtEnd());
    ASSERT_TRUE(WaitFor([&] { return this->link->IsClear(); }));
    EXPECT_EQ(2, this->link->GetState());
    EXPECT_EQ((std::vector<int>{2, -2}), this->ch.Book());
    EXPECT_FALSE(this->link->AddData(std::unique_ptr<TOverlayUnit<TypeParam>>(MakeUnit<TypeParam>(112))));
}

// A stop while units and control messages flow: the child reads a clean
// stream of whole messages, then the notice, QRX_SVC_STOP and the end.
TYPED_TEST(PeerChildTest, StopDuringFlowLeavesACleanStream)
{
    using Unit = TOverlayUnit<TypeParam>;
    this->Grant(0xF);
    std::atomic<bool> run{true};
    std::thread producer([&] {
        // A short queue: this test is about the stream, not the bound.
        const std::vector<uint8_t> gossip(16, 0x5A);
        TMsgHeader<TypeParam> h{};
        h.Fill(TypeParam::kVersion, 0, 0x5A, 5, static_cast<uint32_t>(gossip.size()));
        for (uint64_t s = 1000; run.load();) {
            if (this->link->GetQueuedUnits() < 32) {
                (void)this->link->AddData(std::unique_ptr<Unit>(MakeUnit<TypeParam>(s++, 3000)));
                if (s % 10 == 0) (void)this->link->AddMsg(h, gossip.data(), static_cast<uint32_t>(gossip.size()));
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
    });
    std::vector<uint16_t> tail;
    int64_t last = -1;
    size_t units = 0, msgs = 0;
    Msg m;
    while (this->peer.Read(m)) {
        if (m.type == 0x5A && tail.empty()) {
            EXPECT_EQ(std::vector<uint8_t>(16, 0x5A), m.body);
            ++msgs;
        } else if (m.type == 0x36 || m.type == 0x37) {
            ASSERT_TRUE(tail.empty()) << "a unit after the notice";
            const int64_t seq = this->peer.UnitSeq(m);
            ASSERT_GT(seq, last) << "broken or reordered unit";
            last = seq;
            if (++units == 200) this->link->Stop(22);
        } else {
            tail.push_back(m.type);
            if (m.type == 0x42) {
                ASSERT_EQ(4u, m.body.size());
                EXPECT_EQ(0xE0000021u, GetU32(m.body, 0));
            }
        }
    }
    run.store(false);
    producer.join();
    EXPECT_GE(units, 200u);
    EXPECT_GE(msgs, 10u);
    EXPECT_EQ((std::vector<uint16_t>{0x42, 0x5B}), tail);
}

// A child that stops reading is stopped with reason 3 at its queue bound,
// and its queued units are freed; the link then ends within its stop.
TYPED_TEST(PeerChildTest, QueueBoundStopsTheChild)
{
    using Q = TChildSendQueues<TOverlayUnit<TypeParam>>;
    for (bool messages : {false, true}) {
        SCOPED_TRACE(messages ? "messages" : "units");
        this->TearDown();
        this->ch.corrections.clear();
        this->SetUp();
        // The sender is held at its first idle wait, so nothing leaves the
        // queues: a stalled socket instead would end the link by its send
        // time-out whenever the filling is slow (a loaded machine, sanitizers).
        auto parked = std::make_shared<std::atomic<bool>>(false);
        auto release = std::make_shared<std::atomic<bool>>(false);
        this->link->SetIdleHook([parked, release] {
            parked->store(true);
            while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        struct Release {
            std::shared_ptr<std::atomic<bool>> flag;
            ~Release() { flag->store(true); }
        } releaseAtEnd{release};
        this->Grant(0xF);
        ASSERT_TRUE(WaitFor([&] { return parked->load(); }));
        constexpr uint32_t kPayload = 60000;
        if (!messages) {
            size_t took = 0;
            const size_t cap = (Q::kMaxUnitBytes + (4u << 20)) / kPayload;
            while (took < cap && this->link->AddData(std::unique_ptr<TOverlayUnit<TypeParam>>(
                                     MakeUnit<TypeParam>(1000 + 4 * took, kPayload))))
                ++took;
            // Refused at the byte bound.
            EXPECT_GE(took * kPayload, Q::kMaxUnitBytes - (2u << 20));
            EXPECT_LE(took * kPayload, Q::kMaxUnitBytes + (2u << 20));
        } else {
            const std::vector<uint8_t> body(3000, 0xAB);
            TMsgHeader<TypeParam> h{};
            h.Fill(TypeParam::kVersion, 0, 0x3A, 5, static_cast<uint32_t>(body.size()));
            MoxResult rc = 0;
            size_t took = 0;
            for (; took < 4 * Q::kMaxMsgs && (rc = this->link->AddMsg(h, body.data(), 3000)) == 0; ++took) {
            }
            EXPECT_EQ(0xE0000007u, rc);
            EXPECT_EQ(took, Q::kMaxMsgs);
        }
        EXPECT_EQ(3, this->link->GetStopReason());
        EXPECT_EQ(0u, this->link->GetQueuedUnits());
        release->store(true);
        ASSERT_TRUE(WaitFor([&] { return this->link->IsClear(); }, 2000));
        EXPECT_EQ((std::vector<int>{4, -4}), this->ch.Book());
    }
}

// A unit added between the send loop's empty check and its wait is sent at
// once: the wait that follows never runs into its time-out.
TYPED_TEST(PeerChildTest, UnitAddedBeforeTheIdleWaitIsNotMissed)
{
    std::atomic<int> calls{0};
    std::atomic<int64_t> timeoutsAtSecondCall{-1};
    this->link->SetIdleHook([&] {
        const int n = ++calls;
        if (n == 1)
            (void)this->link->AddData(std::unique_ptr<TOverlayUnit<TypeParam>>(MakeUnit<TypeParam>(104)));
        if (n == 2) timeoutsAtSecondCall.store(static_cast<int64_t>(this->link->GetIdleTimeouts()));
    });
    this->Grant(0x1);
    Msg m;
    ASSERT_TRUE(this->peer.Read(m));
    EXPECT_EQ(104, this->peer.UnitSeq(m));
    ASSERT_TRUE(WaitFor([&] { return timeoutsAtSecondCall.load() >= 0; }));
    EXPECT_EQ(0, timeoutsAtSecondCall.load());
}

// The listen thread refuses a bad header or a message outside its table:
// the link stops with 3 and the body behind it is never processed.
TYPED_TEST(PeerChildTest, ListenRefusesBadHeadersUnprocessed)
{
    using G = TypeParam;
    struct Case {
        const char* name;
        uint8_t version;
        int64_t chid;
        uint16_t type;
        uint32_t len;  // 0: the add body's own length
    } cases[] = {
        {"version", static_cast<uint8_t>(G::kVersion + 1), 5, Forms<G>::kAdd, 0},
        {"channel", G::kVersion, 6, Forms<G>::kAdd, 0},
        {"svc stop", G::kVersion, 5, 0x5B, 0},
        {"alert", G::kVersion, 5, 0x06, 0},
        {"request", G::kVersion, 5, Forms<G>::kReq, 0},
        {"length", G::kVersion, 5, Forms<G>::kAdd, 0x7FFFFFF0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        this->TearDown();
        this->ch.corrections.clear();
        this->ch.copies.clear();
        this->SetUp();
        this->ch.media = {200, 201, 202, 203};
        this->Grant(0x1);
        const std::vector<uint8_t> body = this->peer.AddBody(0x42, 0x2, 200);
        std::vector<uint8_t> bytes =
            this->peer.Header(c.type, c.len ? c.len : static_cast<uint32_t>(body.size()), 0, c.chid, c.version);
        bytes.insert(bytes.end(), body.begin(), body.end());
        this->peer.Send(bytes);
        ASSERT_TRUE(WaitFor([&] { return this->link->IsClear(); }, 2000));
        EXPECT_EQ(3, this->link->GetStopReason());
        EXPECT_TRUE(this->ch.Copies().empty());
        EXPECT_EQ((std::vector<int>{1, -1}), this->ch.Book());
        EXPECT_EQ(0x1u, this->link->GetSubStreams());
    }
}

// Adds and deletes end to end: a repeated add charges once, a delete refunds
// only what was carried, foreign ids and bits change nothing, the link stays
// up; the stop refunds what is held at the end.
TYPED_TEST(PeerChildTest, AddDelKeepTheBandwidthBook)
{
    this->ch.media = {200, 201, 202, 203, 204, 205, 206, 207};
    this->Grant(0x3);
    struct Step {
        bool add;
        int64_t sid;
        uint32_t mask;
    } steps[] = {
        {true, 0x42, 0x4},   // +1
        {true, 0x42, 0x4},   // repeated: nothing
        {true, 0x42, 0xC},   // +1 for 0x8 only
        {true, 0x42, 0x10},  // no such sub-stream: nothing
        {true, 0x43, 0x1},   // another requester: nothing
        {false, 0x42, 0x2},  // -1
        {false, 0x42, 0x2},  // not carried any more: nothing
        {false, 0x43, 0x4},  // another requester: nothing
        {false, 0x42, 0x30}, // no such sub-streams: nothing
        {true, 0x42, 0x2},   // +1, the last step shows every earlier one was read
    };
    for (const Step& s : steps) {
        if (s.add)
            this->peer.SendMsg(Forms<TypeParam>::kAdd, this->peer.AddBody(s.sid, s.mask, 200));
        else
            this->peer.SendMsg(Forms<TypeParam>::kDel, this->peer.DelBody(s.sid, s.mask));
    }
    ASSERT_TRUE(WaitFor([&] { return this->ch.Book().size() == 5; }));
    EXPECT_EQ((std::vector<int>{2, 1, 1, -1, 1}), this->ch.Book());
    const std::vector<CopyCall> copies = this->ch.Copies();
    ASSERT_EQ(3u, copies.size());
    EXPECT_EQ(0x4u, copies[0].mask);
    EXPECT_EQ(0x8u, copies[1].mask);
    EXPECT_EQ(0x2u, copies[2].mask);
    EXPECT_EQ(0xFu, this->link->GetSubStreams());
    EXPECT_EQ(0, this->link->GetStopReason());
    EXPECT_FALSE(this->link->IsAlreadyStopped());
    this->link->Stop(7);
    ASSERT_TRUE(WaitFor([&] { return this->link->IsClear(); }));
    EXPECT_EQ((std::vector<int>{2, 1, 1, -1, 1, -4}), this->ch.Book());
}

// A bandwidth refusal asks the pool for at most 3 other nodes (stream -1,
// the refused start and queue time, this link left out, reason 5, depth
// 128) and sends them as a redirection; with none it answers 4.
TYPED_TEST(PeerChildTest, BandwidthRefusalRedirectsThroughThePool)
{
    struct Case {
        bool pool;
        size_t offered;
        uint16_t answer;
    } cases[] = {{true, 2, Forms<TypeParam>::kRedirect}, {true, 0, 0x54}, {false, 0, 0x54}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered);
        this->TearDown();
        this->owner.Clear();
        this->SetUp();
        this->ch.bwAvailable = false;
        this->ch.hasPool = c.pool;
        this->ch.pool.queries.clear();
        this->ch.pool.answer.clear();
        for (size_t i = 0; i < c.offered; ++i) {
            MsgPeerRecord r;
            r.ipv4 = "127.0.0." + std::to_string(2 + i);
            r.port = static_cast<uint16_t>(7000 + i);
            r.peerId = static_cast<int64_t>(50 + i);
            this->ch.pool.answer.push_back(r);
        }
        this->Start();
        this->peer.Request(0x42, 0x3, 150, 2);
        Msg m;
        ASSERT_TRUE(this->peer.Read(m));
        EXPECT_EQ(c.answer, m.type);
        if (c.answer == 0x54) {
            ASSERT_EQ(4u, m.body.size());
            EXPECT_EQ(4u, GetU32(m.body, 0));
        } else {
            ASSERT_GE(m.body.size(), 4u);
            EXPECT_EQ(c.offered, GetU32(m.body, 0));
        }
        EXPECT_TRUE(this->peer.AtEnd());
        ASSERT_TRUE(WaitFor([&] { return this->link->IsClear(); }));
        EXPECT_EQ(std::vector<std::string>{"peer"}, this->owner.Calls());
        EXPECT_TRUE(this->ch.Book().empty());
        if (c.pool) {
            ASSERT_EQ(1u, this->ch.pool.queries.size());
            const RedirectQuery& q = this->ch.pool.queries[0];
            EXPECT_EQ(-1, q.stream);
            EXPECT_EQ(150, q.seq);
            EXPECT_EQ(2, q.queueTime);
            EXPECT_TRUE(q.excluded);
            EXPECT_EQ(5, q.reason);
            EXPECT_EQ(0u, q.failed);
            EXPECT_EQ(3, q.max);
            EXPECT_EQ(128, q.depth);
        }
    }
}

// Every worker ends soon after Stop, well inside the socket's 3 s time-outs:
// in the request phase (a silent peer), idle serving, and serving a peer
// that stopped reading (a stalled send).
TYPED_TEST(PeerChildTest, WorkersEndSoonAfterStop)
{
    enum Phase { kRequest, kIdle, kStalled };
    for (Phase p : {kRequest, kIdle, kStalled}) {
        SCOPED_TRACE(static_cast<int>(p));
        this->TearDown();
        this->ch.corrections.clear();
        this->owner.Clear();
        this->SetUp();
        if (p == kRequest) {
            this->Start();
            ASSERT_TRUE(WaitFor([&] { return this->owner.Calls().size() == 1; }));
        } else {
            if (p == kStalled) this->StallPeer();
            this->Grant(0x1);
            if (p == kStalled) {
                for (uint64_t s = 0; s < 64; ++s)
                    (void)this->link->AddData(std::unique_ptr<TOverlayUnit<TypeParam>>(MakeUnit<TypeParam>(4 * s, 60000)));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        const auto t0 = Clock::now();
        this->link->Stop(0);
        ASSERT_TRUE(WaitFor([&] { return this->link->IsClear(); }, 2500));
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
        EXPECT_EQ(2, this->link->GetState());
    }
}

// Deleting a serving link whose peer never reads (and one still waiting for
// its request) returns at once: the destructor stops, unblocks and joins.
TYPED_TEST(PeerChildTest, DestructorWithAPeerThatNeverReads)
{
    for (bool serving : {true, false}) {
        SCOPED_TRACE(serving);
        this->TearDown();
        this->ch.corrections.clear();
        this->SetUp();
        if (serving) {
            this->StallPeer();
            this->Grant(0x1);
            for (uint64_t s = 0; s < 64; ++s)
                (void)this->link->AddData(std::unique_ptr<TOverlayUnit<TypeParam>>(MakeUnit<TypeParam>(4 * s, 60000)));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } else {
            this->Start();
        }
        const auto t0 = Clock::now();
        this->link.reset();
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
        if (serving) {
            EXPECT_EQ((std::vector<int>{1, -1}), this->ch.Book());
        }
    }
}

}  // namespace
