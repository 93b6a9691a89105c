/*
 * Checks the frame encoder, the decoder and the stream splitter, both against each other and
 * against bytes laid out by hand. U32, Body and Framed build a frame without the encoder, so that
 * lengths and counts that do not fit can be written, and Decode hands such a string over as raw
 * bytes. The tests go from a round trip to the encoder's bounds, then to a table of damaged input,
 * and end with TakeFrames on a buffer holding several frames.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CWebRtcFrame.h"

namespace {

std::string U32(uint32_t v)
{
    // Most significant byte first: U32(7) gives 0, 0, 0, 7. The braces make a string of exactly
    // four characters, zeros included.
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// op 18, id 7, the fields given by (length as written, bytes).
std::string Body(uint8_t count, const std::string& fields)
{
    // The count is written as given and not compared with the fields, so a caller can claim two
    // fields and supply one.
    return std::string(1, '\x12') + U32(7) + std::string(1, static_cast<char>(count)) + fields;
}

std::string Framed(const std::string& body)
{
    // The prefix counts the body alone: with the one field "hi" the body is 1 + 4 + 1 + 4 + 2 = 12
    // bytes, and the whole frame 16.
    return U32(static_cast<uint32_t>(body.size())) + body;
}

CWebRtcFrame::DecodeResult Decode(const std::string& bytes, CWebRtcFrame& frame, size_t* used)
{
    return frame.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), used);
}

TEST(CWebRtcFrameTest, EncodedFramesDecodeToTheSameFrameOneAtATime)
{
    CWebRtcFrame a;
    a.operation = CWebRtcFrame::kLaunch;
    a.requestId = 0xA1B2C3D4;
    a.fields = {"/var/log/ondriva", CWebRtcFrame::Int64Field(-5), ""};
    CWebRtcFrame b;
    b.operation = CWebRtcFrame::kReply;
    std::string bytes;
    ASSERT_TRUE(a.Encode(bytes));
    // Encode appends, so the two frames now lie back to back in one string.
    ASSERT_TRUE(b.Encode(bytes));

    CWebRtcFrame got;
    size_t used = 0;
    ASSERT_EQ(Decode(bytes, got, &used), CWebRtcFrame::kComplete);
    EXPECT_EQ(got.operation, a.operation);
    EXPECT_EQ(got.requestId, a.requestId);
    EXPECT_EQ(got.fields, a.fields);
    int64_t level = 0;
    ASSERT_TRUE(CWebRtcFrame::ReadInt64(got.fields[1], &level));
    EXPECT_EQ(level, -5);
    EXPECT_FALSE(CWebRtcFrame::ReadInt64(got.fields[0], &level));

    ASSERT_EQ(Decode(bytes.substr(used), got, &used), CWebRtcFrame::kComplete);
    EXPECT_EQ(got.operation, CWebRtcFrame::kReply);
    EXPECT_TRUE(got.fields.empty());
    // A frame without fields is just prefix and head, and used counts from the start of the bytes
    // passed in, not from the start of the stream.
    EXPECT_EQ(used, CWebRtcFrame::kPrefixBytes + CWebRtcFrame::kHeadBytes);
}

TEST(CWebRtcFrameTest, EncodeRefusesWhatTheDecoderWouldRefuse)
{
    CWebRtcFrame f;
    std::string out = "kept";
    f.fields.assign(CWebRtcFrame::kMaxFields + 1, "x");
    EXPECT_FALSE(f.Encode(out));
    f.fields = {std::string(CWebRtcFrame::kMaxFieldBytes + 1, 'x')};
    EXPECT_FALSE(f.Encode(out));
    // A refused Encode leaves the output alone, so a stream that already holds frames does not end
    // in half a frame.
    EXPECT_EQ(out, "kept");
    f.fields = {std::string(CWebRtcFrame::kMaxFieldBytes, 'x')};
    EXPECT_TRUE(f.Encode(out));
}

TEST(CWebRtcFrameTest, DecoderNeverTrustsALength)
{
    const std::string good = Framed(Body(1, U32(2) + "hi"));
    // The row with five fields announces 1000 bytes and sends six: the count alone must give kBad,
    // where waiting for the rest would give kNeedMore.
    const struct {
        const char* name;
        std::string bytes;
        CWebRtcFrame::DecodeResult want;
    } cases[] = {
        {"nothing", "", CWebRtcFrame::kNeedMore},
        {"part of the length", good.substr(0, 3), CWebRtcFrame::kNeedMore},
        {"cut body", good.substr(0, good.size() - 1), CWebRtcFrame::kNeedMore},
        {"body shorter than a head", Framed(std::string(5, '\0')), CWebRtcFrame::kBad},
        {"body over the bound", U32(CWebRtcFrame::kMaxBodyBytes + 1), CWebRtcFrame::kBad},
        {"length at the 32-bit end", U32(0xFFFFFFFF) + "x", CWebRtcFrame::kBad},
        {"too many fields, head only", U32(1000) + Body(5, ""), CWebRtcFrame::kBad},
        {"field past the body", Framed(Body(1, U32(3) + "hi")), CWebRtcFrame::kBad},
        {"field over the bound", Framed(Body(1, U32(CWebRtcFrame::kMaxFieldBytes + 1))), CWebRtcFrame::kBad},
        {"cut field length", Framed(Body(1, "\0\0")), CWebRtcFrame::kBad},
        {"bytes after the fields", Framed(Body(1, U32(2) + "hi!")), CWebRtcFrame::kBad},
        {"fewer fields than counted", Framed(Body(2, U32(2) + "hi")), CWebRtcFrame::kBad},
        {"good", good, CWebRtcFrame::kComplete},
        {"good and the start of the next", good + "\0\0", CWebRtcFrame::kComplete},
    };
    for (const auto& c : cases) {
        CWebRtcFrame f;
        // Marks that must survive kNeedMore and kBad: operation and used change only when a frame
        // is complete.
        f.operation = 99;
        size_t used = 12345;
        EXPECT_EQ(Decode(c.bytes, f, &used), c.want) << c.name;
        if (c.want == CWebRtcFrame::kComplete) {
            EXPECT_EQ(used, good.size()) << c.name;
            EXPECT_EQ(f.fields, std::vector<std::string>{"hi"}) << c.name;
        } else {
            EXPECT_EQ(used, 12345u) << c.name;
            EXPECT_EQ(f.operation, 99) << c.name;
        }
    }
}

TEST(CWebRtcFrameTest, TakeFramesHandsOnWholeFramesAndKeepsTheRest)
{
    std::string stream;
    for (uint32_t id : {1u, 2u, 3u}) {
        CWebRtcFrame f;
        f.requestId = id;
        f.fields = {"x"};
        ASSERT_TRUE(f.Encode(stream));
    }
    // Only the id differs, so the three frames are equally long: 15 bytes each, the third starting
    // at 30.
    const std::string third = stream.substr(stream.size() / 3 * 2);
    std::string buffer = stream.substr(0, stream.size() - 1);
    std::vector<uint32_t> ids;
    EXPECT_TRUE(CWebRtcFrame::TakeFrames(buffer, [&](const CWebRtcFrame& f) {
        ids.push_back(f.requestId);
        return true;
    }));
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2}));
    // The two whole frames are gone from the buffer, and the 14 bytes of the third wait for the
    // missing one.
    EXPECT_EQ(buffer, third.substr(0, third.size() - 1));

    // Stopping early leaves the frames not handed on.
    buffer = stream;
    ids.clear();
    EXPECT_TRUE(CWebRtcFrame::TakeFrames(buffer, [&](const CWebRtcFrame& f) {
        ids.push_back(f.requestId);
        // False stops the loop after this frame, which still counts as taken; the result stays
        // true, as the data were good.
        return false;
    }));
    EXPECT_EQ(ids, std::vector<uint32_t>{1});
    EXPECT_EQ(buffer, stream.substr(stream.size() / 3));

    // Good frames before a bad one are still handed on.
    buffer = stream.substr(0, stream.size() / 3) + U32(1);
    ids.clear();
    // The appended prefix announces a one-byte body, shorter than any head, so the buffer is bad
    // without further bytes.
    EXPECT_FALSE(CWebRtcFrame::TakeFrames(buffer, [&](const CWebRtcFrame& f) {
        ids.push_back(f.requestId);
        return true;
    }));
    EXPECT_EQ(ids, std::vector<uint32_t>{1});
}

}  // namespace
