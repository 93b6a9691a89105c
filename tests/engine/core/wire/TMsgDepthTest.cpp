// The depth byte rules of the messages that carry one.
#include <gtest/gtest.h>

#include "engine/FakeMsgOwner.h"
#include "core/wire/MsgGeneration.h"
#include "core/wire/TMsgDepth.h"

namespace {

template <class G>
class MsgDepthTest : public ::testing::Test {};
using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
// All typed tests below run for both generations with the same expected numbers, so the depth
// rules themselves do not differ.
TYPED_TEST_SUITE(MsgDepthTest, Generations);

TYPED_TEST(MsgDepthTest, ViewerStartCountsAndWraps)
{
    FakeChannel<TypeParam> ch;
    // Starting just below the top of a byte reaches the wrap in four calls. Each call returns the
    // old count and then advances it: 254, 255, 0, 1.
    ch.counter = 254;
    EXPECT_EQ(254, TMsgDepth<TypeParam>::ViewerStart(ch));
    EXPECT_EQ(255, TMsgDepth<TypeParam>::ViewerStart(ch));
    EXPECT_EQ(0, TMsgDepth<TypeParam>::ViewerStart(ch));
    EXPECT_EQ(1, TMsgDepth<TypeParam>::ViewerStart(ch));
}

TYPED_TEST(MsgDepthTest, BroadcastStartCarriesTheSubStreamCount)
{
    FakeChannel<TypeParam> ch;
    // The count is capped at 32: 31 and 32 pass unchanged, while 33 and 1000 both become 32.
    for (auto [streams, depth] : {std::pair{1, 1}, {4, 4}, {31, 31}, {32, 32}, {33, 32}, {1000, 32}}) {
        ch.streams = streams;
        EXPECT_EQ(depth, TMsgDepth<TypeParam>::BroadcastStart(ch)) << streams;
    }
}

TYPED_TEST(MsgDepthTest, ServiceRequestFlags)
{
    using D = TMsgDepth<TypeParam>;
    ScopedConfig<TypeParam> svc;
    FakeChannel<TypeParam> ch;
    struct Row {
        int keyframeParam;
        bool opened;
        uint32_t opMode;
        bool audio, video;
        // Bit 0x01 concerns a channel not yet opened; a request also needs the parameter nonzero,
        // an add does not. Bit 0x02 is the lowest bit of the operation mode and appears in
        // requests alone. Bits 0x04 and 0x08 are audio-only and video-only, which a request
        // carries only with wishes. In the last row that gives 0x03, 0x0F, 0x0D and 0x0C.
        uint8_t req, reqWithWishes, add, del;
    } rows[] = {
        {0, false, 0, false, false, 0x00, 0x00, 0x01, 0x00},
        {1, false, 0, false, false, 0x01, 0x01, 0x01, 0x00},
        {1, true, 0, false, false, 0x00, 0x00, 0x00, 0x00},
        {0, true, 1, false, false, 0x02, 0x02, 0x00, 0x00},
        {0, true, 0xFFFFFFFE, false, false, 0x00, 0x00, 0x00, 0x00},
        {0, true, 0, true, false, 0x00, 0x04, 0x04, 0x04},
        {0, true, 0, false, true, 0x00, 0x08, 0x08, 0x08},
        {7, false, 1, true, true, 0x03, 0x0F, 0x0D, 0x0C},
    };
    // Configuration and channel are shared by the rows, so each pass must set all five inputs, or
    // a value would leak in from the row before.
    for (const Row& r : rows) {
        svc.SetParam(ESysParam::QRX_INITIAL_KEYFRAME_REQ, r.keyframeParam);
        svc.SetOpMode(r.opMode);
        ch.openCompleted = r.opened;
        ch.audioOnly = r.audio;
        ch.videoOnly = r.video;
        EXPECT_EQ(r.req, D::ServiceRequest(ch, false));
        EXPECT_EQ(r.reqWithWishes, D::ServiceRequest(ch, true));
        EXPECT_EQ(r.add, D::ServiceAdd(ch));
        EXPECT_EQ(r.del, D::ServiceDel(ch));
    }
}

TEST(MsgDepth, EachGenerationReadsItsOwnTable)
{
    // The parameter stands at 44 in the QRX table and at 42 in the ZVP table.
    ScopedConfig<QRXGeneration> q;
    // Both configurations are alive at once, and only the QRX one is changed; a reader using the
    // wrong table would give 0x01 for ZVP too.
    ScopedConfig<ZVPGeneration> z;
    q.SetParam(ESysParam::QRX_INITIAL_KEYFRAME_REQ, 1);
    EXPECT_EQ(1, CQRXSysParam::Instance().GetAt(44));
    EXPECT_EQ(0, CZVPSysParam::Instance().GetAt(42));
    FakeChannel<QRXGeneration> qc;
    FakeChannel<ZVPGeneration> zc;
    EXPECT_EQ(0x01, TMsgDepth<QRXGeneration>::ServiceRequest(qc, false));
    EXPECT_EQ(0x00, TMsgDepth<ZVPGeneration>::ServiceRequest(zc, false));
}

}  // namespace
