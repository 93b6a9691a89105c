/*
 * Checks base64 coding by two routes: the CBase64Codec class, which hands back a buffer that its
 * Free must release, and the exported C functions, which fill a buffer of the caller's. The
 * exported calls read *outLen as the capacity and overwrite it with the length on success, so each
 * test sets it before a call that depends on it. Helpers wrap each route and check terminators,
 * cleared results and writes beyond the capacity, while the tests compare fixed texts, refusals,
 * size limits and random data.
 */
#include "CBase64Codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Length of the region behind the decode buffer; an overrun that goes further is not seen here.
constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xCC;

// Encodes with the class and copies the text out before Free releases it. EXPECT is used because
// ASSERT needs a function that returns void.
std::string encodeWithClass(const std::string& bytes)
{
    CBase64Codec codec;
    _BASE64_BIN in{static_cast<int32_t>(bytes.size()),
                   reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data()))};
    _BASE64_BIN out{};
    EXPECT_EQ(codec.Encode(&in, &out), 0);
    std::string text(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
    // The terminator lies just past size and is not counted in it: "Zg==" has size 4 and a 0 at
    // index 4.
    EXPECT_EQ(out.data[out.size], 0);
    codec.Free(&out);
    return text;
}

// Decodes with the class; false when the text is refused.
bool decodeWithClass(const std::string& text, std::string* bytes)
{
    CBase64Codec codec;
    _BASE64_BIN out{};
    if (codec.Decode(text.c_str(), &out) != 0) {
        // A refused text must leave no buffer behind, which is why this path returns without
        // calling Free.
        EXPECT_EQ(out.data, nullptr);
        return false;
    }
    bytes->assign(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
    codec.Free(&out);
    // Free also resets the struct, so a stale pointer or size can't be used afterwards.
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.size, 0);
    return true;
}

// MOX_Base64Decode into exactly capacity bytes followed by a guard region.
int decodeExported(const std::string& text, int length, uint32_t capacity, std::string* bytes)
{
    std::vector<uint8_t> buf(capacity + kGuard, kGuardByte);
    // Capacity on entry, decoded length on return.
    uint32_t outLen = capacity;
    const int r = MOX_Base64Decode(text.c_str(), length, buf.data(), &outLen);
    // Checked for refused texts too, since a decoder could write before it finds the error.
    for (size_t i = capacity; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], kGuardByte) << "write past *outLen at " << i;
    if (r == 0) {
        EXPECT_LE(outLen, capacity);
        bytes->assign(reinterpret_cast<const char*>(buf.data()), outLen);
    }
    return r;
}

}  // namespace

TEST(CBase64CodecTest, Rfc4648Vectors)
{
    // Lengths of 0 to 6 bytes cover each padding case; the last vector splits into the values 62,
    // 63, 62, 63 and so reaches both '+' and '/'.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
        {"ab", "YWI="},     {"a", "YQ=="},         {std::string("\xfb\xff\xbf", 3), "+/+/"},
    };
    for (const auto& [bytes, text] : vectors) {
        SCOPED_TRACE(text);
        EXPECT_EQ(encodeWithClass(bytes), text);
        std::string back;
        ASSERT_TRUE(decodeWithClass(text, &back));
        EXPECT_EQ(back, bytes);
        // The exported functions refuse a length of 0, so the empty vector goes through the class
        // only.
        if (!bytes.empty()) {
            char out[16];
            uint32_t outLen = sizeof out;
            ASSERT_EQ(MOX_Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                                       out, &outLen),
                      0);
            EXPECT_EQ(std::string(out, outLen), text);
            EXPECT_EQ(out[outLen], 0);
            std::string dec;
            // The capacity is exactly the decoded size: "Zg==" must fit in 1 byte, as decoding
            // needs no room for a terminator.
            ASSERT_EQ(decodeExported(text, static_cast<int>(text.size()), static_cast<uint32_t>(bytes.size()), &dec), 0);
            EXPECT_EQ(dec, bytes);
        }
    }
}

TEST(CBase64CodecTest, DecodeRules)
{
    struct Case {
        std::string text;
        bool ok;
        std::string bytes;
    };
    // Blanks before the text and junk after it are tolerated, but nothing foreign may stand
    // between characters, and what remains must form whole groups of four. The byte 0xD9 without
    // its top bit is 0x59, 'Y'.
    const Case cases[] = {
        {"YQ==", true, "a"},
        {"YWJj\n", true, "abc"},
        {"  \tYWJj \r\n-", true, "abc"},
        {"YWI=\t", true, "ab"},
        {"YW J", false, ""},
        {"YWJ", false, ""},
        {"YWJj\nYWJj", false, ""},
        {"YW*j", false, ""},
        {"", true, ""},
        {"   ", true, ""},
        // Trailing junk is dropped only while more than three characters remain.
        {"YQ= ", false, ""},
        // Characters are classified by their low seven bits.
        {"\xd9WJj", true, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string bytes;
        EXPECT_EQ(decodeWithClass(c.text, &bytes), c.ok);
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes);
        }
        // Only the truly empty text is left out; "   " has length 3 and decodes to nothing with
        // result 0.
        if (!c.text.empty()) {
            std::string viaC;
            EXPECT_EQ(decodeExported(c.text, static_cast<int>(c.text.size()), 64, &viaC), c.ok ? 0 : -1);
            if (c.ok) {
                EXPECT_EQ(viaC, c.bytes);
            }
        }
    }
}

TEST(CBase64CodecTest, ExportedEncodeNeedsRoomForTheTerminator)
{
    const uint8_t abc[3] = {'a', 'b', 'c'};
    char out[8];
    // A filler that "YWJj" doesn't contain, so that untouched bytes can be told from written ones.
    std::memset(out, 'Z', sizeof out);
    // Room for the four characters but not for the terminator: the call must fail and change
    // neither out nor outLen.
    uint32_t outLen = 4;
    EXPECT_EQ(MOX_Base64Encode(abc, 3, out, &outLen), -1);
    EXPECT_EQ(outLen, 4u);
    EXPECT_EQ(out[0], 'Z');
    outLen = 5;
    ASSERT_EQ(MOX_Base64Encode(abc, 3, out, &outLen), 0);
    EXPECT_EQ(outLen, 4u);
    EXPECT_STREQ(out, "YWJj");
    // Index 4 holds the terminator, so index 5 is the first byte that must stay untouched.
    EXPECT_EQ(out[5], 'Z');

    EXPECT_EQ(MOX_Base64Encode(abc, 0, out, &outLen), -1);
    EXPECT_EQ(MOX_Base64Encode(nullptr, 3, out, &outLen), -1);
    EXPECT_EQ(MOX_Base64Encode(abc, 3, nullptr, &outLen), -1);
    EXPECT_EQ(MOX_Base64Encode(abc, 3, out, nullptr), -1);
}

TEST(CBase64CodecTest, ExportedDecodeReadsAtMostLengthCharacters)
{
    std::string bytes;
    ASSERT_EQ(decodeExported("YWJjZGVm", 4, 16, &bytes), 0);
    EXPECT_EQ(bytes, "abc");
    // A length beyond the terminator stops at the terminator.
    ASSERT_EQ(decodeExported("YWJj", 1000, 16, &bytes), 0);
    EXPECT_EQ(bytes, "abc");
    // The cut text must itself be valid.
    EXPECT_EQ(decodeExported("YWJjZGVm", 6, 16, &bytes), -1);

    // A text that is not terminated within length is never read beyond it.
    const char unterminated[4] = {'Y', 'W', 'J', 'j'};
    // With no spare byte behind the text, a memory checker can catch a read of a fifth character.
    std::vector<char> exact(unterminated, unterminated + 4);  // heap block of exactly 4
    uint8_t out[3];
    uint32_t outLen = 3;
    ASSERT_EQ(MOX_Base64Decode(exact.data(), 4, out, &outLen), 0);
    EXPECT_EQ(outLen, 3u);
    EXPECT_EQ(std::memcmp(out, "abc", 3), 0);
}

TEST(CBase64CodecTest, ExportedDecodeRefusesWhatDoesNotFit)
{
    std::string bytes;
    EXPECT_EQ(decodeExported("YWJjZGVm", 8, 5, &bytes), -1);
    ASSERT_EQ(decodeExported("YWJjZGVm", 8, 6, &bytes), 0);
    EXPECT_EQ(bytes, "abcdef");
    // The size check counts real bytes, not three per group: "YWI=" holds two, so 1 is refused and
    // 2 is enough.
    EXPECT_EQ(decodeExported("YWI=", 4, 1, &bytes), -1);
    ASSERT_EQ(decodeExported("YWI=", 4, 2, &bytes), 0);
    EXPECT_EQ(bytes, "ab");

    uint8_t out[4];
    uint32_t outLen = 4;
    EXPECT_EQ(MOX_Base64Decode("YQ==", 0, out, &outLen), -1);
    EXPECT_EQ(MOX_Base64Decode(nullptr, 4, out, &outLen), -1);
    EXPECT_EQ(MOX_Base64Decode("YQ==", 4, nullptr, &outLen), -1);
    EXPECT_EQ(MOX_Base64Decode("YQ==", 4, out, nullptr), -1);
}

TEST(CBase64CodecTest, ClassEncodeOfNothingAndNullArguments)
{
    CBase64Codec codec;
    _BASE64_BIN in{0, nullptr};
    _BASE64_BIN out{};
    ASSERT_EQ(codec.Encode(&in, &out), 0);
    EXPECT_EQ(out.size, 0);
    // Even an empty result owns a buffer, holding just the terminator, and must be freed.
    ASSERT_NE(out.data, nullptr);
    EXPECT_EQ(out.data[0], 0);
    codec.Free(&out);

    // A negative size counts as empty, so the null data pointer is accepted here, unlike with the
    // size of 3 below.
    in.size = -5;
    ASSERT_EQ(codec.Encode(&in, &out), 0);
    EXPECT_EQ(out.size, 0);
    codec.Free(&out);

    _BASE64_BIN missing{3, nullptr};
    EXPECT_EQ(codec.Encode(&missing, &out), -1);
    EXPECT_EQ(codec.Encode(nullptr, &out), -1);
    EXPECT_EQ(codec.Encode(&in, nullptr), -1);
    EXPECT_EQ(codec.Decode(nullptr, &out), -1);
    EXPECT_EQ(codec.Decode("YQ==", nullptr), -1);
    codec.Free(nullptr);
    // out was already freed above and the failed calls gave it no buffer, so this checks that a
    // repeated Free does no harm.
    codec.Free(&out);
}

TEST(CBase64CodecTest, GenerationPrefixesForwardToTheSameCodec)
{
    const uint8_t bytes[5] = {0, 1, 2, 0xFE, 0xFF};
    using Enc = int (*)(const uint8_t*, int, char*, uint32_t*);
    using Dec = int (*)(const char*, int, uint8_t*, uint32_t*);
    const std::pair<Enc, Dec> pairs[] = {{MOX_Base64Encode, MOX_Base64Decode},
                                         {QRX_Base64Encode, QRX_Base64Decode},
                                         {ZVP_Base64Encode, ZVP_Base64Decode}};
    for (const auto& [enc, dec] : pairs) {
        char text[16];
        // Starts as the capacity of 16 and becomes 8, which is then the input length for dec.
        uint32_t textLen = sizeof text;
        ASSERT_EQ(enc(bytes, 5, text, &textLen), 0);
        EXPECT_STREQ(text, "AAEC/v8=");
        uint8_t back[5];
        uint32_t backLen = 5;
        ASSERT_EQ(dec(text, static_cast<int>(textLen), back, &backLen), 0);
        EXPECT_EQ(backLen, 5u);
        EXPECT_EQ(std::memcmp(back, bytes, 5), 0);
    }
}

TEST(CBase64CodecTest, RandomRoundTrips)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(99);
    for (int n = 0; n < 300; ++n) {
        std::string bytes(static_cast<size_t>(n), '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        const std::string text = encodeWithClass(bytes);
        // The division rounds up to whole groups before multiplying: 4 bytes give (4 + 2) / 3 = 2
        // groups, 8 characters.
        EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
        std::string back;
        ASSERT_TRUE(decodeWithClass(text, &back));
        EXPECT_EQ(back, bytes);
    }
}
