// The receive sub-stream of both generations on the manual engine clock: the
// unit checks, the event queue, the monitor's handling (driven step by step,
// no thread), the lists and the quality readiness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CQRXInStream.h"
#include "CQRXPeer.h"
#include "engine/FakeMsgOwner.h"
#include "engine/QueueTestUnits.h"
#include "engine/core/overlay/FakeInStreamHost.h"
#include "engine/core/services/EngineTestClock.h"
#include "mox/CZVPInStream.h"
#include "mox/CZVPPeer.h"

namespace {

struct QrxI {
    using G = QRXGeneration;
    using Stream = CQRXInStream;
    using Unit = CQRXStreamData;
    using Peer = CQRXPeer;
};
struct ZvpI {
    using G = ZVPGeneration;
    using Stream = CZVPInStream;
    using Unit = CZVPStreamData;
    using Peer = CZVPPeer;
};

constexpr uint32_t kCrcMode = 0x40;
constexpr MoxResult kRefused = 0xE0000309;

template <class T>
class InStreamTest : public ::testing::Test {
protected:
    using G = typename T::G;
    using Unit = typename T::Unit;
    using Seq = typename G::Seq;

    InStreamTest()
    {
        cfg_.SetP2PMode(kCrcMode);
        MakeStream(0);
    }

    void MakeStream(int idx, size_t maxUnits = instream::kDefaultMaxUnits)
    {
        s_ = std::make_unique<typename T::Stream>(host_, idx, maxUnits);
        s_->SetHttpLogForTest([this](const std::wstring& w) { lines_.emplace_back(w.begin(), w.end()); });
        typename T::Peer parent;
        parent.SetAddress("192.0.2.10", "", 7000);
        parent.SetIds(33, 44);
        s_->SetParent(&parent);
    }

    std::unique_ptr<Unit> MakeUnit(uint64_t seq, uint32_t attr = 0, bool corrupt = false)
    {
        std::unique_ptr<Unit> u(qtest::Make<Unit>(qtest::V, seq, seq, attr, int64_t(seq) * 400000, 16));
        if (corrupt) u->GetUnit()->data[G::kRecordHead + 3] ^= 0xFF;  // a payload byte
        return u;
    }

    ScopedEngineClock clock_;
    ScopedConfig<G> cfg_;
    FakeInStreamHost<G> host_;
    std::unique_ptr<typename T::Stream> s_;
    std::vector<std::string> lines_;
};
using Streams = ::testing::Types<QrxI, ZvpI>;
TYPED_TEST_SUITE(InStreamTest, Streams);

TYPED_TEST(InStreamTest, AddDataTable)
{
    using G = typename TestFixture::G;
    constexpr bool kZvp = std::is_same_v<G, ZVPGeneration>;
    // N = 4, index 1; the first unit may be anything and is not checked.
    this->MakeStream(1);
    struct Row {
        const char* name;
        uint64_t seq;
        bool fromServer;
        bool plausible;
        bool corrupt;
        uint32_t attr;
        MoxResult rc;
        int queued;
        int64_t nextSeq;
        const char* line;
    };
    const std::vector<Row> rows = {
        {"first unit, corrupt, not checked", 5, false, true, true, 0, 0, 1, 9, nullptr},
        {"duplicate", 5, false, true, false, 0, 0, 1, 9, nullptr},
        {"older", 1, false, true, false, 0, 0, 1, 9, nullptr},
        {"not my data", 10, false, true, false, 0, kRefused, 1, 9, nullptr},
        {"in order", 9, false, true, false, 0, 0, 2, 13, nullptr},
        {"server gap", 21, true, false, false, 0, 0, 3, 25, nullptr},
        {"plausible peer gap", 33, false, true, false, 0, 0, 4, 37, nullptr},
        {"implausible peer gap", 41, false, false, false, 0, kRefused, 4, 37, "Type=I&ChID=33&NetDelay=41&AVDelay=33&"},
        {"CRC mismatch", 37, false, true, true, 0, kRefused, 4, 37, "Type=C&ChID=33&NetDelay="},
        {"no-CRC bit", 37, false, true, true, CMediaAttr::kNoCrcCheck, kZvp ? kRefused : 0, kZvp ? 4 : 5,
         kZvp ? 37 : 41, kZvp ? "Type=C" : nullptr},
    };
    for (const Row& r : rows) {
        this->host_.pool.plausible = r.plausible;
        this->lines_.clear();
        auto unit = this->MakeUnit(r.seq, r.attr, r.corrupt);
        const MoxResult rc = this->s_->AddData(unit, r.fromServer);
        EXPECT_EQ(rc, r.rc) << r.name;
        EXPECT_EQ(unit == nullptr, rc == 0) << r.name << ": a refused unit stays the caller's";
        EXPECT_EQ(this->s_->GetQueueLength(), r.queued) << r.name;
        EXPECT_EQ(static_cast<int64_t>(this->s_->GetLastSeq()), r.nextSeq) << r.name;
        if (r.line == nullptr) {
            EXPECT_TRUE(this->lines_.empty()) << r.name;
        } else {
            ASSERT_EQ(this->lines_.size(), 1u) << r.name;
            EXPECT_EQ(this->lines_[0].rfind(r.line, 0), 0u) << r.name << ": " << this->lines_[0];
            EXPECT_NE(this->lines_[0].find("&ConnectIP=192.0.2.10&Gap=0&Index=44&DnBw="), std::string::npos)
                << this->lines_[0];
        }
    }
    // Only peer gaps ask the pool.
    EXPECT_EQ(this->host_.pool.asked.size(), 2u);
    // Units come out in order.
    std::vector<int64_t> out;
    while (auto u = this->s_->PopHead()) out.push_back(static_cast<int64_t>(u->GetSeqNum()));
    const std::vector<int64_t> want = kZvp ? std::vector<int64_t>{5, 9, 21, 33} : std::vector<int64_t>{5, 9, 21, 33, 37};
    EXPECT_EQ(out, want);
}

TYPED_TEST(InStreamTest, CrcLineCarriesStoredAndComputed)
{
    auto first = this->MakeUnit(4);
    ASSERT_EQ(this->s_->AddData(first, false), 0u);
    auto bad = this->MakeUnit(8, 0, true);
    const _BIN* b = bad->GetUnit();
    const uint32_t stored = bad->GetCRC();
    const uint32_t computed = CMediaCrc::Compute(b->data, static_cast<long long>(b->size) - 4);
    ASSERT_NE(stored, computed);
    EXPECT_EQ(this->s_->AddData(bad, false), kRefused);
    ASSERT_EQ(this->lines_.size(), 1u);
    char want[200];
    std::snprintf(want, sizeof(want), "Type=C&ChID=33&NetDelay=%u&AVDelay=%u&ConnectIP=192.0.2.10&Gap=0&Index=44&DnBw=0",
                  stored, computed);
    EXPECT_EQ(this->lines_[0], want);
    // Without the mode bit nothing is checked.
    this->cfg_.SetP2PMode(0);
    EXPECT_EQ(this->s_->AddData(bad, false), 0u);
}

TYPED_TEST(InStreamTest, NullUnitAndPeerGapWithoutPool)
{
    std::unique_ptr<typename TestFixture::Unit> none;
    EXPECT_EQ(this->s_->AddData(none, false), 0xE0000001u);
    this->host_.withPool = false;
    auto first = this->MakeUnit(4);
    ASSERT_EQ(this->s_->AddData(first, false), 0u);
    auto gap = this->MakeUnit(12);
    EXPECT_EQ(this->s_->AddData(gap, false), kRefused);
    this->host_.n = 0;  // a count of 0 never divides
    auto next = this->MakeUnit(8);
    EXPECT_EQ(this->s_->AddData(next, false), kRefused);
}

TYPED_TEST(InStreamTest, QueueIsBounded)
{
    this->MakeStream(0, 3);
    for (uint64_t seq : {4, 8, 12}) {
        auto u = this->MakeUnit(seq);
        ASSERT_EQ(this->s_->AddData(u, false), 0u);
    }
    auto over = this->MakeUnit(16);
    EXPECT_EQ(this->s_->AddData(over, false), kRefused);
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(static_cast<int64_t>(this->s_->GetLastSeq()), 16);  // nothing moved
    (void)this->s_->PopHead();
    EXPECT_EQ(this->s_->AddData(over, false), 0u);
}

TYPED_TEST(InStreamTest, UnsignedOrderAcrossTheSignBit)
{
    // 0x7FFFFFFC and 0x80000000 are in order for both generations.
    auto a = this->MakeUnit(0x7FFFFFFCu);
    ASSERT_EQ(this->s_->AddData(a, false), 0u);
    auto b = this->MakeUnit(0x80000000u);
    EXPECT_EQ(this->s_->AddData(b, false), 0u);
    EXPECT_EQ(this->s_->GetQueueLength(), 2);
}

TYPED_TEST(InStreamTest, EventQueue)
{
    for (int e : {2, 5, 2, 1}) this->s_->SetStreamEvent(static_cast<instream::StreamEvent>(e));
    this->s_->ResetStreamEvent(instream::kEventLowBandwidth);
    EXPECT_EQ(this->s_->GetQueuedEvents(), (std::vector<int>{5, 1}));
    this->s_->ResetStreamEvent(instream::kEventServerConnected);
    this->s_->ResetStreamEvent(instream::kEventRestore);
    EXPECT_TRUE(this->s_->GetQueuedEvents().empty());

    this->s_->NotifyFromPeer(nullptr, 7);
    this->s_->NotifyFromPeer(nullptr, -1);
    EXPECT_TRUE(this->s_->GetQueuedEvents().empty());
    for (int c = 0; c <= 6; ++c) this->s_->NotifyFromPeer(nullptr, c);
    EXPECT_EQ(this->s_->GetQueuedEvents(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

TYPED_TEST(InStreamTest, RestoreForcedAfterTwoFailures)
{
    std::vector<MsgPeerRecord> last(1);
    last[0].ipv4 = "198.51.100.1";
    last[0].chid = 33;
    last[0].peerId = 9;
    this->s_->SetLastPeerList(last);
    this->clock_.Advance(40000);  // the parent set at construction is no longer excluded
    this->host_.answers = {0xE0000703, 0xE0000703, 0xE0000703};
    this->s_->SetStreamEvent(instream::kEventRestore);
    EXPECT_TRUE(this->s_->ProcessEvents());
    const auto calls = this->host_.Calls();
    ASSERT_EQ(calls.size(), 4u);
    std::vector<size_t> excluded;
    for (const auto& c : calls) {
        EXPECT_EQ(c.reason, 0);
        excluded.push_back(c.excluded.size());
    }
    // force false, false, true (and it stays until a success)
    EXPECT_EQ(excluded, (std::vector<size_t>{0, 0, 1, 1}));
    EXPECT_EQ(calls[2].excluded[0].ipv4, "198.51.100.1");
    EXPECT_EQ(this->s_->GetMonitorResult(), 0u);
    EXPECT_EQ(this->s_->GetRestartTick(), this->clock_.Now());
    EXPECT_TRUE(this->s_->GetQueuedEvents().empty());
}

TYPED_TEST(InStreamTest, GateAt2999And3000WithOldStrategy)
{
    this->cfg_.SetParam(ESysParam::QRX_OLD_BUF_STRATEGY, 1);
    this->s_->SetStreamEvent(instream::kEventRestore);
    ASSERT_TRUE(this->s_->ProcessEvents());
    ASSERT_EQ(this->host_.CallCount(), 1u);
    this->clock_.Advance(2999);
    this->s_->SetStreamEvent(instream::kEventLowBandwidth);
    ASSERT_TRUE(this->s_->ProcessEvents());
    EXPECT_EQ(this->host_.CallCount(), 1u);  // dropped
    this->clock_.Advance(1);
    this->s_->SetStreamEvent(instream::kEventLowBandwidth);
    ASSERT_TRUE(this->s_->ProcessEvents());
    ASSERT_EQ(this->host_.CallCount(), 2u);
    EXPECT_EQ(this->host_.Calls()[1].reason, 1);

    // Not gated: zero bandwidth, no data, sequence jump; gated: server, distribute.
    this->s_->SetStreamEvent(instream::kEventZeroBandwidth);
    this->s_->SetStreamEvent(instream::kEventNoData);
    this->s_->SetStreamEvent(instream::kEventSeqJump);
    this->s_->SetStreamEvent(instream::kEventServerConnected);
    this->s_->SetStreamEvent(instream::kEventDistribute);
    ASSERT_TRUE(this->s_->ProcessEvents());
    std::vector<int> reasons;
    for (const auto& c : this->host_.Calls()) reasons.push_back(c.reason);
    EXPECT_EQ(reasons, (std::vector<int>{0, 1, 2, 3, 6}));
    this->clock_.Advance(3000);
    this->s_->SetStreamEvent(instream::kEventServerConnected);
    this->s_->SetStreamEvent(instream::kEventDistribute);
    ASSERT_TRUE(this->s_->ProcessEvents());
    reasons.clear();
    for (const auto& c : this->host_.Calls()) reasons.push_back(c.reason);
    EXPECT_EQ(reasons, (std::vector<int>{0, 1, 2, 3, 6, 4}));  // the second is gated by the first

    this->s_->SetStreamEvent(instream::kEventStop);
    EXPECT_FALSE(this->s_->ProcessEvents());
}

TYPED_TEST(InStreamTest, LowBandwidthRetriesUntilRestoreQueued)
{
    // Old strategy off: a failed low-bandwidth repair is queued again.
    this->host_.answers = {0xE0000703, 0xE0000703};
    this->s_->SetStreamEvent(instream::kEventLowBandwidth);
    ASSERT_TRUE(this->s_->ProcessEvents());
    EXPECT_EQ(this->host_.CallCount(), 3u);
    // With a restore queued behind it, the failure is not repeated.
    this->host_.answers = {0xE0000703};
    this->s_->SetStreamEvent(instream::kEventLowBandwidth);
    this->s_->SetStreamEvent(instream::kEventRestore);
    ASSERT_TRUE(this->s_->ProcessEvents());
    std::vector<int> reasons;
    for (const auto& c : this->host_.Calls()) reasons.push_back(c.reason);
    EXPECT_EQ(reasons, (std::vector<int>{1, 1, 1, 1, 0}));
}

TYPED_TEST(InStreamTest, WatchdogAndItsBackoff)
{
    this->cfg_.SetParam(ESysParam::QRX_OLD_BUF_STRATEGY, 1);
    this->clock_.Advance(10000);
    this->s_->CheckWatchdog();
    EXPECT_TRUE(this->s_->GetQueuedEvents().empty());
    this->clock_.Advance(1);
    this->s_->SetStreamEvent(instream::kEventRestore);
    this->s_->CheckWatchdog();  // a restore is queued: nothing more
    EXPECT_EQ(this->s_->GetQueuedEvents(), (std::vector<int>{1}));
    this->s_->ResetStreamEvent(instream::kEventRestore);

    // A dead source: every no-data repair fails; the pauses grow to the cap.
    std::vector<uint64_t> pauses;
    for (int i = 0; i < 8; ++i) {
        this->host_.answers = {0xE0000701};
        const uint64_t before = this->clock_.Now();
        this->s_->CheckWatchdog();
        pauses.push_back(this->clock_.Now() - before);
        EXPECT_EQ(this->s_->GetQueuedEvents(), (std::vector<int>{4}));
        ASSERT_TRUE(this->s_->ProcessEvents());
    }
    EXPECT_EQ(pauses, (std::vector<uint64_t>{50, 100, 200, 400, 800, 1600, 1600, 1600}));
    EXPECT_EQ(this->host_.Calls().back().reason, 3);
    // Data flowed: back to 50 ms.
    auto u = this->MakeUnit(4);
    ASSERT_EQ(this->s_->AddData(u, false), 0u);
    this->clock_.Advance(10001);
    const uint64_t before = this->clock_.Now();
    this->s_->CheckWatchdog();
    EXPECT_EQ(this->clock_.Now() - before, 50u);
}

// A peer parent that has nothing newer to give (a cycle of parents feeds
// nobody) or gives it too slowly (a full uplink) is left for the server ("no
// data", reason 3): stalled, nothing new for a while with another sub-stream
// a whole round ahead; or trailing, far behind the furthest sub-stream once
// the parent has had its time (the trail's growth: the next test). N = 4,
// index 0; unit 8 comes first (the stream's restart), maybe unit 12 later.
TYPED_TEST(InStreamTest, APeerThatStallsOrTrailsIsLeftForTheServer)
{
    using Seq = typename TestFixture::Seq;
    constexpr uint64_t kNone = ~uint64_t{0};
    struct Row {
        const char* name;
        bool serverParent;
        uint64_t secondAtMs;  // unit 12 this long after unit 8 (kNone: never)
        uint64_t idleMs;      // then this long
        int64_t ahead;        // the furthest sub-stream, past this one's next
        int rate;             // units a second
        bool restoreQueued;
        bool noData;
    };
    const std::vector<Row> rows = {
        {"stalled, another a round ahead", false, kNone, instream::kStallMs, 4, 0, false, true},
        {"stalled, far behind", false, kNone, instream::kStallMs + 5000, 400, 0, false, true},
        {"stalled a moment less", false, kNone, instream::kStallMs - 1, 400, 0, false, false},
        {"stalled, less than a round behind", false, kNone, instream::kStallMs, 3, 0, false, false},
        {"stalled, the others as far", false, kNone, instream::kStallMs, 0, 0, false, false},
        {"fed by the server", true, kNone, instream::kSettleMs + 5000, 400, 40, false, false},
        {"a restore queued", false, kNone, instream::kSettleMs + 5000, 400, 40, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        this->MakeStream(0);
        if (r.serverParent) {
            typename TypeParam::Peer server;
            server.SetAddress("192.0.2.1", "", 7000);
            server.SetIds(33, 0);
            this->s_->SetParent(&server);
        }
        auto u = this->MakeUnit(8);
        ASSERT_EQ(this->s_->AddData(u, r.serverParent), 0u);
        if (r.secondAtMs != kNone) {
            this->clock_.Advance(r.secondAtMs);
            auto v = this->MakeUnit(12);
            ASSERT_EQ(this->s_->AddData(v, r.serverParent), 0u);
        }
        this->clock_.Advance(r.idleMs);
        const Seq next = this->s_->GetLastSeq();
        this->host_.leading = static_cast<Seq>(static_cast<int64_t>(next) + r.ahead);
        this->host_.rate = r.rate;
        if (r.restoreQueued) this->s_->SetStreamEvent(instream::kEventRestore);
        this->s_->CheckWatchdog();
        const std::vector<int> queued = this->s_->GetQueuedEvents();
        EXPECT_EQ(std::count(queued.begin(), queued.end(), int(instream::kEventNoData)), r.noData ? 1 : 0);
        if (!r.noData) continue;
        this->host_.answers = {0};
        const size_t calls = this->host_.CallCount();
        ASSERT_TRUE(this->s_->ProcessEvents());
        ASSERT_EQ(this->host_.CallCount(), calls + 1);
        EXPECT_EQ(this->host_.Calls().back().reason, 3);
        // The repair gives the new parent its time: no second one at once.
        this->s_->CheckWatchdog();
        EXPECT_TRUE(this->s_->GetQueuedEvents().empty());
    }
}

// A trail that holds is the parent's own distance from the source: kept,
// however far up to the far limit (5 s: 200 units at 40 a second). One that
// grows is a parent that cannot keep up: left for the server once it grew
// two seconds (80 units) over its lowest since the parent settled. A trail
// is the lowest of the last 8 checks, so a unit held up for a moment is no
// trail. N = 4, index 0: a unit of its own every 500 ms of the clock (no
// stall), then the check.
TYPED_TEST(InStreamTest, APeerWhoseTrailGrowsOrIsFarIsLeftForTheServer)
{
    using Seq = typename TestFixture::Seq;
    struct Row {
        const char* name;
        std::vector<int64_t> trails;  // the trail at each check, 500 ms apart, from settling on
        int firesAt;                  // the check that raises "no data" (-1: none)
        int rate = 40;
    };
    const auto steady = [](int64_t t, size_t k) { return std::vector<int64_t>(k, t); };
    const auto ramp = [](int64_t from, int64_t step, size_t k) {
        std::vector<int64_t> v;
        for (size_t i = 0; i < k; ++i) v.push_back(from + step * static_cast<int64_t>(i));
        return v;
    };
    const auto join = [](std::initializer_list<std::vector<int64_t>> parts) {
        std::vector<int64_t> v;
        for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    std::vector<int64_t> spikes;
    for (int i = 0; i < 30; ++i) spikes.push_back(i % 2 == 0 ? 60 : 400);
    const std::vector<Row> rows = {
        {"a steady trail of 4 s", steady(160, 40), -1},
        {"a steady trail a unit short of far", steady(199, 40), -1},
        {"far, once eight checks are in", steady(200, 12), 7},
        {"far, rate unknown", steady(400, 12), -1, 0},
        {"grows by two seconds", ramp(40, 1, 100), 87},
        {"grows by a unit less", ramp(40, 1, 87), -1},
        {"grows from its lowest", join({steady(120, 8), steady(60, 8), steady(140, 12)}), 23},
        {"a unit held up at every other check", spikes, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        this->MakeStream(0);
        this->host_.rate = r.rate;
        Seq seq = 8;
        auto first = this->MakeUnit(seq);
        ASSERT_EQ(this->s_->AddData(first, false), 0u);
        this->clock_.Advance(instream::kSettleMs - 500);
        int fired = -1;
        for (size_t i = 0; i < r.trails.size() && fired < 0; ++i) {
            this->clock_.Advance(500);
            seq += 4;
            auto u = this->MakeUnit(seq);
            ASSERT_EQ(this->s_->AddData(u, false), 0u);
            this->host_.leading = static_cast<Seq>(static_cast<int64_t>(this->s_->GetLastSeq()) + r.trails[i]);
            this->s_->CheckWatchdog();
            const std::vector<int> queued = this->s_->GetQueuedEvents();
            if (std::count(queued.begin(), queued.end(), int(instream::kEventNoData)) != 0) fired = int(i);
        }
        EXPECT_EQ(fired, r.firesAt);
        if (fired < 0) continue;
        this->host_.answers = {0};
        ASSERT_TRUE(this->s_->ProcessEvents());
        EXPECT_EQ(this->host_.Calls().back().reason, 3);
        // The repair gives the new parent its time: no second one at once.
        this->s_->CheckWatchdog();
        EXPECT_TRUE(this->s_->GetQueuedEvents().empty());
    }
}

TYPED_TEST(InStreamTest, PreviousParentsAgeOutAt30001)
{
    typename TypeParam::Peer p, q;
    p.SetAddress("203.0.113.1", "", 1);
    p.SetIds(33, 1);
    q.SetAddress("203.0.113.2", "", 1);
    q.SetIds(33, 2);
    const uint64_t t0 = this->clock_.Now();
    this->s_->AddPrevParentList(p);
    this->clock_.Advance(20000);
    this->s_->AddPrevParentList(p);  // equal: not refreshed
    this->s_->SetParent(&q);
    EXPECT_TRUE(this->s_->FindPrevParentList(p));
    EXPECT_EQ(this->s_->GetPrevParentCount(), 3u);  // the construction's parent, p, q
    this->clock_.Set(t0 + 30000);
    this->s_->UpdatePrevParentList();
    EXPECT_TRUE(this->s_->FindPrevParentList(p));
    this->clock_.Set(t0 + 30001);
    this->s_->UpdatePrevParentList();
    EXPECT_FALSE(this->s_->FindPrevParentList(p));
    EXPECT_TRUE(this->s_->FindPrevParentList(q));
    // A restore excludes what is left, and the current parent record is q's.
    ASSERT_EQ(this->s_->RestoreStream(2, false), 0u);
    ASSERT_EQ(this->host_.Calls().back().excluded.size(), 1u);
    EXPECT_EQ(this->host_.Calls().back().excluded[0].ipv4, "203.0.113.2");
    EXPECT_EQ(this->s_->GetParent().peerId, 2);
    EXPECT_EQ(this->s_->GetParentString(), "2@[203.0.113.2()]:1");
}

TYPED_TEST(InStreamTest, QualityReadiness)
{
    double nom = -1, rcv = -1;
    EXPECT_EQ(this->s_->GetCurQuality(nom, rcv), 0xE0000702u);  // never started
    auto first = this->MakeUnit(4);
    ASSERT_EQ(this->s_->AddData(first, false), 0u);
    this->clock_.Advance(249);
    EXPECT_EQ(this->s_->GetCurQuality(nom, rcv), 0xE0000702u);
    this->clock_.Advance(1);
    EXPECT_EQ(this->s_->GetCurQuality(nom, rcv), 0xE000030Au);
    // Just after a reset of the samplers: not ready again.
    ASSERT_EQ(this->s_->RestoreStream(0, false), 0u);
    EXPECT_EQ(this->s_->GetCurQuality(nom, rcv), 0xE0000702u);
    EXPECT_EQ(nom, -1);
    // Accepted units feed the main sampler (the first one only starts it).
    for (uint64_t seq = 8; seq <= 40; seq += 4) {
        this->clock_.Advance(100);
        auto u = this->MakeUnit(seq);
        ASSERT_EQ(this->s_->AddData(u, false), 0u);
    }
    EXPECT_EQ(this->s_->GetCurQuality(nom, rcv), 0u);
    EXPECT_GT(nom, 0);
    EXPECT_GT(rcv, 0);
    this->s_->SetQualitySamplingTime(1);
}

TYPED_TEST(InStreamTest, OutOfOrderUnitsFeedTheSkipSampler)
{
    auto a = this->MakeUnit(4);
    ASSERT_EQ(this->s_->AddData(a, false), 0u);
    this->clock_.Advance(300);
    // The first late unit starts the skip sampler; the next ones are sampled there.
    for (uint64_t seq : {1, 2, 3}) {
        this->clock_.Advance(100);
        auto old = this->MakeUnit(seq);
        ASSERT_EQ(this->s_->AddData(old, false), 0u);
        EXPECT_EQ(old, nullptr);
    }
    EXPECT_EQ(this->s_->GetQueueLength(), 1);
    double nom = 0, rcv = 0;
    EXPECT_EQ(this->s_->GetCurQuality(nom, rcv), 0u);  // from the skip sampler
    EXPECT_GT(nom, 0);
    // The next in-order unit stops it.
    auto next = this->MakeUnit(8);
    ASSERT_EQ(this->s_->AddData(next, false), 0u);
    EXPECT_EQ(this->s_->GetCurQuality(nom, rcv), 0xE000030Au);
}

}  // namespace
