// Quality sampling of both generations on the manual engine clock.
#include <gtest/gtest.h>

#include <memory>

#include "CQRXStreamSampling.h"
#include "engine/QueueTestUnits.h"
#include "engine/core/services/EngineTestClock.h"
#include "mox/CZVPStreamSampling.h"

namespace {

// Pairs a sampler with the unit class it takes, so that one typed suite covers both generations.
struct QrxS {
    using Sampler = CQRXStreamSampling;
    using Unit = CQRXStreamData;
};
struct ZvpS {
    using Sampler = CZVPStreamSampling;
    using Unit = CZVPStreamData;
};

template <class T>
class SamplingTest : public ::testing::Test {
protected:
    using Unit = typename T::Unit;
    using G = typename qtest::GenOf<Unit>::type;
    // The part of a serialised record that is there whatever the payload. MakeUnit subtracts it,
    // so tests can name the full size; a size below it would wrap the unsigned payload length.
    static constexpr uint32_t kFixed = TGenLimits<G>::kRecordFixed;

    // One unit of `bytes` serialised bytes at media time `t` (100 ns).
    std::unique_ptr<Unit> MakeUnit(uint32_t type, uint64_t seq, int64_t t, uint32_t bytes, uint32_t attr = 0)
    {
        return std::unique_ptr<Unit>(qtest::Make<Unit>(type, seq, seq, attr, t, bytes - kFixed));
    }

    ScopedEngineClock clock_;
    typename T::Sampler s_;
};
using Samplers = ::testing::Types<QrxS, ZvpS>;
TYPED_TEST_SUITE(SamplingTest, Samplers);

// Two units are held, but neither kind has a second one to measure a time span against.
TYPED_TEST(SamplingTest, OneOfEachKindIsTooFew)
{
    this->s_.Start();
    this->s_.AddSampledData(*this->MakeUnit(qtest::V, 1, 0, 1000));
    this->s_.AddSampledData(*this->MakeUnit(qtest::A, 2, 0, 1000));
    // -1 cannot be a rate, so it shows whether a failing call wrote to its outputs.
    double nom = -1, rcv = -1;
    EXPECT_FALSE(this->s_.IsAvailable());
    EXPECT_EQ(this->s_.GetCurQuality(nom, rcv), 0xE000030Au);
    EXPECT_EQ(nom, -1);  // untouched
    EXPECT_EQ(rcv, -1);
}

// Two video units are enough for an answer of 0, but 5000 x 100 ns is no whole millisecond to
// divide by. The received rate stays 0 too, although the arrivals are 40 ms apart.
TYPED_TEST(SamplingTest, MediaGapUnderOneMillisecondAddsNothing)
{
    this->s_.Start();
    this->s_.AddSampledData(*this->MakeUnit(qtest::V, 1, 0, 1000));
    this->clock_.Advance(40);
    this->s_.AddSampledData(*this->MakeUnit(qtest::V, 2, 5000, 1000));  // 0.5 ms later
    double nom = -1, rcv = -1;
    ASSERT_EQ(this->s_.GetCurQuality(nom, rcv), 0u);
    EXPECT_EQ(nom, 0);
    EXPECT_EQ(rcv, 0);
}

// 5000 bytes x 8 x 25 is 1000000 bits a second. The margin of 20 is needed because n units span n
// - 1 gaps: 76 units in a 3 s window give 76 x 40000 / 3000 = 1013.
TYPED_TEST(SamplingTest, SteadyMegabitIsAboutThousandBothWays)
{
    this->s_.Start();
    // 25 units a second of 5000 bytes: 1 Mbit/s, arriving in real time.
    for (int i = 0; i <= 100; ++i) {
        this->s_.AddSampledData(*this->MakeUnit(qtest::V, i, int64_t(i) * 400000, 5000));
        // No advance after the last unit, so the query runs at the moment of its arrival.
        if (i < 100) this->clock_.Advance(40);
    }
    double nom = 0, rcv = 0;
    ASSERT_EQ(this->s_.GetCurQuality(nom, rcv), 0u);
    EXPECT_NEAR(nom, 1000, 20);
    EXPECT_NEAR(rcv, 1000, 20);

    // Arrivals that stopped more than the window ago are trimmed by the call.
    this->clock_.Advance(3001);
    // The call still succeeds, with zero rates; that nothing is left to measure shows in
    // IsAvailable afterwards.
    ASSERT_EQ(this->s_.GetCurQuality(nom, rcv), 0u);
    EXPECT_EQ(nom, 0);
    EXPECT_EQ(rcv, 0);
    EXPECT_FALSE(this->s_.IsAvailable());
}

// Each kind is measured over its own units and the two rates are summed. Video takes the even
// sequence numbers, audio the odd ones.
TYPED_TEST(SamplingTest, AudioAddsToVideo)
{
    this->s_.Start();
    for (int i = 0; i <= 10; ++i) {
        this->s_.AddSampledData(*this->MakeUnit(qtest::V, 2 * i, int64_t(i) * 1000000, 1000));
        this->s_.AddSampledData(*this->MakeUnit(qtest::A, 2 * i + 1, int64_t(i) * 1000000, 500));
        if (i < 10) this->clock_.Advance(100);
    }
    double nom = 0, rcv = 0;
    ASSERT_EQ(this->s_.GetCurQuality(nom, rcv), 0u);
    // video 11 x 1000 B over 1 s = 88, audio 11 x 500 B = 44 (integer division)
    EXPECT_EQ(nom, 88 + 44);
    EXPECT_NEAR(rcv, 88 + 44, 0.001);
}

TYPED_TEST(SamplingTest, SamplingTimeNeverBelowThree)
{
    // 1 is raised to 3 without an error, so a caller learns the value in force from the getter.
    this->s_.SetQualitySamplingTime(1);
    EXPECT_EQ(this->s_.GetQualitySamplingTime(), 3);
    this->s_.SetQualitySamplingTime(10);
    EXPECT_EQ(this->s_.GetQualitySamplingTime(), 10);
    // A 10 s window keeps 6 s old arrivals.
    this->s_.Start();
    this->s_.AddSampledData(*this->MakeUnit(qtest::V, 1, 0, 1000));
    this->clock_.Advance(6000);
    this->s_.AddSampledData(*this->MakeUnit(qtest::V, 2, 60000000, 1000));
    EXPECT_TRUE(this->s_.IsAvailable());
}

TYPED_TEST(SamplingTest, SkippedAndOtherTypesChangeNothing)
{
    this->s_.Start();
    // Each attribute gets two units 1 s apart, which would be enough for an answer if they were
    // sampled.
    for (uint32_t attr : {0x00020000u, 0x00080000u, 0x04000000u}) {
        this->s_.AddSampledData(*this->MakeUnit(qtest::V, 1, 0, 1000, attr));
        this->s_.AddSampledData(*this->MakeUnit(qtest::V, 2, 10000000, 1000, attr));
    }
    // Type 3 is neither video nor audio and must not count towards either.
    this->s_.AddSampledData(*this->MakeUnit(3, 3, 0, 1000));
    this->s_.AddSampledData(*this->MakeUnit(3, 4, 10000000, 1000));
    EXPECT_FALSE(this->s_.IsAvailable());
    // A key frame is sampled.
    this->s_.AddSampledData(*this->MakeUnit(qtest::V, 5, 0, 1000, CMediaAttr::kKeyFrame));
    this->s_.AddSampledData(*this->MakeUnit(qtest::V, 6, 10000000, 1000));
    EXPECT_TRUE(this->s_.IsAvailable());
    // Drops what was gathered while the sampler stays started.
    this->s_.ResetSampledData();
    EXPECT_FALSE(this->s_.IsAvailable());
}

}  // namespace
