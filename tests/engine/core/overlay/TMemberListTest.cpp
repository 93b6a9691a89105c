// The candidate pool's member list, both generations, on the manual engine
// clock and a fake channel: gossip taken, refreshed or refused; the
// qualification at its boundaries (dead, bandwidth, buffer-map lag, ZVP
// wrap); a full list that only a stronger qualified newcomer enters;
// promotion at its age and bandwidth boundaries and when the pool takes no
// candidates; the bandwidth order. No thread and no socket here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CQRXPeerCandidates.h"
#include "core/overlay/TMemberList.h"
#include "engine/FakeMsgOwner.h"
#include "engine/core/overlay/FakePoolHost.h"
#include "engine/core/overlay/PoolGenOf.h"
#include "engine/core/services/EngineTestClock.h"
#include "mox/CZVPPeerCandidates.h"
#include "support/LogCapture.h"

namespace {

template <class Pool>
class TMemberListTest : public ::testing::Test {
protected:
    using G = typename GenOf<Pool>::G;
    using Seq = typename G::Seq;
    using Pool_ = Pool;
    using Record = TMemberRecord<G>;
    static constexpr int64_t kMyFirst = 10000;
    static constexpr int kRate = 30;

    void SetUp() override
    {
        host_.rate = kRate;
        host_.myFirst = static_cast<Seq>(kMyFirst);
        host_.minBW = 232.9f;  // truncated: 232
    }

    // A member at 127.0.4.x with peer id `id`; its newest sequence lies `lag`
    // behind my oldest.
    static Record Member(int64_t id, uint32_t bw, int64_t lag = 0, uint32_t stamp = 1)
    {
        Record m;
        m.ipv4 = "127.0.4." + std::to_string(id % 250);
        m.port = 7200;
        m.chid = 77;
        m.peerId = id;
        m.serial = stamp;
        m.bandwidth = bw;
        m.lastSeq = static_cast<Seq>(kMyFirst - lag);
        m.firstSeq = static_cast<Seq>(kMyFirst - lag - 100);
        m.ttl = 3;
        return m;
    }
    std::vector<int64_t> MemberIds()
    {
        std::vector<Record> list;
        pool_.GetMemberList(list);
        std::vector<int64_t> ids;
        for (const Record& r : list) ids.push_back(r.peerId);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    std::vector<int64_t> CandidateIds()
    {
        std::vector<int64_t> ids;
        for (const MsgPeerRecord& r : pool_.GetCandidateList()) ids.push_back(r.peerId);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    ScopedConfig<G> config_;
    ScopedEngineClock clock_;
    FakePoolHost<G> host_;
    NoProbing<G> noProbing_{config_};
    Pool pool_{host_};
};

using Pools = ::testing::Types<CQRXPeerCandidates, CZVPPeerCandidates>;
TYPED_TEST_SUITE(TMemberListTest, Pools);

// A report about a known member is taken only with a greater stamp; every
// other one is redundant and changes nothing. A stopped pool takes nothing.
TYPED_TEST(TMemberListTest, GossipIsTakenWhenNewOrNewer)
{
    auto& pool = this->pool_;
    struct Case {
        const char* what;
        uint32_t stamp;
        uint32_t bw;
        bool taken;
        const char* log;
        uint32_t bwAfter;
    };
    const Case cases[] = {
        {"new member", 5, 900, true, "new member(", 900},
        {"same stamp", 5, 1200, false, "redundant message", 900},
        {"older stamp", 4, 1300, false, "redundant message", 900},
        {"newer stamp", 6, 1400, true, "now update(", 1400},
    };
    for (const Case& c : cases) {
        testlog::LogCapture log(MOX_LOG_INFO);
        EXPECT_EQ(pool.UpdateMember(this->Member(40, c.bw, 0, c.stamp)), c.taken) << c.what;
        EXPECT_NE(log.Added().find(c.log), std::string::npos) << c.what;
        std::vector<TMemberRecord<typename TestFixture::G>> list;
        pool.GetMemberList(list);
        ASSERT_EQ(list.size(), 1u) << c.what;
        EXPECT_EQ(list[0].bandwidth, c.bwAfter) << c.what;
        EXPECT_EQ(list[0].serial, c.stamp > 5 ? c.stamp : 5u) << c.what;
    }
    EXPECT_EQ(pool.GetMemberListCount(), 1u);
    pool.Stop();
    EXPECT_FALSE(pool.UpdateMember(this->Member(41, 900)));
    EXPECT_EQ(pool.GetMemberListCount(), 1u);
}

// The collection keeps or drops one member by its age, bandwidth and lag:
// dead at exactly 30000 ms; 1 ms younger it may lag rate x 29 sequences.
TYPED_TEST(TMemberListTest, CollectionDropsWhatNoLongerQualifies)
{
    constexpr int64_t kRate = TestFixture::kRate;
    struct Case {
        const char* what;
        uint64_t ageMs;
        uint32_t bw;
        int64_t lag;
        bool kept;
        const char* log;
    };
    const Case cases[] = {
        {"dead at exactly 30000 ms", 30000, 900, 0, false, "dead member("},
        {"29999 ms, lag rate x 29", 29999, 900, kRate * 29, true, nullptr},
        {"29999 ms, lag rate x 29 + 1", 29999, 900, kRate * 29 + 1, false, "out-of-bound buffer map member("},
        {"999 ms, any lag fails", 999, 900, 1, false, "out-of-bound buffer map member("},
        {"999 ms, no lag", 999, 900, 0, true, nullptr},
        {"ahead of me", 0, 900, -500, true, nullptr},
        {"bandwidth at the truncated minimum", 0, 232, 0, true, nullptr},
        {"bandwidth below it", 0, 231, 0, false, "low bandwidth member("},
    };
    for (const Case& c : cases) {
        typename TestFixture::Pool_ pool(this->host_);
        ASSERT_TRUE(pool.UpdateMember(this->Member(50, c.bw, c.lag))) << c.what;
        this->clock_.Advance(c.ageMs);
        testlog::LogCapture log(MOX_LOG_INFO);
        pool.gcMemberList();
        EXPECT_EQ(pool.GetMemberListCount(), c.kept ? 1u : 0u) << c.what;
        if (c.log != nullptr) {
            EXPECT_NE(log.Added().find(c.log), std::string::npos) << c.what;
        }
    }
}

// A full list takes a qualified newcomer only in place of its weakest member
// and only when the newcomer is stronger; the list never grows.
TYPED_TEST(TMemberListTest, FullListReplacesItsWeakestOnlyForAStrongerQualifiedNewcomer)
{
    struct Case {
        const char* what;
        uint32_t bw;
        int64_t lag;
        bool taken;
        std::vector<int64_t> after;
    };
    const Case cases[] = {
        {"stronger than the weakest", 301, 0, true, {1, 2, 9}},
        {"as strong as the weakest", 300, 0, false, {1, 2, 3}},
        {"strongest of all but lagging", 5000, 1, false, {1, 2, 3}},
        {"below the minimum bandwidth", 100, 0, false, {1, 2, 3}},
    };
    this->config_.SetParam(ESysParam::QRX_MAX_MEMBER_LIST, 3);
    for (const Case& c : cases) {
        typename TestFixture::Pool_ pool(this->host_);
        // Out of bandwidth order, so the replacement has to sort.
        ASSERT_TRUE(pool.UpdateMember(this->Member(2, 400)));
        ASSERT_TRUE(pool.UpdateMember(this->Member(3, 300)));
        ASSERT_TRUE(pool.UpdateMember(this->Member(1, 500)));
        testlog::LogCapture log(MOX_LOG_WARN);
        EXPECT_EQ(pool.UpdateMember(this->Member(9, c.bw, c.lag)), c.taken) << c.what;
        std::vector<TMemberRecord<typename TestFixture::G>> list;
        pool.GetMemberList(list);
        std::vector<int64_t> ids;
        for (const auto& r : list) ids.push_back(r.peerId);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.after) << c.what;
        if (c.bw == 300) {
            EXPECT_NE(log.Added().find("too many members(3)"), std::string::npos);
        }
    }
}

// Promotion takes members updated at most 10000 ms ago with more than the
// truncated minimum bandwidth; a promoted member leaves the list, one the
// pool refuses stays.
TYPED_TEST(TMemberListTest, PromotionAtItsAgeAndBandwidthBoundaries)
{
    struct Case {
        const char* what;
        uint64_t ageMs;
        uint32_t bw;
        bool promoted;
    };
    const Case cases[] = {
        {"10000 ms old", 10000, 900, true},
        {"10001 ms old", 10001, 900, false},
        {"just above the minimum", 0, 233, true},
        {"at the truncated minimum", 0, 232, false},
    };
    for (const Case& c : cases) {
        typename TestFixture::Pool_ pool(this->host_);
        ASSERT_TRUE(pool.UpdateMember(this->Member(60, c.bw)));
        this->clock_.Advance(c.ageMs);
        pool.PromoteMemberToCandidate();
        EXPECT_EQ(pool.GetCandidateCount(), c.promoted ? 1 : 0) << c.what;
        EXPECT_EQ(pool.GetMemberListCount(), c.promoted ? 0u : 1u) << c.what;
        if (c.promoted) {
            ASSERT_EQ(pool.GetCandidateList().size(), 1u);
            const MsgPeerRecord cand = pool.GetCandidateList()[0];
            EXPECT_EQ(cand.peerId, 60);
            EXPECT_EQ(cand.ipv4, "127.0.4.60");
            EXPECT_EQ(cand.port, 7200);
        }
    }
    // A member that is already a candidate is refused as one and stays a member.
    auto& pool = this->pool_;
    ASSERT_TRUE(pool.UpdateMember(this->Member(61, 900)));
    ASSERT_EQ(0u, pool.AddCandidate(this->Member(61, 900)));
    pool.PromoteMemberToCandidate();
    EXPECT_EQ(pool.GetCandidateCount(), 1);
    EXPECT_EQ(pool.GetMemberListCount(), 1u);
}

// With operation-mode bit 0 (or a channel that takes no peers) promotion
// empties the list of every fast, fresh member and adds no candidate; the
// slow and the stale members stay.
TYPED_TEST(TMemberListTest, PromotionWithoutCandidatesEmptiesTheFastFreshMembers)
{
    for (const bool noP2P : {false, true}) {
        this->config_.SetOpMode(noP2P ? 0x0 : 0x1);
        this->host_.noP2P = noP2P;
        typename TestFixture::Pool_ pool(this->host_);
        ASSERT_TRUE(pool.UpdateMember(this->Member(70, 900)));  // stale by promotion time
        this->clock_.Advance(20000);
        ASSERT_TRUE(pool.UpdateMember(this->Member(71, 900)));
        ASSERT_TRUE(pool.UpdateMember(this->Member(72, 5000)));
        ASSERT_TRUE(pool.UpdateMember(this->Member(73, 100)));  // slow
        pool.PromoteMemberToCandidate();
        EXPECT_EQ(pool.GetCandidateCount(), 0) << noP2P;
        std::vector<TMemberRecord<typename TestFixture::G>> list;
        pool.GetMemberList(list);
        std::vector<int64_t> ids;
        for (const auto& r : list) ids.push_back(r.peerId);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<int64_t>{70, 73})) << noP2P;
    }
}

// ZVP sequences wrap: a member just behind my oldest across the wrap lags a
// little, one just ahead across it does not lag at all.
TEST(TMemberListZvpTest, LagAcrossTheWrap)
{
    using G = ZVPGeneration;
    using L = TMemberList<G>;
    ScopedEngineClock clock;
    L::Inputs in;
    in.myFirst = 5;
    in.rate = 30;
    in.minBW = 100;
    struct Case {
        uint32_t last;
        uint64_t ageMs;
        L::Verdict v;
    };
    const Case cases[] = {
        {0xFFFFFFF0u, 0, L::Verdict::OutOfBoundBufferMap},  // 21 behind, updated just now
        {0xFFFFFFF0u, 1000, L::Verdict::Qualified},         // 21 behind, within 30 x 1
        {20, 0, L::Verdict::Qualified},                     // ahead
    };
    for (const Case& c : cases) {
        TMemberRecord<G> r;
        r.ipv4 = "127.0.4.1";
        r.peerId = 1;
        r.bandwidth = 500;
        r.lastSeq = c.last;
        typename L::Member m(r);
        EXPECT_EQ(L::Judge(m, in, clock.Now() + c.ageMs), c.v) << c.last << "," << c.ageMs;
    }
}

// The member sort orders by bandwidth, highest first; an insertion keeps that order.
TEST(TMemberListSortTest, HighestBandwidthFirst)
{
    using L = TMemberList<QRXGeneration>;
    const auto make = [](int64_t id, uint32_t bw) {
        TMemberRecord<QRXGeneration> r;
        r.ipv4 = "127.0.4.1";
        r.peerId = id;
        r.bandwidth = bw;
        return std::make_unique<L::Member>(r);
    };
    std::vector<L::MemberPtr> list;
    for (const auto& [id, bw] : std::vector<std::pair<int64_t, uint32_t>>{{1, 300}, {2, 900}, {3, 100}, {4, 600}})
        list.push_back(make(id, bw));
    L::SortByBW(list);
    std::vector<int64_t> ids;
    for (const auto& m : list) ids.push_back(m->GetPeerID());
    EXPECT_EQ(ids, (std::vector<int64_t>{2, 4, 1, 3}));
    EXPECT_TRUE(L::InsertMemberByBW(list, make(5, 700)));
    EXPECT_TRUE(L::InsertMemberByBW(list, make(6, 50)));
    EXPECT_FALSE(L::InsertMemberByBW(list, nullptr));
    ids.clear();
    for (const auto& m : list) ids.push_back(m->GetPeerID());
    EXPECT_EQ(ids, (std::vector<int64_t>{2, 5, 4, 1, 3, 6}));
}

}  // namespace
