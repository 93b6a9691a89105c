/*
 * Checks MD5 and SHA-256 against published digests by two routes: the one-call functions, which
 * write hex text into a caller's buffer, and the hash classes, which take their input in pieces.
 * The helpers md5 and sha256 use the first route. The helper pieces uses the second and turns the
 * raw digest into lower-case hex, so that both routes compare with the same strings. The last two
 * tests fill the buffer with 'Z' first, to show how far the functions write and which arguments
 * they refuse.
 */
#include "MoxDigest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CMoxMD5.h"
#include "CMoxSHA256.h"

namespace {

std::string hex(const uint8_t* d, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // High half first, so the byte 0x0f gives "0f" and leading zeros are kept.
        s.push_back(digits[d[i] >> 4]);
        s.push_back(digits[d[i] & 15]);
    }
    return s;
}

std::string md5(const std::string& s)
{
    char out[33];
    // EXPECT is used because a failing ASSERT returns without a value, which does not compile in a
    // function that returns a string.
    EXPECT_EQ(MOX_MakeMD5(reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size()), out, 33), 0);
    return out;
}

std::string sha256(const std::string& s)
{
    char out[65];
    EXPECT_EQ(MOX_MakeSHA256(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()), out, 65), 0);
    return out;
}

// Feeds the bytes in pieces of the given size.
template <typename Hash>
std::string pieces(const std::string& s, size_t piece)
{
    Hash h;
    // The last piece is cut to what is left: 80 bytes in pieces of 63 go in as 63 and 17. An empty
    // string makes no Update call at all, and a piece size of 0 would not end.
    for (size_t i = 0; i < s.size(); i += piece)
        h.Update(reinterpret_cast<const uint8_t*>(s.data()) + i, std::min(piece, s.size() - i));
    uint8_t d[Hash::kDigestSize];
    h.Final(d);
    return hex(d, sizeof d);
}

}  // namespace

TEST(MoxDigestTest, Md5Rfc1321Suite)
{
    const std::pair<const char*, const char*> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : suite) {
        SCOPED_TRACE(text);
        EXPECT_EQ(md5(text), digest);
        // The sizes sit around the 64-byte block of the hash: one byte short of it, exact, and one
        // over, so that input is carried between calls.
        for (size_t piece : {1u, 7u, 63u, 64u, 65u})
            EXPECT_EQ(pieces<CMoxMD5>(text, piece), digest);
    }
}

TEST(MoxDigestTest, Sha256Fips180Vectors)
{
    EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string msg448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // 448 bits are 56 bytes. With the padding byte and the 8-byte length that makes 65, one more
    // than a block, so the padding spills into a second block.
    ASSERT_EQ(msg448.size() * 8, 448u);
    EXPECT_EQ(sha256(msg448), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    const std::string million(1000000, 'a');
    EXPECT_EQ(sha256(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    for (size_t piece : {1u, 55u, 64u, 1000u})
        EXPECT_EQ(pieces<CMoxSHA256>(msg448, piece), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // 4099 is 64 blocks and 3 bytes, so successive pieces start at shifting places within a block.
    EXPECT_EQ(pieces<CMoxSHA256>(million, 4099), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // The exported function refuses no bytes; the class gives the digest.
    EXPECT_EQ(pieces<CMoxSHA256>("", 1), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(MoxDigestTest, Md5OutputSizeAndArguments)
{
    char out[40];
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(MOX_MakeMD5(nullptr, 0, out, 32), -1);
    EXPECT_EQ(out[0], 'Z');  // nothing written
    // A null input is accepted with length 0 and refused with length 5 below.
    ASSERT_EQ(MOX_MakeMD5(nullptr, 0, out, 33), 0);
    EXPECT_STREQ(out, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(out[33], 'Z');
    EXPECT_EQ(MOX_MakeMD5(nullptr, 5, out, 33), -1);
    const uint8_t a = 'a';
    EXPECT_EQ(MOX_MakeMD5(&a, 1, nullptr, 33), -1);
}

TEST(MoxDigestTest, Sha256OutputSizeAndArguments)
{
    const uint8_t abc[3] = {'a', 'b', 'c'};
    char out[70];
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(MOX_MakeSHA256(abc, 3, out, 64), -1);
    EXPECT_EQ(out[0], 'Z');
    ASSERT_EQ(MOX_MakeSHA256(abc, 3, out, 65), 0);
    EXPECT_EQ(std::strlen(out), 64u);
    EXPECT_EQ(out[65], 'Z');
    // Unlike MOX_MakeMD5, this function refuses a length of 0.
    EXPECT_EQ(MOX_MakeSHA256(abc, 0, out, 65), -1);
    EXPECT_EQ(MOX_MakeSHA256(nullptr, 3, out, 65), -1);
    EXPECT_EQ(MOX_MakeSHA256(abc, 3, nullptr, 65), -1);
}
