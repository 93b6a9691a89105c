// Headers of media data messages built by their senders.
#include <gtest/gtest.h>

#include <cstring>

#include "CQRXMsg.h"
#include "CZVPMsg.h"
#include "engine/FakeMsgOwner.h"
#include "core/wire/TMediaFrame.h"

namespace {

// Builds media message headers and compares them byte for byte with fixed ones, then tries the
// sender's limits and the step that raises the relay depth. The golden cases differ per
// generation, as the header is 20 bytes for QRX and 12 for ZVP; the rest run for both.
TEST(MediaFrame, QrxHeaderGolden)
{
    FakeChannel<QRXGeneration> ch;
    ch.chid = 0x0000000100000002LL;
    _HEADER h;
    ASSERT_EQ(0u, TMediaFrame<QRXGeneration>::MakeHeader(&h, ch, 1, 1052, 0x80));
    unsigned char golden[20] = {};
    golden[0] = 0x40;
    golden[1] = 0x80;
    PutBE(golden, 2, 0x36, 2);
    PutBE(golden, 8, 0x0000000100000002ULL, 8);
    // The length goes last in big-endian order: 1052 is 00 00 04 1C.
    PutBE(golden, 16, 1052, 4);
    EXPECT_EQ(0, std::memcmp(golden, h.raw, 20));
    CQRXMsg codec(false);
    EXPECT_EQ(0u, codec.CheckMsg(ch.chid, &h));
}

TEST(MediaFrame, ZvpHeaderGolden)
{
    FakeChannel<ZVPGeneration> ch;
    ch.chid = -1;
    _HEADER_ZVP h;
    ASSERT_EQ(0u, TMediaFrame<ZVPGeneration>::MakeHeader(&h, ch, 2, 44, 3));
    // Kind 2 gives type 0x37, the id -1 fills four bytes with FF, and 44 is 0x2C.
    const unsigned char golden[12] = {0x39, 0x03, 0x00, 0x37, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x2C};
    EXPECT_EQ(0, std::memcmp(golden, h.raw, 12));
}

template <class G>
class MediaFrameTest : public ::testing::Test {};
using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(MediaFrameTest, Generations);

TYPED_TEST(MediaFrameTest, SenderRefusals)
{
    using F = TMediaFrame<TypeParam>;
    FakeChannel<TypeParam> ch;
    TMsgHeader<TypeParam> h;
    // A known pattern makes any write by a refused call visible.
    std::memset(h.raw, 0xA5, sizeof(h.raw));
    const uint32_t limit = TGenLimits<TypeParam>::kLargeBodyLimit;
    EXPECT_EQ(0xE0000201u, F::MakeHeader(&h, ch, 0, 100, 0));
    EXPECT_EQ(0xE0000201u, F::MakeHeader(&h, ch, 3, 100, 0));
    EXPECT_EQ(0xE0000007u, F::MakeHeader(&h, ch, 1, uint64_t(limit) + 1, 0));
    // Cut to 32 bits this length would be 60 and pass, so the limit must be tested in 64 bits.
    EXPECT_EQ(0xE0000007u, F::MakeHeader(&h, ch, 1, 0x100000000ull + 60, 0));
    for (unsigned char b : h.raw) EXPECT_EQ(0xA5, b);
    EXPECT_EQ(0xE0000001u, F::MakeHeader(nullptr, ch, 1, 100, 0));
    ASSERT_EQ(0u, F::MakeHeader(&h, ch, 1, limit, 0));
    EXPECT_EQ(limit, h.BodyLength());
}

TYPED_TEST(MediaFrameTest, ForwardedDepth)
{
    using F = TMediaFrame<TypeParam>;
    // The depth rises by one and stops at 0x80: 0x7F becomes 0x80, and 0xFF is brought down to it.
    EXPECT_EQ(0x80, F::KeepRelayDepth(0x7F));
    EXPECT_EQ(0x80, F::KeepRelayDepth(0x80));
    EXPECT_EQ(0x80, F::KeepRelayDepth(0xFF));
    EXPECT_EQ(0x01, F::KeepRelayDepth(0x00));
}

}  // namespace
