/*
 * Checks the XOR layer and the decoder that strips it and then inflates zlib data, using the key
 * from the process-wide settings. Documents are built with CEncodedDocument::Encode and must come
 * back unchanged through CEncode::DecodeEx, whose output buffer is handed to CEncode::Free. The
 * size cap is a setting too, so the test that lowers it puts the old value back for the tests that
 * follow.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "CAgentSettings.h"
#include "CEncode.h"
#include "CEncodedDocument.h"

namespace {

const uint8_t* Key()
{
    return CAgentSettings::Settings().xorKey;
}

// Returns empty text for a failed decode, so callers look at rc to tell that from an empty
// document. The buffer is released on both paths, after the bytes were copied.
std::string Decode(const std::string& encoded, int* rc)
{
    std::string in = encoded;
    unsigned char* out = nullptr;
    int length = -1;
    *rc = CEncode::DecodeEx(reinterpret_cast<unsigned char*>(in.data()), static_cast<int>(in.size()), &out, &length);
    EXPECT_EQ(in, encoded) << "the input is left unchanged";
    std::string plain = *rc == 0 ? std::string(reinterpret_cast<char*>(out), static_cast<size_t>(length)) : "";
    CEncode::Free(out);
    return plain;
}

// The fixed seed gives the same letters on each run, and a shorter text is the start of a longer
// one. Random letters compress poorly, which keeps the encoded data large too.
std::string Varied(size_t n)
{
    std::mt19937 rng(7);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
}

// XOR with zero bytes leaves the key bytes themselves in the output. With 20 bytes, the four past
// the first 16 use the key from its 16th byte down: position 16 takes Key()[15] and position 19
// takes Key()[12].
TEST(CEncodeTest, XorUsesTheKeyInOrderAndItsTailBackwards)
{
    std::vector<unsigned char> zeros(20, 0), out(20, 0xEE);
    ASSERT_EQ(CEncode::DecodeData(zeros.data(), 16, out.data()), 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], Key()[i]) << i;
    EXPECT_EQ(out[16], 0xEE) << "nothing past the length";

    ASSERT_EQ(CEncode::DecodeData(zeros.data(), 20, nullptr), 0) << "in place";
    for (int i = 0; i < 16; ++i) EXPECT_EQ(zeros[i], Key()[i]) << i;
    for (int i = 16; i < 20; ++i) EXPECT_EQ(zeros[i], Key()[31 - i]) << i;
}

TEST(CEncodeTest, XorTwiceRestoresAndShortInputIsRefused)
{
    for (int n : {16, 20, 31, 32, 33, 100}) {
        SCOPED_TRACE(n);
        const std::string start = Varied(static_cast<size_t>(n));
        std::string bytes = start;
        auto* p = reinterpret_cast<unsigned char*>(bytes.data());
        ASSERT_EQ(CEncode::DecodeData(p, n, nullptr), 0);
        EXPECT_NE(bytes, start);
        ASSERT_EQ(CEncode::DecodeData(p, n, nullptr), 0);
        EXPECT_EQ(bytes, start);
    }
    // One byte below the 16-byte minimum.
    unsigned char small[15] = {1, 2, 3}, out[15] = {9};
    EXPECT_EQ(CEncode::DecodeData(small, 15, out), -1);
    EXPECT_EQ(out[0], 9) << "nothing written";
    int rc = 0;
    EXPECT_EQ(Decode(std::string(15, 'x'), &rc), "");
    EXPECT_EQ(rc, -1);
}

TEST(CEncodeTest, DecodeExUndoesTheEncoderAcrossSliceBoundaries)
{
    // Sizes at and around the inflater's growth steps: a filled slice must not lose the rest.
    for (size_t n : {size_t(40), size_t(65535), size_t(65536), size_t(65537), size_t(131072),
                     size_t(400000)}) {
        SCOPED_TRACE(n);
        const std::string plain = Varied(n);
        std::string encoded;
        ASSERT_TRUE(CEncodedDocument::Encode(plain, Key(), CEncodedDocument::Wrapper::Zlib, &encoded));
        int rc = -1;
        EXPECT_EQ(Decode(encoded, &rc), plain);
        EXPECT_EQ(rc, 0);
    }
}

TEST(CEncodeTest, RefusesWhatIsNotAWholeZlibDocumentUnderTheCap)
{
    CAgentSettings& settings = CAgentSettings::Settings();
    const uint32_t savedCap = settings.maxInflateBytes;
    settings.maxInflateBytes = 1000;
    const std::string atCap = Varied(1000), overCap = Varied(1001);
    std::string zlibAtCap, zlibOver, gzip;
    ASSERT_TRUE(CEncodedDocument::Encode(atCap, Key(), CEncodedDocument::Wrapper::Zlib, &zlibAtCap));
    ASSERT_TRUE(CEncodedDocument::Encode(overCap, Key(), CEncodedDocument::Wrapper::Zlib, &zlibOver));
    // Same plain text as the accepted document, so the wrapper is the sole reason for the refusal.
    ASSERT_TRUE(CEncodedDocument::Encode(atCap, Key(), CEncodedDocument::Wrapper::Gzip, &gzip));
    // A cut stream: the XOR layer is laid again over the shorter bytes.
    std::string cut = zlibAtCap;
    // Takes the XOR layer off first, so that the resize cuts the zlib stream itself.
    CEncodedDocument::Scramble(cut, Key());
    cut.resize(cut.size() / 2);
    CEncodedDocument::Scramble(cut, Key());

    int rc = -1;
    EXPECT_EQ(Decode(zlibAtCap, &rc), atCap);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Decode(zlibOver, &rc), "");
    EXPECT_EQ(rc, -1) << "inflates past the cap";
    EXPECT_EQ(Decode(gzip, &rc), "");
    EXPECT_EQ(rc, -1) << "a gzip wrapper is not what this document carries";
    const std::string partial = Decode(cut, &rc);
    EXPECT_EQ(rc, 0) << "a cut stream yields what came";
    EXPECT_EQ(partial, atCap.substr(0, partial.size()));
    EXPECT_LT(partial.size(), atCap.size());
    settings.maxInflateBytes = savedCap;

    unsigned char* out = nullptr;
    int length = 0;
    unsigned char buf[32] = {};
    // The 32-byte length is above the 16-byte minimum, so these refusals come from the null
    // argument; the negative length is refused as well.
    EXPECT_EQ(CEncode::DecodeEx(nullptr, 32, &out, &length), -1);
    EXPECT_EQ(CEncode::DecodeEx(buf, 32, nullptr, &length), -1);
    EXPECT_EQ(CEncode::DecodeEx(buf, 32, &out, nullptr), -1);
    EXPECT_EQ(CEncode::DecodeEx(buf, -1, &out, &length), -1);
    CEncode::Free(nullptr);
}

}  // namespace
