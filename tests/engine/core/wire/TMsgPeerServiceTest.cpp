// Service messages of both generations: golden bodies of every form, the
// admission steps and window, and the bandwidth book of sub-stream changes.
#include <gtest/gtest.h>

#include "engine/FakePeerOwners.h"
#include "engine/PeerMsgTestUtil.h"
#include "core/wire/TMsgPeerService.h"
#include "core/wire/TPeerSvcRequest.h"

namespace {

template <class G>
class PeerServiceTest : public ::testing::Test {
protected:
    using Codec = typename GenOf<G>::Codec;
    using Seq = typename G::Seq;
    static constexpr bool kQrx = GenOf<G>::kQrx;
    static constexpr size_t kSeqW = GenOf<G>::kSeqW;

    PeerServiceTest() { child.st.requesterId = 0x42; }

    MoxResult Read(uint16_t type, const Gold& g, CMsgArg* arg) { return ReadMsg<G>(codec, &ch, type, g.b, arg); }
    MoxResult Read(uint16_t type, const Gold& g) { return Read(type, g, &child); }
    // SVC_REQ in the plain form (u32 fields) or the _EX form (i64 sid, generation-wide start).
    Gold Request(bool ex, int64_t sid, uint32_t mask, int64_t start, uint32_t qtime)
    {
        Gold g;
        if (ex)
            g.at(0).u64(static_cast<uint64_t>(sid)).at(8).u32(mask).at(12).be(static_cast<uint64_t>(start), kSeqW);
        else
            g.at(0).u32(static_cast<uint32_t>(sid)).at(4).u32(mask).at(8).u32(static_cast<uint32_t>(start));
        g.u32(qtime);
        return g;
    }
    Gold Add(bool ex, int64_t sid, uint32_t mask, int64_t start)
    {
        Gold g;
        if (ex)
            g.at(0).u64(static_cast<uint64_t>(sid)).at(8).u32(mask).at(12).be(static_cast<uint64_t>(start), kSeqW);
        else
            g.at(0).u32(static_cast<uint32_t>(sid)).at(4).u32(mask).at(8).u32(static_cast<uint32_t>(start));
        return g;
    }
    Gold Del(bool ex, int64_t sid, uint32_t mask)
    {
        Gold g;
        if (ex)
            g.at(0).u64(static_cast<uint64_t>(sid)).at(8).u32(mask);
        else
            g.at(0).u32(static_cast<uint32_t>(sid)).at(4).u32(mask);
        return g;
    }

    ScopedConfig<G> svc;
    Codec codec{false};
    FakePeerChannel<G> ch;
    FakeChildLink<G> child;
    FakeParentLink<G> parent;
};
using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(PeerServiceTest, Generations);

TYPED_TEST(PeerServiceTest, RequestWriterGolden)
{
    using G = TypeParam;
    this->svc.SetParam(ESysParam::QRX_INITIAL_KEYFRAME_REQ, 1);
    this->svc.SetOpMode(1);
    this->ch.audioOnly = true;
    this->parent.subStreams = 0x0000000A;
    this->parent.reqSeq = 0x01020304;
    Built<G> m = BuildMsg<G>(this->codec, &this->ch, TPeerSvcRequest<G>::kType, &this->parent);
    ASSERT_EQ(0u, m.rc);
    if constexpr (TestFixture::kQrx) {
        // QRX sends SVC_REQ_EX: key frame, op-mode bit 0 and the audio-only wish in the depth byte.
        EXPECT_EQ(0x64, m.h.Type());
        EXPECT_EQ(0x01 | 0x02 | 0x04, m.h.Depth());
        EXPECT_EQ(this->Request(true, 0x1122334455LL, 0xA, 0x01020304, 3).b, m.body);
    } else {
        // ZVP sends SVC_REQ: key frame and op-mode bit only.
        EXPECT_EQ(0x53, m.h.Type());
        EXPECT_EQ(0x01 | 0x02, m.h.Depth());
        EXPECT_EQ(this->Request(false, 0x22334455LL, 0xA, 0x01020304, 3).b, m.body);
    }
    EXPECT_EQ(5, m.h.ChId64());
}

TYPED_TEST(PeerServiceTest, NeighbourServerRequestNamesTheServersChannel)
{
    using G = TypeParam;
    this->parent.neighbor = true;
    this->parent.peerChid = 77;
    TMsgHeader<G> h;
    _BIN bin{0, nullptr};
    // A plain Create of the request: the writer names the neighbour's channel.
    ASSERT_EQ(0u, this->codec.Create(&this->ch, TPeerSvcRequest<G>::kType, &h, &bin, &this->parent));
    EXPECT_EQ(77, h.ChId64());
    EXPECT_EQ(this->Request(TestFixture::kQrx, TestFixture::kQrx ? 0x1122334455LL : 0x22334455LL, 0x5, 1234, 3).b,
              std::vector<uint8_t>(bin.data, bin.data + bin.size));
    BINReset(&bin);
    ASSERT_EQ(0u, this->codec.Create(&this->ch, TPeerSvcRequest<G>::kType, &bin, &this->parent));
    TMsgHeader<G> h2;
    ASSERT_GE(bin.size, sizeof h2.raw);
    std::memcpy(h2.raw, bin.data, sizeof h2.raw);
    EXPECT_EQ(77, h2.ChId64());
    EXPECT_EQ(TPeerSvcRequest<G>::kType, h2.Type());
    BINReset(&bin);
    ASSERT_EQ(0u, TPeerSvcRequest<G>::Create(this->codec, &this->ch, &this->parent, &h, &bin));
    EXPECT_EQ(77, h.ChId64());
    BINReset(&bin);
    // The override names one message only: the next one carries the channel's id again.
    ASSERT_EQ(0u, this->codec.Create(&this->ch, 0x55, &h, &bin, &this->parent));
    EXPECT_EQ(5, h.ChId64());
    BINReset(&bin);
    this->parent.neighbor = false;
    ASSERT_EQ(0u, TPeerSvcRequest<G>::Create(this->codec, &this->ch, &this->parent, &h, &bin));
    EXPECT_EQ(5, h.ChId64());
    BINReset(&bin);
}

TYPED_TEST(PeerServiceTest, RequestReadersOfBothForms)
{
    for (bool ex : {false, true}) {
        FakeChildLink<TypeParam> c;
        const uint16_t type = ex ? 0x64 : 0x53;
        // Plain form: the u32 peer id widens as an unsigned number.
        const int64_t sid = ex ? 0x0000001234567890LL : 0xFFFFFFF0LL;
        ASSERT_EQ(0u, this->Read(type, this->Request(ex, sid, 0x3, 1200, 2), &c)) << ex;
        EXPECT_EQ(sid, c.st.requesterId);
        EXPECT_EQ(0u, c.st.resCode);
        EXPECT_EQ(0x3u, c.st.subStreams);
        // The grant writes the mask under the child's stream lock.
        EXPECT_EQ(std::vector<uint32_t>{0x3u}, c.maskAtUnlock) << ex;
        EXPECT_EQ(0, c.locked);
        EXPECT_EQ(typename TypeParam::Seq(1200), c.st.reqStart);
        // A body one byte short is refused and sets nothing.
        FakeChildLink<TypeParam> d;
        Gold g = this->Request(ex, sid, 0x3, 1200, 2);
        g.b.pop_back();
        EXPECT_EQ(0xE0000007u, this->Read(type, g, &d));
        EXPECT_EQ(-1, d.st.requesterId);
    }
}

TYPED_TEST(PeerServiceTest, AdmissionWindow)
{
    using S = TMsgPeerService<TypeParam>;
    struct Case {
        int64_t start;
        uint32_t qtime;
        int rate;
        bool strict;
        uint32_t res;
    } cases[] = {
        {1500, 3, 30, false, 0}, {1590, 3, 30, false, 0}, {1591, 3, 30, false, 2}, {970, 3, 30, false, 0},
        {969, 3, 30, false, 2},  {999, 3, 30, true, 2},   {1000, 3, 30, true, 0},  {5000, 3, 0, false, 0},
        {10, 3, 0, false, 0},    {10, 3, 0, true, 2},     {1600, 0xFFFFFFFF, 30, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.res, S::Window(1000, 1500, static_cast<typename TypeParam::Seq>(c.start), c.qtime, c.rate, c.strict))
            << c.start << " rate " << c.rate;
}

TEST(PeerServiceWindow, QrxRefusesNegativeAndAbsurdStarts)
{
    using S = TMsgPeerService<QRXGeneration>;
    EXPECT_EQ(2u, S::Window(1000, 1500, -1, 3, 30, false));
    EXPECT_EQ(2u, S::Window(1000, 1500, INT64_MIN, 3, 0, false));
    EXPECT_EQ(2u, S::Window(1000, 1500, INT64_MAX, 3, 30, false));
    // A queue whose newest number is negative cannot make the difference overflow.
    EXPECT_EQ(2u, S::Window(INT64_MIN, -5, INT64_MAX, 3, 30, false));
    // ZVP numbers are unsigned 32-bit: far ahead is simply too far.
    EXPECT_EQ(2u, TMsgPeerService<ZVPGeneration>::Window(1000, 1500, 0xFFFFFFFFu, 3, 30, false));
}

TYPED_TEST(PeerServiceTest, AdmissionRefusals)
{
    using G = TypeParam;
    auto run = [&](auto setup, uint32_t wantRes, MoxResult wantRc = 0) {
        FakePeerChannel<G> ch;
        FakeChildLink<G> c;
        setup(ch);
        EXPECT_EQ(wantRc, ReadMsg<G>(this->codec, &ch, 0x53, this->Request(false, 9, 0x1, 1200, 3).b, &c));
        EXPECT_EQ(wantRes, c.st.resCode);
        EXPECT_EQ(0u, c.st.subStreams);  // nothing set on refusal
        return c.st;
    };
    run([](FakePeerChannel<G>& ch) { ch.hasParents = false; }, 1);
    run([](FakePeerChannel<G>& ch) { ch.isParent = true; }, 1);
    run([](FakePeerChannel<G>& ch) { ch.isChild = true; }, 1);
    run([](FakePeerChannel<G>& ch) { ch.sid = 9; }, 1);
    run([](FakePeerChannel<G>& ch) { ch.queueRc = 0xE0000304; }, 1, 0xE0000304);
    TChildLinkState<G> c = run([](FakePeerChannel<G>& ch) { ch.bwAvailable = false; }, 4);
    EXPECT_EQ(typename G::Seq(1200), c.redirSeq);
    EXPECT_EQ(3u, c.redirQTime);
    // Start behind the window while the P2P-mode bit 7 is set.
    this->svc.SetP2PMode(0x80);
    FakeChildLink<G> d;
    EXPECT_EQ(0u, this->Read(0x53, this->Request(false, 9, 0x1, 999, 3), &d));
    EXPECT_EQ(2u, d.st.resCode);
    // A stopped child link changes nothing.
    FakeChildLink<G> e;
    e.stopped = true;
    e.st.resCode = 77;
    EXPECT_EQ(0xE0000101u, this->Read(0x53, this->Request(false, 9, 0x1, 1200, 3), &e));
    EXPECT_EQ(77u, e.st.resCode);
}

TYPED_TEST(PeerServiceTest, AudioOnlyTestOnlyOnQrxExRequest)
{
    this->ch.audioOnly = true;
    FakeChildLink<TypeParam> ex, plain;
    EXPECT_EQ(0u, this->Read(0x64, this->Request(true, 9, 0x1, 1200, 3), &ex));
    EXPECT_EQ(0u, this->Read(0x53, this->Request(false, 9, 0x1, 1200, 3), &plain));
    EXPECT_EQ(TestFixture::kQrx ? 1u : 0u, ex.st.resCode);
    EXPECT_EQ(0u, plain.st.resCode);
}

TYPED_TEST(PeerServiceTest, ResponseAndAckGolden)
{
    using G = TypeParam;
    this->child.st.resCode = 4;
    Built<G> res = BuildMsg<G>(this->codec, &this->ch, 0x54, &this->child);
    ASSERT_EQ(0u, res.rc);
    EXPECT_EQ(Gold().at(0).u32(4).b, res.body);
    ASSERT_EQ(0u, this->Read(0x54, Gold().u32(2), &this->parent));
    EXPECT_EQ(2u, this->parent.st.resCode);

    this->parent.st.ackCode = 0xFFFFFFFF;
    Built<G> ack = BuildMsg<G>(this->codec, &this->ch, 0x55, &this->parent);
    ASSERT_EQ(0u, ack.rc);
    EXPECT_EQ(Gold().at(0).u32(0xFFFFFFFF).b, ack.body);
    ASSERT_EQ(0u, this->Read(0x55, Gold().u32(0xFFFFFFFF)));
    EXPECT_EQ(0xFFFFFFFFu, this->child.st.ackCode);
    EXPECT_EQ(0xE0000007u, this->Read(0x55, Gold().u16(0)));
}

TYPED_TEST(PeerServiceTest, AddAndDelWritersGolden)
{
    using G = TypeParam;
    this->parent.st.streamIdx = 2;
    this->parent.reqSeq = 0x0A0B0C0D;
    this->ch.audioOnly = true;
    Built<G> add = BuildMsg<G>(this->codec, &this->ch, TestFixture::kQrx ? 0x65 : 0x56, &this->parent);
    Built<G> del = BuildMsg<G>(this->codec, &this->ch, TestFixture::kQrx ? 0x66 : 0x57, &this->parent);
    ASSERT_EQ(0u, add.rc);
    ASSERT_EQ(0u, del.rc);
    if constexpr (TestFixture::kQrx) {
        EXPECT_EQ(this->Add(true, 0x1122334455LL, 0x4, 0x0A0B0C0D).b, add.body);
        EXPECT_EQ(20u, add.body.size());
        EXPECT_EQ(0x01 | 0x04, add.h.Depth());  // open not completed, audio only
        EXPECT_EQ(this->Del(true, 0x1122334455LL, 0x4).b, del.body);
        EXPECT_EQ(0x04, del.h.Depth());
    } else {
        EXPECT_EQ(this->Add(false, 0x22334455LL, 0x4, 0x0A0B0C0D).b, add.body);
        EXPECT_EQ(12u, add.body.size());
        EXPECT_EQ(0, add.h.Depth());
        EXPECT_EQ(this->Del(false, 0x22334455LL, 0x4).b, del.body);
        EXPECT_EQ(0, del.h.Depth());
    }
    // The forms the generation never sends have no writer.
    _BIN bin{0, nullptr};
    EXPECT_EQ(0xE0000005u, this->codec.Create(&this->ch, TestFixture::kQrx ? 0x56 : 0x65, &bin, &this->parent));
    EXPECT_EQ(0xE0000005u, this->codec.Create(&this->ch, TestFixture::kQrx ? 0x53 : 0x64, &bin, &this->parent));
}

// The bandwidth book and the copies after each change, in both forms.
// Only what really changes is copied, charged and refunded; bits beyond the
// channel's sub-streams are dropped and a mask left empty changes nothing,
// without failing the read (the link stays up).
TYPED_TEST(PeerServiceTest, AddDelChargeOnlyWhatChangesAndDropForeignBits)
{
    for (bool ex : {false, true}) {
        FakePeerChannel<TypeParam> ch;
        FakeChildLink<TypeParam> c;
        c.st.requesterId = 0x42;
        c.st.subStreams = 0x3;
        const uint16_t addT = ex ? 0x65 : 0x56, delT = ex ? 0x66 : 0x57;
        auto add = [&](uint32_t m) { return ReadMsg<TypeParam>(this->codec, &ch, addT, this->Add(ex, 0x42, m, 1200).b, &c); };
        auto del = [&](uint32_t m) { return ReadMsg<TypeParam>(this->codec, &ch, delT, this->Del(ex, 0x42, m).b, &c); };
        struct Step {
            bool isAdd;
            uint32_t mask;
            MoxResult rc;
            uint32_t held;
            int book;
            size_t copies;
        } steps[] = {
            {true, 0x4, 0, 0x7, 1, 1},            // one new sub-stream
            {true, 0x4, 0, 0x7, 1, 1},            // repeated: no copy, no charge
            {true, 0xC, 0, 0xF, 2, 2},            // only 0x8 is new
            {true, 0x10, 0, 0xF, 2, 2},           // beyond the 4 sub-streams: nothing
            {true, 0, 0, 0xF, 2, 2},              // empty mask: nothing
            {false, 0x2, 0, 0xD, 1, 2},           // one held sub-stream refunded
            {false, 0x2, 0, 0xD, 1, 2},           // repeated: nothing to refund
            {false, 0x6, 0, 0x9, 0, 2},           // only 0x4 was held
            {false, 0x80000000, 0, 0x9, 0, 2},    // beyond: nothing
            {false, 0, 0, 0x9, 0, 2},             // empty: nothing
            {true, 0x12, 0, 0xB, 1, 3},           // 0x10 dropped, 0x2 added
            {false, 0x30, 0, 0xB, 1, 3},          // only foreign bits: nothing
            {false, 0x1A, 0, 0x1, -1, 3},         // 0x10 dropped, 0x2 and 0x8 refunded
        };
        for (const Step& s : steps) {
            EXPECT_EQ(s.rc, s.isAdd ? add(s.mask) : del(s.mask)) << ex << " mask " << s.mask;
            EXPECT_EQ(s.held, c.st.subStreams) << ex << " mask " << s.mask;
            EXPECT_EQ(s.book, ch.book) << ex << " mask " << s.mask;
            EXPECT_EQ(s.copies, ch.copies.size()) << ex << " mask " << s.mask;
        }
        EXPECT_EQ(0x4u, ch.copies[0].mask);
        EXPECT_EQ(0x8u, ch.copies[1].mask);
        EXPECT_EQ(0x2u, ch.copies[2].mask);
        EXPECT_EQ(0, c.locked);
        EXPECT_TRUE(c.stops.empty());
        // The send list keeps only units of the held sub-streams.
        for (auto s : c.sendList) EXPECT_TRUE(TStreamIndex<TypeParam>::IsMyStream(s, 0x1, 4)) << s;
    }
}

// An add or delete naming another requester is logged and changes nothing;
// the read succeeds, so the link is not dropped for it.
TYPED_TEST(PeerServiceTest, AddDelNamingAnotherPeerChangeNothing)
{
    this->child.st.subStreams = 0x1;
    EXPECT_EQ(0u, this->Read(0x56, this->Add(false, 0x43, 0x2, 1200)));
    EXPECT_EQ(0u, this->Read(0x65, this->Add(true, 0x43, 0x2, 1200)));
    EXPECT_EQ(0u, this->Read(0x57, this->Del(false, 0x43, 0x1)));
    EXPECT_EQ(0u, this->Read(0x66, this->Del(true, 0x43, 0x1)));
    EXPECT_EQ(0x1u, this->child.st.subStreams);
    EXPECT_EQ(0, this->ch.book);
    EXPECT_TRUE(this->ch.copies.empty());
    EXPECT_EQ(0, this->child.filtered);
    EXPECT_TRUE(this->child.stops.empty());
}

TYPED_TEST(PeerServiceTest, ExChangesTestWishesAndKeyFrame)
{
    this->child.st.subStreams = 0x1;
    this->child.lastDepth = 0x01;
    ASSERT_EQ(0u, this->Read(0x65, this->Add(true, 0x42, 0x2, 1200)));
    ASSERT_EQ(1u, this->ch.copies.size());
    EXPECT_EQ(TestFixture::kQrx, this->ch.copies[0].keyFrame);  // ZVP has no key-frame choice
    ASSERT_EQ(0u, this->Read(0x56, this->Add(false, 0x42, 0x4, 1200)));
    EXPECT_FALSE(this->ch.copies[1].keyFrame);  // the plain form never asks

    this->ch.videoOnly = true;
    const MoxResult want = TestFixture::kQrx ? 0xE0000007u : 0u;
    EXPECT_EQ(want, this->Read(0x66, this->Del(true, 0x42, 0x2)));
    EXPECT_EQ(TestFixture::kQrx ? 0x7u : 0x5u, this->child.st.subStreams);
    EXPECT_EQ(0u, this->Read(0x57, this->Del(false, 0x42, 0x4)));  // plain: not tested
}

TYPED_TEST(PeerServiceTest, StopGoldenAndReader)
{
    using G = TypeParam;
    this->ch.stopped = true;  // the writer is exempt from the stop check
    Built<G> m = BuildMsg<G>(this->codec, &this->ch, 0x5B, &this->child);
    ASSERT_EQ(0u, m.rc);
    EXPECT_TRUE(m.body.empty());
    EXPECT_EQ(0u, m.h.BodyLength());
    this->ch.stopped = false;
    ASSERT_EQ(0u, this->Read(0x5B, Gold(), &this->parent));
    EXPECT_EQ(2, this->parent.state);
    EXPECT_EQ(3, this->parent.stopReason);
}

// Every writer and reader of these messages that takes an argument refuses a
// missing one (after the frame's stop check), for a running channel too.
TYPED_TEST(PeerServiceTest, MissingArgumentIsRefused)
{
    using Codec = typename TestFixture::Codec;
    const uint8_t body[140] = {};
    for (uint16_t code : {0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5D, 0x5E, 0x5F, 0x60, 0x62, 0x64,
                          0x65, 0x66, 0x69, 0x6A, 0x6B, 0x6C, 0x61, 0x6D, 0x71, 0x81, 0x82}) {
        _BIN bin{0, nullptr};
        const bool arglessWriter = code == 0x5F || code == 0x6A;
        if (Codec::WriterName(code) && !arglessWriter) {
            EXPECT_EQ(0xE0000001u, this->codec.Create(&this->ch, code, &bin, nullptr)) << std::hex << code;
        }
        EXPECT_EQ(nullptr, static_cast<unsigned char*>(bin.data));
        const bool arglessReader = code == 0x5E || code == 0x71;
        if (Codec::ReaderName(code) && !arglessReader) {
            EXPECT_EQ(0xE0000001u, this->codec.Process(&this->ch, code, body, sizeof body, nullptr)) << std::hex << code;
        }
    }
}

}  // namespace
