// The uplink's send queue, both generations: numbering (every Add past the
// null check takes a number), the record it serialises, the byte bound and
// the oversized unit, Take/Finish/Restore and their byte accounting, the
// queue time, and the wait that a queued unit or a stop ends at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "CMoxByteReader.h"
#include "CasterTestUtil.h"
#include "core/channel/TCasterQueue.h"

namespace {

using namespace castertest;

template <class G>
class CasterQueue : public ::testing::Test {
protected:
    using Queue = TCasterQueue<G>;
    static constexpr uint32_t kFixed = TGenLimits<G>::kRecordFixed;
    ScopedConfig<G> config;

    static int64_t RecordSeq(const typename Queue::Holder& h)
    {
        CMoxByteReader r(h.GetUnit()->data, h.GetUnit()->size);
        return G::kSeqSize == 8 ? r.GetI64() : int64_t(r.GetU32());
    }
};
TYPED_TEST_SUITE(CasterQueue, Generations);

TYPED_TEST(CasterQueue, NumbersEveryUnitAndConsumesNumbersOfRefusals)
{
    typename TestFixture::Queue q(1u << 20, "test");
    Unit<TypeParam> a(MOX_MEDIA_VIDEO, 10), big(MOX_MEDIA_VIDEO, TGenLimits<TypeParam>::kMaxPayload + 1),
        b(MOX_MEDIA_AUDIO, 0);
    EXPECT_EQ(0xE0000001u, q.Add(nullptr));
    EXPECT_EQ(0, q.GetLastSeq());
    ASSERT_EQ(0u, q.Add(&a.u));
    EXPECT_EQ(1, int64_t(a.u.seq));
    EXPECT_EQ(0xE0000007u, q.Add(&big.u));
    EXPECT_EQ(2, int64_t(big.u.seq));
    ASSERT_EQ(0u, q.Add(&b.u));  // an empty payload is a unit too
    EXPECT_EQ(3, int64_t(b.u.seq));
    EXPECT_EQ(2u, q.GetCount());
    EXPECT_EQ(2u * TestFixture::kFixed + 10u, q.GetBytes());
    bool timedOut = true;
    auto h = q.Take(0, &timedOut);
    ASSERT_TRUE(h);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(1, TestFixture::RecordSeq(*h));
    EXPECT_EQ(MOX_MEDIA_VIDEO, h->GetDataType());
    EXPECT_EQ(TestFixture::kFixed + 10u, h->GetUnit()->size);
}

// The bound counts the queued records and the one the send thread holds.
TYPED_TEST(CasterQueue, ByteBoundRefusesAndKeepsWhatIsQueued)
{
    const uint32_t rec = TestFixture::kFixed + 100;
    typename TestFixture::Queue q(3 * rec, "test");
    Unit<TypeParam> u(MOX_MEDIA_VIDEO, 100);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0u, q.Add(&u.u));
    EXPECT_EQ(0xE000030Bu, q.Add(&u.u));
    EXPECT_EQ(3u, q.GetCount());
    EXPECT_EQ(4, q.GetLastSeq());
    bool timedOut = false;
    auto first = q.Take(0, &timedOut);
    ASSERT_TRUE(first);
    EXPECT_EQ(0xE000030Bu, q.Add(&u.u));  // the unit taken still counts
    q.Restore(std::move(first));
    EXPECT_EQ(3u, q.GetCount());
    EXPECT_EQ(3u * rec, q.GetBytes());
    auto again = q.Take(0, &timedOut);
    ASSERT_TRUE(again);
    EXPECT_EQ(1, TestFixture::RecordSeq(*again));  // restored at the front
    q.Finish(std::move(again));
    EXPECT_EQ(2u * rec, q.GetBytes());
    ASSERT_EQ(0u, q.Add(&u.u));
    EXPECT_EQ(6, int64_t(u.u.seq));
}

// Media time between the oldest and the newest queued unit of a type that
// the queues do not pass over, in ms.
TYPED_TEST(CasterQueue, QueueTime)
{
    const struct {
        const char* name;
        std::vector<std::tuple<uint32_t, int64_t, uint32_t>> units;  // type, time, attribute
        uint32_t type;
        uint32_t want;
    } cases[] = {
        {"empty", {}, MOX_MEDIA_VIDEO, 0},
        {"one video unit", {{MOX_MEDIA_VIDEO, 5000000, 0}}, MOX_MEDIA_VIDEO, 0},
        {"0 and 20000000", {{MOX_MEDIA_VIDEO, 0, 0}, {MOX_MEDIA_VIDEO, 20000000, 0}}, MOX_MEDIA_VIDEO, 2000},
        {"truncated", {{MOX_MEDIA_VIDEO, 0, 0}, {MOX_MEDIA_VIDEO, 19999, 0}}, MOX_MEDIA_VIDEO, 1},
        {"audio ignores video",
         {{MOX_MEDIA_AUDIO, 100000, 0}, {MOX_MEDIA_VIDEO, 0, 0}, {MOX_MEDIA_VIDEO, 90000000, 0},
          {MOX_MEDIA_AUDIO, 5100000, 0}},
         MOX_MEDIA_AUDIO, 500},
        {"skipped units left out",
         {{MOX_MEDIA_VIDEO, 0, 0x00020000}, {MOX_MEDIA_VIDEO, 10000000, 0}, {MOX_MEDIA_VIDEO, 30000000, 0},
          {MOX_MEDIA_VIDEO, 90000000, 0x04000000}},
         MOX_MEDIA_VIDEO, 2000},
        {"no unit of the type", {{MOX_MEDIA_VIDEO, 0, 0}, {MOX_MEDIA_VIDEO, 20000000, 0}}, MOX_MEDIA_AUDIO, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        typename TestFixture::Queue q(1u << 20, "test");
        for (const auto& [type, time, attr] : c.units) {
            Unit<TypeParam> u(type, 8, time, attr);
            ASSERT_EQ(0u, q.Add(&u.u));
        }
        EXPECT_EQ(c.want, q.QueueTimeMs(c.type));
    }
}

// A unit queued while the consumer waits ends its wait at once, however the
// two meet: a lost wake-up would show as a wait that ran to its end.
TYPED_TEST(CasterQueue, QueuedUnitEndsTheWaitAtOnce)
{
    typename TestFixture::Queue q(1u << 20, "test");
    Unit<TypeParam> u(MOX_MEDIA_VIDEO, 4);
    for (int round = 0; round < 300; ++round) {
        std::atomic<bool> timedOut{true};
        std::thread consumer([&] {
            bool t = true;
            auto h = q.Take(60000, &t);
            timedOut.store(t || !h);
            q.Finish(std::move(h));
        });
        if (round % 3 == 1) std::this_thread::yield();
        if (round % 3 == 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_EQ(0u, q.Add(&u.u));
        consumer.join();
        ASSERT_FALSE(timedOut.load()) << "round " << round;
    }
}

TYPED_TEST(CasterQueue, StopEndsTheWaitAndStaysUntilReset)
{
    typename TestFixture::Queue q(1u << 20, "test");
    bool timedOut = true;
    std::thread stopper([&] { q.SetStop(); });
    auto h = q.Take(60000, &timedOut);
    stopper.join();
    EXPECT_FALSE(h);
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(q.IsStopSet());
    EXPECT_FALSE(q.Take(60000, &timedOut));  // still set: no wait
    q.ResetStop();
    EXPECT_FALSE(q.Take(10, &timedOut));
    EXPECT_TRUE(timedOut);
}

}  // namespace
