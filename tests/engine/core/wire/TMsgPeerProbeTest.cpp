// Probe and monitor messages of both generations: golden bodies, the filler
// length and its cut to the prober's body limit, the property text, and the
// monitor answer given only to a requester on this machine.
#include <gtest/gtest.h>

#include <limits>

#include "engine/FakePeerOwners.h"
#include "engine/PeerMsgTestUtil.h"
#include "core/wire/TMsgPeerProbe.h"

namespace {

template <class G>
class PeerProbeTest : public ::testing::Test {
protected:
    using Codec = typename GenOf<G>::Codec;
    using P = TMsgPeerProbe<G>;
    static constexpr bool kQrx = GenOf<G>::kQrx;

    PeerProbeTest() { svc.SetParam(ESysParam::QRX_INFO_PAYLOAD_LEN, 65536); }

    ScopedConfig<G> svc;
    Codec codec{false};
    Codec small{true};
    FakePeerChannel<G> ch;
    FakeChildLink<G> child;
    TProbeCandidate<G> cand;
};
using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(PeerProbeTest, Generations);

TYPED_TEST(PeerProbeTest, InfoReqGoldenAndReader)
{
    using G = TypeParam;
    this->cand.probeFlags = 0x03;
    this->cand.payloadLen = 8192;
    Built<G> m = BuildMsg<G>(this->codec, &this->ch, 0x58, &this->cand);
    ASSERT_EQ(0u, m.rc);
    // QRX carries the wanted length behind the flags; ZVP sends the flags alone.
    Gold want;
    want.at(0).u32(0x03);
    if (TestFixture::kQrx) want.at(4).u32(8192);
    EXPECT_EQ(want.b, m.body);

    // Both readers take the flags; only QRX reads a length.
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x58, Gold().u32(0x03).u32(8192).b, &this->child));
    EXPECT_EQ(0x03u, this->child.st.probeFlags);
    EXPECT_EQ(TestFixture::kQrx ? 8192u : 0u, this->child.st.probePayloadLen);
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x58, Gold().u32(0x03).b, &this->child));
    EXPECT_EQ(0u, this->child.st.probePayloadLen);  // absent length
}

TYPED_TEST(PeerProbeTest, SettledPayloadLength)
{
    using P = typename TestFixture::P;
    if constexpr (TestFixture::kQrx) {
        EXPECT_EQ(8192u, P::SettlePayloadLength(0x03, 8192));
        EXPECT_EQ(65536u, P::SettlePayloadLength(0x03, 100000));
        EXPECT_EQ(65536u, P::SettlePayloadLength(0x03, 0));
        EXPECT_EQ(65536u, P::SettlePayloadLength(0x01, 8192));
    } else {
        EXPECT_EQ(65536u, P::SettlePayloadLength(0x03, 8192));
        EXPECT_EQ(65536u, P::SettlePayloadLength(0x01, 0));
    }
    EXPECT_EQ(0u, P::SettlePayloadLength(0x02, 8192));
}

TYPED_TEST(PeerProbeTest, InfoResGoldenWithFiller)
{
    using G = TypeParam;
    this->child.st.probeText = "FSEQ=1;LSEQ=2";
    this->child.st.probePayloadLen = 5;
    Built<G> m = BuildMsg<G>(this->codec, &this->ch, 0x59, &this->child);
    ASSERT_EQ(0u, m.rc);
    Gold want;
    want.at(0).u32(13).at(4).str("FSEQ=1;LSEQ=2").at(17).u32(5).at(21).u32(5).at(25).fill(0xFF, 5);
    EXPECT_EQ(want.b, m.body);
    // No filler: text and a zero length.
    this->child.st.probePayloadLen = 0;
    m = BuildMsg<G>(this->codec, &this->ch, 0x59, &this->child);
    EXPECT_EQ(Gold().at(0).u32(13).str("FSEQ=1;LSEQ=2").at(17).u32(0).b, m.body);
}

// Whatever the server-set cap says, the answer fits the small codec that reads it.
TYPED_TEST(PeerProbeTest, FillerCutToTheProbersBodyLimit)
{
    using G = TypeParam;
    this->svc.SetParam(ESysParam::QRX_INFO_PAYLOAD_LEN, 10 * 1024 * 1024);
    this->child.st.probeText = typename TestFixture::P().BuildText(TProbeProps<G>{});
    this->child.st.probePayloadLen = TestFixture::P::SettlePayloadLength(0x01, 0);
    Built<G> m = BuildMsg<G>(this->codec, &this->ch, 0x59, &this->child);
    ASSERT_EQ(0u, m.rc);
    EXPECT_EQ(TGenLimits<G>::kSmallBodyLimit, m.body.size());
    EXPECT_EQ(0u, this->small.CheckMsg(5, &m.h));
    EXPECT_EQ(0u, ReadMsg<G>(this->small, &this->ch, 0x59, m.body, &this->cand));
    EXPECT_EQ(m.body.size() - 12 - this->child.st.probeText.size(), this->cand.payloadLen);
}

TYPED_TEST(PeerProbeTest, PropertyTextRoundTrip)
{
    using G = TypeParam;
    TProbeProps<G> p;
    p.firstSeq = 1000;
    p.lastSeq = 1500;
    p.depth = 2;
    p.serving = 7;
    p.attr = 0x1234;
    p.isp = 3;
    const std::string t = TestFixture::P::BuildText(p);
    EXPECT_EQ("FSEQ=1000;LSEQ=1500;DEPTH=2;NSERVING=7;UCPU=0;UMEM=0;ATTR=4660;ISPINDEX=3", t);
    Gold body;
    body.u32(t.size()).str(t).u32(0);
    this->cand.props.mem = 99;
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x59, body.b, &this->cand));
    EXPECT_EQ(p.firstSeq, this->cand.props.firstSeq);
    EXPECT_EQ(p.lastSeq, this->cand.props.lastSeq);
    EXPECT_EQ(7, this->cand.props.serving);
    EXPECT_EQ(0x1234u, this->cand.props.attr);
    EXPECT_EQ(3u, this->cand.props.isp);
    // A missing key leaves the field; the widths differ: ZVP reads u32 and u16.
    this->cand.props.mem = 99;
    ASSERT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x59,
                             Gold().u32(30).str("FSEQ=4294967297;ATTR=65537;X=1").u32(0).b, &this->cand));
    EXPECT_EQ(99, this->cand.props.mem);
    if constexpr (TestFixture::kQrx) {
        EXPECT_EQ(4294967297LL, this->cand.props.firstSeq);
        EXPECT_EQ(65537u, this->cand.props.attr);
    } else {
        // A sequence number beyond 32 bits saturates; the 16-bit attribute
        // keeps the low bits of what atoi reads.
        EXPECT_EQ(4294967295u, this->cand.props.firstSeq);
        EXPECT_EQ(1u, this->cand.props.attr);
    }
}

TYPED_TEST(PeerProbeTest, PropertyTextReadAsPeersWriteIt)
{
    using G = TypeParam;
    using P = typename TestFixture::P;
    TProbeProps<G> p;
    p.depth = 5;
    p.serving = 6;
    p.cpu = 7;
    // A value without digits reads as 0; a value with a tail reads its
    // digits; the scan ends at an empty piece, so UMEM keeps its value.
    P::ParseText("DEPTH=abc;NSERVING=12abc;UCPU= -3;;UMEM=9", p);
    EXPECT_EQ(0, p.depth);
    EXPECT_EQ(12, p.serving);
    EXPECT_EQ(-3, p.cpu);
    EXPECT_EQ(0, p.mem);
    // The first of two pairs with the same key counts.
    P::ParseText("UMEM=1;UMEM=2", p);
    EXPECT_EQ(1, p.mem);
    // The largest values of each width go out and come back.
    TProbeProps<G> big;
    big.firstSeq = std::numeric_limits<typename G::Seq>::max();
    big.lastSeq = std::numeric_limits<typename G::Seq>::min();
    big.attr = std::numeric_limits<typename TMsgTraits<G>::Attr>::max();
    big.isp = 0xFFFFFFFFu;
    big.depth = std::numeric_limits<int>::min();
    TProbeProps<G> back;
    P::ParseText(P::BuildText(big), back);
    EXPECT_EQ(big.firstSeq, back.firstSeq);
    EXPECT_EQ(big.lastSeq, back.lastSeq);
    EXPECT_EQ(big.attr, back.attr);
    EXPECT_EQ(big.isp, back.isp);
    EXPECT_EQ(big.depth, back.depth);
}

TYPED_TEST(PeerProbeTest, InfoResReaderRefusals)
{
    using G = TypeParam;
    struct Case {
        Gold body;
        MoxResult rc;
    } cases[] = {
        {Gold().u32(0).u32(4), 0},                         // text length 0: payload length at 4
        {Gold().u32(0x80000000).u32(0), 0xE0000007},       // negative
        {Gold().u32(8).u32(0), 0xE0000007},                // not below the body length
        {Gold().u32(4).str("ABCD"), 0xE0000007},           // no room for the payload length
        {Gold().u32(0).u32(8), 0xE0000007},                // payload length not below the body length
        {Gold().u32(0).u32(0xFFFFFFF0), 0xE0000007},       // negative payload length
    };
    for (const Case& c : cases) {
        TProbeCandidate<G> cand;
        cand.payloadLen = 77;
        EXPECT_EQ(c.rc, ReadMsg<G>(this->codec, &this->ch, 0x59, c.body.b, &cand));
        EXPECT_EQ(c.rc == 0 ? 4u : 77u, cand.payloadLen);
    }
    // The reader asks only the channel for its stop state.
    this->ch.stopped = true;
    EXPECT_EQ(0xE0000101u, ReadMsg<G>(this->codec, &this->ch, 0x59, Gold().u32(0).u32(4).b, &this->cand));
}

TYPED_TEST(PeerProbeTest, MonitorOnlyForThisMachine)
{
    using G = TypeParam;
    struct Case {
        const char* remote;
        uint32_t opt;
        uint32_t stored;
    } cases[] = {
        {"127.0.0.1", 1, 1}, {"::1", 2, 2}, {"::ffff:127.0.0.5", 1, 1}, {"10.1.2.3", 1, 0},
        {"10.1.2.3", 2, 0},  {"", 2, 0},    {"10.1.2.3", 3, 3},
    };
    for (const Case& c : cases) {
        FakeChildLink<G> link;
        link.remote = c.remote;
        ASSERT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x5D, Gold().u32(c.opt).u32(99).b, &link));
        EXPECT_EQ(c.stored, link.st.monitorOption) << c.remote;
    }
    // No generation writes MONITOR_REQ.
    _BIN bin{0, nullptr};
    EXPECT_EQ(0xE0000005u, this->codec.Create(&this->ch, 0x5D, &bin, &this->child));
}

TYPED_TEST(PeerProbeTest, MonitorResGoldenAndReader)
{
    using G = TypeParam;
    for (uint32_t opt : {1u, 2u, 3u}) {
        this->child.st.monitorOption = opt;
        Built<G> m = BuildMsg<G>(this->codec, &this->ch, 0x5E, &this->child);
        ASSERT_EQ(0u, m.rc);
        const std::string text = opt == 1 ? "net-status" : opt == 2 ? "children-status" : "";
        EXPECT_EQ(Gold().at(0).u64(0x1122334455LL).at(8).u32(text.size()).at(12).str(text).b, m.body);
        EXPECT_EQ(12 + text.size(), m.body.size());
        EXPECT_EQ(0u, ReadMsg<G>(this->codec, &this->ch, 0x5E, m.body, nullptr));
    }
    EXPECT_EQ(0xE0000007u, ReadMsg<G>(this->codec, &this->ch, 0x5E, Gold().u64(1).u32(12).str("abcd").b, nullptr));
    EXPECT_EQ(0xE0000007u, ReadMsg<G>(this->codec, &this->ch, 0x5E, Gold().u64(1).u32(5).str("abc").b, nullptr));
}

}  // namespace
