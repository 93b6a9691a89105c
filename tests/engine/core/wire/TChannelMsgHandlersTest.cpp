// Golden bytes of every channel, broadcast, probe, admission, redirection and
// peer-list message in both generations: writers against bodies built here
// from the offset tables, readers fed those bodies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/ChannelMsgGolden.h"

namespace {

// Each test below runs once for either generation. A writer is checked by comparing what BuildMsg
// returns with GoldenMsg, which puts a header in front of a body laid out by hand from offsets. A
// reader is checked by giving such a body to RunMsg, then looking at the result code and at what
// the fake channel, link or argument recorded. The test framework makes a new fixture for each
// test, so the fake channel starts fresh there, but within a test its state carries over from one
// message to the next and the order of the calls matters.
template <class G>
class ChannelMsgGolden : public ::testing::Test {
protected:
    using L = ChanLayout<G>;
    typename L::Codec codec{false};
    FakeChannelOps<G> ch;
    // Tests branch on this with a plain if, so both branches are compiled for both generations and
    // have to stay valid for both, even though one of them runs.
    static constexpr bool kQrx = G::kIndex == 0;
};
TYPED_TEST_SUITE(ChannelMsgGolden, ChanGenerations);

// ---- writers shared by both generations ----

TYPED_TEST(ChannelMsgGolden, AlertBlockStopExChannelIdReqIpInfoReq)
{
    using G = TypeParam;
    // The fixture is a base class that depends on the template parameter, so its names are not
    // found without TestFixture:: or this->.
    const unsigned char v = TestFixture::L::kVersion;
    MsgU32Arg code{0xE0000019};
    // The arguments of GoldenMsg are version byte, depth, message type, channel id and body; the
    // fake channel's id is 5. The code goes out high byte first, here as E0 00 00 19.
    EXPECT_EQ(GoldenMsg<G>(v, 0, 0x06, 5, GoldenBytes(4).be(0, code.value, 4).b),
              BuildMsg<G>(this->codec, &this->ch, 0x06, &code));
    EXPECT_EQ(GoldenMsg<G>(v, 0, 0x3A, 5, {}), BuildMsg<G>(this->codec, &this->ch, 0x3A, nullptr));
    MsgU32Arg stop{0xE0000021};
    EXPECT_EQ(GoldenMsg<G>(v, 0, 0x42, 5, GoldenBytes(4).be(0, stop.value, 4).b),
              BuildMsg<G>(this->codec, &this->ch, 0x42, &stop));
    // A null argument is accepted for this type: the body is still four bytes, all zero, not
    // empty.
    EXPECT_EQ(GoldenMsg<G>(v, 0, 0x42, 5, GoldenBytes(4).b), BuildMsg<G>(this->codec, &this->ch, 0x42, nullptr));
    MsgU32Arg options{0};
    // The request has a different type number in each generation, while the four-byte body is the
    // same.
    const uint16_t idReq = TestFixture::kQrx ? 0x46 : 0x3D;
    EXPECT_EQ(GoldenMsg<G>(v, 0, idReq, 5, GoldenBytes(4).b), BuildMsg<G>(this->codec, &this->ch, idReq, &options));
    // No channel: the generation's version byte and channel id -1.
    MsgU32Arg ipOptions{3};
    EXPECT_EQ(GoldenMsg<G>(v, 0, 0x3F, -1, GoldenBytes(4).be(0, 3, 4).b),
              BuildMsg<G>(this->codec, nullptr, 0x3F, &ipOptions));
    // Stop orders are built for a stopped channel; the alert too.
    this->ch.stopped = true;
    EXPECT_EQ(GoldenMsg<G>(v, 0, 0x3A, 5, {}), BuildMsg<G>(this->codec, &this->ch, 0x3A, nullptr));
    EXPECT_FALSE(BuildMsg<G>(this->codec, &this->ch, 0x06, &code).empty());
}

TYPED_TEST(ChannelMsgGolden, NegStart)
{
    using G = TypeParam;
    MsgU16Arg port{0x1234};
    // The port fills the first two bytes as 12 34 and the rest of the body stays zero. The
    // generations differ in type number and in body length, 12 bytes against 4, so a writer that
    // stops after the port fails here.
    if (TestFixture::kQrx) {
        EXPECT_EQ(GoldenMsg<G>(0x40, 0, 0x26, -1, GoldenBytes(12).be(0, 0x1234, 2).b),
                  BuildMsg<G>(this->codec, nullptr, 0x26, &port));
    } else {
        EXPECT_EQ(GoldenMsg<G>(0x39, 0, 0x11, -1, GoldenBytes(4).be(0, 0x1234, 2).b),
                  BuildMsg<G>(this->codec, nullptr, 0x11, &port));
    }
}

TYPED_TEST(ChannelMsgGolden, BroadcastInfoBothWays)
{
    using G = TypeParam;
    const std::string text = "CAT=3;TITLE=t";
    FakeCaster<G> caster;
    caster.seq = 7;
    caster.settings = text;
    // Sequence number at 0, text length at 4, text from 8 without a terminator: 13 characters make
    // a body of 21 bytes.
    GoldenBytes body(8 + text.size());
    body.be(0, 7, 4).be(4, text.size(), 4).text(8, text.c_str());
    EXPECT_EQ(GoldenMsg<G>(TestFixture::L::kVersion, 0, 0x38, 5, body.b),
              BuildMsg<G>(this->codec, &this->ch, 0x38, &caster));

    this->ch.hasChildren = true;
    // One below the number in the body, so 7 counts as new. With 7 or more here the message would
    // be skipped like the repeat at the end of this test.
    this->ch.lastInfoSeq = 6;
    ASSERT_EQ(0u, RunMsg<G>(this->codec, &this->ch, 0x38, body.b));
    ASSERT_EQ(1u, this->ch.settings.size());
    EXPECT_EQ(text, this->ch.settings[0]);
    EXPECT_EQ(7u, this->ch.lastInfoSeq);
    // Passed on unchanged, depth 0, behind the channel's header.
    ASSERT_EQ(1u, this->ch.children.sent.size());
    EXPECT_EQ(GoldenMsg<G>(TestFixture::L::kVersion, 0, 0x38, 5, body.b), this->ch.children.sent[0]);
    // An older or equal sequence number: nothing applied, nothing passed on.
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &this->ch, 0x38, body.b));
    // The repeat still returns 0, since an outdated number is no error. Both counts staying at 1
    // is what shows that it was dropped.
    EXPECT_EQ(1u, this->ch.settings.size());
    EXPECT_EQ(1u, this->ch.children.sent.size());
}

// ---- readers shared by both generations ----

TYPED_TEST(ChannelMsgGolden, AlertStopsChannelOnNegAckChannelId)
{
    using G = TypeParam;
    auto& ch = this->ch;
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x06, GoldenBytes(4).be(0, 0xE0000101, 4).b));
    ASSERT_EQ(1u, ch.alerts.size());
    EXPECT_EQ(0xE0000101u, ch.alerts[0]);
    EXPECT_FALSE(ch.alertForced);
    // These five types carry no body. In this order they give the first five entries expected
    // below: 0x39 and 0x0A stop, 0x3A and 0x15 block, 0x3C terminates.
    for (uint16_t t : {0x39, 0x0A, 0x3A, 0x15, 0x3C}) EXPECT_EQ(0u, RunMsg<G>(this->codec, &ch, t, {}));
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x42, GoldenBytes(4).be(0, 0xE0000021, 4).b));
    // The fake writes the stop code in decimal: 3758096417 is 0xE0000021.
    const std::vector<std::string> orders{"stop", "stop", "block", "block", "terminate", "stopex:3758096417"};
    EXPECT_EQ(orders, ch.orders);
    // Both types are accepted but leave no order behind; the count of six at the end of this test
    // covers them too.
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x32, {}));
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x14, {}));
    // The plain answer is zero-extended, never -1.
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x3E, GoldenBytes(4).be(0, 0xFFFFFFFF, 4).b));
    EXPECT_EQ(4294967295LL, ch.root);
    // Eight different bytes, so a root id cut to 32 bits or read in the wrong byte order would
    // show.
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x47, GoldenBytes(8).be(0, 0x0102030405060708ULL, 8).b));
    EXPECT_EQ(0x0102030405060708LL, ch.root);
    // The probe's own messages have no reader.
    EXPECT_EQ(0xE0000005u, RunMsg<G>(this->codec, &ch, 0x12, {}));
    EXPECT_EQ(0xE0000005u, RunMsg<G>(this->codec, &ch, 0x13, {}));
    // A stopped channel: refused, nothing done.
    ch.stopped = true;
    EXPECT_EQ(0xE0000101u, RunMsg<G>(this->codec, &ch, 0x39, {}));
    // Five plain orders and one with a code. Had the refused 0x39 been carried out, there would be
    // seven.
    EXPECT_EQ(6u, ch.orders.size());
}

TYPED_TEST(ChannelMsgGolden, IpInfoRes)
{
    using G = TypeParam;
    const std::string isp = "ExampleNet";
    const size_t n = isp.size();
    // The name has no fixed width, so the addresses move with it. After the 12-byte head and n =
    // 10 characters, the IPv4 text has 16 bytes from 22 and the IPv6 text 64 bytes from 38, which
    // makes 102 bytes in all.
    GoldenBytes body(12 + n + 80);
    body.be(0, 3, 4).be(6, 0x0102, 2).be(8, n, 4).text(12, isp.c_str());
    body.text(12 + n, "203.0.113.9").text(28 + n, "2001:db8::9");
    FakeNetCapacity<G> cap;
    // No channel is passed: the answer is applied to the argument alone. Flags 3 is 0x01 for the
    // provider part plus 0x02 for the addresses.
    ASSERT_EQ(0u, RunMsg<G>(this->codec, nullptr, 0x40, body.b, &cap));
    EXPECT_EQ(isp, cap.ispName);
    EXPECT_EQ(0x0102, cap.ispCode);
    EXPECT_EQ("203.0.113.9", cap.v4);
    EXPECT_EQ("2001:db8::9", cap.v6);

    // Flags 0x02 with n = 0 sets only the addresses; 0x01 with n = 0 nothing.
    FakeNetCapacity<G> c2;
    GoldenBytes b2(12 + 80);
    // With no name the IPv4 text starts right at 12. The IPv6 field is left zero and has to come
    // out as an empty text.
    b2.be(0, 2, 4).text(12, "198.51.100.1");
    ASSERT_EQ(0u, RunMsg<G>(this->codec, nullptr, 0x40, b2.b, &c2));
    EXPECT_EQ(0, c2.ispCalls);
    EXPECT_EQ("198.51.100.1", c2.v4);
    EXPECT_EQ("", c2.v6);
    FakeNetCapacity<G> c3;
    ASSERT_EQ(0u, RunMsg<G>(this->codec, nullptr, 0x40, GoldenBytes(12).be(0, 1, 4).b, &c3));
    EXPECT_EQ(0, c3.ispCalls);
    // The body is the one accepted above, so the refusal comes from the null argument alone.
    EXPECT_EQ(0xE0000001u, RunMsg<G>(this->codec, nullptr, 0x40, body.b, nullptr));
}

TYPED_TEST(ChannelMsgGolden, ViewerStopBothWaysBothForms)
{
    using G = TypeParam;
    auto& ch = this->ch;
    // Wider than 32 bits on purpose: the 12-byte form carries it whole, the 8-byte form keeps the
    // low half, 0x23456789.
    ch.sid = 0x0000000123456789LL;
    ch.viewerStopReason = 2;
    const unsigned char v = TestFixture::L::kVersion;
    if (TestFixture::kQrx)
        EXPECT_EQ(GoldenMsg<G>(v, 0, 0x4D, 5, GoldenBytes(12).be(0, ch.sid, 8).be(8, 2, 4).b),
                  BuildMsg<G>(this->codec, &ch, 0x4D, nullptr));
    else
        EXPECT_EQ(GoldenMsg<G>(v, 0, 0x3B, 5, GoldenBytes(8).be(0, 0x23456789, 4).be(4, 2, 4).b),
                  BuildMsg<G>(this->codec, &ch, 0x3B, nullptr));
    // Through a parent link: the link's stop reason.
    FakeParentLink<G> link;
    // Different from the channel's own reason of 2, so the byte checked below tells which of the
    // two was used.
    link.reasonToSend = 5;
    const uint16_t type = TestFixture::kQrx ? 0x4D : 0x3B;
    const std::vector<unsigned char> m = BuildMsg<G>(this->codec, &ch, type, &link);
    ASSERT_FALSE(m.empty());
    // In both forms the reason is the last four-byte field, high byte first, so the last byte of
    // the message is its low byte.
    EXPECT_EQ(5, m.back());

    // Both generations read both forms and stop the child link with 4.
    FakeChildLink<G> child;
    // The reason on the wire is 9, so the 4 recorded below cannot have been copied from the
    // message.
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x4D, GoldenBytes(12).be(0, 77, 8).be(8, 9, 4).b, &child));
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x3B, GoldenBytes(8).be(0, 77, 4).be(4, 9, 4).b, &child));
    EXPECT_EQ((std::vector<int>{4, 4}), child.stops);
    EXPECT_EQ(0xE0000001u, RunMsg<G>(this->codec, &ch, 0x3B, GoldenBytes(8).b, nullptr));
    child.stopped = true;
    EXPECT_EQ(0xE0000101u, RunMsg<G>(this->codec, &ch, 0x3B, GoldenBytes(8).b, &child));
    EXPECT_EQ(2u, child.stops.size());
}

TYPED_TEST(ChannelMsgGolden, ListReq)
{
    using G = TypeParam;
    // No two bytes are equal. The short form must carry the low four, 55 66 77 88, and not the
    // high ones.
    this->ch.sid = 0x1122334455667788LL;
    if (TestFixture::kQrx)
        EXPECT_EQ(GoldenMsg<G>(0x40, 0, 0x67, 5, GoldenBytes(8).be(0, 0x1122334455667788ULL, 8).b),
                  BuildMsg<G>(this->codec, &this->ch, 0x67, nullptr));
    else
        EXPECT_EQ(GoldenMsg<G>(0x39, 0, 0x51, 5, GoldenBytes(4).be(0, 0x55667788, 4).b),
                  BuildMsg<G>(this->codec, &this->ch, 0x51, nullptr));
}

// Peer lists of both forms: a viewer, a neighbour server and the list attribute.
TYPED_TEST(ChannelMsgGolden, ListResBothForms)
{
    using G = TypeParam;
    using L = typename TestFixture::L;
    auto& ch = this->ch;
    {
        // A 12-byte head, two 12-byte entries and the four-byte list attribute, 40 bytes in all.
        // An entry holds the raw address, the port at +4, the attribute at +6 and the id at +8.
        GoldenBytes b(12 + 2 * 12 + 4);
        b.be(0, 100, 4).be(4, 900, 4).be(8, 2, 4);
        const unsigned char a1[4] = {10, 0, 0, 7}, a2[4] = {127, 0, 0, 1};
        // This id has its top bit set and must come back as a positive 64-bit number, not as -16.
        b.raw(12, a1, 4).be(16, 12001, 2).be(18, 0x0001, 2).be(20, 0xFFFFFFF0u, 4);
        // Attribute 0x0010 sends this entry to the channel's neighbours and not to the caller's
        // list. Its id field is then a channel id, so 77 ends up in chid and peerId stays 0.
        b.raw(24, a2, 4).be(28, 8000, 2).be(30, 0x0010, 2).be(32, 77, 4);
        b.be(36, 1, 4);
        MsgPeerListArg outArg;
        const std::vector<MsgPeerRecord>& out = outArg.value;
        ASSERT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x52, b.b, &outArg));
        EXPECT_EQ(100, ch.seqFirst);
        EXPECT_EQ(900, ch.seqFinal);
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ("10.0.0.7", out[0].ipv4);
        EXPECT_EQ(12001, out[0].port);
        EXPECT_EQ(1u, out[0].attr);
        EXPECT_EQ(0xFFFFFFF0LL, out[0].peerId);
        // A viewer entry carries no channel id on the wire; it gets the id of the channel that
        // received the list.
        EXPECT_EQ(5, out[0].chid);
        ASSERT_EQ(1u, ch.neighbors.size());
        EXPECT_EQ("127.0.0.1", ch.neighbors[0].ipv4);
        EXPECT_EQ(0, ch.neighbors[0].peerId);
        EXPECT_EQ(77, ch.neighbors[0].chid);
        EXPECT_FALSE(ch.peerListFlag);  // list attribute bit 0
    }
    {
        const size_t E = L::kLongEntry;
        const bool seq64 = TestFixture::kQrx;
        // QRX has two eight-byte sequence numbers before the count, the other generation two of
        // four bytes, so the entries start at 20 or 12.
        const size_t head = seq64 ? 20 : 12;
        GoldenBytes b(head + 2 * E);
        // Both QRX numbers lie above 32 bits: cut to four bytes, 0x100000258 would come back as
        // 600.
        if (seq64)
            b.be(0, 0x100000000ULL, 8).be(8, 0x100000258ULL, 8).be(16, 2, 4);
        else
            b.be(0, 5, 4).be(4, 605, 4).be(8, 2, 4);
        // Both generations share the layout up to the port at 80. QRX then leaves two bytes free
        // and has an eight-byte attribute at 84 and the id at 92; the other has a two-byte
        // attribute at 82 and the id at 84.
        auto entry = [&](size_t off, const char* v4, const char* v6, uint16_t port, uint64_t attr, int64_t id) {
            b.text(off, v4).text(off + 16, v6).be(off + 80, port, 2);
            if (seq64)
                b.be(off + 84, attr, 8).be(off + 92, static_cast<uint64_t>(id), 8);
            else
                b.be(off + 82, attr, 2).be(off + 84, static_cast<uint64_t>(id), 8);
        };
        entry(head, "192.0.2.10", "2001:db8::a", 12002, 0x2, 1234);
        entry(head + E, "192.0.2.11", "", 8001, 0x10, 88);
        // A new channel, because the short list above has already left a neighbour and sequence
        // numbers in the fixture's one.
        FakeChannelOps<G> c2;
        MsgPeerListArg outArg;
        const std::vector<MsgPeerRecord>& out = outArg.value;
        ASSERT_EQ(0u, RunMsg<G>(this->codec, &c2, 0x68, b.b, &outArg));
        EXPECT_EQ(seq64 ? 0x100000000LL : 5, c2.seqFirst);
        EXPECT_EQ(seq64 ? 0x100000258LL : 605, c2.seqFinal);
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ("2001:db8::a", out[0].ipv6);
        EXPECT_EQ(1234, out[0].peerId);
        EXPECT_EQ(2u, out[0].attr);
        ASSERT_EQ(1u, c2.neighbors.size());
        EXPECT_EQ(88, c2.neighbors[0].chid);
        EXPECT_TRUE(c2.peerListFlag);  // no list attribute
        // Once open, a neighbour server is dropped.
        FakeChannelOps<G> c3;
        c3.openCompleted = true;
        MsgPeerListArg o3;
        ASSERT_EQ(0u, RunMsg<G>(this->codec, &c3, 0x68, b.b, &o3));
        EXPECT_TRUE(c3.neighbors.empty());
        EXPECT_EQ(1u, o3.value.size());
    }
}

// ---- redirections, both forms, both directions ----

TYPED_TEST(ChannelMsgGolden, RedirectBothForms)
{
    using G = TypeParam;
    using L = typename TestFixture::L;
    const unsigned char v = L::kVersion;
    MsgPeerListArg listArg{std::vector<MsgPeerRecord>(2)};
    std::vector<MsgPeerRecord>& list = listArg.value;
    list[0].ipv4 = "127.0.0.1";
    list[0].port = 8000;
    list[0].peerId = 0x1FFFFFFFFLL;  // the short entry takes the low 32 bits
    list[1].ipv4 = "192.0.2.1";
    list[1].ipv6 = "2001:db8::1";
    list[1].port = 9000;
    list[1].peerId = -1;

    GoldenBytes s(4 + 24);
    const unsigned char a0[4] = {127, 0, 0, 1}, a1[4] = {192, 0, 2, 1};
    // Short entries are 12 bytes: address, port at +4, two zero bytes, id at +8. Both ids come out
    // as 0xFFFFFFFF, one by cutting 0x1FFFFFFFF and one from -1, so the two cannot be told apart
    // afterwards. The IPv6 text has no place in this form.
    s.be(0, 2, 4).raw(4, a0, 4).be(8, 8000, 2).be(12, 0xFFFFFFFF, 4);
    s.raw(16, a1, 4).be(20, 9000, 2).be(24, 0xFFFFFFFF, 4);
    EXPECT_EQ(GoldenMsg<G>(v, 0, 0x35, 5, s.b), BuildMsg<G>(this->codec, &this->ch, 0x35, &listArg));

    const size_t E = L::kLongEntry;
    GoldenBytes l(4 + 2 * E);
    l.be(0, 2, 4);
    for (size_t i = 0; i < 2; ++i) {
        const size_t o = 4 + i * E;
        l.text(o, list[i].ipv4.c_str()).text(o + 16, list[i].ipv6.c_str()).be(o + 80, list[i].port, 2);
        // The id fills the last eight bytes of an entry in both generations, so counting back from
        // the end needs no branch.
        l.be(o + E - 8, static_cast<uint64_t>(list[i].peerId), 8);  // flags and (QRX) attribute stay 0
    }
    EXPECT_EQ(GoldenMsg<G>(v, 0, 0x4B, 5, l.b), BuildMsg<G>(this->codec, &this->ch, 0x4B, &listArg));

    // Read back by an opening viewer: the first target that opens ends the walk.
    this->ch.openResults = {0xE1030000u + 111, 0};
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &this->ch, 0x4B, l.b));
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1||8000|8589934591", "192.0.2.1|2001:db8::1|9000|5"}),
              this->ch.opens);
    // A short entry of 0xFFFFFFFF opens channel 4294967295, not its own.
    FakeChannelOps<G> c2;
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &c2, 0x35, s.b));
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1||8000|4294967295"}), c2.opens);
}

// ---- the start messages ----

MsgMediaType GoldenMediaType()
{
    // The same record as PutMediaType writes byte by byte. A value changed in one of the two must
    // be changed in the other, or the start and description tests fail.
    MsgMediaType m;
    std::memset(m.majortype, 0x11, 16);
    std::memset(m.subtype, 0x22, 16);
    m.bFixedSizeSamples = 1;
    m.bTemporalCompression = 0x00010002;
    m.lSampleSize = 0x1234;
    std::memset(m.formattype, 0x33, 16);
    const uint8_t unk[4] = {1, 2, 3, 4};
    std::memcpy(m.pUnk, unk, 4);
    m.format = {'x', 'y', 'z'};
    return m;
}
// The media-type record at `off`, from its offset table.
void PutMediaType(GoldenBytes& b, size_t off)
{
    // The three 16-byte blocks have different fill values, so fields written in the wrong order
    // show up.
    std::vector<unsigned char> fill(16, 0x11);
    b.raw(off, fill.data(), 16);
    fill.assign(16, 0x22);
    b.raw(off + 16, fill.data(), 16);
    b.be(off + 32, 1, 4).be(off + 36, 0x00010002, 4).be(off + 40, 0x1234, 4);
    fill.assign(16, 0x33);
    b.raw(off + 44, fill.data(), 16);
    const unsigned char unk[4] = {1, 2, 3, 4};
    // The format length is at +64 and its bytes follow at +68. Three of them make a record of 71
    // bytes, the 71 in the body sizes and offsets of the tests below.
    b.raw(off + 60, unk, 4).be(off + 64, 3, 4).text(off + 68, "xyz");
}

// Input for the start message of both generations, with fields that one of them does not send: QRX
// leaves out maxWarning and device, the other uniqid and svctype.
template <class G>
void FillRecord(FakeChannelOps<G>& ch)
{
    MsgChannelRecord& r = ch.record;
    std::strcpy(r.uniqid, "uniq-1");
    std::strcpy(r.svctype, "live");
    // Bit 0x20000000 announces the extended data, so "EXT" set below belongs with it; the other
    // bit just has to arrive unchanged.
    r.bropt = 0x20000000 | 0x4000;
    r.cat = 0x0102;
    r.maxVw = 0x0304;
    r.maxWarning = 0x05;
    r.profileID = 0x06;
    r.device = 0x0708;
    std::memset(r.title, 'T', 192);  // a title as wide as its field: no terminator on the wire
    std::strcpy(r.desc, "about");
    r.resH = 1280;
    r.resV = 720;
    r.qV = 0x0A0B;
    r.fps = 30;
    r.sound = 0x0C;
    r.freq = 0x0D;
    r.qA = 0x0E0F;
    r.mediaTypes = {GoldenMediaType()};
    ch.extdata = "EXT";
    ch.root = 0x0000000A0000000BLL;
    // The field is 12 bytes wide and takes 11 characters, so "a-password-" is expected on the
    // wire, followed by a zero.
    ch.password = "a-password-of-20-chr";
    ch.user.auth = "AB";
    ch.streams = 40;  // depth byte: at most 32
}

TYPED_TEST(ChannelMsgGolden, BroadcastStart)
{
    using G = TypeParam;
    auto& ch = this->ch;
    FillRecord(ch);
    const size_t n = 2;
    std::vector<unsigned char> want;
    if (TestFixture::kQrx) {
        // The fixed part is 940 bytes plus the n bytes of the auth text, which comes early and
        // shifts each later offset by n. The media-type count, one 71-byte record, the
        // extended-data length and its three bytes follow, 1024 bytes in all.
        GoldenBytes b(940 + n + 4 + 71 + 4 + 3);
        b.be(0, 0x0000000A0000000BULL, 8).be(8, n, 4).text(12, "AB").text(12 + n, "a-password-");
        b.text(24 + n, "uniq-1").text(152 + n, "live").be(216 + n, 0x20004000, 8).be(224 + n, 0x0102, 2);
        b.be(226 + n, 0x0304, 2).text(228 + n, std::string(192, 'T').c_str()).text(420 + n, "about");
        b.be(924 + n, 6, 4).be(928 + n, 1280, 2).be(930 + n, 720, 2).be(932 + n, 0x0A0B, 2).be(934 + n, 30, 2);
        b.be(936 + n, 0x0C, 1).be(937 + n, 0x0D, 1).be(938 + n, 0x0E0F, 2).be(940 + n, 1, 4);
        PutMediaType(b, 944 + n);
        b.be(944 + n + 71, 3, 4).text(948 + n + 71, "EXT");
        want = GoldenMsg<G>(0x40, 32, 0x48, 5, b.b);
        EXPECT_EQ(want, BuildMsg<G>(this->codec, &ch, 0x48, nullptr));
    } else {
        // The same order of parts with narrower fields: the root id keeps its low half,
        // 0x0000000B, the option bits take four bytes and the profile one. In all 824 bytes.
        GoldenBytes b(740 + n + 4 + 71 + 4 + 3);
        b.be(0, 0x0000000B, 4).be(4, n, 4).text(8, "AB").text(8 + n, "a-password-");
        b.be(20 + n, 0x20004000, 4).be(24 + n, 0x0102, 2).be(26 + n, 0x0304, 2).be(28 + n, 0x0708, 2);
        b.be(30 + n, 6, 1).be(31 + n, 5, 1).text(32 + n, std::string(192, 'T').c_str()).text(224 + n, "about");
        b.be(728 + n, 1280, 2).be(730 + n, 720, 2).be(732 + n, 0x0A0B, 2).be(734 + n, 30, 2);
        b.be(736 + n, 0x0C, 1).be(737 + n, 0x0D, 1).be(738 + n, 0x0E0F, 2).be(740 + n, 1, 4);
        PutMediaType(b, 744 + n);
        b.be(744 + n + 71, 3, 4).text(748 + n + 71, "EXT");
        want = GoldenMsg<G>(0x39, 32, 0x44, 5, b.b);
        EXPECT_EQ(want, BuildMsg<G>(this->codec, &ch, 0x44, nullptr));
    }
    EXPECT_EQ((std::vector<int>{2}), ch.user.modes);  // broadcaster mode
}

TYPED_TEST(ChannelMsgGolden, ViewerStart)
{
    using G = TypeParam;
    auto& ch = this->ch;
    ch.user.auth = "AB";
    ch.password = "pw";
    ch.upBW = 0x01020304;
    ch.bindPort = 12001;
    // Bits in both halves: QRX sends all eight bytes, the other generation the low two, 00 80.
    ch.attribute = 0x0000000100000080LL;
    ch.counter = 7;
    const size_t n = 2;
    if (TestFixture::kQrx) {
        // With n = 2 the password has 12 bytes from 6, the bandwidth is at 18, the port at 22 and,
        // after two zero bytes, the attribute at 26, up to the end at 34.
        GoldenBytes b(n + 32);
        b.be(0, n, 4).text(4, "AB").text(4 + n, "pw").be(16 + n, 0x01020304, 4).be(20 + n, 12001, 2);
        b.be(24 + n, 0x0000000100000080ULL, 8);
        EXPECT_EQ(GoldenMsg<G>(0x40, 7, 0x49, 5, b.b), BuildMsg<G>(this->codec, &ch, 0x49, nullptr));
    } else {
        GoldenBytes b(n + 24);
        b.be(0, n, 4).text(4, "AB").text(4 + n, "pw").be(16 + n, 0x01020304, 4).be(20 + n, 12001, 2);
        b.be(22 + n, 0x0080, 2);
        EXPECT_EQ(GoldenMsg<G>(0x39, 7, 0x45, 5, b.b), BuildMsg<G>(this->codec, &ch, 0x45, nullptr));
    }
    // The message carries the counter's old value, 7, in its depth byte, and building it moves the
    // counter on by one.
    EXPECT_EQ(8, ch.counter);
    EXPECT_EQ((std::vector<int>{1}), ch.user.modes);  // viewer mode
}

// ---- channel descriptions ----

TYPED_TEST(ChannelMsgGolden, ChannelInfoPlain)
{
    using G = TypeParam;
    auto& ch = this->ch;
    // Set beforehand so that the empty text expected below proves a clearing and not just an
    // untouched field.
    std::strcpy(ch.record.uniqid, "stale");
    GoldenBytes b(736 + 4 + 71 + 4 + 3);
    const unsigned char ip[4] = {192, 168, 1, 2};
    // A parent of four FF bytes is read as 4294967295, not as -1. The address is four raw bytes
    // that the reader turns into dotted text.
    b.be(0, 0xFFFFFFFF, 4).be(4, 9, 4).be(8, 1001, 4).raw(12, ip, 4).be(16, 0x20000000, 4).be(20, 0x0102, 2);
    b.be(22, 0x0304, 2).be(24, 0x0708, 2).be(26, 6, 1).be(27, 5, 1).text(28, "title").text(220, "desc");
    b.be(724, 1280, 2).be(726, 720, 2).be(728, 11, 2).be(730, 25, 2).be(732, 1, 1).be(733, 2, 1).be(734, 3, 2);
    b.be(736, 1, 4);
    PutMediaType(b, 740);
    b.be(740 + 71, 3, 4).text(744 + 71, "EXT");
    ASSERT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x34, b.b));
    EXPECT_EQ(4294967295LL, ch.parent);
    EXPECT_EQ(9, ch.root);
    EXPECT_EQ(1001, ch.sid);
    EXPECT_EQ("192.168.1.2", ch.ipv4);
    // The plain form has no IPv6 field, so the value the fake started with must survive.
    EXPECT_EQ("old6", ch.ipv6);
    const MsgChannelRecord& r = ch.record;
    EXPECT_STREQ("", r.uniqid);  // not carried: cleared
    EXPECT_EQ(0x20000000u, r.bropt);
    EXPECT_EQ(0x0708, r.device);
    EXPECT_EQ(6u, r.profileID);
    EXPECT_EQ(5, r.maxWarning);
    EXPECT_STREQ("title", r.title);
    EXPECT_STREQ("desc", r.desc);
    EXPECT_EQ(3, r.qA);
    ASSERT_EQ(1u, r.mediaTypes.size());
    EXPECT_EQ(GoldenMediaType(), r.mediaTypes[0]);
    EXPECT_EQ("EXT", ch.extdata);
}

TYPED_TEST(ChannelMsgGolden, ChannelInfoEx)
{
    using G = TypeParam;
    auto& ch = this->ch;
    // Non-zero beforehand, for the same reason as the stale id in the plain test: the zeros
    // expected at the end must come from the reader.
    ch.record.maxWarning = 9;
    ch.record.device = 9;
    // The last four bytes are a media-type count of zero, which is why the list ends up empty.
    GoldenBytes b(1020 + 4);
    b.be(0, 1, 8).be(8, 2, 8).be(16, 1001, 8).text(40, "::1").text(104, "u").text(232, "s");
    // The top bit is lost if the options are read as 32 bits. Bit 0x20000000 is clear, so no
    // extended data follows and the channel keeps what it had.
    b.be(296, 0x8000000000000001ULL, 8).be(304, 7, 2).be(306, 8, 2).text(308, "t").text(500, "d");
    b.be(1004, 0x01020304, 4).be(1008, 640, 2).be(1010, 480, 2).be(1012, 1, 2).be(1014, 2, 2);
    b.be(1016, 3, 1).be(1017, 4, 1).be(1018, 5, 2);
    if (!TestFixture::kQrx) {
        // The body is the one QRX accepts, so the refusal is about the type: this generation has
        // no reader for it and answers with the code the probe messages get.
        EXPECT_EQ(0xE0000005u, RunMsg<G>(this->codec, &ch, 0x4A, b.b));
        return;
    }
    ASSERT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x4A, b.b));
    EXPECT_EQ("old4", ch.ipv4);  // empty IPv4 text keeps the channel's
    EXPECT_EQ("::1", ch.ipv6);
    EXPECT_EQ("oldext", ch.extdata);  // no extended-data bit
    const MsgChannelRecord& r = ch.record;
    EXPECT_STREQ("u", r.uniqid);
    EXPECT_EQ(0x8000000000000001ULL, r.bropt);
    EXPECT_EQ(0x01020304u, r.profileID);
    EXPECT_EQ(0, r.maxWarning);  // not carried: cleared
    EXPECT_EQ(0, r.device);
    EXPECT_EQ(5, r.qA);
    EXPECT_TRUE(r.mediaTypes.empty());
}

}  // namespace
