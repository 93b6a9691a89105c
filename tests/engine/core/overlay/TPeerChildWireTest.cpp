// A child link of both generations as a child peer meets it on the wire: the
// test service's peer client (its own encoder, explicit offsets) talks to a
// link that serves a fake channel around a real media queue. The admission
// decision as a table, the probe, monitor and member-list answers, the stop
// notices, and serving: sub-streams, backlog then live units, audio-only
// blanking, adds and deletes with the uplink book, the bandwidth window, and
// what a child may not send.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CTestSvcPeerClient.h"
#include "FakeChildLinkParts.h"
#include "core/overlay/TPeerChild.h"
#include "core/services/CServiceValues.h"
#include "engine/FakeMsgOwner.h"
#include "engine/QueueTestUnits.h"
#include "engine/core/services/EngineTestClock.h"
#include "support/LoopbackSockets.h"

namespace {

using childtest::FakeChildChannel;
using childtest::FakeChildOwner;

using Client = testsvc::CTestSvcPeerClient;
using Bytes = std::vector<uint8_t>;

// Ties each engine generation tag to the test client's own enum and to the sizes expected on the
// wire. The primary template has no body, so a third generation in the typed list does not compile
// until it gets a specialization here.
template <class G>
struct Gen;
template <>
struct Gen<QRXGeneration> {
    static constexpr testsvc::Generation kGen = testsvc::Generation::QRX;
    static constexpr bool kQrx = true;
    static constexpr size_t kBlank = 52;  // a blanked record
};
template <>
struct Gen<ZVPGeneration> {
    static constexpr testsvc::Generation kGen = testsvc::Generation::ZVP;
    static constexpr bool kQrx = false;
    static constexpr size_t kBlank = 44;
};

constexpr int64_t kChild = 77;  // the requester's peer id
constexpr int kWaitMs = 5000;

// Polls from the calling thread, so a predicate must read through atomics, locks or getters fit
// for use from another thread. It is tested before the clock: a condition already true costs no
// sleep, and one that turned true during the last sleep still counts. The steady clock keeps the
// deadline apart from the engine clock that some tests move by hand.
template <class Pred>
bool WaitUntil(Pred p, int ms = kWaitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!p()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A channel, its owner and the links made on them; links go first.
template <class G>
struct Rig {
    using Link = TPeerChild<G>;
    FakeChildChannel<G> ch;
    FakeChildOwner<G> owner{ch};
    // The rig holds a reference to each link opened through the fixture, so a link whose thread
    // still runs does not vanish when a test body returns early on a failed ASSERT.
    std::vector<std::shared_ptr<Link>> links;
    // The links refer to ch and owner, so they are told to stop and are released while both still
    // exist. Every link gets its Stop before the first is released. A link that a test has already
    // stopped keeps its first reason, so the extra call does no harm.
    ~Rig()
    {
        for (auto& l : links) l->Stop(0);
        links.clear();
    }
};

// Gives each test a listening loopback socket, a rig whose media queue holds 100..199 and a book
// of record bytes. A test opens a client and a link on that socket, drives the client's side by
// hand and judges the link by what arrives and by its state: 1 while serving, 2 once ended.
template <class G>
class PeerChildWireTest : public ::testing::Test {
protected:
    using Link = TPeerChild<G>;
    using Unit = TOverlayUnit<G>;
    static constexpr bool kQrx = Gen<G>::kQrx;
    // The request form each generation's engine sends.
    static constexpr bool kEx = kQrx;

    void SetUp() override
    {
        // When listening fails, the ASSERT leaves SetUp at once, gtest skips the test body and
        // TearDown still runs. This is why TearDown copes with a null rig_ and a negative
        // descriptor.
        lfd_ = testsupport::ListenLoopback(&port_, 64);
        ASSERT_GE(lfd_, 0);
        rig_ = std::make_unique<Rig<G>>();
        Feed(*rig_, 100, 100);  // 100..199
    }
    void TearDown() override
    {
        // The links are stopped before the listening socket closes, and before the fixture's
        // config_ and records_ are destroyed.
        rig_.reset();
        if (lfd_ >= 0) ::close(lfd_);
    }

    // Unit `seq`: every third audio, else video with a key frame every 8th;
    // payload lengths vary. Its record bytes are kept for the comparisons.
    Unit* MakeUnit(int64_t seq, uint32_t payloadLen = 0)
    {
        // Worked values: 193 leaves 1 on division by 3, so it is video, and 1 on division by 8, so
        // it is a key frame with type sequence 96 and 5 + 4 = 9 payload bytes. 177 also leaves 1
        // by 8 but divides by 3, so it is audio and carries no key flag. The key frames late in
        // the queue are therefore 169, 185 and 193.
        const bool audio = seq % 3 == 0;
        const uint32_t attr = !audio && seq % 8 == 1 ? qtest::kKey : 0;
        Unit* u = qtest::Make<Unit>(audio ? qtest::A : qtest::V, uint64_t(seq), uint64_t(seq / 2), attr,
                                    seq * qtest::kSec / 30,
                                    payloadLen ? payloadLen : uint32_t(5 + seq % 7));
        // The bytes are copied now because the unit may soon belong to a queue or a link. Making
        // the same seq again replaces the entry, so a comparison always refers to the unit made
        // last. The caller owns the returned pointer.
        records_[seq] = Bytes(u->GetUnit()->data, u->GetUnit()->data + u->GetUnit()->size);
        return u;
    }
    void Feed(Rig<G>& r, int64_t first, int n)
    {
        for (int64_t s = first; s < first + n; ++s) {
            Unit* u = MakeUnit(s);
            // A result other than 0 means the queue did not take the unit, so it is still ours to
            // free.
            if (r.ch.queue.AddData(u) != 0) delete u;
        }
    }
    // Must follow the same rule as MakeUnit, since the expected type byte and the choice of
    // blanked units are derived from it.
    static bool IsAudio(int64_t seq) { return seq % 3 == 0; }

    // The client starts out with the rig's channel id, so its requests match the channel until a
    // test calls SetChannelId on purpose.
    std::unique_ptr<Client> NewClient(Rig<G>& r) { return std::make_unique<Client>(Gen<G>::kGen, r.ch.chid); }
    // Connects the client and starts a link on the accepted descriptor.
    std::shared_ptr<Link> Open(Rig<G>& r, Client& c)
    {
        auto link = std::make_shared<Link>(r.ch, r.owner);
        // One thread can connect first and accept later, because the kernel completes a loopback
        // connection into the listen backlog. The checks here are EXPECT, not ASSERT, since
        // gtest's ASSERT macros return without a value and cannot be used in a function that
        // returns one.
        EXPECT_TRUE(c.Connect("127.0.0.1", port_)) << c.LastError();
        pollfd p{lfd_, POLLIN, 0};
        EXPECT_EQ(1, ::poll(&p, 1, kWaitMs));
        const int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(fd, 0);
        // From here on the descriptor is the link's business; the test neither reads from it nor
        // closes it.
        EXPECT_EQ(0u, link->Start(fd));
        r.links.push_back(link);
        return link;
    }
    // Requests and acknowledges; true once the link serves.
    bool Grant(Link& link, Client& c, uint32_t mask, int64_t start, uint8_t flags = 0)
    {
        // Runs the whole handshake: request with queue time 2, answer, acknowledgement 0. Bit n of
        // the mask asks for the units whose seq leaves n on division by 4, so 0x5 from 180 means
        // 180, 182, 184 and so on. State 1 follows the acknowledgement, not the answer, which is
        // why the wait comes last. Booking may come a moment later still; tests that count it call
        // Booked.
        if (!c.SendServiceReq(kEx, kChild, mask, start, 2, flags)) return false;
        Client::ServiceAnswer a;
        if (c.ReadServiceAnswer(&a) != Client::kOk) {
            ADD_FAILURE() << c.LastError();
            return false;
        }
        EXPECT_EQ(0u, a.code);
        EXPECT_FALSE(a.IsRedirect());
        if (!c.SendAck(0)) return false;
        return WaitUntil([&] { return link.GetState() == 1; });
    }
    // Media units until n came (control messages go to *control).
    std::vector<Client::Message> Media(Client& c, size_t n, std::vector<Client::Message>* control = nullptr)
    {
        // The 3000 ms limit holds for each read, not for the whole batch. On a failed read the
        // shorter list is returned, so callers assert the size before they index. Without a
        // control list, control messages are dropped silently.
        std::vector<Client::Message> got;
        while (got.size() < n) {
            Client::Message m;
            const auto r = c.ReadNext(&m, 3000);
            if (r != Client::kOk) {
                ADD_FAILURE() << "after " << got.size() << " units: " << r << " " << c.LastError();
                break;
            }
            if (m.media)
                got.push_back(std::move(m));
            else if (control)
                control->push_back(std::move(m));
        }
        return got;
    }
    // Control messages until the link closes the connection; units counted.
    std::vector<Client::Message> UntilClosed(Client& c, size_t* units = nullptr)
    {
        // Here the close is the expected end, and a timeout or a broken message is reported as a
        // failure. What came before is returned either way, so callers check that the list is not
        // empty before they use its last message.
        std::vector<Client::Message> got;
        for (;;) {
            Client::Message m;
            const auto r = c.ReadNext(&m, 3000);
            if (r == Client::kClosed) break;
            if (r != Client::kOk) {
                ADD_FAILURE() << "no end: " << r << " " << c.LastError();
                break;
            }
            if (m.media) {
                if (units) ++*units;
            } else {
                got.push_back(std::move(m));
            }
        }
        return got;
    }
    // The grant books its sub-streams just after the link entered state 1.
    static bool Booked(Rig<G>& r, int n)
    {
        return WaitUntil([&] { return r.ch.booked.load() == n; });
    }
    static bool Ended(Link& l)
    {
        // Both conditions are needed. Tests read the booked count and the stop reason right after
        // this without waiting again, so it has to stand for a finished shutdown and not just for
        // one that has begun.
        return WaitUntil([&] { return l.GetState() == 2 && l.IsClear(); });
    }
    // The unit arrived as it was queued: record bytes, type, channel id.
    void ExpectIntact(const Client::Message& m, Rig<G>& r)
    {
        // The record is looked up by the sequence number found in the arrived unit, so this proves
        // the content but not that the expected unit came; order and gaps are checked by the
        // callers. The ASSERT leaves this helper alone, not the calling test.
        auto it = records_.find(m.unit.seq);
        ASSERT_NE(records_.end(), it) << "unknown seq " << m.unit.seq;
        EXPECT_EQ(it->second, m.body) << "seq " << m.unit.seq;
        // Type 0x37 marks audio and 0x36 video in both generations, while the version byte
        // differs: 0x40 for QRX and 0x39 for ZVP.
        EXPECT_EQ(IsAudio(m.unit.seq) ? 0x37 : 0x36, m.h.type) << "seq " << m.unit.seq;
        EXPECT_EQ(r.ch.chid, m.h.chid);
        EXPECT_EQ(Gen<G>::kQrx ? 0x40 : 0x39, m.h.version);
    }

    // Declared ahead of rig_, so the configuration exists before any link is made and is torn down
    // after the rig.
    ScopedConfig<G> config_;
    int lfd_ = -1;
    uint16_t port_ = 0;
    std::unique_ptr<Rig<G>> rig_;
    // Not locked. The test with client threads therefore makes all its units first and leaves the
    // map unchanged while those threads read it.
    std::map<int64_t, Bytes> records_;
};

using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
// Each TYPED_TEST below runs once per generation. The fixture is a dependent base there, so its
// members have to be reached through this-> or TestFixture::.
TYPED_TEST_SUITE(PeerChildWireTest, Generations);

// ---- admission ----------------------------------------------------------

struct Knobs {
    // The defaults describe a channel that grants: running, with parents, with bandwidth and with
    // a filled queue. Faults are named so that false is the normal case, which lets a row state
    // just what it changes.
    bool halted = false, noParents = false, isParent = false, isChild = false;
    bool audioOnly = false, videoOnly = false, noBandwidth = false, emptyQueue = false;
    int rate = 30;
    uint32_t p2p = 0;
};
// The answers expected are 0 for a grant, 1 when the requester or its wishes do not fit the
// channel, 2 for a start outside the window and 4 for lack of bandwidth. In flags, 0x04 is the
// audio-only wish and 0x08 the video-only one. The generations have separate columns because ZVP
// takes no notice of these wishes.
struct AdmitRow {
    const char* name;
    Knobs k;
    bool ex;
    int64_t peer;
    int64_t start;
    uint32_t qtime;
    uint8_t flags;
    int qrx;  // the answer code, -1: no answer, the connection just ends
    int zvp;
};

TYPED_TEST(PeerChildWireTest, AdmissionDecision)
{
    using G = TypeParam;
    constexpr bool kQrx = Gen<G>::kQrx;
    // The window of accepted starts runs from the oldest unit less one second of units to the
    // newest plus rate times queue time. With 100..199 queued, rate 30 and queue time 2 this is
    // 70..259, so the rows try 70 and 69 at one end and 259 and 260 at the other. P2P bit 0x80
    // removes the allowance behind, so even 99 is refused, and rate 0 lifts the limits in the rows
    // that use it.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // The extreme starts guard the window arithmetic against wrapping. ZVP carries the low 32
    // bits: the minimum arrives there as 0, which at rate 1 lies below the lower edge of 99, and
    // the maximum arrives as 0xFFFFFFFF, far past the upper edge. Both generations thus refuse
    // with 2.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // The queue holds 100..199; rate 30 units/s unless a row says otherwise.
    const std::vector<AdmitRow> rows = {
        {"channel stopped", {.halted = true}, true, kChild, 150, 2, 0, -1, -1},
        {"no parent set", {.noParents = true}, true, kChild, 150, 2, 0, 1, 1},
        {"requester is a parent", {.isParent = true}, true, kChild, 150, 2, 0, 1, 1},
        {"requester is a child", {.isChild = true}, true, kChild, 150, 2, 0, 1, 1},
        {"request from the own id", {}, true, FakeChildChannel<G>::kOwnId, 150, 2, 0, 1, 1},
        {"audio-only channel, child is not", {.audioOnly = true}, true, kChild, 150, 2, 0, 1, 0},
        {"audio-only channel, child too", {.audioOnly = true}, true, kChild, 150, 2, 0x04, 0, 0},
        {"audio-only channel, plain form", {.audioOnly = true}, false, kChild, 150, 2, 0, 0, 0},
        {"video-only channel, child is not", {.videoOnly = true}, true, kChild, 150, 2, 0x04, 1, 0},
        {"video-only channel, child too", {.videoOnly = true}, true, kChild, 150, 2, 0x08, 0, 0},
        {"no bandwidth, empty pool", {.noBandwidth = true}, true, kChild, 150, 2, 0, 4, 4},
        {"no bandwidth, plain form", {.noBandwidth = true}, false, kChild, 150, 2, 0, 4, 4},
        {"empty media queue", {.emptyQueue = true}, true, kChild, 150, 2, 0, -1, -1},
        {"oldest unit", {}, true, kChild, 100, 2, 0, 0, 0},
        {"newest unit", {}, false, kChild, 199, 2, 0, 0, 0},
        {"ahead by rate x queue time", {}, true, kChild, 199 + 60, 2, 0, 0, 0},
        {"ahead by one more", {}, true, kChild, 199 + 61, 2, 0, 2, 2},
        {"far ahead at rate 0", {.rate = 0}, true, kChild, 199 + 100000, 2, 0, 0, 0},
        {"far ahead", {}, false, kChild, 199 + 100000, 3, 0, 2, 2},
        {"a second behind", {}, true, kChild, 100 - 30, 2, 0, 0, 0},
        {"a second and one behind", {}, true, kChild, 100 - 31, 2, 0, 2, 2},
        {"behind with P2P bit 0x80", {.p2p = p2pmode::kBit7}, true, kChild, 99, 2, 0, 2, 2},
        {"behind at rate 0", {.rate = 0}, true, kChild, 1, 2, 0, 0, 0},
        // 65536 x 65536 is 0 in 32 bits: the window must not collapse.
        {"rate x queue time past 32 bits", {.rate = 65536}, true, kChild, 199 + 1000, 65536, 0, 0, 0},
        {"queue time 0xFFFFFFFF", {}, true, kChild, 199 + 1000, 0xFFFFFFFFu, 0, 0, 0},
        // QRX: negative and extreme i64 starts; ZVP (u32): the same bits.
        {"start -1", {}, true, kChild, -1, 2, 0, 2, 2},
        {"start i64 max", {}, true, kChild, kMax, 3, 0, 2, 2},
        {"start i64 min", {.rate = 1}, true, kChild, kMin, 3, 0, 2, 2},
    };
    for (const AdmitRow& row : rows) {
        SCOPED_TRACE(row.name);
        const int want = kQrx ? row.qrx : row.zvp;
        // Each row gets its own rig, so inserted peer ids and changed settings cannot leak into
        // the next row. The listening socket is shared, which works because each connection is
        // accepted before the next one is made.
        Rig<G> rig;
        if (!row.k.emptyQueue) this->Feed(rig, 100, 100);
        // The settings are written before Open, because the link starts to act on the channel as
        // soon as it has the descriptor.
        rig.ch.halted = row.k.halted;
        rig.ch.hasParents = !row.k.noParents;
        if (row.k.isParent) rig.ch.parentIds.insert(kChild);
        if (row.k.isChild) rig.ch.childIds.insert(kChild);
        rig.ch.audioOnly = row.k.audioOnly;
        rig.ch.videoOnly = row.k.videoOnly;
        rig.ch.bwAvailable = !row.k.noBandwidth;
        rig.ch.rate = row.k.rate;
        // Set on every row, also where it is 0, so that the mode of the P2P row does not carry
        // over to the rows after it.
        this->config_.SetP2PMode(row.k.p2p);
        auto c = this->NewClient(rig);
        auto link = this->Open(rig, *c);
        ASSERT_TRUE(c->SendServiceReq(row.ex, row.peer, 0x5, row.start, row.qtime, row.flags));
        // Some cases end without a verdict: a stopped channel and an empty queue close the
        // connection, and not even a refusal may be sent.
        if (want < 0) {
            EXPECT_EQ(Client::kOk, c->WaitClosed(kWaitMs)) << "an answer where none is due";
        } else {
            Client::ServiceAnswer a;
            ASSERT_EQ(Client::kOk, c->ReadServiceAnswer(&a)) << c->LastError();
            EXPECT_EQ(0x54, a.type);
            EXPECT_EQ(uint32_t(want), a.code);
            if (want == 0) {
                // Granted; the child declines: the link ends before any media.
                ASSERT_TRUE(c->SendAck(0xFFFFFFFFu));
            }
            // Whether refused or declined, the child may get nothing after the answer. The count
            // is there to make a failure message useful.
            size_t extra = 0;
            EXPECT_EQ(Client::kOk, c->WaitClosed(kWaitMs, &extra)) << extra << " bytes after the answer";
        }
        // Waiting for the end first means that the link's figures below no longer change while
        // they are compared.
        EXPECT_TRUE(this->Ended(*link));
        if (want == 0) {
            // Just the QRX EX form is held to the full 64-bit start. For the plain form and for
            // ZVP the comparison covers the low 32 bits.
            const uint64_t bits = kQrx && row.ex ? ~0ull : 0xFFFFFFFFull;
            EXPECT_EQ(uint64_t(row.start) & bits, uint64_t(link->GetStartSeq()) & bits);
        }
        // The owner hears "child" when a link begins to serve, as the serving test shows. A
        // granted link that was declined must not get that far.
        EXPECT_FALSE(rig.owner.Called("child"));
        EXPECT_EQ(0, rig.ch.booked.load()) << "nothing booked for a link that never served";
    }
    // Leaves the mode at 0 whatever the last row used.
    this->config_.SetP2PMode(0);
}

TYPED_TEST(PeerChildWireTest, BandwidthRefusalRedirectsToAtMostThreeNodes)
{
    auto& rig = *this->rig_;
    // With no bandwidth and candidates in the pool, the refusal takes the form of a redirect; with
    // an empty pool the same refusal is plain code 4, as the admission table has it.
    rig.ch.bwAvailable = false;
    // Address, port and id all count up with i, so an entry that is swapped or skipped shows in
    // the checks. The list is longer than the limit of three, and the first three are expected in
    // pool order.
    for (int i = 0; i < 5; ++i) {
        MsgPeerRecord p;
        p.ipv4 = "127.0.0." + std::to_string(10 + i);
        p.port = uint16_t(9000 + i);
        p.peerId = 500 + i;
        p.chid = rig.ch.chid;
        rig.ch.pool.answer.push_back(p);
    }
    for (bool ex : {true, false}) {
        SCOPED_TRACE(ex ? "EX form" : "plain form");
        auto c = this->NewClient(rig);
        auto link = this->Open(rig, *c);
        // Start 180 and queue time 3 must turn up again in the query recorded by the pool. The
        // answer type follows the form of the request: 0x4B for EX and 0x35 for plain.
        ASSERT_TRUE(c->SendServiceReq(ex, kChild, 0x3, 180, 3, 0));
        Client::ServiceAnswer a;
        ASSERT_EQ(Client::kOk, c->ReadServiceAnswer(&a)) << c->LastError();
        EXPECT_EQ(ex ? 0x4B : 0x35, a.type);
        ASSERT_EQ(3u, a.entries.size());
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ("127.0.0." + std::to_string(10 + i), a.entries[size_t(i)].ipv4);
            EXPECT_EQ(9000 + i, a.entries[size_t(i)].port);
            EXPECT_EQ(500 + i, a.entries[size_t(i)].id);
            EXPECT_EQ(0, a.entries[size_t(i)].flags);
        }
        EXPECT_EQ(Client::kOk, c->WaitClosed(kWaitMs));
        EXPECT_TRUE(this->Ended(*link));
    }
    // Asked for the refused start and queue time, no sub-stream, reason 5.
    std::lock_guard<std::mutex> g(rig.ch.pool.mu);
    // Two refused requests, two queries: a link asks the pool once for each refusal.
    ASSERT_EQ(2u, rig.ch.pool.queries.size());
    EXPECT_EQ(-1, rig.ch.pool.queries[0].stream);
    EXPECT_EQ(180, rig.ch.pool.queries[0].seq);
    EXPECT_EQ(3, rig.ch.pool.queries[0].queueTime);
    EXPECT_EQ(5, rig.ch.pool.queries[0].reason);
    EXPECT_EQ(0, rig.ch.booked.load());
}

// ---- one-shot answers -----------------------------------------------------

TYPED_TEST(PeerChildWireTest, ProbeAnswers)
{
    using G = TypeParam;
    constexpr bool kQrx = Gen<G>::kQrx;
    // Option bit 0x01 asks for filler, and bit 0x02 makes the asked length count, for QRX alone.
    // Asked for 1000 with 0x03, QRX sends 1000 bytes and ZVP its fixed 65536. QRX caps 100000 at
    // 65536 and takes 0 as the full size. Without bit 0x01 there is no filler, whatever length was
    // asked.
    struct Row {
        uint32_t option, asked;
        uint32_t qrx, zvp;  // the payload length answered
    };
    const std::vector<Row> rows = {
        {0x01, 0, 65536, 65536}, {0x03, 1000, 1000, 65536}, {0x03, 100000, 65536, 65536},
        {0x03, 0, 65536, 65536}, {0x00, 0, 0, 0},           {0x02, 1000, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("option " + std::to_string(row.option) + " asked " + std::to_string(row.asked));
        // A node of its own per row: one address has filler once per window.
        Rig<G> rig;
        // The answer reports the ends of the queue, so this fresh rig needs units 100..199 for the
        // FSEQ and LSEQ checks below.
        this->Feed(rig, 100, 100);
        auto c = this->NewClient(rig);
        auto link = this->Open(rig, *c);
        // Two requests in one write: one answer, the second is never read.
        ASSERT_TRUE(c->SendInfoReq(row.option, row.asked));
        ASSERT_TRUE(c->SendInfoReq(row.option, row.asked));
        Client::InfoAnswer a;
        ASSERT_EQ(Client::kOk, c->ReadInfoRes(&a)) << c->LastError();
        const uint32_t want = kQrx ? row.qrx : row.zvp;
        EXPECT_EQ(want, a.payloadLen);
        EXPECT_EQ(want, a.payloadBytes);
        EXPECT_TRUE(a.allFF);
        const auto f = a.Fields();
        // The key is counted before it is read, so a missing one fails the comparison with an
        // empty string and does not throw out of the test.
        EXPECT_EQ("100", f.count("FSEQ") ? f.at("FSEQ") : "");
        EXPECT_EQ("199", f.count("LSEQ") ? f.at("LSEQ") : "");
        size_t extra = 0;
        EXPECT_EQ(Client::kOk, c->WaitClosed(kWaitMs, &extra)) << extra << " bytes: a second answer";
        EXPECT_TRUE(this->Ended(*link));
    }
}

TYPED_TEST(PeerChildWireTest, ProbeTextKeysInOrder)
{
    // Shows up as NSERVING in the answer, so the value 3 can have no other source in this test.
    this->rig_->ch.childStreams = 3;
    auto c = this->NewClient(*this->rig_);
    auto link = this->Open(*this->rig_, *c);
    ASSERT_TRUE(c->SendInfoReq(0, 0));
    Client::InfoAnswer a;
    ASSERT_EQ(Client::kOk, c->ReadInfoRes(&a)) << c->LastError();
    std::vector<std::string> keys;
    // Splits at semicolons and keeps what stands before each equals sign. In "FSEQ=100;LSEQ=199"
    // the first key ends at 4, the semicolon is at 8 and the next key starts at 9. Because the
    // loop also runs with pos equal to the size, a trailing semicolon yields an empty key and
    // fails the comparison.
    for (size_t pos = 0; pos <= a.text.size();) {
        size_t end = a.text.find(';', pos);
        if (end == std::string::npos) end = a.text.size();
        keys.push_back(a.text.substr(pos, a.text.find('=', pos) - pos));
        pos = end + 1;
    }
    EXPECT_EQ((std::vector<std::string>{"FSEQ", "LSEQ", "DEPTH", "NSERVING", "UCPU", "UMEM", "ATTR", "ISPINDEX"}),
              keys)
        << a.text;
    std::string v;
    EXPECT_TRUE(a.Value("DEPTH", &v));
    EXPECT_EQ("128", v) << "no receive sub-stream has had a unit";
    EXPECT_TRUE(a.Value("NSERVING", &v));
    EXPECT_EQ("3", v);
    EXPECT_EQ(0u, a.payloadLen);
}

TYPED_TEST(PeerChildWireTest, MonitorAndMemberListAnswerOnceAndEnd)
{
    struct Row {
        uint32_t option;
        const char* text;
    };
    // Option 7 stands for a number the link has no text for: it still owes one well-formed answer
    // with its id, and the text is empty.
    for (const Row& row : {Row{2, "prgmid=5"}, Row{1, "net-status"}, Row{7, ""}}) {
        SCOPED_TRACE(row.option);
        auto c = this->NewClient(*this->rig_);
        auto link = this->Open(*this->rig_, *c);
        ASSERT_TRUE(c->SendMonitorReq(row.option));
        Client::MonitorAnswer a;
        ASSERT_EQ(Client::kOk, c->ReadMonitorRes(&a)) << c->LastError();
        EXPECT_EQ(FakeChildChannel<TypeParam>::kOwnId, a.peerId);
        EXPECT_EQ(row.text, a.text);
        EXPECT_EQ(Client::kOk, c->WaitClosed(kWaitMs));
        EXPECT_TRUE(this->Ended(*link));
    }
    for (bool ex : {true, false}) {
        SCOPED_TRACE(ex ? "member list EX" : "member list");
        auto c = this->NewClient(*this->rig_);
        auto link = this->Open(*this->rig_, *c);
        ASSERT_TRUE(c->SendMemberListReq(ex, kChild));
        // The list starts with one entry so that the check for empty proves the reader replaced
        // it, and did not merely leave it alone.
        std::vector<Client::PeerEntry> list{Client::PeerEntry{}};
        ASSERT_EQ(Client::kOk, c->ReadMemberListRes(&list)) << c->LastError();
        EXPECT_TRUE(list.empty()) << "the pool has no members";
        EXPECT_EQ(Client::kOk, c->WaitClosed(kWaitMs));
        EXPECT_TRUE(this->Ended(*link));
    }
    // Neither kind of query turns its sender into a child, even though the member-list request
    // carries a peer id.
    EXPECT_FALSE(this->rig_->owner.Called("child"));
}

TYPED_TEST(PeerChildWireTest, RequestPhaseRefusesWhatIsNoRequest)
{
    struct Row {
        const char* name;
        std::function<bool(Client&)> send;
    };
    const std::vector<Row> rows = {
        {"media unit first", [](Client& c) { return c.Send(0x36, 0, Bytes(60, 1)); }},
        {"an acknowledgement first", [](Client& c) { return c.SendAck(0); }},
        {"wrong version byte",
         [](Client& c) {
             // 0x41 belongs to neither generation, so the request behind it is well formed apart
             // from this one byte.
             c.SetVersion(0x41);
             return c.SendInfoReq(1, 0);
         }},
        {"another channel id",
         [](Client& c) {
             c.SetChannelId(6);
             return c.SendInfoReq(1, 0);
         }},
        {"half a header",
         [](Client& c) { return c.SendRaw(Bytes(testsvc::wire::HeaderSize(c.gen()) / 2, 0x40)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto c = this->NewClient(*this->rig_);
        auto link = this->Open(*this->rig_, *c);
        ASSERT_TRUE(row.send(*c));
        // Half-closing lets the link see the end of the stream while the client can still read.
        // The row with half a header depends on it: without the end the link could go on waiting
        // for the remaining bytes.
        c->ShutdownSend();
        EXPECT_EQ(Client::kOk, c->WaitClosed(kWaitMs)) << "an answer to no request";
        EXPECT_TRUE(this->Ended(*link));
    }
    EXPECT_EQ(0, this->rig_->ch.booked.load());
}

// ---- stopping -------------------------------------------------------------

TYPED_TEST(PeerChildWireTest, StopSendsTheNoticeOfItsReasonThenServiceStop)
{
    // The reason decides the notice. Reason 1 sends 0x42 with a zero code, 22 the same type with
    // 0xE0000021, 6 an empty 0x3A, and 11 sends 0x06 with the channel's error. Reasons 7 and 0
    // send none. Service stop, 0x5B, must close each of these sequences.
    struct Row {
        int reason;
        uint16_t notice;  // 0: none
        Bytes body;
    };
    const std::vector<Row> rows = {
        {1, 0x42, {0, 0, 0, 0}},
        {22, 0x42, {0xE0, 0x00, 0x00, 0x21}},
        {6, 0x3A, {}},
        {11, 0x06, {0xE0, 0x00, 0x03, 0x21}},
        {7, 0, {}},
        {0, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("reason " + std::to_string(row.reason));
        auto& rig = *this->rig_;
        // Becomes the body of the reason 11 notice, most significant byte first: E0 00 03 21.
        rig.ch.error = 0xE0000321;
        auto c = this->NewClient(rig);
        auto link = this->Open(rig, *c);
        // Sub-stream 3 from the newest unit: the backlog is short.
        ASSERT_TRUE(this->Grant(*link, *c, 0x8, 199));
        link->Stop(row.reason);
        link->Stop(1);  // a second stop does nothing
        // The client begins to read after Stop was called, so the notice and the service stop have
        // to be written before the connection closes.
        const auto control = this->UntilClosed(*c);
        std::vector<uint16_t> types;
        for (const auto& m : control) types.push_back(m.h.type);
        std::vector<uint16_t> want;
        if (row.notice) want.push_back(row.notice);
        want.push_back(0x5B);
        EXPECT_EQ(want, types);
        if (row.notice && !control.empty()) {
            EXPECT_EQ(row.body, control[0].body);
        }
        // Guarded because the type comparison above does not end the test, and back() on an empty
        // list is undefined.
        if (!control.empty()) {
            EXPECT_TRUE(control.back().body.empty());
        }
        EXPECT_TRUE(this->Ended(*link));
        EXPECT_EQ(row.reason, link->GetStopReason()) << "the second stop changed nothing";
        EXPECT_EQ(0, rig.ch.booked.load()) << "the sub-stream is given back";
    }
}

TYPED_TEST(PeerChildWireTest, WhatAServedChildMayNotSendEndsTheService)
{
    struct Row {
        const char* name;
        std::function<bool(Client&)> send;
    };
    // Copied into the lambda by value, because the rows build their messages long after this
    // point.
    const int64_t chid = this->rig_->ch.chid;
    const std::vector<Row> rows = {
        {"SVC_STOP", [](Client& c) { return c.Send(0x5B, 0, {}); }},
        {"ALERT", [](Client& c) { return c.Send(0x06, 0, {0xE0, 0, 0, 1}); }},
        {"INFO_REQ while served", [](Client& c) { return c.SendInfoReq(1, 0); }},
        // A bad header ends the pass before any body is taken.
        {"body length past the limit",
         [chid](Client& c) {
             // Encoded by hand because this header announces a length that no body follows. The
             // link has to refuse on the header alone; if it tried to take 0xFFFFFFF0 bytes it
             // would wait or allocate first.
             testsvc::wire::Header f;
             f.version = testsvc::wire::Version(c.gen());
             f.type = 0x65;
             f.chid = chid;
             f.length = 0xFFFFFFF0u;
             Bytes h(testsvc::wire::HeaderSize(c.gen()));
             testsvc::wire::EncodeHeader(c.gen(), f, h.data());
             return c.SendRaw(h);
         }},
        {"wrong version",
         [](Client& c) {
             // The delete would be valid otherwise, so the version is the one thing that can end
             // the service in this row; the next row does the same with the channel id.
             c.SetVersion(0x41);
             return c.SendDel(true, kChild, 0x1, 0);
         }},
        {"another channel id",
         [](Client& c) {
             c.SetChannelId(6);
             return c.SendDel(true, kChild, 0x1, 0);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto& rig = *this->rig_;
        auto c = this->NewClient(rig);
        auto link = this->Open(rig, *c);
        // Sub-stream 0 from 196 leaves one backlog unit, 196 itself. UntilClosed skips it, so the
        // message counts below concern control messages alone.
        ASSERT_TRUE(this->Grant(*link, *c, 0x1, 196));
        // Waits for the booking before it sends the offence. Otherwise the final 0 could be read
        // as "given back" when nothing had been booked yet.
        EXPECT_TRUE(this->Booked(rig, 1));
        ASSERT_TRUE(row.send(*c));
        const auto control = this->UntilClosed(*c);
        ASSERT_FALSE(control.empty());
        EXPECT_EQ(0x5B, control.back().h.type);
        EXPECT_EQ(1u, control.size()) << "reason 3 carries no notice";
        EXPECT_TRUE(this->Ended(*link));
        EXPECT_EQ(3, link->GetStopReason());
        EXPECT_EQ(0, rig.ch.booked.load());
    }
}

TYPED_TEST(PeerChildWireTest, MemberGossipReachesTheChannelFromTheLink)
{
    using G = TypeParam;
    auto& rig = *this->rig_;
    auto c = this->NewClient(rig);
    auto link = this->Open(rig, *c);
    ASSERT_TRUE(this->Grant(*link, *c, 0x1, 199));
    // One record is reused and only the id and ttl change between sends, so differences in the
    // result can be traced to those two fields.
    Client::MemberRecord m;
    m.peerId = 4040;
    m.ipv4 = "10.9.8.7";
    m.port = 6000;
    m.serial = 3;
    m.ttl = 5;  // relayed: the address in the body stands
    m.firstSeq = 120;
    m.lastSeq = 190;
    ASSERT_TRUE(c->SendMemberInfo(true, m));
    m.peerId = 4041;
    ASSERT_TRUE(c->SendMemberInfo(false, m));
    m.peerId = FakeChildChannel<G>::kOwnId;  // its own record comes back: dropped
    ASSERT_TRUE(c->SendMemberInfo(true, m));
    m.peerId = 4042;
    m.ttl = 12;  // straight from the member: the link's remote address
    ASSERT_TRUE(c->SendMemberInfo(false, m));
    // The four messages arrive in order on one connection, so once 4042 is there the record with
    // the own id has been dealt with. A count of exactly three then proves that it was dropped and
    // is not just late.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(rig.ch.mu);
        return rig.ch.gossip.size() >= 3;
    }));
    {
        std::lock_guard<std::mutex> g(rig.ch.mu);
        ASSERT_EQ(3u, rig.ch.gossip.size());
        EXPECT_EQ(4040, rig.ch.gossip[0].peerId);
        EXPECT_EQ(4041, rig.ch.gossip[1].peerId);
        EXPECT_EQ(4042, rig.ch.gossip[2].peerId);
        EXPECT_EQ("10.9.8.7", rig.ch.gossip[0].ipv4);
        EXPECT_EQ("10.9.8.7", rig.ch.gossip[1].ipv4);
        EXPECT_EQ("127.0.0.1", rig.ch.gossip[2].ipv4);
        EXPECT_EQ(6000, rig.ch.gossip[0].port);
        EXPECT_EQ(190, static_cast<int64_t>(rig.ch.gossip[0].lastSeq));
        // The channel is given the link as its TPeerLinkOps base. The cast makes the comparison
        // use the same base pointer, whatever the layout of the link class.
        for (auto* from : rig.ch.gossipFrom) EXPECT_EQ(static_cast<TPeerLinkOps<G>*>(link.get()), from);
    }
    EXPECT_EQ(1, link->GetState()) << "gossip does not end the service";
    EXPECT_FALSE(link->IsAlreadyStopped());
}

TYPED_TEST(PeerChildWireTest, ViewerStopEndsTheService)
{
    for (bool ex : {true, false}) {
        SCOPED_TRACE(ex ? "EX" : "plain");
        auto& rig = *this->rig_;
        auto c = this->NewClient(rig);
        auto link = this->Open(rig, *c);
        // Sub-streams 0 and 1 from 190 leave 192, 193, 196 and 197 in the backlog. They may arrive
        // before the end and are not counted, since the stop says nothing about units already
        // under way.
        ASSERT_TRUE(this->Grant(*link, *c, 0x3, 190));
        ASSERT_TRUE(c->SendViewerStop(ex, kChild, 0));
        // A viewer stop ends with the service stop alone, without a notice before it, and is
        // recorded as reason 4 and not as the 3 used for offences.
        const auto control = this->UntilClosed(*c);
        ASSERT_EQ(1u, control.size());
        EXPECT_EQ(0x5B, control[0].h.type);
        EXPECT_TRUE(this->Ended(*link));
        EXPECT_EQ(4, link->GetStopReason());
        EXPECT_EQ(0, rig.ch.booked.load());
    }
}

// ---- serving --------------------------------------------------------------

TYPED_TEST(PeerChildWireTest, ServesItsSubStreamsBacklogFirstThenLiveInOrder)
{
    auto& rig = *this->rig_;
    auto c = this->NewClient(rig);
    auto link = this->Open(rig, *c);
    // Sub-streams 0 and 2 of 4 from 180: 180, 182, ..., 198 from the queue.
    ASSERT_TRUE(this->Grant(*link, *c, 0x5, 180));
    EXPECT_TRUE(this->Booked(rig, 2));
    // Taken once the booking has been seen, so the owner's part of the grant is over. The order is
    // part of the contract being tested: the link leaves its first role before it is announced as
    // a child, and the fill comes last.
    const auto calls = rig.owner.Calls();
    EXPECT_EQ((std::vector<std::string>{"peer", "remove", "child", "fill"}), calls);
    EXPECT_TRUE(link->IsMyData(200));
    EXPECT_FALSE(link->IsMyData(201));
    // Live units as the gathering hands them: only the link's are given.
    for (int64_t s = 200; s < 220; ++s) {
        // A unit is made for each number, but one the link does not claim stays with the test and
        // is deleted here. An accepted one passes to the link through the unique_ptr.
        auto* u = this->MakeUnit(s);
        if (link->IsMyData(s)) {
            EXPECT_TRUE(link->AddData(std::unique_ptr<typename TestFixture::Unit>(u)));
        } else {
            delete u;
        }
    }
    // Ten units come from the queue, 180 to 198, and ten are live, 200 to 218. The formula 180 +
    // 2i in the loop also proves that nothing is lost or repeated where backlog meets live.
    const auto got = this->Media(*c, 20);
    ASSERT_EQ(20u, got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(int64_t(180 + 2 * i), got[i].unit.seq);
        this->ExpectIntact(got[i], rig);
    }
    // The client can hold the last unit before the link has added it to its total, so the figure
    // is awaited. It counts the record lengths without the message headers.
    EXPECT_TRUE(WaitUntil([&] {
        uint32_t bytes = 0;
        for (const auto& m : got) bytes += m.h.length;
        return link->GetTotalSent() == bytes;
    })) << "total sent counts record bytes";
    EXPECT_EQ(1, link->GetState());
}

TYPED_TEST(PeerChildWireTest, FirstUnitServedFollowsStartAndKeyFrameWish)
{
    // A start older than the queue is moved up to the oldest unit, and the key-frame wish, flag
    // 0x01, moves the start back to the last video key frame before it: from 190 to 185.
    struct Row {
        const char* name;
        int64_t start;
        uint8_t flags;
        int64_t first;
    };
    // Video key frames near the end of the queue: 169, 185, 193.
    const std::vector<Row> rows = {
        {"a little behind the oldest unit", 90, 0, 100},
        {"inside the queue", 190, 0, 190},
        {"key frame asked", 190, 0x01, 185},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto& rig = *this->rig_;
        auto c = this->NewClient(rig);
        auto link = this->Open(rig, *c);
        // All four sub-streams are taken, so the first unit is decided by the start and not by the
        // mask.
        ASSERT_TRUE(this->Grant(*link, *c, 0xF, row.start, row.flags));
        const auto got = this->Media(*c, 1);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(row.first, got[0].unit.seq);
        this->ExpectIntact(got[0], rig);
        // The rows share one rig, so each link has to be finished before the next row opens its
        // own.
        link->Stop(0);
        EXPECT_TRUE(this->Ended(*link));
    }
}

TYPED_TEST(PeerChildWireTest, QueuedMessagesGoBeforeTheNextUnit)
{
    using G = TypeParam;
    using Link = typename TestFixture::Link;
    using Unit = typename TestFixture::Unit;
    auto& rig = *this->rig_;
    // Made by hand and not through Open, because the idle hook has to be in place before Start
    // sets the link going.
    auto link = std::make_shared<Link>(rig.ch, rig.owner);
    rig.links.push_back(link);
    // Armed once serving: when the loop next finds nothing to do, a unit and
    // then a message arrive together; the message must go first.
    // The hook's state outlives the test body: the link may run until TearDown.
    struct Armed {
        std::atomic<bool> on{false};
        std::unique_ptr<Unit> unit;
        TMsgHeader<G> hdr;
        Bytes body = {'a', 'b', 'c'};
    };
    auto st = std::make_shared<Armed>();
    st->unit.reset(this->MakeUnit(200));
    st->hdr.Fill(rig.ch.version, 0, 0x71, rig.ch.chid, uint32_t(st->body.size()));
    // The final check runs with a copy, so the comparison does not depend on data the hook uses.
    const Bytes body = st->body;
    // The hook captures a plain pointer. A shared_ptr to the link stored inside the link would
    // keep it alive for good.
    Link* raw = link.get();
    link->SetIdleHook([st, raw] {
        // The hook can be called many times; the exchange lets a single call through, which
        // matters because the unit is moved out the first time.
        if (!st->on.exchange(false)) return;
        // The unit goes in first and the message second, so if the client reads the message first,
        // the link has given it priority and not merely kept the order of arrival.
        EXPECT_TRUE(raw->AddData(std::move(st->unit)));
        EXPECT_EQ(0u, raw->AddMsg(st->hdr, st->body.data(), uint32_t(st->body.size())));
    });
    auto c = this->NewClient(rig);
    ASSERT_TRUE(c->Connect("127.0.0.1", this->port_));
    pollfd p{this->lfd_, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&p, 1, kWaitMs));
    ASSERT_EQ(0u, link->Start(::accept4(this->lfd_, nullptr, nullptr, SOCK_CLOEXEC)));
    ASSERT_TRUE(this->Grant(*link, *c, 0x1, 199));  // nothing to send yet
    // Armed after the grant: an idle pass during the handshake would otherwise queue the pair too
    // early.
    st->on = true;
    Client::Message m;
    ASSERT_EQ(Client::kOk, c->ReadNext(&m)) << c->LastError();
    EXPECT_FALSE(m.media);
    EXPECT_EQ(0x71, m.h.type);
    EXPECT_EQ(rig.ch.chid, m.h.chid);
    EXPECT_EQ(body, m.body);
    ASSERT_EQ(Client::kOk, c->ReadNext(&m)) << c->LastError();
    EXPECT_TRUE(m.media);
    EXPECT_EQ(200, m.unit.seq);
    link->Stop(0);
    EXPECT_TRUE(this->Ended(*link));
    EXPECT_NE(0u, link->AddMsg(st->hdr, body.data(), uint32_t(body.size()))) << "a stopped link takes no message";
}

// Units queued together go out in one gathered write; a unit of a data type
// that is neither video nor audio among them ends the service: the units
// before it arrive whole, nothing after it is written, and the link stops.
TYPED_TEST(PeerChildWireTest, UnknownUnitTypeInABatchStopsAfterTheUnitsBeforeIt)
{
    using Link = typename TestFixture::Link;
    using Unit = typename TestFixture::Unit;
    auto& rig = *this->rig_;
    auto link = std::make_shared<Link>(rig.ch, rig.owner);
    rig.links.push_back(link);
    // Queued from the idle hook, so the loop takes all of them at once.
    struct Armed {
        std::atomic<bool> on{false};
        std::vector<std::unique_ptr<Unit>> units;
    };
    // All four numbers divide by 4, so they belong to sub-stream 0, the one granted below.
    auto st = std::make_shared<Armed>();
    for (int64_t s : {200, 204}) st->units.emplace_back(this->MakeUnit(s));
    {
        std::unique_ptr<Unit> video(this->MakeUnit(208));
        // Takes the record bytes of a proper video unit and gives them data type 3, so the type is
        // the one thing that sets it apart from the units around it.
        auto odd = std::make_unique<Unit>(3, video->GetUnit()->size);
        std::memcpy(odd->GetUnit()->data, video->GetUnit()->data, video->GetUnit()->size);
        ASSERT_EQ(0u, odd->FillFromUnit(0));
        st->units.push_back(std::move(odd));
    }
    // A good unit behind the bad one: if it arrived, the link would have skipped the fault and not
    // stopped at it.
    st->units.emplace_back(this->MakeUnit(212));
    Link* raw = link.get();
    link->SetIdleHook([st, raw] {
        if (!st->on.exchange(false)) return;
        // AddData accepts the odd unit too; its type is judged when the batch is written. The
        // pointers are empty afterwards, so this must not run twice.
        for (auto& u : st->units) EXPECT_TRUE(raw->AddData(std::move(u)));
    });
    auto c = this->NewClient(rig);
    ASSERT_TRUE(c->Connect("127.0.0.1", this->port_));
    pollfd p{this->lfd_, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&p, 1, kWaitMs));
    ASSERT_EQ(0u, link->Start(::accept4(this->lfd_, nullptr, nullptr, SOCK_CLOEXEC)));
    ASSERT_TRUE(this->Grant(*link, *c, 0x1, 199));  // sub-stream 0 of 4, nothing queued yet
    st->on = true;
    std::vector<int64_t> seqs;
    for (;;) {
        Client::Message m;
        const auto r = c->ReadNext(&m, 3000);
        // The close is the expected way out, and the other results fail the test. Control messages
        // are skipped, as the interest here is in which units got through.
        if (r == Client::kClosed) break;
        ASSERT_EQ(Client::kOk, r) << c->LastError();
        if (!m.media) continue;
        seqs.push_back(int64_t(m.unit.seq));
        this->ExpectIntact(m, rig);
    }
    EXPECT_EQ((std::vector<int64_t>{200, 204}), seqs);
    EXPECT_TRUE(this->Ended(*link));
    EXPECT_EQ(childlink::kStopFault, link->GetStopReason());
}

TYPED_TEST(PeerChildWireTest, AudioOnlyChildGetsVideoAsBlankRecords)
{
    using G = TypeParam;
    auto& rig = *this->rig_;
    auto c = this->NewClient(rig);
    auto link = this->Open(rig, *c);
    // Four sub-streams from 190 bring the whole range 190..199. Of these 192, 195 and 198 are
    // audio and must stay as they are; the other seven are blanked for QRX.
    ASSERT_TRUE(this->Grant(*link, *c, 0xF, 190, 0x04));
    const auto got = this->Media(*c, 10);
    ASSERT_EQ(10u, got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const auto& m = got[i];
        EXPECT_EQ(int64_t(190 + i), m.unit.seq);
        const Bytes& orig = this->records_[m.unit.seq];
        if (this->IsAudio(m.unit.seq) || !Gen<G>::kQrx) {
            // Audio, and every ZVP unit (ZVP has no such wish), intact.
            this->ExpectIntact(m, rig);
            continue;
        }
        // The header length must shrink with the record, or the child would lose its place in the
        // stream at the next message. The unit keeps its number and video type, so the child sees
        // no gap.
        EXPECT_EQ(Gen<G>::kBlank, m.body.size()) << "seq " << m.unit.seq;
        EXPECT_EQ(Gen<G>::kBlank, m.h.length);
        EXPECT_EQ(0x36, m.h.type);
        EXPECT_TRUE(m.unit.payload.empty());
        EXPECT_EQ(int64_t(m.unit.seq / 2), m.unit.typeSeq) << "sequence numbers unchanged";
        // Head (sequence numbers, attribute, times) as it was.
        EXPECT_EQ(Bytes(orig.begin(), orig.begin() + 44), Bytes(m.body.begin(), m.body.begin() + 44));
    }
}

TYPED_TEST(PeerChildWireTest, AddAndDeleteSubStreamsWithTheUplinkBook)
{
    auto& rig = *this->rig_;
    auto c = this->NewClient(rig);
    auto link = this->Open(rig, *c);
    // Sub-stream 0 from the newest unit on: the backlog is empty (199 is 3).
    ASSERT_TRUE(this->Grant(*link, *c, 0x1, 199));
    EXPECT_TRUE(this->Booked(rig, 1));
    // Add sub-stream 1 from 190: 193 and 197 come from the queue.
    ASSERT_TRUE(c->SendAdd(TestFixture::kEx, kChild, 0x2, 190, 0));
    auto got = this->Media(*c, 2);
    ASSERT_EQ(2u, got.size());
    // Sub-stream 1 holds the numbers that leave 1 on division by 4, so from 190 the first is 193
    // and the queue ends with 197.
    EXPECT_EQ(193, got[0].unit.seq);
    EXPECT_EQ(197, got[1].unit.seq);
    ASSERT_TRUE(WaitUntil([&] { return link->GetSubStreams() == 0x3u; }));
    EXPECT_TRUE(this->Booked(rig, 2));
    // A repeated add copies and charges nothing more; another peer's id
    // changes nothing; bits past the sub-stream count are dropped.
    ASSERT_TRUE(c->SendAdd(TestFixture::kEx, kChild, 0x2, 190, 0));
    ASSERT_TRUE(c->SendAdd(TestFixture::kEx, kChild + 1, 0x4, 190, 0));
    // 0x14 is bits 2 and 4, and bit 4 is past the four sub-streams, so the mask becomes 0x7. Start
    // 199 brings nothing from the queue, because the last unit of sub-stream 2 is 198.
    ASSERT_TRUE(c->SendAdd(TestFixture::kEx, kChild, 0x14, 199, 0));
    // Messages are handled in order, so by now the two adds before this one have been dealt with.
    // Had the foreign id been accepted, 190, 194 and 198 would have been copied, and the read loop
    // further down would find them.
    ASSERT_TRUE(WaitUntil([&] { return link->GetSubStreams() == 0x7u; })) << link->GetSubStreams();
    EXPECT_TRUE(this->Booked(rig, 3));
    // Delete everything: an empty mask, nothing more is queued or sent.
    ASSERT_TRUE(c->SendDel(TestFixture::kEx, kChild, 0xF, 0));
    ASSERT_TRUE(WaitUntil([&] { return link->GetSubStreams() == 0u; }));
    EXPECT_TRUE(this->Booked(rig, 0));
    for (int64_t s = 200; s < 208; ++s) {
        EXPECT_FALSE(link->IsMyData(s));
    }
    Client::Message m;
    Client::Result r;
    // Leaves 300 ms of silence as proof. The loop must end by timeout, as a close would mean that
    // an empty mask had ended the service.
    while ((r = c->ReadNext(&m, 300)) == Client::kOk) {
        ADD_FAILURE() << "unit " << m.unit.seq << " (type " << m.h.type << ") sent again or after the delete";
    }
    EXPECT_EQ(Client::kTimeout, r);
    EXPECT_EQ(1, link->GetState()) << "the link serves on with an empty mask";
    {
        std::lock_guard<std::mutex> g(rig.ch.mu);
        // One charge for the grant and one for each add that brought something new, then three
        // given back at once. The repeated add and the foreign one leave no entry at all, not even
        // a zero.
        EXPECT_EQ((std::vector<int>{1, 1, 1, -3}), rig.ch.corrections);
    }
    link->Stop(0);
    EXPECT_TRUE(this->Ended(*link));
    EXPECT_EQ(0, rig.ch.booked.load());
}

TYPED_TEST(PeerChildWireTest, AddCarriesTheAudioOnlyWish)
{
    using G = TypeParam;
    constexpr bool kQrx = Gen<G>::kQrx;
    struct Row {
        const char* name;
        bool channelAudioOnly;
        uint8_t flags;
        bool qrxStops;   // QRX: the wish does not fit the channel
        bool qrxBlanks;  // QRX: the child's video arrives blank from now on
    };
    const std::vector<Row> rows = {
        {"child turns audio only", false, 0x04, false, true},
        {"audio-only channel, child not", true, 0x00, true, false},
        {"audio-only channel, child too", true, 0x04, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto& rig = *this->rig_;
        // The channel is open while the grant is made, because an audio-only channel refuses a QRX
        // child that does not ask for audio only. The setting changes after that, so the add is
        // what meets it.
        rig.ch.audioOnly = false;
        auto c = this->NewClient(rig);
        auto link = this->Open(rig, *c);
        ASSERT_TRUE(this->Grant(*link, *c, 0x1, 199));
        rig.ch.audioOnly = row.channelAudioOnly;
        // The EX form: ZVP reads it too, without wishes.
        ASSERT_TRUE(c->SendAdd(true, kChild, 0x2, 199, row.flags));
        // A wish that does not fit ends the service for QRX as an offence, reason 3, and the
        // sub-stream already held is given back. ZVP reads the same bytes without wishes and
        // serves on.
        if (kQrx && row.qrxStops) {
            const auto control = this->UntilClosed(*c);
            ASSERT_FALSE(control.empty());
            EXPECT_EQ(0x5B, control.back().h.type);
            EXPECT_TRUE(this->Ended(*link));
            EXPECT_EQ(3, link->GetStopReason());
            EXPECT_EQ(0, rig.ch.booked.load());
            continue;
        }
        ASSERT_TRUE(WaitUntil([&] { return link->GetSubStreams() == 0x3u; }));
        EXPECT_EQ(kQrx && row.qrxBlanks, link->IsAudioOnly());
        // 200 belongs to sub-stream 0, held since the grant, and is video. A blank record
        // therefore shows that the wish applies to the whole link and not just to the sub-stream
        // added with it.
        ASSERT_TRUE(link->AddData(std::unique_ptr<typename TestFixture::Unit>(this->MakeUnit(200))));
        const auto got = this->Media(*c, 1);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(200, got[0].unit.seq);
        EXPECT_EQ(kQrx && row.qrxBlanks ? Gen<G>::kBlank : this->records_[200].size(), got[0].body.size());
        link->Stop(0);
        EXPECT_TRUE(this->Ended(*link));
    }
    this->rig_->ch.audioOnly = false;
}

TYPED_TEST(PeerChildWireTest, ChildThatStopsReadingIsStoppedAtItsBound)
{
    auto& rig = *this->rig_;
    auto c = this->NewClient(rig);
    auto link = this->Open(rig, *c);
    ASSERT_TRUE(this->Grant(*link, *c, 0x1, 199));
    // The client reads nothing more: units pile up in the link once the
    // socket buffers are full. 64 KiB units: the bound is reached long
    // before 4000 of them.
    int taken = 0;
    // Steps of 4 stay within sub-stream 0, the one granted, so each unit is really meant for this
    // link.
    for (int64_t s = 200; taken < 4000; s += 4, ++taken) {
        auto* u = this->MakeUnit(s, 65536);
        // Nothing is compared in this test, and keeping thousands of 64 KiB copies would take up
        // to some 250 MB.
        this->records_.erase(s);
        // The refusal is the sign that the bound was reached. The unit is owned by the unique_ptr,
        // so it is freed whether or not the link took it.
        if (!link->AddData(std::unique_ptr<typename TestFixture::Unit>(u))) break;
    }
    EXPECT_LT(taken, 4000) << "no bound";
    EXPECT_TRUE(this->Ended(*link));
    EXPECT_EQ(3, link->GetStopReason());
    // 9000 is of sub-stream 0 as well, so this refusal comes from the link having stopped and not
    // from a number it does not serve.
    EXPECT_FALSE(link->AddData(std::unique_ptr<typename TestFixture::Unit>(this->MakeUnit(9000))));
    EXPECT_EQ(0, rig.ch.booked.load());
}

// Children join, add, delete and leave while the gathering side hands every
// link its units and queues messages: each child still gets its sub-streams
// intact, in order and once. (Run under ThreadSanitizer.)
TYPED_TEST(PeerChildWireTest, ChildrenComeAndGoWhileUnitsFlow)
{
    using Link = typename TestFixture::Link;
    using Unit = typename TestFixture::Unit;
    using G = TypeParam;
    auto& rig = *this->rig_;
    constexpr int kChildren = 4;
    constexpr int64_t kFirst = 200, kLast = 599;
    // Every unit made up front: the checks read records_ from the clients' threads.
    std::vector<std::unique_ptr<Unit>> units;
    for (int64_t s = kFirst; s <= kLast; ++s) units.emplace_back(this->MakeUnit(s));

    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::shared_ptr<Link>> links;
    for (int i = 0; i < kChildren; ++i) {
        clients.push_back(this->NewClient(rig));
        links.push_back(this->Open(rig, *clients.back()));
    }
    std::atomic<int> joined{0};
    // Each thread writes to its own string, so no lock is needed, and the main thread reads them
    // after the joins. The findings of all children are then reported with their index.
    std::vector<std::string> problems(kChildren);
    std::vector<std::thread> threads;
    for (int i = 0; i < kChildren; ++i) {
        threads.emplace_back([&, i] {
            Client& c = *clients[size_t(i)];
            Link& link = *links[size_t(i)];
            // Child i starts with sub-stream i, so together the four cover the whole stream.
            const uint32_t own = 1u << i;
            std::string& bad = problems[size_t(i)];
            // Each child asks with its own id (the fake knows no children).
            if (!c.SendServiceReq(TestFixture::kEx, kChild + i, own, 199, 2, 0)) bad += "request;";
            Client::ServiceAnswer a;
            if (c.ReadServiceAnswer(&a) != Client::kOk || a.code != 0 || !c.SendAck(0)) bad += "grant;";
            if (!WaitUntil([&] { return link.GetState() == 1; })) bad += "state;";
            // Counted even after a failed step, so that one bad child does not leave the main
            // thread waiting for the full time.
            joined.fetch_add(1);
            std::map<int, int64_t> last;  // per sub-stream
            int n = 0;
            bool added = false, deleted = false;
            for (;;) {
                Client::Message m;
                const auto r = c.ReadNext(&m, 3000);
                if (r != Client::kOk) {
                    bad += "read " + std::to_string(r) + " " + c.LastError() + ";";
                    break;
                }
                if (!m.media) continue;
                const int sub = int(m.unit.seq % 4);
                auto it = last.find(sub);
                // Numbers must rise strictly within a sub-stream, so a repeated unit is caught as
                // well as one out of order. There is no check across sub-streams, because an added
                // one starts with its own backlog.
                if (it != last.end() && m.unit.seq <= it->second) bad += "order " + std::to_string(m.unit.seq) + ";";
                last[sub] = m.unit.seq;
                // Uses at() because operator[] could insert into a map that other threads are
                // reading.
                if (this->records_.at(m.unit.seq) != m.body) bad += "bytes " + std::to_string(m.unit.seq) + ";";
                ++n;
                if (n == 10 && !added) {
                    // Asks for the next sub-stream, wrapping past the last: child 0 with 0x1 adds
                    // 0x2, while for child 3 the shift gives 0x10, which has no bit within 0xF, so
                    // it adds 0x1.
                    added = c.SendAdd(TestFixture::kEx, kChild + i, own << 1 & 0xF ? own << 1 : 0x1, 199, 0);
                } else if (n == 40 && !deleted) {
                    // The first sub-stream goes and the added one stays, so units keep coming and
                    // the child can still reach its leaving count.
                    deleted = c.SendDel(TestFixture::kEx, kChild + i, own, 0);
                } else if (n == 60 + 10 * i) {
                    // The children leave after 60, 70, 80 and 90 units, so links end one after
                    // another while the others are still being fed.
                    c.SendViewerStop(TestFixture::kEx, kChild + i, 0);
                    break;
                }
            }
        });
    }
    // No live unit is handed out before all children serve; an earlier one would be withheld by
    // the state check below.
    ASSERT_TRUE(WaitUntil([&] { return joined.load() == kChildren; }));
    // The gathering side: each unit to every link that takes it, a message
    // to all every 25 units.
    TMsgHeader<G> hdr;
    const unsigned char body[4] = {1, 2, 3, 4};
    hdr.Fill(rig.ch.version, 0, 0x71, rig.ch.chid, 4);
    for (size_t k = 0; k < units.size(); ++k) {
        for (auto& l : links) {
            // A link may have left already or may have changed its mask since the last unit, so
            // both are asked again for each unit.
            if (l->GetState() != 1 || !l->IsMyData(units[k]->GetSeqNum())) continue;
            // Each link gets a copy, since it takes ownership and the same unit can go to more
            // than one link. The result is ignored because a link may stop between the check and
            // this call; the same holds for the messages below.
            l->AddData(std::make_unique<Unit>(*units[k]));
        }
        if (k % 25 == 0) {
            for (auto& l : links) (void)l->AddMsg(hdr, body, 4);
        }
        // A short pause after every tenth unit, forty in all, spreads the feed out so that adds,
        // deletes and departures fall in the middle of it.
        if (k % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kChildren; ++i) {
        EXPECT_EQ("", problems[size_t(i)]) << "child " << i;
        EXPECT_TRUE(this->Ended(*links[size_t(i)])) << "child " << i;
        EXPECT_EQ(4, links[size_t(i)]->GetStopReason());
    }
    EXPECT_EQ(0, rig.ch.booked.load());
}

TYPED_TEST(PeerChildWireTest, BandwidthFigureOnlyAfterTheWindow)
{
    // Lets the test step engine time with Advance and hit 3000 and 3001 ms exactly. WaitUntil and
    // its time limit run on the steady clock and are not affected.
    ScopedEngineClock clock(ScopedEngineClock::kStart, false);
    auto& rig = *this->rig_;
    auto c = this->NewClient(rig);
    auto link = this->Open(rig, *c);
    ASSERT_TRUE(this->Grant(*link, *c, 0x1, 180));  // 180..196: 5 units
    auto got = this->Media(*c, 5);
    ASSERT_EQ(5u, got.size());
    clock.Advance(3000);
    // Large on purpose: the five backlog units have payloads of 5 to 11 bytes, so a total above
    // 4000 can only mean that this unit has been counted. The figure is read after that, when the
    // link has had its chance to close the window.
    auto* u = this->MakeUnit(200, 4000);
    ASSERT_TRUE(link->AddData(std::unique_ptr<typename TestFixture::Unit>(u)));
    ASSERT_EQ(1u, this->Media(*c, 1).size());
    ASSERT_TRUE(WaitUntil([&] { return link->GetTotalSent() > 4000; }));
    const uint32_t before = link->GetTotalSent();
    EXPECT_EQ(0u, link->GetCurBandwidth()) << "3000 ms is not yet a window";
    // One more millisecond passes the limit, but time alone changes nothing: it takes another sent
    // unit for the link to look at the clock, so 204 follows.
    clock.Advance(1);
    u = this->MakeUnit(204, 4000);
    ASSERT_TRUE(link->AddData(std::unique_ptr<typename TestFixture::Unit>(u)));
    ASSERT_EQ(1u, this->Media(*c, 1).size());
    ASSERT_TRUE(WaitUntil([&] { return link->GetCurBandwidth() != 0; })) << link->GetTotalSent();
    // The window closes with the first unit sent at 3001 ms: the one before
    // the clock moved may still have been reading the clock.
    const uint32_t after = link->GetTotalSent();
    const uint32_t bw = link->GetCurBandwidth();
    // Bytes times 8 over milliseconds gives kbit/s, rounded down: 4400 bytes, for example, would
    // give 35200 / 3001 = 11. The product is formed in 64 bits, as a 32-bit total times 8 could
    // overflow.
    EXPECT_TRUE(bw == uint32_t(uint64_t(before) * 8 / 3001) || bw == uint32_t(uint64_t(after) * 8 / 3001))
        << bw << " kbit/s for " << before << " / " << after << " bytes";
}

}  // namespace
