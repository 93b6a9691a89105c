// Unit holders of both generations: construction, deep copies, filling from a
// received record, and blanking for audio-only or video-only children.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "CQRXStreamData.h"
#include "CZVPStreamData.h"
#include "engine/FakeMsgOwner.h"

namespace {

template <class H>
concept CanBlank = requires(H h) { h.EmptyData(1u); };
template <class H>
concept KeepsAttribute = requires(H h) { h.GetAttribute(); };
// The requires expression turns a one-parameter GetMediaDataLen into a plain false instead of a
// compile error, so the assertions below can state that the member is absent.
template <class H>
concept HasOrderFlag = requires(const typename H::Record* r) { H::GetMediaDataLen(nullptr, true); };

// The stated differences of the ZVP holder.
static_assert(CanBlank<CQRXStreamData> && !CanBlank<CZVPStreamData>);
static_assert(KeepsAttribute<CQRXStreamData> && !KeepsAttribute<CZVPStreamData>);
static_assert(HasOrderFlag<CQRXStreamData> && !HasOrderFlag<CZVPStreamData>);

// Serialises a record into a new holder but leaves the holder's own fields unfilled; tests call
// FillFromUnit for those. The record only borrows the local payload, so it must not be used once
// this function returns. typeSeq is seq / 2, giving 38 for 77, so mixing up the two numbers would
// show.
template <class Holder, class G>
Holder MakeUnit(uint32_t type, typename G::Seq seq, uint32_t attr, uint32_t payloadLen)
{
    std::vector<unsigned char> payload(payloadLen);
    for (uint32_t i = 0; i < payloadLen; ++i) payload[i] = static_cast<unsigned char>(i + 1);
    TMediaData<G> rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.seq = seq;
    rec.typeSeq = seq / 2;
    rec.attr = attr;
    rec.timestamp = 123456789;
    rec.payload.size = payloadLen;
    rec.payload.data = payload.data();
    Holder h(type, static_cast<unsigned int>(Holder::GetMediaDataLen(&rec)));
    EXPECT_TRUE(h.IsNormal());
    EXPECT_EQ(0u, Holder::SerializeMediaData(h.GetUnit()->data, h.GetUnit()->size, &rec));
    return h;
}

template <class G>
class StreamDataTest : public ::testing::Test {};
using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(StreamDataTest, Generations);

template <class G>
using HolderOf = std::conditional_t<std::is_same_v<G, QRXGeneration>, CQRXStreamData, CZVPStreamData>;

TYPED_TEST(StreamDataTest, ConstructionForms)
{
    using H = HolderOf<TypeParam>;
    // Size 0 needs no buffer: data stays null and the holder still counts as normal, unlike one
    // whose allocation failed.
    H placeholder(0, 0);
    EXPECT_TRUE(placeholder.IsNormal());
    EXPECT_EQ(0u, placeholder.GetUnit()->size);
    EXPECT_EQ(nullptr, static_cast<unsigned char*>(placeholder.GetUnit()->data));
    H video(1, 0);
    EXPECT_TRUE(video.IsNormal());
    EXPECT_EQ(1u, video.GetDataType());
    H sized(2, 100);
    ASSERT_EQ(100u, sized.GetUnit()->size);
    for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(0, sized.GetUnit()->data[i]);
    // These fields stay zero until FillFromUnit reads a record; choosing a type and a size sets
    // none of them.
    EXPECT_EQ(0u, sized.GetSeqNum());
    EXPECT_EQ(0u, sized.GetCRC());
    EXPECT_EQ(0u, sized.GetRelayDepth());
    EXPECT_EQ(0u, H::GetMediaDataLen(nullptr));
}

TYPED_TEST(StreamDataTest, FailedAllocationMakesAnAbnormalHolder)
{
    using H = HolderOf<TypeParam>;
    H h(1, 0x40000000u);  // refused by the buffer functions
    EXPECT_FALSE(h.IsNormal());
    EXPECT_EQ(0xFFFFFFFFu, h.GetAllocResult());
    // A copy of a failed holder has to stay abnormal too, otherwise the failure would be lost on
    // the way.
    H copy(h);
    EXPECT_FALSE(copy.IsNormal());
}

TYPED_TEST(StreamDataTest, FillFromUnitAndDeepCopy)
{
    using H = HolderOf<TypeParam>;
    ScopedConfig<TypeParam> svc;
    // Must precede MakeUnit: the checksum is written while serialising, so setting the mode later
    // would leave it 0.
    svc.SetP2PMode(0x40);
    H h = MakeUnit<H, TypeParam>(1, 77, 0x00010000, 300);
    ASSERT_EQ(0u, h.FillFromUnit(0x7F));
    EXPECT_EQ(77u, h.GetSeqNum());
    EXPECT_EQ(38u, h.GetTypeSeqNum());
    EXPECT_EQ(0x80, h.GetRelayDepth());
    const _BIN* u = h.GetUnit();
    // The last four bytes are left out because they hold the checksum itself.
    EXPECT_EQ(static_cast<uint32_t>(crc32(0, u->data, u->size - 4)), h.GetCRC());
    if constexpr (KeepsAttribute<H>) {
        EXPECT_TRUE(h.GetAttribute().IsKeyFrame());
    }

    H copy(h);
    // Starts with another type and a 5-byte buffer, so assignment has to replace both.
    H assigned(2, 5);
    assigned = h;
    for (H* c : {&copy, &assigned}) {
        EXPECT_TRUE(c->IsNormal());
        EXPECT_NE(static_cast<unsigned char*>(h.GetUnit()->data), static_cast<unsigned char*>(c->GetUnit()->data));
        ASSERT_EQ(u->size, c->GetUnit()->size);
        EXPECT_EQ(0, std::memcmp(u->data, c->GetUnit()->data, u->size));
        EXPECT_EQ(h.GetSeqNum(), c->GetSeqNum());
        EXPECT_EQ(h.GetTypeSeqNum(), c->GetTypeSeqNum());
        EXPECT_EQ(h.GetCRC(), c->GetCRC());
        EXPECT_EQ(h.GetDataType(), c->GetDataType());
        EXPECT_EQ(h.GetRelayDepth(), c->GetRelayDepth());
    }
    // The copy lives on after the original is changed.
    h.GetUnit()->data[0] ^= 0xFF;
    EXPECT_NE(h.GetUnit()->data[0], copy.GetUnit()->data[0]);
    // An assignment that freed its buffer before copying would lose the unit here.
    H& self = copy;
    copy = self;
    EXPECT_EQ(u->size, copy.GetUnit()->size);
}

TYPED_TEST(StreamDataTest, RelayDepthNeverPasses0x80)
{
    using H = HolderOf<TypeParam>;
    // The kept depth is in + 1 with a ceiling of 0x80: 0x7F gives 0x80, and 0xFF gives 0x80 too
    // instead of wrapping to 0.
    const struct {
        uint8_t in, kept;
    } rows[] = {{0, 1}, {1, 2}, {0x7E, 0x7F}, {0x7F, 0x80}, {0x80, 0x80}, {0x81, 0x80}, {0xFF, 0x80}};
    for (auto r : rows) EXPECT_EQ(r.kept, H::KeepRelayDepth(r.in)) << int(r.in);
}

TYPED_TEST(StreamDataTest, FillFromAUnitThatIsNoRecordFails)
{
    using H = HolderOf<TypeParam>;
    // Thirty zero bytes are fewer than the 52 a QRX record takes without payload. The two error
    // codes keep a malformed unit apart from one with no data.
    H h(1, 30);
    EXPECT_EQ(0xE0000007u, h.FillFromUnit(0));
    H empty(1, 0);
    EXPECT_EQ(0xE0000001u, empty.FillFromUnit(0));
}

TYPED_TEST(StreamDataTest, SerialiseTakesCrcModeFromTheServices)
{
    using H = HolderOf<TypeParam>;
    ScopedConfig<TypeParam> svc;
    H off = MakeUnit<H, TypeParam>(2, 5, 0, 10);
    ASSERT_EQ(0u, off.FillFromUnit(0));
    EXPECT_EQ(0u, off.GetCRC());
    svc.SetP2PMode(0x40);
    H on = MakeUnit<H, TypeParam>(2, 5, 0, 10);
    ASSERT_EQ(0u, on.FillFromUnit(0));
    EXPECT_NE(0u, on.GetCRC());
}

TEST(QrxStreamData, MediaDataLenWithBigEndianLength)
{
    _QRX_MEDIA_DATA rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.payload.size = 0x00010000;  // 256 read big-endian
    // 52 is the 48 bytes before the payload plus the 4-byte checksum after it; the flag only
    // changes how the payload length is read.
    EXPECT_EQ(52u + 0x10000, CQRXStreamData::GetMediaDataLen(&rec, false));
    EXPECT_EQ(52u + 256, CQRXStreamData::GetMediaDataLen(&rec, true));
    EXPECT_EQ(0u, CQRXStreamData::GetMediaDataLen(nullptr, true));
}

TEST(QrxStreamData, EmptyDataBlanksOnlyItsType)
{
    CQRXStreamData audio = MakeUnit<CQRXStreamData, QRXGeneration>(2, 9, 0, 1000);
    const std::vector<unsigned char> before(audio.GetUnit()->data, audio.GetUnit()->data + audio.GetUnit()->size);
    audio.EmptyData(1);
    EXPECT_EQ(before, std::vector<unsigned char>(audio.GetUnit()->data, audio.GetUnit()->data + audio.GetUnit()->size));

    ScopedConfig<QRXGeneration> svc;
    // Checksums must be on before the unit is made. With them off the checksum would be 0 from the
    // start, and the later check for 0 would not prove that blanking cleared it.
    svc.SetP2PMode(0x40);
    CQRXStreamData video = MakeUnit<CQRXStreamData, QRXGeneration>(1, 10, 0x00010000, 1000);
    ASSERT_EQ(1052u, video.GetUnit()->size);
    video.EmptyData(1);
    const _BIN* u = video.GetUnit();
    ASSERT_EQ(52u, u->size);
    TMediaRecord<QRXGeneration>::View v;
    ASSERT_EQ(0u, TMediaRecord<QRXGeneration>::Parse(u->data, u->size, &v));
    EXPECT_EQ(0u, v.payloadLen);
    EXPECT_EQ(0u, v.crc);
    EXPECT_EQ(10, v.seq);
    EXPECT_EQ(0x00010000u, v.attr);
    EXPECT_EQ(123456789, v.timestamp);
    // The payload bytes behind the cut are zero as well.
    for (uint32_t i = 48; i < 1048; ++i) ASSERT_EQ(0, u->data[i]) << i;
    // Blanking an already blank unit changes nothing.
    video.EmptyData(1);
    EXPECT_EQ(52u, video.GetUnit()->size);
}

TEST(QrxStreamData, EmptyDataLeavesAMalformedUnitAlone)
{
    CQRXStreamData h(1, 60);
    // A 60-byte unit has room for 60 - 52 = 8 payload bytes. EmptyData returns no error, so the
    // unchanged size and byte are the evidence that it backed out.
    h.GetUnit()->data[47] = 200;  // payload length that the buffer does not hold
    h.EmptyData(1);
    EXPECT_EQ(60u, h.GetUnit()->size);
    EXPECT_EQ(200, h.GetUnit()->data[47]);
}

}  // namespace
