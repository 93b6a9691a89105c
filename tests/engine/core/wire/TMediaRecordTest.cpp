// Serialised media records of both generations against golden bytes built
// here from the record's offset table; CRC against zlib; the parser and the
// receiver's checks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "CQRXStreamData.h"
#include "CZVPStreamData.h"
#include "engine/FakeMsgOwner.h"
#include "core/wire/TMediaRecord.h"

namespace {

// Checks the byte form of a media record in both directions. One helper writes the expected bytes
// straight from an offset table and another fills the matching source structure with the same
// values, so the serialiser and the parser are each compared with something they did not produce.
// The offsets and field widths are the one thing that differs per generation in these helpers; a
// change of layout has to be made in the table. Further cases cover lengths at their limits, the
// order of the receiver's checks and the copy handed back to a caller.
template <class G>
struct RecLayout;
// QRX: seq 0 (8), typeSeq 8 (8), attr 16, time 20, time2 28, aux 36, n 44, payload 48.
template <>
struct RecLayout<QRXGeneration> {
    static constexpr size_t kSeqW = 8, kAttr = 16, kTime = 20, kTime2 = 28, kAux = 36, kLen = 44, kPayload = 48;
    // The bytes within each number differ, so a swapped byte order or a mix-up of the two fields
    // shows in the comparison.
    static constexpr int64_t kSeq = 0x1122334455667788LL, kTypeSeq = 0x0102030405060709LL;
};
// ZVP: seq 0 (4), typeSeq 4 (4), attr 8, time 12, time2 20, aux 28, n 36, payload 40.
template <>
struct RecLayout<ZVPGeneration> {
    static constexpr size_t kSeqW = 4, kAttr = 8, kTime = 12, kTime2 = 20, kAux = 28, kLen = 36, kPayload = 40;
    // The top bit of kTypeSeq is set, which is an ordinary value here because the number is
    // unsigned.
    static constexpr uint32_t kSeq = 0x11223344u, kTypeSeq = 0xFFFFFFF0u;
};

const unsigned char kPayload[5] = {'h', 'e', 'l', 'l', 'o'};

template <class G>
std::vector<unsigned char> GoldenRecord(uint32_t attr, const unsigned char* payload, uint32_t n, bool withCrc)
{
    using L = RecLayout<G>;
    // Header, payload and a 4-byte CRC: with 5 payload bytes that is 48 + 5 + 4 = 57 for QRX and
    // 40 + 5 + 4 = 49 for ZVP.
    std::vector<unsigned char> b(L::kPayload + n + 4, 0);
    PutBE(b.data(), 0, static_cast<uint64_t>(L::kSeq), L::kSeqW);
    PutBE(b.data(), L::kSeqW, static_cast<uint64_t>(L::kTypeSeq), L::kSeqW);
    PutBE(b.data(), L::kAttr, attr, 4);
    PutBE(b.data(), L::kTime, 0x0102030405060708ULL, 8);
    PutBE(b.data(), L::kTime2, 0x0000000A0B0C0D0EULL, 8);
    for (int i = 0; i < 4; ++i) PutBE(b.data(), L::kAux + 2 * i, 0x1000u + i, 2);
    PutBE(b.data(), L::kLen, n, 4);
    // An empty payload comes with a null pointer, which memcpy must not be given.
    if (n) std::memcpy(b.data() + L::kPayload, payload, n);
    // The CRC covers everything in front of its own field, so it has to be computed after the
    // other fields are written. A 0 there stands for a record without CRC.
    const uint32_t crc = withCrc ? static_cast<uint32_t>(crc32(0, b.data(), L::kPayload + n)) : 0;
    PutBE(b.data(), L::kPayload + n, crc, 4);
    return b;
}

template <class G>
TMediaData<G> Source(uint32_t attr, const unsigned char* payload, uint32_t n)
{
    using L = RecLayout<G>;
    TMediaData<G> r;
    std::memset(&r, 0, sizeof(r));
    r.seq = static_cast<typename G::Seq>(L::kSeq);
    r.typeSeq = static_cast<typename G::Seq>(L::kTypeSeq);
    r.attr = attr;
    r.timestamp = 0x0102030405060708LL;
    r.timestamp2 = 0x0000000A0B0C0D0ELL;
    for (int i = 0; i < 4; ++i) r.aux[i] = static_cast<uint16_t>(0x1000 + i);
    r.payload.size = n;
    // The payload is borrowed, not copied, so the caller's bytes must outlive the record. The cast
    // is needed only because the field is not const.
    r.payload.data = const_cast<unsigned char*>(payload);
    // A stale value, so a test can tell that Serialize replaced it with the computed CRC or with
    // 0.
    r.crc = 0xDEADBEEF;
    return r;
}

template <class G>
class MediaRecordTest : public ::testing::Test {
protected:
    using Rec = TMediaRecord<G>;
    using L = RecLayout<G>;
};
using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(MediaRecordTest, Generations);

TYPED_TEST(MediaRecordTest, SerialiseMatchesGoldenWithAndWithoutCrc)
{
    using Rec = typename TestFixture::Rec;
    for (bool crcOn : {false, true}) {
        SCOPED_TRACE(crcOn ? "p2p bit 0x40 on" : "off");
        auto src = Source<TypeParam>(0x00010000, kPayload, 5);
        const auto golden = GoldenRecord<TypeParam>(0x00010000, kPayload, 5, crcOn);
        // Eight spare bytes hold a pattern that reveals a write past the end.
        std::vector<unsigned char> out(golden.size() + 8, 0xCC);
        // The mask for the off case has every bit set except 0x40, which shows that no other bit
        // turns the CRC on.
        ASSERT_EQ(0u, Rec::Serialize(out.data(), out.size(), &src, crcOn ? 0x40u : 0xFFFFFFBFu));
        EXPECT_EQ(golden, std::vector<unsigned char>(out.begin(), out.begin() + golden.size()));
        EXPECT_EQ(0xCC, out[golden.size()]);  // nothing past the record
        const uint32_t crc = crcOn ? static_cast<uint32_t>(crc32(0, golden.data(), golden.size() - 4)) : 0;
        EXPECT_EQ(crc, src.crc);
        if (crcOn) {
            // A CRC that happened to be 0 could not be told from a record without one, and the two
            // passes would prove the same thing.
            EXPECT_NE(0u, crc);
        }
    }
}

TYPED_TEST(MediaRecordTest, ParseOfGoldenGivesTheFields)
{
    using Rec = typename TestFixture::Rec;
    using L = typename TestFixture::L;
    // Holds the key-frame bit 0x00010000 and the no-CRC bit 0x08000000 besides others, so the
    // attribute queries below have both set and clear answers.
    const auto golden = GoldenRecord<TypeParam>(0x08050001, kPayload, 5, true);
    typename Rec::View v;
    ASSERT_EQ(0u, Rec::Parse(golden.data(), golden.size(), &v));
    EXPECT_EQ(static_cast<typename TypeParam::Seq>(L::kSeq), v.seq);
    EXPECT_EQ(static_cast<typename TypeParam::Seq>(L::kTypeSeq), v.typeSeq);
    EXPECT_EQ(0x08050001u, v.attr);
    EXPECT_EQ(0x0102030405060708LL, v.timestamp);
    EXPECT_EQ(0x0000000A0B0C0D0ELL, v.timestamp2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0x1000 + i, v.aux[i]);
    ASSERT_EQ(5u, v.payloadLen);
    EXPECT_EQ(0, std::memcmp(kPayload, v.payload, 5));
    EXPECT_EQ(static_cast<uint32_t>(crc32(0, golden.data(), golden.size() - 4)), v.crc);

    CMediaAttr a(0);
    ASSERT_TRUE(Rec::Attribute(golden.data(), golden.size(), &a));
    EXPECT_TRUE(a.IsKeyFrame());
    EXPECT_TRUE(a.IsChunk());
    EXPECT_TRUE(a.IsFirstChunk());
    EXPECT_TRUE(a.IsNoCrcCheck());
    EXPECT_FALSE(a.IsSkipped());
    // Reading the attribute needs all four of its bytes: 20 for QRX and 12 for ZVP, so 19 and 11
    // are refused.
    EXPECT_FALSE(Rec::Attribute(golden.data(), L::kAttr + 3, &a));
}

TYPED_TEST(MediaRecordTest, EdgeCasesOfTheLayout)
{
    using Rec = typename TestFixture::Rec;
    using L = typename TestFixture::L;
    // Empty payload: the fixed record only; CRC 0 with bit 0x40 off.
    auto empty = Source<TypeParam>(0x00010000, nullptr, 0);
    // Sized exactly, 52 bytes for QRX and 44 for ZVP, so an empty payload must need no extra room.
    std::vector<unsigned char> out(L::kPayload + 4);
    ASSERT_EQ(0u, Rec::Serialize(out.data(), out.size(), &empty, 0));
    EXPECT_EQ(L::kPayload + 4, Rec::Length(&empty));
    // The OR is 0 only when all four CRC bytes are.
    EXPECT_EQ(0, out[L::kPayload] | out[L::kPayload + 1] | out[L::kPayload + 2] | out[L::kPayload + 3]);
    // Key frame: 00 01 00 00 at the attribute's offset.
    const unsigned char key[4] = {0, 1, 0, 0};
    EXPECT_EQ(0, std::memcmp(out.data() + L::kAttr, key, 4));
    // The time stamp in wire order.
    const unsigned char ts[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0, std::memcmp(out.data() + L::kTime, ts, 8));
}

TYPED_TEST(MediaRecordTest, LengthsAreComputedIn64Bits)
{
    using Rec = typename TestFixture::Rec;
    using L = typename TestFixture::L;
    EXPECT_EQ(0u, Rec::Length(nullptr));
    auto big = Source<TypeParam>(0, nullptr, 0);
    big.payload.size = 0xFFFFFFFFu;
    // For QRX the sum is 0x100000033, which 32 bits would cut to 51. The data pointer is null, so
    // the length must come from the size field alone.
    EXPECT_EQ(uint64_t(L::kPayload) + 4 + 0xFFFFFFFFull, Rec::Length(&big));
}

TYPED_TEST(MediaRecordTest, SerialiseRefusals)
{
    using Rec = typename TestFixture::Rec;
    using L = typename TestFixture::L;
    auto src = Source<TypeParam>(0, kPayload, 5);
    // Exactly the room that 5 payload bytes need, so one byte less is the smallest shortage.
    std::vector<unsigned char> out(L::kPayload + 9, 0xCC);
    EXPECT_EQ(0xE0000001u, Rec::Serialize(nullptr, 100, &src, 0));
    EXPECT_EQ(0xE0000001u, Rec::Serialize(out.data(), out.size(), nullptr, 0));
    // A destination one byte short: nothing is written.
    EXPECT_EQ(0xE0000007u, Rec::Serialize(out.data(), out.size() - 1, &src, 0x40));
    for (unsigned char c : out) EXPECT_EQ(0xCC, c);
    // A unit larger than a media data message can carry is refused by its sender.
    const uint32_t limit = TGenLimits<TypeParam>::kLargeBodyLimit;
    std::vector<unsigned char> payload(limit, 0x11);
    std::vector<unsigned char> dst(limit + 64);
    // The whole record is exactly as long as the limit; one more payload byte takes it over. The
    // destination has 64 bytes to spare, so the second refusal cannot come from a lack of room.
    auto fits = Source<TypeParam>(0, payload.data(), limit - L::kPayload - 4);
    EXPECT_EQ(0u, Rec::Serialize(dst.data(), dst.size(), &fits, 0));
    auto tooBig = Source<TypeParam>(0, payload.data(), limit - L::kPayload - 3);
    EXPECT_EQ(0xE0000007u, Rec::Serialize(dst.data(), dst.size(), &tooBig, 0));
    // A payload length without data.
    auto broken = Source<TypeParam>(0, nullptr, 3);
    // Room is sufficient here, so the refusal is due to the null data pointer.
    EXPECT_EQ(0xE0000001u, Rec::Serialize(out.data(), out.size(), &broken, 0));
}

TYPED_TEST(MediaRecordTest, ParserRefusesBodiesThatDoNotFit)
{
    using Rec = typename TestFixture::Rec;
    using L = typename TestFixture::L;
    const auto golden = GoldenRecord<TypeParam>(0, kPayload, 5, false);
    typename Rec::View v;
    // A marker that must survive each refusal.
    v.seq = 99;
    struct Row {
        const char* what;
        uint64_t len;
        int64_t n;  // payload-length field, -1: as golden
    } rows[] = {
        {"shorter than the fixed record", L::kPayload + 3, -1},
        {"one byte short", golden.size() - 1, -1},
        {"payload length too large", golden.size(), 6},
        {"payload length too small", golden.size(), 4},
        {"payload length wraps in 32 bits", golden.size(), int64_t(0xFFFFFFFFu) - (L::kPayload + 3)},
        {"payload length 0xFFFFFFFF", golden.size(), 0xFFFFFFFF},
        {"a byte too many", golden.size() + 1, -1},
    };
    // The record must fit its body exactly, so a length field that is too small is refused like
    // one that is too large. In the wrapping row the field plus header and CRC makes 0x100000000,
    // which would be 0 in 32 bits and look harmless.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto b = golden;
        // One real byte more than the record, so the row with a byte too many still describes
        // memory that exists.
        b.resize(golden.size() + 1, 0);
        if (r.n >= 0) PutBE(b.data(), L::kLen, static_cast<uint64_t>(r.n), 4);
        EXPECT_EQ(0xE0000007u, Rec::Parse(b.data(), r.len, &v));
        EXPECT_EQ(99u, static_cast<uint64_t>(v.seq));  // nothing was stored
    }
    EXPECT_EQ(0xE0000001u, Rec::Parse(nullptr, 10, &v));
}

TYPED_TEST(MediaRecordTest, ReceiverChecks)
{
    using Rec = typename TestFixture::Rec;
    using L = typename TestFixture::L;
    using C = typename Rec::Check;
    // The generations part in two rows: QRX honours the no-CRC attribute and refuses a negative
    // sequence number, while ZVP does neither.
    constexpr bool qrx = std::is_same_v<TypeParam, QRXGeneration>;
    struct Row {
        const char* what;
        uint32_t attr;
        uint32_t p2p;
        bool withCrc;
        bool corrupt;   // flip a payload byte after the CRC was computed
        bool negative;  // sequence number with the top bit set
        // Changes just the length reported to the checker, not the bytes.
        int lenDelta;
        C expect;
    } rows[] = {
        {"valid with CRC", 0, 0x40, true, false, false, 0, C::kValid},
        {"valid without CRC", 0, 0x40, false, false, false, 0, C::kValid},
        {"corrupted, CRC checked", 0, 0x40, true, true, false, 0, C::kBadCrc},
        {"corrupted, bit 0x40 off", 0, 0, true, true, false, 0, C::kValid},
        {"corrupted, record without CRC", 0, 0x40, false, true, false, 0, C::kValid},
        {"corrupted, no-CRC attribute", 0x08000000, 0x40, true, true, false, 0, qrx ? C::kValid : C::kBadCrc},
        {"negative sequence number", 0, 0x40, true, false, true, 0, qrx ? C::kInvalidValues : C::kValid},
        {"body longer than the record", 0, 0, false, false, false, 1, C::kBadLength},
        {"body shorter than the record", 0, 0, false, false, false, -1, C::kBadLength},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto b = GoldenRecord<TypeParam>(r.attr, kPayload, 5, false);
        // The sequence number comes first and is big-endian, so this is its sign bit. It is set
        // before the CRC is computed, which leaves the sign as the one thing to object to.
        if (r.negative) b[0] |= 0x80;
        if (r.withCrc)
            PutBE(b.data(), L::kPayload + 5, static_cast<uint32_t>(crc32(0, b.data(), L::kPayload + 5)), 4);
        // Must follow the CRC, or the CRC would match the changed byte.
        if (r.corrupt) b[L::kPayload + 1] ^= 0x20;
        b.resize(b.size() + 1, 0);
        // The buffer has one spare byte, hence the -1. For QRX it holds 58 bytes, so a delta of 0
        // reports 57, +1 reports 58 and -1 reports 56.
        EXPECT_EQ(r.expect, Rec::CheckReceived(b.data(), static_cast<uint32_t>(b.size() - 1 + r.lenDelta), r.p2p));
    }
    EXPECT_EQ(C::kBadLength, Rec::CheckReceived(nullptr, 0, 0x40));
}

TYPED_TEST(MediaRecordTest, ReadBackIntoTheCallersRecord)
{
    using Rec = typename TestFixture::Rec;
    const auto golden = GoldenRecord<TypeParam>(0x00010000, kPayload, 5, true);
    TMediaDataEx<TypeParam> out;
    std::memset(&out, 0, sizeof(out));
    // A marker that shows whether ReadBack touched the caller's CRC field.
    out.crc = 0x12345678;
    ASSERT_EQ(0u, Rec::ReadBack(golden.data(), golden.size(), MOX_MEDIA_AUDIO, &out));
    EXPECT_EQ(static_cast<typename TypeParam::Seq>(RecLayout<TypeParam>::kSeq), out.seq);
    EXPECT_EQ(0x00010000u, out.attr);
    EXPECT_EQ(MOX_MEDIA_AUDIO, out.type);
    ASSERT_EQ(5u, out.payload.size);
    EXPECT_NE(golden.data() + RecLayout<TypeParam>::kPayload, static_cast<const unsigned char*>(out.payload.data));  // its own copy
    EXPECT_EQ(0, std::memcmp(kPayload, out.payload.data, 5));
    // QRX hands the record's CRC out; the ZVP ring leaves the caller's field alone.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, golden.data(), golden.size() - 4));
    const uint32_t expected = std::is_same_v<TypeParam, QRXGeneration> ? crc : 0x12345678u;
    EXPECT_EQ(expected, out.crc);
    // The copy refers to the same buffer as out.payload, so a single reset releases it and
    // out.payload must not be used afterwards.
    _BIN payload = out.payload;
    BINReset(&payload);
}

TEST(MediaCrc, MatchesZlib)
{
    std::vector<unsigned char> b(70000);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 131 + 7);
    // Very short and odd lengths are mixed with ones beyond 16 bits, so leftover bytes and large
    // counts are both covered.
    for (int len : {1, 2, 3, 47, 1400, 65536, 70000})
        EXPECT_EQ(static_cast<uint32_t>(crc32(0, b.data(), len)), CQRXStreamData::MakeCRC(b.data(), len)) << len;
    // Null data, a zero length and a negative length all give 0 instead of being read.
    EXPECT_EQ(0u, CQRXStreamData::MakeCRC(nullptr, 10));
    EXPECT_EQ(0u, CZVPStreamData::MakeCRC(b.data(), 0));
    EXPECT_EQ(0u, CZVPStreamData::MakeCRC(b.data(), -1));
}

}  // namespace
