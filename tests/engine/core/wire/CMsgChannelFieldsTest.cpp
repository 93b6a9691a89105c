// Bodies that do not fit their layout, for every reader of the channel and
// admission messages: counts and lengths from the wire are checked before
// anything is read, allocated or applied; fixed-width texts stay within their
// field and come out terminated; a new description replaces the old media types.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/wire/CMsgChannelFields.h"
#include "engine/ChannelMsgGolden.h"

namespace {

// A plain CHANNEL_INFO body with `count` media-type records announced and
// `records` written (each with a 3-byte format block), and extended data.
std::vector<unsigned char> PlainInfo(uint32_t count, size_t records, uint32_t formatLen = 3)
{
    GoldenBytes b(740 + records * 71);
    b.be(16, 0, 4).be(736, count, 4);
    for (size_t i = 0; i < records; ++i) b.be(740 + i * 71 + 64, formatLen, 4).text(740 + i * 71 + 68, "abc");
    return b.b;
}

template <class G>
class ChannelMsgBounds : public ::testing::Test {
protected:
    using L = ChanLayout<G>;
    typename L::Codec codec{false};
};
TYPED_TEST_SUITE(ChannelMsgBounds, ChanGenerations);

struct BadBody {
    const char* what;
    uint16_t type;
    std::function<std::vector<unsigned char>()> body;
};

TYPED_TEST(ChannelMsgBounds, EveryReaderRefusesABodyThatDoesNotFit)
{
    using G = TypeParam;
    std::vector<BadBody> rows = {
        {"alert of 2 bytes", 0x06, [] { return GoldenBytes(2).b; }},
        {"stop code of 3 bytes", 0x42, [] { return GoldenBytes(3).b; }},
        {"root id of 4 bytes in the _EX answer", 0x47, [] { return GoldenBytes(4).b; }},
        {"root id of 2 bytes", 0x3E, [] { return GoldenBytes(2).b; }},
        {"description cut inside the title", 0x34, [] { return GoldenBytes(100).b; }},
        {"media-type count far beyond the body", 0x34, [] { return PlainInfo(0x7FFFFFFF, 0); }},
        {"media-type count one beyond the records", 0x34, [] { return PlainInfo(2, 1); }},
        {"format block beyond the body", 0x34, [] { return PlainInfo(1, 1, 0xFFFFFFF0u); }},
        {"extended data beyond the body",
         0x34,
         [] {
             auto b = PlainInfo(0, 0);
             PutBE(b.data(), 16, 0x20000000, 4);
             b.resize(b.size() + 4);
             PutBE(b.data(), 740, 100, 4);
             return b;
         }},
        {"ISP name length equal to the body", 0x40, [] { return GoldenBytes(16).be(8, 16, 4).b; }},
        {"ISP name length negative", 0x40, [] { return GoldenBytes(16).be(8, 0xFFFFFFFF, 4).b; }},
        {"address part begun but cut", 0x40, [] { return GoldenBytes(12 + 40).be(0, 3, 4).b; }},
        {"viewer stop _EX of 8 bytes", 0x4D, [] { return GoldenBytes(8).b; }},
        {"viewer stop of 7 bytes", 0x3B, [] { return GoldenBytes(7).b; }},
        {"peer list count beyond the body", 0x52, [] { return GoldenBytes(12 + 12).be(8, 2, 4).b; }},
        {"peer list count negative", 0x52, [] { return GoldenBytes(24).be(8, 0x80000001u, 4).b; }},
        {"long peer list cut", 0x68, [] { return GoldenBytes(20 + 50).be(16, 1, 4).be(8, 1, 4).b; }},
    };
    for (const BadBody& row : rows) {
        SCOPED_TRACE(row.what);
        FakeChannelOps<G> ch;
        FakeNetCapacity<G> cap;
        FakeChildLink<G> child;
        MsgPeerListArg out;
        CMsgArg* arg = nullptr;
        if (row.type == 0x40) arg = &cap;
        if (row.type == 0x4D || row.type == 0x3B) arg = &child;
        if (row.type == 0x52 || row.type == 0x68) arg = &out;
        EXPECT_EQ(0xE0000007u, RunMsg<G>(this->codec, &ch, row.type, row.body(), arg));
        // Nothing applied.
        EXPECT_TRUE(ch.alerts.empty());
        EXPECT_TRUE(ch.orders.empty());
        EXPECT_EQ(-1, ch.root);
        EXPECT_EQ(0, ch.descriptions);
        EXPECT_EQ(0, cap.ispCalls);
        EXPECT_EQ("", cap.v4);
        EXPECT_TRUE(child.stops.empty());
        EXPECT_TRUE(out.value.empty());
        EXPECT_EQ(0, ch.seqFinal);
    }
}

TYPED_TEST(ChannelMsgBounds, BroadcastInfoTextMustFitButTheSequenceNumberCounts)
{
    using G = TypeParam;
    FakeChannelOps<G> ch;
    ch.hasChildren = true;
    // Text length equal to the body length.
    EXPECT_EQ(0xE0000007u, RunMsg<G>(this->codec, &ch, 0x38, GoldenBytes(12).be(0, 4, 4).be(4, 12, 4).b));
    EXPECT_EQ(4u, ch.lastInfoSeq);
    EXPECT_TRUE(ch.settings.empty());
    EXPECT_TRUE(ch.children.sent.empty());
    // A text length of 0 applies nothing but is passed on.
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x38, GoldenBytes(8).be(0, 5, 4).b));
    EXPECT_TRUE(ch.settings.empty());
    EXPECT_EQ(1u, ch.children.sent.size());
    // Through a stopped parent link: refused.
    FakeParentLink<G> link;
    link.stopped = true;
    EXPECT_EQ(0xE0000101u, RunMsg<G>(this->codec, &ch, 0x38, GoldenBytes(8).be(0, 9, 4).b, &link));
    EXPECT_EQ(5u, ch.lastInfoSeq);
}

// Texts as wide as their field arrive terminated and no longer than the field.
TYPED_TEST(ChannelMsgBounds, FullWidthTextsAreReadWithinTheirField)
{
    using G = TypeParam;
    FakeChannelOps<G> ch;
    GoldenBytes b(740);
    std::memset(b.b.data() + 28, 'T', 192);
    std::memset(b.b.data() + 220, 'D', 504);
    ASSERT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x34, b.b));
    EXPECT_EQ(std::string(192, 'T'), ch.record.title);
    EXPECT_EQ(std::string(504, 'D'), ch.record.desc);

    GoldenBytes l((G::kIndex == 0 ? 20 : 12) + TestFixture::L::kLongEntry);
    const size_t o = G::kIndex == 0 ? 20 : 12;
    l.be(G::kIndex == 0 ? 16 : 8, 1, 4);
    std::memset(l.b.data() + o, '1', 16);
    std::memset(l.b.data() + o + 16, 'f', 64);
    MsgPeerListArg outArg;
    const std::vector<MsgPeerRecord>& out = outArg.value;
    ASSERT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x68, l.b, &outArg));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(std::string(16, '1'), out[0].ipv4);
    EXPECT_EQ(std::string(64, 'f'), out[0].ipv6);
}

// Each description replaces the media-type list as a whole (run under ASan:
// nothing of the old list may be left behind or leaked).
TYPED_TEST(ChannelMsgBounds, NewDescriptionReplacesTheMediaTypes)
{
    using G = TypeParam;
    FakeChannelOps<G> ch;
    ASSERT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x34, PlainInfo(3, 3)));
    EXPECT_EQ(3u, ch.record.mediaTypes.size());
    ASSERT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x34, PlainInfo(1, 1)));
    ASSERT_EQ(1u, ch.record.mediaTypes.size());
    EXPECT_EQ((std::vector<uint8_t>{'a', 'b', 'c'}), ch.record.mediaTypes[0].format);
    ASSERT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x34, PlainInfo(0, 0)));
    EXPECT_TRUE(ch.record.mediaTypes.empty());
    EXPECT_EQ(3, ch.descriptions);
}

TEST(MsgChannelFields, MediaTypesRoundTripAndWriterBound)
{
    std::vector<MsgMediaType> list(2);
    list[0].bFixedSizeSamples = 1;  // the whole u32 is kept, not its first byte
    list[0].bTemporalCompression = 0x01000000;
    list[1].format.assign(300, 0x5A);
    unsigned char buf[512];
    CMoxByteWriter w(buf, sizeof(buf));
    ASSERT_TRUE(CMsgChannelFields::WriteMediaTypes(w, list));
    EXPECT_EQ(4u + 68 + 68 + 300, w.size());
    CMoxByteReader r(buf, w.size());
    std::vector<MsgMediaType> back;
    ASSERT_TRUE(CMsgChannelFields::ReadMediaTypes(r, &back));
    EXPECT_EQ(list, back);
    // A buffer one byte short: the writer fails instead of writing past it.
    CMoxByteWriter small(buf, 4 + 68 + 68 + 299);
    EXPECT_FALSE(CMsgChannelFields::WriteMediaTypes(small, list));
}

}  // namespace
