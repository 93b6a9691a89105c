// The service's source policy as tables: which viewers a peer list names for
// given ages, uploads and children, in which order, and when the origin
// serves a service request or sends it to other viewers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CTestSvcRelay.h"
#include "TestSvcPolicy.h"

namespace {

using testsvc::AdmitService;
using testsvc::PeerTarget;
using testsvc::QualifiedSources;
using testsvc::SourceRule;
using testsvc::ViewerRecord;

// upKbit: the viewer's report, the upload budget its own admission has left
// after its children.
struct V {
    int64_t sid;
    uint64_t startedMs;
    int64_t upKbit;
};

ViewerRecord Record(const V& v) {
    ViewerRecord r;
    r.sid = v.sid;
    r.startedMs = v.startedMs;
    r.upKbit = v.upKbit;
    r.target.ipv4 = "10.77.1." + std::to_string(v.sid % 250);
    r.target.port = uint16_t(4000 + v.sid % 1000);
    r.target.id = v.sid;
    return r;
}

// A stream of 1000 kbit/s in 8 sub-streams: one sub-stream with the factor
// 1.5 is 187 kbit/s; a source must be 5 s old.
constexpr SourceRule kRule{5000, 187};
constexpr uint64_t kNow = 100000;

struct ListCase {
    const char* name;
    std::vector<V> viewers;
    int64_t asking;
    size_t max;
    std::vector<int64_t> listed;  // sids, in list order
};

const ListCase kListCases[] = {
    {"TooYoungLeftOut", {{1, kNow - 4999, 3000}, {2, kNow - 5000, 3000}}, 0, 16, {2}},
    {"StartedLaterThanNowLeftOut", {{1, kNow + 1, 3000}}, 0, 16, {}},
    {"NoRoomForOneMoreSubStreamLeftOut", {{1, 0, 187}, {2, 0, 188}}, 0, 16, {2}},
    {"BudgetSpentLeftOut", {{1, 0, 0}}, 0, 16, {}},
    {"MostSpareFirst", {{1, 0, 1000}, {2, 0, 800}, {3, 0, 42000}, {4, 0, 3000}}, 0, 16, {3, 4, 1, 2}},
    {"EqualSpareOlderFirst", {{1, 3000, 2000}, {2, 1000, 2000}, {3, 1000, 2000}}, 0, 16, {2, 3, 1}},
    {"AskingViewerLeftOut", {{1, 0, 3000}, {2, 0, 9000}}, 2, 16, {1}},
    {"BoundKeepsTheBest", {{1, 0, 1000}, {2, 0, 4000}, {3, 0, 2000}, {4, 0, 3000}}, 0, 2, {2, 4}},
    {"NoneQualifiesEmpty", {{1, kNow - 10, 50000}, {2, 0, 100}, {3, 0, 0}}, 0, 16, {}},
    {"NoViewers", {}, 0, 16, {}},
};

class SourceLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(SourceLists, NameOnlyViewersThatCanQualifyMostSpareFirst) {
    const ListCase& c = GetParam();
    std::vector<ViewerRecord> viewers;
    for (const auto& v : c.viewers) viewers.push_back(Record(v));
    const auto listed = QualifiedSources(viewers, kRule, kNow, c.asking, c.max);
    std::vector<int64_t> sids;
    for (const auto& t : listed) sids.push_back(t.id);
    EXPECT_EQ(sids, c.listed);
    // Each entry is the viewer's own address and listening port.
    for (const auto& t : listed) {
        const ViewerRecord r = Record({t.id, 0, 0});
        EXPECT_EQ(t.ipv4, r.target.ipv4);
        EXPECT_EQ(t.port, r.target.port);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceLists, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SourceRules, AgeCoversTheCopyWindowAtTheChannelsRate) {
    const struct {
        int copyTimeMs;
        double unitsPerSecond;
        uint64_t minAgeMs;
    } kCases[] = {
        {3000, 73.0, 4932},     // 360 units at 73 a second, rounded up
        {10000, 0.0, 20000},    // no rate known: the engine's 60 a second
        {10000, -5.0, 20000},
        {3500, 60.0, 6000},     // whole seconds of copy time, as the engine takes it
        {999, 60.0, 0},
        {0, 60.0, 0},
        {-1000, 60.0, 0},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(testsvc::MinSourceAgeMs(c.copyTimeMs, c.unitsPerSecond), c.minAgeMs)
            << c.copyTimeMs << " ms at " << c.unitsPerSecond;
}

// The rate that sets a source's least age is read off the held units' media
// times: the synthetic source sends 30 video and about 43 audio units a second.
TEST(SourceRules, ChannelRateComesFromTheHeldUnits) {
    testsvc::CTestSvcRelay relay(testsvc::Generation::QRX, 4096, 4, 8);
    EXPECT_EQ(relay.UnitsPerSecond(1000), 0.0);  // no such channel
    relay.AppendSynthetic(1000, 40, 100, 30, false, 1);
    EXPECT_EQ(relay.UnitsPerSecond(1000), 0.0);  // under a second of media
    relay.AppendSynthetic(1000, 700, 100, 30, false, 1);
    EXPECT_NEAR(relay.UnitsPerSecond(1000), 73.0, 1.5);
    // A ring that keeps only the newest units still spans their times.
    testsvc::CTestSvcRelay small(testsvc::Generation::ZVP, 200, 4, 8);
    small.AppendSynthetic(7, 900, 100, 30, false, 1);
    EXPECT_NEAR(small.UnitsPerSecond(7), 73.0, 1.5);
}

TEST(SourceRules, MinimumUploadIsOneSubStreamWithTheFactor) {
    const struct {
        int streamKbit, subStreams;
        double factor;
        int64_t minKbit;
    } kCases[] = {
        {1000, 8, 1.5, 187}, {928, 8, 1.5, 174}, {928, 4, 1.5, 348}, {1000, 1, 2.0, 2000}, {1000, 0, 1.5, 0},
        {-1, 8, 1.5, 0},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(testsvc::MinSourceKbit(c.streamKbit, c.subStreams, c.factor), c.minKbit)
            << c.streamKbit << "/" << c.subStreams;
}

TEST(OriginAdmission, ServesWithinCapacityAndSendsTheRestToSources) {
    auto target = [](int64_t id) {
        PeerTarget t;
        t.id = id;
        return t;
    };
    const std::vector<PeerTarget> two{target(7), target(3)};
    const struct {
        const char* name;
        int capacity, inUse, asked;
        bool cameBack;
        std::vector<PeerTarget> sources;
        bool serve;
    } kCases[] = {
        {"NoLimit", 0, 500, 8, false, two, true},
        {"WithinCapacity", 16, 4, 8, false, two, true},
        {"UpToCapacityExactly", 16, 8, 8, false, two, true},
        {"PastCapacityRedirected", 16, 9, 8, false, two, false},
        {"FullAndOneMoreRedirected", 16, 16, 1, false, two, false},
        {"PastCapacityNoOtherSourceServed", 16, 16, 8, false, {}, true},
        {"FarPastCapacityNoOtherSourceServed", 16, 40, 8, false, {}, true},
        {"PastCapacityCameBackFromARedirectionServed", 16, 16, 8, true, two, true},
        {"WithinCapacityCameBackServed", 16, 0, 8, true, two, true},
    };
    for (const auto& c : kCases) {
        const auto a = AdmitService(c.capacity, c.inUse, c.asked, c.cameBack, c.sources);
        EXPECT_EQ(a.serve, c.serve) << c.name;
        if (c.serve) {
            EXPECT_TRUE(a.redirect.empty()) << c.name;
        } else {
            // The redirection keeps the sources' order: the most spare first.
            ASSERT_EQ(a.redirect.size(), 2u) << c.name;
            EXPECT_EQ(a.redirect[0].id, 7) << c.name;
            EXPECT_EQ(a.redirect[1].id, 3) << c.name;
        }
    }
}

}  // namespace
