/*
 * Fixes the exact behaviour of the URL encoder and decoder, including what they do when the output
 * is too small. The wrappers encode and decode both go through runGuarded, which places a guard
 * region behind the output and checks the terminator and the returned length. Two tables give the
 * expected text for single inputs. The loops then shrink the output size step by step and send
 * byte values through encoder and decoder and back. Sources are passed as C strings, so their
 * bytes run from 1 to 255.
 */
#include "MoxURLCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The guard byte is not zero, so a terminator written one place too far shows up as well.
constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xCC;

// Runs a codec into an output of exactly outSize bytes followed by a guard
// region, and fails the test when the guard was touched.
struct Guarded {
    // Stays empty when result is negative.
    std::string text;
    int result;
};

// Fn takes the source, the output and its size, and returns the length written without the
// terminator, or a negative value when it refuses. outSize must not be negative here, because it
// sizes the buffer.
template <typename Fn>
Guarded runGuarded(Fn fn, const std::string& source, int outSize)
{
    std::vector<uint8_t> buf(static_cast<size_t>(outSize) + kGuard, kGuardByte);
    const int r = fn(reinterpret_cast<const uint8_t*>(source.c_str()), buf.data(), outSize);
    for (size_t i = static_cast<size_t>(outSize); i < buf.size(); ++i)
        EXPECT_EQ(buf[i], kGuardByte) << "write past outSize at " << i;
    Guarded g{std::string(), r};
    if (r >= 0) {
        EXPECT_LT(r, outSize);
        EXPECT_EQ(buf[static_cast<size_t>(r)], 0) << "terminator";
        g.text.assign(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(r));
    }
    return g;
}

Guarded encode(const std::string& s, int outSize) { return runGuarded(ZVBS_URLEncode, s, outSize); }
Guarded decode(const std::string& s, int outSize) { return runGuarded(ZVBS_URLDecode, s, outSize); }

// In the worst case each byte becomes an escape of three characters, plus the terminator: the 5
// bytes of "a b,c" get 16.
int fullEncodeSize(const std::string& s) { return static_cast<int>(3 * s.size() + 1); }

}  // namespace

TEST(MoxURLCodecTest, EncodeTable)
{
    struct Case {
        std::string source;
        int outSize;  // 0: 3 * length + 1
        std::string text;
    };
    // A cut result is still a success and returns the length that was written. "a b,c" into 5
    // bytes gives "a%20", 4 characters and the terminator, and returns 4.
    const Case cases[] = {
        {"a b,c", 0, "a%20b%2cc"},
        {"a b,c", 5, "a%20"},
        {"abcdef", 4, "abc"},
        {"", 0, ""},
        {"abc", 1, ""},
        {"AZaz09!()*-._", 0, "AZaz09!()*-._"},
        {"~' +/:?&=%", 0, "%7e%27%20%2b%2f%3a%3f%26%3d%25"},
        {"\x7f\x80\xc3\xa9\xff", 0, "%7f%80%c3%a9%ff"},
        // An escape that would not fit with its terminator is not cut.
        {"ab c", 5, "ab"},
        {"ab c", 6, "ab%20"},
        {" ", 3, ""},
        {" ", 4, "%20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " / " + std::to_string(c.outSize));
        const int outSize = c.outSize ? c.outSize : fullEncodeSize(c.source);
        const Guarded g = encode(c.source, outSize);
        EXPECT_EQ(g.result, static_cast<int>(c.text.size()));
        EXPECT_EQ(g.text, c.text);
    }
}

TEST(MoxURLCodecTest, EncodeNeverWritesPastOutSizeWhenJustTooSmall)
{
    const std::string sources[] = {"a b,c", "   ", "abc def ghi", "\xff\xfe\xfd", "x%y%z", "plain"};
    for (const std::string& s : sources) {
        // The full text serves as the reference for the shorter ones. "a b,c" gives 9 characters,
        // so the sizes tried are 9 down to 1, and 9 already lacks room for the terminator.
        const std::string whole = encode(s, fullEncodeSize(s)).text;
        // One byte short of the whole text and its terminator, and every size
        // below that: a prefix of whole escapes, never a cut one.
        for (int outSize = static_cast<int>(whole.size()); outSize >= 1; --outSize) {
            SCOPED_TRACE(s + " / " + std::to_string(outSize));
            const Guarded g = encode(s, outSize);
            EXPECT_LT(g.text.size(), whole.size());
            EXPECT_EQ(whole.compare(0, g.text.size(), g.text), 0);
            // ... which decodes to a prefix of the source.
            const std::string back = decode(g.text, static_cast<int>(g.text.size()) + 1).text;
            EXPECT_EQ(s.compare(0, back.size(), back), 0);
        }
    }
}

TEST(MoxURLCodecTest, DecodeTable)
{
    struct Case {
        std::string source;
        std::string bytes;
    };
    // A '%' without two hex digits behind it is copied as it stands, and reading goes on at the
    // next character. In "%%41" the first '%' is followed by "%4" and stays, then "%41" gives 'A'.
    // The "%00x" row needs explicit lengths because its result contains a zero byte.
    const Case cases[] = {
        {"a+b%2Cc%zz%", "a b,c%zz%"},
        {"%%", "%%"},
        {"%", "%"},
        {"%4", "%4"},
        {"%4g", "%4g"},
        {"%41%4a%4A%61", "AJJa"},
        {std::string("%00x", 4), std::string("\0x", 2)},
        {"%C3%A9", "\xc3\xa9"},
        {"%%41", "%A"},
        // Only ASCII hex digits count, not bytes whose low seven bits are one.
        {"%\xb4\xb1", "%\xb4\xb1"},
        {"\xff+", "\xff "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Decoding does not lengthen the text, so the source size plus a terminator is enough.
        const Guarded g = decode(c.source, static_cast<int>(c.source.size()) + 1);
        EXPECT_EQ(g.result, static_cast<int>(c.bytes.size()));
        EXPECT_EQ(g.text, c.bytes);
    }
}

TEST(MoxURLCodecTest, DecodeStopsAtOutSize)
{
    EXPECT_EQ(decode("abcdef", 4).text, "abc");
    EXPECT_EQ(decode("abcdef", 1).text, "");
    // The size counts output bytes: nine source characters decode to three, of which two fit
    // beside the terminator.
    EXPECT_EQ(decode("%41%42%43", 3).text, "AB");
    EXPECT_EQ(decode("a+b", 3).result, 2);
}

TEST(MoxURLCodecTest, RefusesNullArgumentsAndNoRoomForTerminator)
{
    uint8_t out[8];
    const uint8_t src[] = "ab";
    // These calls bypass runGuarded, which would pass valid pointers.
    EXPECT_EQ(ZVBS_URLEncode(nullptr, out, 8), -1);
    EXPECT_EQ(ZVBS_URLEncode(src, nullptr, 8), -1);
    EXPECT_EQ(ZVBS_URLEncode(src, out, 0), -1);
    EXPECT_EQ(ZVBS_URLDecode(nullptr, out, 8), -1);
    EXPECT_EQ(ZVBS_URLDecode(src, nullptr, 8), -1);
    EXPECT_EQ(ZVBS_URLDecode(src, out, -3), -1);
}

TEST(MoxURLCodecTest, RoundTripsEveryByteValue)
{
    std::string all;
    // Starts at 1, because a zero byte would end the source string early.
    for (int c = 1; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    const Guarded enc = encode(all, fullEncodeSize(all));
    // The bytes that are not in this set must have been escaped, and '%' is there for the escapes
    // themselves.
    EXPECT_EQ(enc.text.find_first_not_of("0123456789abcdefABCDEFGHIJKLMNOPQRSTUVWXYZghijklmnopqrstuvwxyz!()*-._%"),
              std::string::npos);
    EXPECT_EQ(decode(enc.text, static_cast<int>(enc.text.size()) + 1).text, all);

    // A literal "%00" and '+' survive: they are escaped on the way out.
    const std::string literal = "50%00+x%2";
    const Guarded lit = encode(literal, fullEncodeSize(literal));
    // The '%' itself becomes "%25", so the text "%00" travels as "%2500" and comes back as three
    // characters, not as a zero byte.
    EXPECT_EQ(lit.text, "50%2500%2bx%252");
    EXPECT_EQ(decode(lit.text, static_cast<int>(lit.text.size()) + 1).text, literal);

    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 0 to 63, so empty strings are tried too.
        std::string s(rng() % 64, '\0');
        for (char& ch : s)
            ch = static_cast<char>(1 + rng() % 255);
        const Guarded e = encode(s, fullEncodeSize(s));
        EXPECT_EQ(decode(e.text, static_cast<int>(e.text.size()) + 1).text, s);
    }
}
