// Member messages of both generations: golden bodies of both record forms and
// both list forms, the time-to-live cut and the address rules of a received
// record, and the count checks of the member lists.
#include <gtest/gtest.h>

#include "engine/FakePeerOwners.h"
#include "engine/PeerMsgTestUtil.h"
#include "core/wire/TMsgMember.h"

namespace {

// The fixture holds one sample record and builds the expected bytes by hand. Writers are compared
// with those bytes and readers are fed the same bytes, so a layout error shared by a writer and
// its reader still shows up. The link, channel and candidate fakes record what a reader hands
// over.
template <class G>
class MemberTest : public ::testing::Test {
protected:
    using Codec = typename GenOf<G>::Codec;
    static constexpr bool kQrx = GenOf<G>::kQrx;
    // Width in bytes of one sequence number in the _EX record: 8 for QRX and 4 for ZVP, which
    // accounts for 8 of the 16 bytes between their full sizes of 140 and 124.
    static constexpr size_t kSeqW = GenOf<G>::kSeqW;

    MemberTest()
    {
        // The time-to-live tests depend on this 12: it is both the upper limit of a received value
        // and the value that marks a record as coming straight from its member. The sample's ttl
        // of 5 lies below it, so that record counts as relayed.
        svc.SetParam(ESysParam::QRX_MEMBER_INFO_DEFAULT_TTL, 12);
        rec.peerId = 0x0000000A0B0C0D0ELL;
        rec.ipv4 = "192.168.1.20";
        rec.ipv6 = "fe80::1";
        rec.port = 12001;
        rec.attr = 0x1001;
        rec.serial = 3;
        rec.bandwidth = 2000;
        rec.members = 9;
        rec.ttl = 5;
        // The QRX value needs more than 32 bits, and its low half is 5. The _EX form must keep it
        // whole while the plain form yields 5, so one expectation for the plain reader fits both
        // generations.
        rec.firstSeq = kQrx ? static_cast<typename G::Seq>(0x100000005LL) : 5;
        rec.lastSeq = 900;
        rec.depth = 2;
        rec.isp = 7;
    }
    // MEMBER_INFO_EX as each generation lays it out.
    Gold InfoEx(const TMemberRecord<G>& m, bool withIsp)
    {
        // The address texts take fixed fields of 16 and 64 bytes, so the port is at 88 in both
        // generations. QRX then has two zero bytes and a 64-bit attribute, ending at 100; ZVP has
        // a 16-bit attribute, ending at 92. The remaining fields follow without gaps.
        Gold g;
        g.at(0).u64(static_cast<uint64_t>(m.peerId)).at(8).text(m.ipv4, 16).at(24).text(m.ipv6, 64).at(88).u16(m.port);
        if (kQrx)
            g.at(90).u16(0).at(92).u64(m.attr).at(100);
        else
            g.at(90).u16(m.attr).at(92);
        g.u32(m.serial).u32(m.bandwidth).u32(m.members).u32(m.ttl);
        g.be(static_cast<uint64_t>(m.firstSeq), kSeqW).be(static_cast<uint64_t>(m.lastSeq), kSeqW).u32(m.depth);
        if (withIsp) g.u32(m.isp);
        return g;
    }
    Gold Info(const TMemberRecord<G>& m, const uint8_t addr[4], bool withIsp)
    {
        // The plain layout is the same in both generations: peer id and sequence numbers are
        // reduced to their low 32 bits and the attribute to 16. It takes 40 bytes, or 44 with the
        // ISP index.
        Gold g;
        g.at(0).u32(static_cast<uint32_t>(m.peerId)).at(4).raw(addr, 4).at(8).u16(m.port).at(10).u16(m.attr & 0xFFFF);
        g.at(12).u32(m.serial).u32(m.bandwidth).u32(m.members).at(24).u32(m.ttl);
        g.at(28).u32(static_cast<uint32_t>(m.firstSeq)).u32(static_cast<uint32_t>(m.lastSeq)).at(36).u32(m.depth);
        if (withIsp) g.at(40).u32(m.isp);
        return g;
    }

    ScopedConfig<G> svc;
    Codec codec{false};
    FakePeerChannel<G> ch;
    FakeParentLink<G> link;
    FakeCandidates<G> cands;
    TMemberRecord<G> rec;
};
using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(MemberTest, Generations);

const uint8_t kAddr[4] = {192, 168, 1, 20};

TYPED_TEST(MemberTest, InfoGoldenBothForms)
{
    using G = TypeParam;
    // Bit 0x1000 of the attribute announces the ISP index. One value has it and the other lacks
    // it, so both body lengths are covered.
    for (uint64_t attr : {0x1001ull, 0x0001ull}) {
        this->rec.attr = attr;
        const bool isp = (attr & 0x1000) != 0;
        Built<G> ex = BuildMsg<G>(this->codec, &this->ch, 0x69, &this->rec);
        Built<G> plain = BuildMsg<G>(this->codec, &this->ch, 0x5A, &this->rec);
        ASSERT_EQ(0u, ex.rc);
        ASSERT_EQ(0u, plain.rc);
        // QRX writes the ISP index in the _EX form whatever the bit says, so its body stays at 140
        // bytes. ZVP drops the last four bytes without the bit, 124 against 120.
        EXPECT_EQ(this->InfoEx(this->rec, TestFixture::kQrx || isp).b, ex.body);
        EXPECT_EQ(TestFixture::kQrx ? 140u : (isp ? 124u : 120u), ex.body.size());
        EXPECT_EQ(this->Info(this->rec, kAddr, isp).b, plain.body);
        EXPECT_EQ(isp ? 44u : 40u, plain.body.size());
    }
}

// The plain form has no field but the IPv4 address: a record without a
// usable one is not sent at all (never as 255.255.255.255).
TYPED_TEST(MemberTest, PlainInfoNeedsAnIpv4Address)
{
    using G = TypeParam;
    // In turn: no text, sixteen characters that leave no room for a terminating zero, an IPv6
    // address, and a valid address with a character behind it. The last one fails a parser that
    // stops at the first character it cannot use.
    for (const char* v4 : {"", "1234567890123456", "fe80::1", "255.255.255.255x"}) {
        this->rec.ipv4 = v4;
        Built<G> plain = BuildMsg<G>(this->codec, &this->ch, 0x5A, &this->rec);
        EXPECT_EQ(0xE0000001u, plain.rc) << v4;
        EXPECT_TRUE(plain.body.empty()) << v4;
        // The _EX form carries the texts as they stand.
        Built<G> ex = BuildMsg<G>(this->codec, &this->ch, 0x69, &this->rec);
        EXPECT_EQ(0u, ex.rc) << v4;
        EXPECT_EQ(this->InfoEx(this->rec, true).b, ex.body) << v4;
    }
}

TYPED_TEST(MemberTest, ReadersFillTheRecord)
{
    using G = TypeParam;
    // With no remote address, the addresses checked below can only come from the body.
    this->link.remote = "";  // no remote address known
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x69, this->InfoEx(this->rec, true).b, &this->link));
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x5A, this->Info(this->rec, kAddr, true).b, &this->link));
    // Clearing 0x1000 has to go with the shorter 40-byte body built on the next line, because the
    // reader decides by this bit whether an ISP index follows.
    this->rec.attr = 0x0001;
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x5A, this->Info(this->rec, kAddr, false).b, &this->link));
    ASSERT_EQ(3u, this->ch.updates.size());
    const TMemberRecord<G>& ex = this->ch.updates[0];
    EXPECT_EQ(this->rec.peerId, ex.peerId);
    EXPECT_EQ("192.168.1.20", ex.ipv4);
    EXPECT_EQ("fe80::1", ex.ipv6);
    EXPECT_EQ(this->rec.firstSeq, ex.firstSeq);  // QRX _EX carries a first number above 32 bits whole
    EXPECT_EQ(7u, ex.isp);
    // The body has no channel id; the reader fills this in from the receiving channel.
    EXPECT_EQ(5, ex.chid);
    const TMemberRecord<G>& plain = this->ch.updates[1];
    // The plain form drops the leading 0x0A of the 64-bit id, and the remaining 32 bits are
    // widened without a sign.
    EXPECT_EQ(0x0B0C0D0ELL, plain.peerId);
    EXPECT_EQ("192.168.1.20", plain.ipv4);
    EXPECT_EQ(typename G::Seq(5), plain.firstSeq);  // the low 32 bits, non-negative
    EXPECT_EQ(7u, plain.isp);
    EXPECT_EQ(0u, this->ch.updates[2].isp);  // no 0x1000: no ISP index
    EXPECT_EQ(&this->link, this->ch.updateFrom[0]);
    // A body shorter than its layout is refused.
    Gold cut = this->InfoEx(this->rec, false);
    // At 100 bytes the cut falls behind the addresses and the attribute, yet nothing of the partly
    // readable record may reach the channel: the update count below stays at 3.
    cut.b.resize(100);
    EXPECT_EQ(0xE0000007u, ReadMsg<G>(this->codec, &this->ch, 0x69, cut.b, &this->link));
    EXPECT_EQ(3u, this->ch.updates.size());
}

TYPED_TEST(MemberTest, TtlCutAndAddressOfTheLink)
{
    using G = TypeParam;
    // The cut comes before the address decision. A ttl of 0xFFFFFFFF becomes 12, equals the
    // default and so takes the link's address, while 11 keeps the body's. The link's address
    // replaces only the text of its own family, and the other one stays as received.
    struct Case {
        uint32_t ttl;
        const char* remote;
        uint32_t wantTtl;
        const char* wantV4;
        const char* wantV6;
    } cases[] = {
        {12, "10.9.8.7", 12, "10.9.8.7", "fe80::1"},            // straight from the member
        {11, "10.9.8.7", 11, "192.168.1.20", "fe80::1"},        // relayed: the body's address
        {0xFFFFFFFF, "10.9.8.7", 12, "10.9.8.7", "fe80::1"},    // cut to the default
        {12, "::ffff:10.9.8.6", 12, "10.9.8.6", "fe80::1"},     // mapped: filed as IPv4
        {12, "2001:db8::5", 12, "192.168.1.20", "2001:db8::5"},
    };
    for (const Case& c : cases) {
        // A fresh channel for each case keeps the update at index 0 the one this case produced.
        FakePeerChannel<G> ch;
        FakeParentLink<G> link;
        link.remote = c.remote;
        this->rec.ttl = c.ttl;
        ASSERT_EQ(0u, ReadMsg<G>(this->codec, &ch, 0x69, this->InfoEx(this->rec, true).b, &link));
        ASSERT_EQ(1u, ch.updates.size());
        EXPECT_EQ(c.wantTtl, ch.updates[0].ttl) << c.ttl;
        EXPECT_EQ(c.wantV4, ch.updates[0].ipv4) << c.remote;
        EXPECT_EQ(c.wantV6, ch.updates[0].ipv6) << c.remote;
    }
    // A mapped address in the body's IPv6 field is filed as IPv4.
    FakePeerChannel<G> ch;
    // A ttl of 3 is below the default, so the link's address stays out of it and only the body's
    // texts are sorted. The mapped text moves to the IPv4 field and leaves the IPv6 field empty.
    this->rec.ttl = 3;
    this->rec.ipv4 = "";
    this->rec.ipv6 = "::ffff:1.2.3.4";
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &ch, 0x69, this->InfoEx(this->rec, true).b, &this->link));
    EXPECT_EQ("1.2.3.4", ch.updates.at(0).ipv4);
    EXPECT_EQ("", ch.updates.at(0).ipv6);
}

TYPED_TEST(MemberTest, OwnRecordIsNotPassedOn)
{
    using G = TypeParam;
    // A record naming the channel's own peer id is dropped quietly: the read still returns 0, so
    // the sender is not treated as faulty.
    this->rec.peerId = this->ch.sid;
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x69, this->InfoEx(this->rec, true).b, &this->link));
    EXPECT_TRUE(this->ch.updates.empty());
}

TYPED_TEST(MemberTest, ListRequestGoldenAndReader)
{
    using G = TypeParam;
    const uint16_t type = TestFixture::kQrx ? 0x6A : 0x5F;
    // The list request is built from the channel's own id alone, so the writer accepts a null
    // argument.
    Built<G> m = BuildMsg<G>(this->codec, &this->ch, type, nullptr);
    ASSERT_EQ(0u, m.rc);
    EXPECT_EQ(TestFixture::kQrx ? Gold().u64(0x1122334455LL).b : Gold().u32(0x22334455).b, m.body);
    FakeChildLink<G> child;
    // Each generation writes one request form but reads both, whichever it sends itself.
    EXPECT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x5F, Gold().u32(1).b, &child));
    EXPECT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x6A, Gold().u64(1).b, &child));
    child.stopped = true;
    EXPECT_EQ(0xE0000101u, ReadMsg<G>(this->codec, &this->ch, 0x6A, Gold().u64(1).b, &child));
}

TYPED_TEST(MemberTest, ListResponseGoldenBothForms)
{
    using G = TypeParam;
    TMemberRecord<G> a = this->rec, b = this->rec, c;
    b.peerId = 0x99;
    b.ipv4 = "1234567890123456";  // fills its field without a zero; no IPv4 address
    b.ipv6 = "";
    b.port = 80;
    // Wider than 16 bits on purpose: 0x12345 shows where the attribute is shortened to 0x2345 and
    // where it survives.
    b.attr = 0x12345;
    c = b;
    c.ipv4 = "10.0.0.9";
    this->cands.members = {a, b, c};
    Built<G> s = BuildMsg<G>(this->codec, &this->ch, 0x60, &this->cands);
    Built<G> l = BuildMsg<G>(this->codec, &this->ch, 0x6B, &this->cands);
    ASSERT_EQ(0u, s.rc);
    ASSERT_EQ(0u, l.rc);
    // The short list leaves out the member without an IPv4 address, and counts
    // only what it carries: never 255.255.255.255.
    const uint8_t addrC[4] = {10, 0, 0, 9};
    Gold ws;
    // A short entry takes 12 bytes: address 4, port 2, attribute 2, peer id 4. Two of them behind
    // the 4-byte count end at 28.
    ws.at(0).u32(2).at(4).raw(kAddr, 4).u16(12001).u16(0x1001).u32(0x0B0C0D0E);
    ws.at(16).raw(addrC, 4).u16(80).u16(0x2345).u32(0x99).at(28);
    EXPECT_EQ(ws.b, s.body);
    // The long list keeps every member.
    Gold wl;
    wl.at(0).u32(3);
    for (const TMemberRecord<G>* m : {&a, &b, &c}) {
        wl.text(m->ipv4, 16).text(m->ipv6, 64).u16(m->port);
        if (TestFixture::kQrx)
            wl.u16(0).u64(m->attr);
        else
            wl.u16(m->attr & 0xFFFF);
        wl.u64(static_cast<uint64_t>(m->peerId));
    }
    // A QRX entry is 16 + 64 + 2 + 2 + 8 + 8 = 100 bytes. ZVP has no padding and a 16-bit
    // attribute, which makes 92, so the bodies are 304 and 280 bytes.
    EXPECT_EQ(4 + 3 * (TestFixture::kQrx ? 100u : 92u), wl.b.size());
    EXPECT_EQ(wl.b, l.body);

    // Read back: peers handed to the candidates.
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x6B, l.body, &this->cands));
    ASSERT_EQ(3u, this->cands.added.size());
    EXPECT_EQ("1234567890123456", this->cands.added[1].ipv4);
    EXPECT_EQ(TestFixture::kQrx ? 0x12345u : 0x2345u, this->cands.added[1].attr);
    EXPECT_EQ(5, this->cands.added[1].chid);
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x60, s.body, &this->cands));
    // Two and not five: the fake holds the list of the latest call, so the indexes below refer to
    // the short list.
    ASSERT_EQ(2u, this->cands.added.size());
    EXPECT_EQ("192.168.1.20", this->cands.added[0].ipv4);
    EXPECT_EQ(0x0B0C0D0ELL, this->cands.added[0].peerId);
    EXPECT_EQ("10.0.0.9", this->cands.added[1].ipv4);
    EXPECT_EQ(0x2345u, this->cands.added[1].attr);  // a short entry carries the low 16 bits
}

TYPED_TEST(MemberTest, ListCountsChecked)
{
    using G = TypeParam;
    auto body = [](uint32_t n) {
        Gold g;
        g.u32(n).fill(1, 24);  // 28 bytes: two short entries
        return g.b;
    };
    struct Case {
        uint32_t n;
        MoxResult rc;
        // Three entries would need 40 bytes and forty would need 484, but the body has 28. The
        // count 0x80000000 times 12 is 0 in 32-bit arithmetic, so a length check done in that
        // width would let it pass.
        size_t added;
    } cases[] = {{2, 0, 2}, {3, 0xE0000007, 0}, {40, 0xE0000007, 0}, {0x80000000, 0xE0000007, 0}};
    for (const Case& c : cases) {
        FakeCandidates<G> cands;
        EXPECT_EQ(c.rc, ReadMsg<G>(this->codec, &this->ch, 0x60, body(c.n), &cands)) << c.n;
        EXPECT_EQ(c.added, cands.added.size());
        // A refused body must not hand over the entries that would have fitted: the candidates are
        // called once on success and not at all otherwise.
        EXPECT_EQ(c.rc == 0 ? 1 : 0, cands.addCalls);
    }
    // Count 0 hands over an empty list; stopped candidates refuse.
    EXPECT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x60, Gold().u32(0).b, &this->cands));
    EXPECT_EQ(1, this->cands.addCalls);
    this->cands.stopped = true;
    EXPECT_EQ(0xE0000101u, ReadMsg<G>(this->codec, &this->ch, 0x60, Gold().u32(0).b, &this->cands));
    // The stop state belongs to the candidates and not the channel here, and it blocks the writer
    // with the same code as the reader.
    Built<G> m = BuildMsg<G>(this->codec, &this->ch, 0x60, &this->cands);
    EXPECT_EQ(0xE0000101u, m.rc);
}

}  // namespace
