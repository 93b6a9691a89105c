// The test service's synthetic source: a merged video and audio stream whose
// units a receiver can check one by one (per-type numbers, key frames, the
// seeded pattern, the record's CRC), held by the relay as a broadcaster's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CTestSvcRelay.h"
#include "CTestSvcSource.h"
#include "TestSvcTypes.h"
#include "TestSvcWire.h"

namespace {

using namespace testsvc;

TEST(CTestSvcSourceTest, MergesTypesByMediaTimeWithOwnNumbersAndKeyFrames)
{
    CTestSvcSource src(7);
    int64_t lastTs = 0, video = 0, audio = 0;
    for (int64_t seq = 1; seq <= 730; ++seq) {
        const CTestSvcSource::Made m = src.Next(seq, 400, 30);
        ASSERT_EQ(m.unit.seq, seq);
        ASSERT_GE(m.unit.ts, lastTs) << "seq " << seq;
        lastTs = m.unit.ts;
        if (m.type == msg::kVideoData) {
            ASSERT_EQ(m.unit.typeSeq, ++video);
            EXPECT_EQ(m.unit.attr == wire::kAttrKeyFrame, (video - 1) % 30 == 0) << "video " << video;
        } else {
            ASSERT_EQ(m.type, msg::kAudioData);
            ASSERT_EQ(m.unit.typeSeq, ++audio);
            EXPECT_EQ(m.unit.attr, 0u);
        }
        EXPECT_TRUE(CTestSvcSource::CheckPayload(7, m.type, m.unit.typeSeq, m.unit.payload.data(),
                                                 m.unit.payload.size()));
    }
    // Ten seconds of media: 300 video and about 430 audio units.
    EXPECT_EQ(video, 300);
    EXPECT_NEAR(audio, 430, 2);
    EXPECT_EQ(src.VideoCount(), video);
    EXPECT_EQ(src.AudioCount(), audio);
}

TEST(CTestSvcSourceTest, PatternDependsOnSeedTypeAndNumber)
{
    const auto base = CTestSvcSource::Payload(1, msg::kVideoData, 5, 64);
    EXPECT_EQ(base, CTestSvcSource::Payload(1, msg::kVideoData, 5, 64));
    EXPECT_NE(base, CTestSvcSource::Payload(2, msg::kVideoData, 5, 64));
    EXPECT_NE(base, CTestSvcSource::Payload(1, msg::kAudioData, 5, 64));
    EXPECT_NE(base, CTestSvcSource::Payload(1, msg::kVideoData, 6, 64));
    auto bad = base;
    bad[63] ^= 1;
    EXPECT_FALSE(CTestSvcSource::CheckPayload(1, msg::kVideoData, 5, bad.data(), bad.size()));
    // Payload lengths vary (one size for every unit hides framing faults).
    EXPECT_NE(CTestSvcSource::PayloadLength(msg::kVideoData, 1, 400),
              CTestSvcSource::PayloadLength(msg::kVideoData, 2, 400));
    EXPECT_EQ(CTestSvcSource::PayloadLength(msg::kAudioData, 1, 8), 16u);
}

class CTestSvcSourceRelayTest : public ::testing::TestWithParam<Generation> {};

TEST_P(CTestSvcSourceRelayTest, RelayHoldsCheckableRecordsContinuingAcrossCalls)
{
    const Generation g = GetParam();
    CTestSvcRelay relay(g, 4096, 4, 4);
    ASSERT_EQ(relay.AppendSynthetic(9, 50, 200, 30, true, 3), 50);
    ASSERT_EQ(relay.AppendSynthetic(9, 50, 200, 30, true, 3), 100);
    int64_t perType[2] = {0, 0};
    for (int64_t seq = 1; seq <= 100; ++seq) {
        CTestSvcRelay::Unit held;
        ASSERT_TRUE(relay.Find(9, seq, &held));
        wire::Unit u;
        std::string why;
        ASSERT_TRUE(wire::ParseRecord(g, held.record.data(), held.record.size(), &u, &why)) << why;
        EXPECT_EQ(u.seq, seq);
        uint32_t carried = 0, computed = 0;
        ASSERT_TRUE(wire::RecordCrcMatches(held.record.data(), held.record.size(), &carried, &computed));
        EXPECT_NE(carried, 0u);
        const int t = held.type == msg::kVideoData ? 0 : 1;
        EXPECT_EQ(u.typeSeq, ++perType[t]) << "seq " << seq;  // no restart at the second call
        EXPECT_TRUE(CTestSvcSource::CheckPayload(3, held.type, u.typeSeq, u.payload.data(), u.payload.size()));
    }
    EXPECT_GT(perType[0], 0);
    EXPECT_GT(perType[1], 0);
}

// A time-to-sequence query: the first held unit stamped at or after the
// time, walked over every unit the ring holds after older ones were dropped.
TEST_P(CTestSvcSourceRelayTest, TimeFindsTheFirstUnitAtOrAfterIt)
{
    const Generation g = GetParam();
    CTestSvcRelay relay(g, 60, 4, 4);
    EXPECT_EQ(relay.SeqAtTime(9, 1), 0);  // no channel
    ASSERT_EQ(relay.AppendSynthetic(9, 100, 64, 30, true, 3), 100);  // holds 41..100
    std::vector<int64_t> times;  // times[i]: unit 41 + i
    for (int64_t seq = 41; seq <= 100; ++seq) {
        CTestSvcRelay::Unit held;
        ASSERT_TRUE(relay.Find(9, seq, &held));
        wire::Unit u;
        std::string why;
        ASSERT_TRUE(wire::ParseRecord(g, held.record.data(), held.record.size(), &u, &why)) << why;
        EXPECT_EQ(held.ts, u.ts) << "seq " << seq;
        times.push_back(u.ts);
    }
    for (size_t i = 0; i < times.size(); ++i) {
        const int64_t seq = 41 + int64_t(i);
        SCOPED_TRACE("seq " + std::to_string(seq));
        ASSERT_GT(times[i], i == 0 ? 0 : times[i - 1]);  // strictly later: each time names one unit
        EXPECT_EQ(relay.SeqAtTime(9, times[i]), seq);
        EXPECT_EQ(relay.SeqAtTime(9, times[i] - 1), seq);
        EXPECT_EQ(relay.SeqAtTime(9, times[i] + 1), seq + 1);  // newest + 1 past the last
    }
    // Earlier than anything held: the oldest held unit.
    EXPECT_EQ(relay.SeqAtTime(9, 0), 41);
    EXPECT_EQ(relay.SeqAtTime(9, INT64_MIN), 41);
    EXPECT_EQ(relay.SeqAtTime(9, INT64_MAX), 101);
    EXPECT_TRUE(relay.Touch(10));
    EXPECT_EQ(relay.SeqAtTime(10, 1), 0);  // a channel holding nothing
}

INSTANTIATE_TEST_SUITE_P(Gens, CTestSvcSourceRelayTest, ::testing::Values(Generation::QRX, Generation::ZVP));

}  // namespace
