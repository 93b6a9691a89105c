/*
 * Checks a big-endian byte writer and its reader against exact byte layouts and against their
 * failure behaviour. Both walk a caller's buffer of stated size and hold on to a failure once it
 * has happened, so a chain of calls can be judged by ok() at the end. The tests pin what a refused
 * call returns and which bytes it leaves alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "CMoxByteReader.h"
#include "CMoxByteWriter.h"

TEST(CMoxByteCursor, RoundTripIsBigEndian) {
    uint8_t buf[32];
    CMoxByteWriter w(buf, sizeof buf);
    ASSERT_TRUE(w.PutU8(0x40));
    ASSERT_TRUE(w.PutU16(0x0102));
    ASSERT_TRUE(w.PutU32(0x03040506));
    // In two's complement -2 is seven FF bytes and a final FE.
    ASSERT_TRUE(w.PutI64(-2));
    // PutBlob puts a four-byte length ahead of the data, so "ab" adds 4 + 2 to the size.
    ASSERT_TRUE(w.PutBlob("ab", 2));
    ASSERT_EQ(w.size(), 1u + 2 + 4 + 8 + 4 + 2);
    const uint8_t expect[] = {0x40, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 2, 'a', 'b'};
    ASSERT_EQ(0, memcmp(buf, expect, sizeof expect));

    CMoxByteReader r(buf, w.size());
    EXPECT_EQ(r.GetU8(), 0x40);
    EXPECT_EQ(r.GetU16(), 0x0102);
    EXPECT_EQ(r.GetU32(), 0x03040506u);
    EXPECT_EQ(r.GetI64(), -2);
    uint32_t n = r.GetLength();
    ASSERT_EQ(n, 2u);
    char text[3] = {};
    EXPECT_TRUE(r.GetBytes(text, n));
    EXPECT_STREQ(text, "ab");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(CMoxByteCursor, ReaderRefusesToPassTheBodyAndStaysFailed) {
    const uint8_t body[] = {0, 0, 0, 9, 1, 2, 3};
    CMoxByteReader r(body, sizeof body);
    EXPECT_EQ(r.GetLength(), 0u);  // claims 9 bytes, only 3 follow
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.result(), mox::kErrBadLength);
    EXPECT_EQ(r.GetU8(), 0);  // sticky: later reads give zero
    EXPECT_FALSE(r.ok());
}

TEST(CMoxByteCursor, CountOfEntriesMustFitTheBody) {
    struct Case {
        std::vector<uint8_t> body;
        size_t entry;
        bool fits;
    };
    // With entries of 2 bytes, a count of 2 needs the 4 bytes that follow, while 3 would need 6. A
    // count of zero fits whatever the entry size.
    const Case cases[] = {
        {{0, 0, 0, 2, 1, 2, 3, 4}, 2, true},
        {{0, 0, 0, 3, 1, 2, 3, 4}, 2, false},
        {{0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, 100, false},  // would wrap a 32-bit product
        {{0, 0, 0, 0}, 100, true},
    };
    for (const Case& c : cases) {
        CMoxByteReader r(c.body.data(), c.body.size());
        r.GetLength(c.entry);
        EXPECT_EQ(r.ok(), c.fits);
    }
}

TEST(CMoxByteCursor, FixedTextIsBoundedAndTerminated) {
    const uint8_t body[] = {'1', '2', '7', '.', '0', 0, 'x', 'x', 'A', 'B'};
    CMoxByteReader r(body, sizeof body);
    char ip[4];
    // The read consumes the whole 8-byte field although three characters and the NUL fit, so the
    // next read starts at 'A'.
    ASSERT_TRUE(r.GetFixedText(ip, sizeof ip, 8));  // cut to the output
    EXPECT_STREQ(ip, "127");
    char rest[8];
    ASSERT_TRUE(r.GetFixedText(rest, sizeof rest, 2));  // no NUL inside the field
    EXPECT_STREQ(rest, "AB");
    // 8 + 2 bytes used up the body. The failed read still replaces the old "AB" with an empty
    // string.
    EXPECT_FALSE(r.GetFixedText(rest, sizeof rest, 1));
    EXPECT_STREQ(rest, "");
}

TEST(CMoxByteCursor, WriterRefusesBeforePassingItsBuffer) {
    uint8_t buf[8];
    memset(buf, 0xAA, sizeof buf);
    // The writer is told of 6 bytes out of 8, which leaves buf[6] as a guard behind its end.
    CMoxByteWriter w(buf, 6);
    EXPECT_TRUE(w.PutU32(1));
    EXPECT_FALSE(w.PutU32(2));  // 2 bytes of room: nothing written
    EXPECT_FALSE(w.ok());
    EXPECT_FALSE(w.PutU8(3));  // sticky
    EXPECT_EQ(w.size(), 4u);
    EXPECT_EQ(buf[4], 0xAA);
    EXPECT_EQ(buf[6], 0xAA);

    CMoxByteWriter blob(buf, 6);
    EXPECT_FALSE(blob.PutBlob("abc", 3));  // 4 + 3 > 6
    EXPECT_EQ(blob.size(), 0u);
}

TEST(CMoxByteCursor, FixedTextWriteIsNulFilled) {
    uint8_t buf[6];
    CMoxByteWriter w(buf, sizeof buf);
    ASSERT_TRUE(w.PutFixedText("abcdefgh", 4));
    ASSERT_TRUE(w.PutFixedText(nullptr, 2));
    const uint8_t expect[] = {'a', 'b', 'c', 0, 0, 0};
    EXPECT_EQ(0, memcmp(buf, expect, sizeof expect));
}

TEST(CMoxByteCursor, NullBuffersHaveNoRoom) {
    CMoxByteReader r(nullptr, 100);
    EXPECT_EQ(r.remaining(), 0u);
    r.GetU8();
    EXPECT_FALSE(r.ok());
    CMoxByteWriter w(nullptr, 100);
    EXPECT_FALSE(w.PutU8(1));
}
