// Channel-directory, conversion and notice messages of both generations:
// golden bodies, light channels built from both list forms, counts refused
// before any channel is built, notices taken once and passed on, the peer
// notice's property text and the server's view of the own addresses.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <limits>

#include "engine/FakePeerOwners.h"
#include "engine/PeerMsgTestUtil.h"
#include "core/wire/TMsgDirectory.h"

namespace {

template <class G>
class DirectoryTest : public ::testing::Test {
protected:
    using Codec = typename GenOf<G>::Codec;
    static constexpr bool kQrx = GenOf<G>::kQrx;

    // The 12 bytes that end an entry in both list forms; the entry sizes 30 and 118 used below
    // include them.
    static void Settings(Gold& g) { g.u16(1280).u16(720).u16(2500).u16(30).u8(2).u8(4).u16(128); }

    // Built with the large body limit.
    Codec codec{false};
    FakePeerChannel<G> ch;
    FakeChannelSink<G> sink;
};
using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(DirectoryTest, Generations);

TYPED_TEST(DirectoryTest, ListRequestGolden)
{
    using G = TypeParam;
    MsgU32Arg options{2};
    // The id needs 33 bits. QRX sends it whole in 8 bytes, while ZVP sends the low 32 bits, which
    // leaves 7.
    this->ch.parentChid = 0x100000007LL;
    Built<G> m = BuildMsg<G>(this->codec, &this->ch, TestFixture::kQrx ? 0x6C : 0x61, &options);
    ASSERT_EQ(0u, m.rc);
    if constexpr (TestFixture::kQrx)
        EXPECT_EQ(Gold().at(0).u64(0x100000007LL).at(8).u64(3).at(16).u32(2).b, m.body);
    else
        EXPECT_EQ(Gold().at(0).u32(7).at(4).u32(3).at(8).u32(2).b, m.body);
}

TYPED_TEST(DirectoryTest, ListResponsesBuildLightChannels)
{
    using G = TypeParam;
    const uint8_t addr[4] = {10, 0, 0, 8};
    Gold s;
    s.at(0).u32(2);
    // The second id has all bits set, to show how the short form widens it: to 4294967295 and not
    // to -1, the value for "no channel".
    for (uint32_t id : {11u, 0xFFFFFFFFu}) {
        s.raw(addr, 4).u16(8000).u32(id).u32(1).u32(2);
        TestFixture::Settings(s);
    }
    // Address 4, port 2, three ids of 4 bytes and 12 bytes of settings make 30 per entry.
    EXPECT_EQ(4u + 2 * 30u, s.b.size());
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x62, s.b, &this->sink));
    ASSERT_EQ(2u, this->sink.channels.size());
    const MsgChannelEntry& e = this->sink.channels[1].entry;
    EXPECT_EQ("10.0.0.8", e.ipv4);
    EXPECT_EQ(8000, e.port);
    EXPECT_EQ(0xFFFFFFFFLL, e.chid);  // widened as an unsigned number
    EXPECT_EQ(1, e.parentChid);
    EXPECT_EQ(1280, e.resH);
    EXPECT_EQ(4, e.freq);
    EXPECT_EQ(128, e.qA);

    Gold l;
    l.at(0).u32(1).at(4).text("10.0.0.9", 16).at(20).text("2001:db8::9", 64).at(84).u16(8001);
    // In the long form the ids are 8 bytes wide, so all bits set really is -1 here.
    l.at(86).u64(static_cast<uint64_t>(-1)).u64(21).u64(22).at(110);
    TestFixture::Settings(l);
    // Two address texts of 16 and 64 bytes, port 2, three ids of 8 and settings of 12 make 118.
    EXPECT_EQ(4u + 118u, l.b.size());
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x6D, l.b, &this->sink));
    // The sink keeps the two channels of the short list, so the new one is third, at index 2.
    ASSERT_EQ(3u, this->sink.channels.size());
    const MsgChannelEntry& x = this->sink.channels[2].entry;
    EXPECT_EQ("2001:db8::9", x.ipv6);
    EXPECT_EQ(-1, x.chid);
    EXPECT_EQ(22, x.rootChid);
    EXPECT_EQ(2500, x.qV);
}

TYPED_TEST(DirectoryTest, ListCountsRefusedBeforeAnyChannel)
{
    using G = TypeParam;
    for (uint16_t type : {uint16_t(0x62), uint16_t(0x6D)}) {
        const size_t entry = type == 0x62 ? 30 : 118;
        // The count comes from the wire, so it must be checked against the bytes present before it
        // drives a loop. For 0x80000000 the product with 30 or 118 is a multiple of 2^32, so a
        // length computed in 32 bits would be 0 and seem to fit; the refusal must not rest on such
        // a product.
        struct Case {
            uint32_t n;
            size_t bytes;
            MoxResult rc;
        } cases[] = {
            {0, 0, 0},
            {2, entry + 5, 0xE0000007},                        // the second entry is cut
            {static_cast<uint32_t>(4 + entry), entry, 0xE0000007},  // count not below the length
            {0x80000000u, entry, 0xE0000007},
        };
        for (const Case& c : cases) {
            // A new sink per case, so that emptiness says something about this case alone.
            FakeChannelSink<G> sink;
            Gold g;
            g.u32(c.n).fill(0, c.bytes);
            EXPECT_EQ(c.rc, ReadMsg<G>(this->codec, &this->ch, type, g.b, &sink)) << type << " n=" << c.n;
            // In the cut case the first entry is complete, yet it must not be delivered either: a
            // list is taken whole or not at all.
            EXPECT_TRUE(sink.channels.empty());
        }
    }
}

TYPED_TEST(DirectoryTest, Conversion)
{
    using G = TypeParam;
    MsgConvData c;
    c.kind = 2;
    // A value above 32 bits shows that both generations carry it in 8 bytes.
    c.value = 0x0102030405LL;
    Built<G> m = BuildMsg<G>(this->codec, &this->ch, 0x81, &c);
    ASSERT_EQ(0u, m.rc);
    EXPECT_EQ(Gold().at(0).u32(2).at(4).u64(0x0102030405LL).b, m.body);
    // The reply body holds nothing but the number, so the reader depends on the kind still set in
    // the caller's object from the request.
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x82, Gold().u64(777).b, &c));
    EXPECT_EQ(777, c.result);
    c.kind = 4;  // neither bit: accepted, left alone
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x82, Gold().u64(888).b, &c));
    EXPECT_EQ(777, c.result);
    // Four bytes cannot hold the 8-byte result, so the body is refused as too short.
    EXPECT_EQ(0xE0000007u, ReadMsg<G>(this->codec, &this->ch, 0x82, Gold().u32(1).b, &c));
}

TYPED_TEST(DirectoryTest, SysNotifyTakenOnceAndPassedOn)
{
    using G = TypeParam;
    // The time stamp is the one field whose width depends on the generation; code, text length and
    // text follow it directly.
    const size_t tsW = TestFixture::kQrx ? 8 : 4;
    Gold n;
    n.at(0).be(1000, tsW).u32(4).u32(5).str("hold!");
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x71, n.b, nullptr));
    // The stamp 1000 is no longer newer than the last one taken. The repeat still returns 0, since
    // getting a notice over two paths is normal and not an error.
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x71, n.b, nullptr));  // second path: dropped
    ASSERT_EQ(1u, this->ch.notices.size());
    EXPECT_EQ(4u, this->ch.notices[0].code);
    EXPECT_EQ("hold!", this->ch.notices[0].text);
    ASSERT_EQ(1u, this->ch.broadcasts.size());
    TMsgHeader<G> h;
    // Children get a new header with depth 0 in front of the received body, which is passed on
    // byte for byte and not built again from the parsed fields.
    h.Fill(G::kVersion, 0, 0x71, 5, static_cast<uint32_t>(n.b.size()));
    std::vector<uint8_t> want(h.raw, h.raw + sizeof h.raw);
    want.insert(want.end(), n.b.begin(), n.b.end());
    EXPECT_EQ(want, this->ch.broadcasts[0]);
    // Without children nothing is passed on; text that does not fit is refused.
    this->ch.hasChildren = false;
    Gold later;
    // The stamp has to exceed 1000, or the notice would be dropped as a repeat and the test would
    // say nothing about children.
    later.be(2000, tsW).u32(5).u32(0);
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x71, later.b, nullptr));
    EXPECT_EQ(2u, this->ch.notices.size());
    EXPECT_EQ(1u, this->ch.broadcasts.size());
    Gold bad;
    // The length field says 6 but five characters follow.
    bad.be(3000, tsW).u32(5).u32(6).str("hold!");
    EXPECT_EQ(0xE0000007u, ReadMsg<G>(this->codec, &this->ch, 0x71, bad.b, nullptr));
    // The stamp 3000 is newer, yet the notice is not taken: the length is checked before the
    // channel's state changes.
    EXPECT_EQ(2u, this->ch.notices.size());
}

// A second parent delivers the same notice between this reader's look at the
// last time stamp and its taking of the notice: the children must still get
// it once, so a notice is passed on only by the delivery that took it.
template <class G>
class RacingNoticeChannel : public FakePeerChannel<G> {
public:
    using NoticeTime = typename FakePeerChannel<G>::NoticeTime;
    // Simulates the race on a single thread by running the other delivery inside the getter.
    NoticeTime GetLastNoticeTime() override
    {
        // Read before the other delivery runs, so the caller goes on with a stamp that is already
        // out of date.
        const NoticeTime t = FakePeerChannel<G>::GetLastNoticeTime();
        if (other && !racing) {
            // Must be set before the call: the nested delivery comes through this getter too and
            // would otherwise recurse without end. It stays set, so later deliveries run without a
            // race.
            racing = true;
            other();
        }
        return t;
    }
    std::function<void()> other;
    bool racing = false;
};

TYPED_TEST(DirectoryTest, SysNotifyFromTwoParentsPassedOnOnce)
{
    using G = TypeParam;
    const size_t tsW = TestFixture::kQrx ? 8 : 4;
    Gold n;
    n.at(0).be(1000, tsW).u32(4).u32(0);
    RacingNoticeChannel<G> ch;
    ch.other = [&] { EXPECT_EQ(0u, ReadMsg<G>(this->codec, &ch, 0x71, n.b, nullptr)); };
    // The outer read sees the old stamp, the nested one takes the notice and broadcasts it, and
    // then the outer one fails to take it. If it broadcast on the strength of its earlier look,
    // there would be two broadcasts.
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &ch, 0x71, n.b, nullptr));
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &ch, 0x71, n.b, nullptr));  // a third path, later
    EXPECT_EQ(1u, ch.notices.size());
    EXPECT_EQ(1u, ch.broadcasts.size());
}

TEST(DirectorySysNotify, QrxWriterGoldenZvpHasNone)
{
    CQRXMsg q(false);
    FakePeerChannel<QRXGeneration> ch;
    MsgSysNotice n;
    // More than 32 bits, so a stamp cut to 4 bytes would not match the golden body.
    n.timeStamp = 0x123456789LL;
    n.code = 4;
    Built<QRXGeneration> m = BuildMsg<QRXGeneration>(q, &ch, 0x71, &n);
    ASSERT_EQ(0u, m.rc);
    // Without a text the length field is still written, as 0, and the body ends after 16 bytes.
    EXPECT_EQ(Gold().at(0).u64(0x123456789LL).at(8).u32(4).at(12).u32(0).b, m.body);
    n.text = "abc";
    n.textLen = 3;
    m = BuildMsg<QRXGeneration>(q, &ch, 0x71, &n);
    EXPECT_EQ(Gold().u64(0x123456789LL).u32(4).u32(3).at(16).str("abc").b, m.body);
    CZVPMsg z(false);
    FakePeerChannel<ZVPGeneration> zc;
    _BIN bin{0, nullptr};
    // Given a running channel and a valid argument, the refusal can only mean that ZVP has no
    // writer for this code.
    EXPECT_EQ(0xE0000005u, z.Create(&zc, 0x71, &bin, &n));
    // The signed QRX comparison: a negative stamp is older than the last.
    ASSERT_EQ(0u, ReadMsg<QRXGeneration>(q, &ch, 0x71, Gold().u64(static_cast<uint64_t>(-5)).u32(1).u32(0).b, nullptr));
    // The older notice is dropped but the read succeeds. Compared as unsigned, -5 would be a huge
    // stamp and would be taken.
    EXPECT_TRUE(ch.notices.empty());
    // ZVP compares unsigned: 0xFFFFFFFB is newer.
    ASSERT_EQ(0u, ReadMsg<ZVPGeneration>(z, &zc, 0x71, Gold().u32(0xFFFFFFFB).u32(1).u32(0).b, nullptr));
    EXPECT_EQ(1u, zc.notices.size());
}

TYPED_TEST(DirectoryTest, PeerNotifyText)
{
    using G = TypeParam;
    // A reference into the fake channel, so the changes below also reach the message built through
    // the codec near the end.
    TPeerNotifyState<G>& s = this->ch.notify;
    s.bwUp = 3000;
    s.bwDn = 9000;
    s.attr = 0x10;
    s.port = 12000;
    s.isp = 2;
    // Sent in decimal as USTAT: 1 * 65536 + 2 * 256 + 3 = 66051.
    s.qualityQuotient = 0x010203;
    s.userId = "";
    // Keys have a fixed order, and those without a value to report are left out. The empty user id
    // adds no "ID=" here.
    const std::string base = "BWUP=3000;BWDN=9000;ATTR=16;PORT=12000;DEPTH=128;USTAT=66051;ISPINDEX=2";
    EXPECT_EQ(base, TMsgDirectory<G>::BuildNotifyText(s));
    s.ipv6Enabled = false;
    // A disabled address family is sent as a key with an empty value; while it is enabled the key
    // is absent.
    EXPECT_EQ(base + ";IPV6=", TMsgDirectory<G>::BuildNotifyText(s));
    // Children on a channel without a sub-stream count: "NSERVING" left out.
    s.hasChildren = true;
    s.totalStreams = 8;
    s.subStreams = 0;
    // NSERVING is the total divided by the sub-stream count, so a count of 0 must drop the key and
    // not reach the division. With 8 and 4 it becomes 2 below.
    EXPECT_EQ(std::string::npos, TMsgDirectory<G>::BuildNotifyText(s).find("NSERVING"));
    s.subStreams = 4;
    s.hasParents = true;
    s.serverStreams = 1;
    s.hasCaster = true;
    s.currentUsers = 6;
    s.userId = "a b";
    s.nickname = "";
    // Only ZVP sends the user id, with its space escaped as %20. The empty nickname adds no key in
    // either generation.
    const std::string user = TestFixture::kQrx ? "" : "ID=a%20b;";
    EXPECT_EQ("BWUP=3000;BWDN=9000;NSERVING=2;" + user +
                  "ATTR=16;PORT=12000;SVRSTREAM=1;DEPTH=128;NCURRENT=6;USTAT=66051;ISPINDEX=2;IPV6=",
              TMsgDirectory<G>::BuildNotifyText(s));

    const std::string text = TMsgDirectory<G>::BuildNotifyText(s);
    Built<G> m = BuildMsg<G>(this->codec, &this->ch, TestFixture::kQrx ? 0x63 : 0x5C, nullptr);
    ASSERT_EQ(0u, m.rc);
    Gold want;
    if (TestFixture::kQrx)
        want.at(0).u64(0x1122334455LL).at(8);
    else
        want.at(0).u32(0x22334455).at(4);
    // The depth 0x80 is the same 128 that the text gives as DEPTH, followed by the length of the
    // text and the text without a terminator.
    want.u32(0x80).u32(text.size()).str(text);
    EXPECT_EQ(want.b, m.body);
    // Both readers take both forms and change nothing, even without a channel.
    EXPECT_EQ(0u, this->codec.Process(nullptr, 0x5C, m.body.data(), static_cast<unsigned>(m.body.size()), nullptr));
    // Passing the same body under both codes with a null channel shows that these readers need
    // neither an owner nor an argument.
    EXPECT_EQ(0u, this->codec.Process(nullptr, 0x63, m.body.data(), static_cast<unsigned>(m.body.size()), nullptr));
}

// What the server reads back out of the notice text: every key present
// with its value, texts with separators and non-ASCII characters intact, the
// widest attribute of each generation.
TYPED_TEST(DirectoryTest, PeerNotifyTextReadsBack)
{
    using G = TypeParam;
    using S = TPropertyString<G>;
    TPeerNotifyState<G> s;
    s.bwUp = 0xFFFFFFFFu;
    s.bwDn = 1;
    s.hasChildren = true;
    s.totalStreams = 9;
    // 9 does not divide evenly by 4, so NSERVING must read back as the whole number 2.
    s.subStreams = 4;
    s.attr = std::numeric_limits<typename TMsgTraits<G>::Attr>::max();
    s.port = 65535;
    s.hasParents = true;
    s.serverStreams = -1;
    // The signed and unsigned extremes in this state would expose a number formatted or parsed
    // through too narrow a type or the wrong sign.
    s.minDepth = INT_MIN;
    s.hasCaster = true;
    s.currentUsers = INT_MAX;
    s.qualityQuotient = 0x010203;
    s.isp = 7;
    s.ipv4Enabled = false;
    // Contains the separators ; = and &, which would split the text into false keys if they were
    // not escaped, and a two-byte UTF-8 character.
    s.userId = "caf\xC3\xA9;a=b&c";
    // The first character takes three UTF-8 bytes and fits in 16 bits; the last takes four and
    // does not.
    s.nickname = "\xE2\x82\xAC \xF0\x9F\x98\x80";
    const std::string t = TMsgDirectory<G>::BuildNotifyText(s);

    uint32_t u = 0;
    ASSERT_EQ(0u, S::GetValue(&t, L"BWUP", &u));
    EXPECT_EQ(0xFFFFFFFFu, u);
    ASSERT_EQ(0u, S::GetValue(&t, L"BWDN", &u));
    EXPECT_EQ(1u, u);
    ASSERT_EQ(0u, S::GetValue(&t, L"ISPINDEX", &u));
    EXPECT_EQ(7u, u);
    int i = 0;
    ASSERT_EQ(0u, S::GetValue(&t, L"NSERVING", &i));
    EXPECT_EQ(2, i);
    ASSERT_EQ(0u, S::GetValue(&t, L"SVRSTREAM", &i));
    EXPECT_EQ(-1, i);
    ASSERT_EQ(0u, S::GetValue(&t, L"DEPTH", &i));
    EXPECT_EQ(INT_MIN, i);
    ASSERT_EQ(0u, S::GetValue(&t, L"NCURRENT", &i));
    EXPECT_EQ(INT_MAX, i);
    ASSERT_EQ(0u, S::GetValue(&t, L"USTAT", &i));
    EXPECT_EQ(0x010203, i);
    uint16_t port = 0;
    ASSERT_EQ(0u, S::GetValue(&t, L"PORT", &port));
    EXPECT_EQ(65535, port);
    // GetValue returns 0 for a missing key as well and leaves the target alone. Starting from
    // "unset" separates a missing key from one with an empty value.
    std::wstring ip = L"unset";
    ASSERT_EQ(0u, S::GetValue(&t, L"IPV4", &ip));
    EXPECT_EQ(L"", ip);
    ip = L"unset";
    ASSERT_EQ(0u, S::GetValue(&t, L"IPV6", &ip));
    EXPECT_EQ(L"unset", ip);  // left out while IPv6 is on
    std::wstring id = L"unset", nick = L"unset";
    ASSERT_EQ(0u, S::GetValue(&t, L"ID", &id));
    ASSERT_EQ(0u, S::GetValue(&t, L"NICKNAME", &nick));
    if constexpr (TestFixture::kQrx) {
        // Read into a signed 64-bit variable and compared as unsigned, so that the top bit of the
        // widest attribute still counts.
        int64_t attr = 0;
        ASSERT_EQ(0u, S::GetValue(&t, L"ATTR", &attr));
        EXPECT_EQ(s.attr, static_cast<uint64_t>(attr));
        EXPECT_EQ(L"unset", id);  // QRX sends no user texts
        EXPECT_EQ(L"unset", nick);
    } else {
        uint16_t attr = 0;
        ASSERT_EQ(0u, S::GetValue(&t, L"ATTR", &attr));
        EXPECT_EQ(s.attr, attr);
        EXPECT_EQ(L"caf\u00e9;a=b&c", id);
        // Characters above U+FFFF go out as "?", as the servers read them.
        EXPECT_EQ(L"\u20ac ?", nick);
    }
}

TYPED_TEST(DirectoryTest, PeerInfo)
{
    using G = TypeParam;
    // Set beforehand so that the empty IPv4 field in the first message has something it could
    // wrongly erase.
    this->ch.ownV4 = "10.0.0.1";
    Gold g;
    g.at(0).u32(1).at(4).text("", 16).at(20).text("2001:db8::77", 64);
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x6E, g.b, nullptr));
    EXPECT_EQ("10.0.0.1", this->ch.ownV4);  // empty field: unchanged
    EXPECT_EQ("2001:db8::77", this->ch.ownV6);
    Gold v4;
    // The fields take 4 + 16 + 64 = 84 bytes. The first number is 1 in the message above and 0
    // here, and both are accepted.
    v4.u32(0).text("203.0.113.5", 16).text("", 64);
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x6E, v4.b, nullptr));
    EXPECT_EQ("203.0.113.5", this->ch.ownV4);
    // One byte less, 83, cuts the last text field, and the whole body is refused even though the
    // missing byte is only padding.
    v4.b.pop_back();
    EXPECT_EQ(0xE0000007u, ReadMsg<G>(this->codec, &this->ch, 0x6E, v4.b, nullptr));
}

}  // namespace
