// Sub-stream striping of both generations.
#include <gtest/gtest.h>

#include <vector>

#include "CQRXStream.h"
#include "CQRXStreamIndex.h"
#include "CZVPStream.h"
#include "CZVPStreamIndex.h"

namespace {

struct FakeInStream {
    int idx;
    int GetIdx() const { return idx; }
};

template <class G>
class StreamIndexTest : public ::testing::Test {};
using Indexes = ::testing::Types<CQRXStreamIndex, CZVPStreamIndex>;
TYPED_TEST_SUITE(StreamIndexTest, Indexes);

TYPED_TEST(StreamIndexTest, UnitSInSubStreamSModN)
{
    // i runs to 31 even when n is smaller, so bits at or above n are shown never to match. For s =
    // 7 and n = 3 the remainder is 1, and only the mask 0x2 may match.
    for (int n = 1; n <= 32; ++n)
        for (uint32_t s = 0; s < 200; ++s)
            for (int i = 0; i < 32; ++i)
                ASSERT_EQ(static_cast<int>(s % n) == i, TypeParam::IsMyStream(s, 1u << i, n))
                    << "s=" << s << " n=" << n << " i=" << i;
}

TYPED_TEST(StreamIndexTest, MasksAndCounts)
{
    // A count of 0 has to be refused before the remainder is taken, since dividing by zero is
    // undefined. A negative count needs its own refusal: with every bit set, the mask rejects
    // nothing.
    EXPECT_FALSE(TypeParam::IsMyStream(7, 0xFFFFFFFF, 0));
    EXPECT_FALSE(TypeParam::IsMyStream(7, 0xFFFFFFFF, -3));
    EXPECT_TRUE(TypeParam::IsMyStream(7, 0x2, 3));
    EXPECT_FALSE(TypeParam::IsMyStream(7, 0x1, 3));
    EXPECT_TRUE(TypeParam::IsMyStream(31, 0x80000000u, 32));
    EXPECT_FALSE(TypeParam::IsMyStream(31, 0x7FFFFFFFu, 32));
    EXPECT_EQ(32, TypeParam::GetStreamCount(0xFFFFFFFFu));
    EXPECT_EQ(0, TypeParam::GetStreamCount(0u));
    EXPECT_EQ(3, TypeParam::GetStreamCount(0x80000101u));
    for (int i = 0; i < 32; ++i) EXPECT_EQ(1u << i, TypeParam::MakeStreamIndex(i));
    // Shifting by a negative amount or by 32 is undefined for a 32-bit value, so the range check
    // must come first.
    EXPECT_EQ(0u, TypeParam::MakeStreamIndex(-1));
    EXPECT_EQ(0u, TypeParam::MakeStreamIndex(32));

    FakeInStream s0{0}, s2{2}, bad{40};
    // The null entry is skipped by both overloads: indexes 0 and 2 give 0x1 | 0x4 = 0x5 and a
    // count of 2.
    std::vector<FakeInStream*> v = {&s0, nullptr, &s2};
    EXPECT_EQ(0x5u, TypeParam::MakeStreamIndex(&v));
    EXPECT_EQ(2, TypeParam::GetStreamCount(&v));
    v.push_back(&bad);  // an index outside 0..31 adds nothing
    EXPECT_EQ(0x5u, TypeParam::MakeStreamIndex(&v));
    std::vector<FakeInStream*> none;
    EXPECT_EQ(0u, TypeParam::MakeStreamIndex(&none));
    EXPECT_EQ(0, TypeParam::GetStreamCount(&none));
}

TEST(StreamIndex, ConstantTables)
{
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(1u << i, g_QRX_SUB_STREAM[i]);
        EXPECT_EQ(1u << i, g_ZVP_SUB_STREAM[i]);
    }
}

TEST(StreamIndex, RemainderWidthPerGeneration)
{
    // QRX: signed 64-bit remainder; receivers discard negative numbers, and
    // such a unit belongs to no sub-stream.
    EXPECT_FALSE(CQRXStreamIndex::IsMyStream(-1, 0xFFFFFFFFu, 3));
    // The full number leaves 2 when divided by 7, but its low 32 bits are 5 and would leave 5, so
    // cutting it to 32 bits fails here.
    EXPECT_TRUE(CQRXStreamIndex::IsMyStream(0x100000005LL, 1u << (0x100000005LL % 7), 7));
    // ZVP: unsigned 32-bit remainder of the u32 number.
    EXPECT_TRUE(CZVPStreamIndex::IsMyStream(0xFFFFFFFFu, 1u << (0xFFFFFFFFu % 7), 7));
}

TEST(StreamIndex, StreamBaseKeepsItsChannel)
{
    // A made-up address is enough because the pointer is only stored and compared, never followed.
    CQRXChannel* qch = reinterpret_cast<CQRXChannel*>(0x1000);
    CQRXStream q(qch);
    EXPECT_EQ(qch, q.GetChannel());
    CZVPStream z(nullptr);
    EXPECT_EQ(nullptr, z.GetChannel());
}

}  // namespace
