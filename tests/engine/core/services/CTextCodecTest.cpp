// The text utilities of both generations (the exported QRX and ZVP names):
// the peers' UTF-8 form both ways, cut-off and invalid sequences, the
// percent codecs of narrow and wide text, EncodeString/DecodeString, the
// argument checks and MD5.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "zorvqrx/zorvqrx.hpp"
#include "zorvqrx/zorvqrx_text.h"

namespace {

// One generation's set of exported names.
struct TextApi {
    const char* name;
    uint32_t (*toUtf8)(const CStdStrW*, CStdStrA*);
    uint32_t (*fromUtf8)(const CStdStrA*, CStdStrW*);
    uint32_t (*urlEncode)(CStdStrW*, CStdStrW*);
    uint32_t (*urlDecode)(CStdStrW*, CStdStrW*);
    uint32_t (*urlEncodeA)(const CStdStrA*, CStdStrA*);
    uint32_t (*urlDecodeA)(const CStdStrA*, CStdStrA*);
    uint32_t (*encode)(const CStdStrW*, CStdStrA*);
    uint32_t (*decode)(const CStdStrA*, CStdStrW*);
    uint32_t (*md5)(const unsigned char*, uint32_t, char*, uint32_t);
};

const TextApi kQrx{"QRX",      ConvertToUTF8, ConvertFromUTF8, URLEncode,   URLDecode,  URLEncodeA,
                   URLDecodeA, EncodeString,  DecodeString,    QRX_MakeMD5};
const TextApi kZvp{"ZVP",          ZVP_ConvertToUTF8, ZVP_ConvertFromUTF8, ZVP_URLEncode,   ZVP_URLDecode,
                   ZVP_URLEncodeA, ZVP_URLDecodeA,    ZVP_EncodeString,    ZVP_DecodeString, ZVP_MakeMD5};

void PrintTo(const TextApi& api, std::ostream* os)
{
    *os << api.name;
}

class TextCodecTest : public ::testing::TestWithParam<TextApi> {};
INSTANTIATE_TEST_SUITE_P(Generations, TextCodecTest, ::testing::Values(kQrx, kZvp),
                         [](const auto& info) { return std::string(info.param.name); });

CStdStrA Bytes(std::initializer_list<int> b)
{
    CStdStrA s;
    for (int x : b) s += static_cast<char>(x);
    return s;
}

CStdStrW Chars(std::initializer_list<uint32_t> c)
{
    CStdStrW s;
    for (uint32_t x : c) s += static_cast<wchar_t>(x);
    return s;
}

TEST_P(TextCodecTest, ToUtf8ByteTable)
{
    struct Case {
        uint32_t ch;
        CStdStrA bytes;
    } cases[] = {
        {0x41, Bytes({0x41})},
        {0x00, Bytes({0x00})},  // an embedded NUL is a character like any other
        {0x7F, Bytes({0x7F})},
        {0x80, Bytes({0xC2, 0x80})},
        {0xE9, Bytes({0xC3, 0xA9})},
        {0x7FF, Bytes({0xDF, 0xBF})},
        {0x800, Bytes({0xE0, 0xA0, 0x80})},
        {0x20AC, Bytes({0xE2, 0x82, 0xAC})},
        {0xD800, Bytes({0xED, 0xA0, 0x80})},  // surrogate values are written as they stand
        {0xFFFE, Bytes({0xEF, 0xBF, 0xBE})},
        {0xFFFF, "?"},
        {0x1F600, "?"},
        {0xFFFFFFFF, "?"},  // a negative wchar_t
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.ch);
        const CStdStrW in = Chars({c.ch});
        CStdStrA out = "old";
        ASSERT_EQ(0u, GetParam().toUtf8(&in, &out));
        EXPECT_EQ(c.bytes, out);
    }
    // A whole text, in order.
    const CStdStrW text = Chars({0x41, 0xE9, 0x20AC, 0x1F600});
    CStdStrA out;
    ASSERT_EQ(0u, GetParam().toUtf8(&text, &out));
    EXPECT_EQ(Bytes({0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, '?'}), out);
}

TEST_P(TextCodecTest, FromUtf8Table)
{
    struct Case {
        const char* what;
        CStdStrA in;
        CStdStrW out;
    } cases[] = {
        {"one to three bytes", Bytes({0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}), Chars({0x41, 0xE9, 0x20AC})},
        {"lone FF", Bytes({0xFF}), L"?"},
        {"lone continuation", Bytes({0x80, 0x41}), L"?A"},
        {"four-byte lead: each byte alone", Bytes({0xF0, 0x9F, 0x98, 0x80}), L"????"},
        {"continuation not checked", Bytes({0xC3, 0x41}), Chars({0xC1})},
        {"overlong taken as it stands", Bytes({0xC0, 0x80}), Chars({0x00})},
        {"cut two-byte at the end", Bytes({0x41, 0xC3}), L"A?"},
        {"cut three-byte after one", Bytes({0x41, 0xE2}), L"A?"},
        {"cut three-byte after two: one ? and the end", Bytes({0xE2, 0x82}), L"?"},
        {"empty", CStdStrA(), CStdStrW()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CStdStrW out = L"old";
        ASSERT_EQ(0u, GetParam().fromUtf8(&c.in, &out));
        EXPECT_EQ(c.out, out);
    }
}

TEST_P(TextCodecTest, Utf8RoundTripBelowFFFF)
{
    CStdStrW all;
    for (uint32_t c = 1; c < 0xFFFF; c += 7) all += static_cast<wchar_t>(c);
    CStdStrA utf8;
    CStdStrW back;
    ASSERT_EQ(0u, GetParam().toUtf8(&all, &utf8));
    ASSERT_EQ(0u, GetParam().fromUtf8(&utf8, &back));
    EXPECT_EQ(all, back);
}

TEST_P(TextCodecTest, PercentCodecs)
{
    const TextApi& api = GetParam();
    CStdStrA in = "Az09!()*-._ ,~";
    CStdStrA out;
    ASSERT_EQ(0u, api.urlEncodeA(&in, &out));
    EXPECT_EQ("Az09!()*-._%20%2c%7e", out);
    in = "a+b%2c%2C%zz%4";
    ASSERT_EQ(0u, api.urlDecodeA(&in, &out));
    EXPECT_EQ("a b,,%zz%4", out);
    // A decoded %00 stays in the result.
    in = "a%00b";
    ASSERT_EQ(0u, api.urlDecodeA(&in, &out));
    EXPECT_EQ(std::string("a\0b", 3), out);
    // In and out may be one string.
    in = "x y";
    ASSERT_EQ(0u, api.urlEncodeA(&in, &in));
    EXPECT_EQ("x%20y", in);

    // Wide forms: narrowed, coded, widened; a null out writes back.
    CStdStrW w = L"a b\u00e9";
    CStdStrW wout;
    ASSERT_EQ(0u, api.urlEncode(&w, &wout));
    EXPECT_EQ(L"a%20b%e9", wout);
    EXPECT_EQ(L"a b\u00e9", w);
    ASSERT_EQ(0u, api.urlEncode(&w, nullptr));
    EXPECT_EQ(L"a%20b%e9", w);
    ASSERT_EQ(0u, api.urlDecode(&w, nullptr));
    EXPECT_EQ(L"a b\u00e9", w);
    w = L"c+d";
    ASSERT_EQ(0u, api.urlDecode(&w, &wout));
    EXPECT_EQ(L"c d", wout);
}

// The wide forms code one byte a character: a text they cannot carry whole
// (a character above U+00FF) is refused and nothing is written; a decoded %00
// stays, as in the narrow form. UTF-8 is EncodeString's and DecodeString's.
TEST_P(TextCodecTest, WideFormsRefuseWhatTheyCannotCarry)
{
    const TextApi& api = GetParam();
    const uint32_t kInvalid = 0xE0000001;
    const struct {
        const char* what;
        bool encode;
        CStdStrW in;
        uint32_t rc;
        CStdStrW out;  // when rc is 0
    } cases[] = {
        {"euro sign", true, L"a\u20acb", kInvalid, L""},
        {"first character above the byte range", true, Chars({'x', 0x100}), kInvalid, L""},
        {"outside the basic plane", true, Chars({0x1F600}), kInvalid, L""},
        {"a negative character", true, Chars({'a', 0xFFFFFFFFu}), kInvalid, L""},
        {"the byte range's end", true, Chars({0xFF, 'z'}), 0, L"%ffz"},
        {"raw euro sign among escapes", false, L"\u20ac%20", kInvalid, L""},
        {"escapes of UTF-8 bytes, one character each", false, L"%e2%82%ac", 0, Chars({0xE2, 0x82, 0xAC})},
        {"a decoded NUL stays", false, L"a%00b", 0, Chars({'a', 0, 'b'})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CStdStrW in = c.in;
        CStdStrW out = L"untouched";
        const uint32_t rc = c.encode ? api.urlEncode(&in, &out) : api.urlDecode(&in, &out);
        EXPECT_EQ(c.rc, rc);
        EXPECT_EQ(c.rc == 0 ? c.out : CStdStrW(L"untouched"), out);
        // Written back in place: the same result, or the text as it was.
        const uint32_t rcInPlace = c.encode ? api.urlEncode(&in, nullptr) : api.urlDecode(&in, nullptr);
        EXPECT_EQ(c.rc, rcInPlace);
        EXPECT_EQ(c.rc == 0 ? c.out : c.in, in);
    }
}

TEST_P(TextCodecTest, EncodeAndDecodeString)
{
    const TextApi& api = GetParam();
    const CStdStrW text = Chars({'a', ';', 'b', '=', 'c', '&', ' ', 0xE9, 0x20AC, 0x1F600});
    CStdStrA encoded;
    ASSERT_EQ(0u, api.encode(&text, &encoded));
    EXPECT_EQ("a%3bb%3dc%26%20%c3%a9%e2%82%ac%3f", encoded);
    CStdStrW back;
    ASSERT_EQ(0u, api.decode(&encoded, &back));
    EXPECT_EQ(Chars({'a', ';', 'b', '=', 'c', '&', ' ', 0xE9, 0x20AC, '?'}), back);
    // Decoding a cut-off sequence stops there.
    const CStdStrA cut = "ok%e2%82";
    ASSERT_EQ(0u, api.decode(&cut, &back));
    EXPECT_EQ(L"ok?", back);
}

TEST_P(TextCodecTest, MissingArguments)
{
    const TextApi& api = GetParam();
    const uint32_t kInvalid = 0xE0000001;
    CStdStrA a = "x";
    CStdStrW w = L"x";
    EXPECT_EQ(kInvalid, api.encode(&w, nullptr));
    EXPECT_EQ(kInvalid, api.encode(nullptr, &a));
    EXPECT_EQ(kInvalid, api.decode(&a, nullptr));
    EXPECT_EQ(kInvalid, api.urlEncodeA(nullptr, &a));
    EXPECT_EQ(kInvalid, api.urlDecodeA(&a, nullptr));
    EXPECT_EQ(kInvalid, api.urlEncode(nullptr, &w));
    EXPECT_EQ(kInvalid, api.urlDecode(nullptr, nullptr));
    EXPECT_EQ(kInvalid, api.toUtf8(&w, nullptr));
    EXPECT_EQ(kInvalid, api.fromUtf8(nullptr, &w));
    // Nothing was touched.
    EXPECT_EQ("x", a);
    EXPECT_EQ(L"x", w);
}

TEST_P(TextCodecTest, Md5)
{
    const TextApi& api = GetParam();
    const unsigned char abc[] = {'a', 'b', 'c'};
    char out[40];
    ASSERT_EQ(0u, api.md5(abc, 3, out, sizeof out));
    EXPECT_STREQ("900150983cd24fb0d6963f7d28e17f72", out);
    ASSERT_EQ(0u, api.md5(nullptr, 0, out, 33));
    EXPECT_STREQ("d41d8cd98f00b204e9800998ecf8427e", out);
    // Too small, null output, null data with a length: refused, nothing written.
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(0xFFFFFFFFu, api.md5(abc, 3, out, 32));
    EXPECT_EQ('z', out[0]);
    EXPECT_EQ(0xFFFFFFFFu, api.md5(abc, 3, nullptr, 33));
    EXPECT_EQ(0xFFFFFFFFu, api.md5(nullptr, 3, out, 33));
    // A size beyond the int range is a large buffer, not a negative one.
    EXPECT_EQ(0u, api.md5(abc, 3, out, 0x80000000u));
}

}  // namespace
