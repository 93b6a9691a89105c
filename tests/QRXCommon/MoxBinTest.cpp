/*
 * Exercises the BIN functions, which fill, copy, grow and release a packed record of a 32-bit size
 * and a pointer. Most tests start from a zeroed record or one with a made-up pointer, make a call,
 * then check the result and both fields. A call returns 0 on success and -1 when it refuses, and a
 * refusal must leave the record as it was. LogCapture picks up the log text of many refusals.
 * Records that own a block end with BINReset; those with a borrowed or made-up pointer must never
 * be passed to it.
 */
#include "MoxBin.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "CMoxLog.h"
#include "support/LogCapture.h"

namespace {

using testlog::LogCapture;

// The fields are read by value: the macros bind references, and a reference
// to a member of a packed record may be misaligned.
unsigned char* dataOf(const _BIN& b) { return b.data; }
uint32_t sizeOf(const _BIN& b) { return b.size; }

// Null data gives an empty text whatever the size claims. The length is passed explicitly, so zero
// bytes inside the block are kept.
std::string bytesOf(const _BIN& b) { return b.data ? std::string(reinterpret_cast<const char*>(b.data), b.size) : ""; }

// An address that is only compared, never read or freed. Finding it unchanged shows that a refused
// call didn't touch the pointer.
unsigned char* const kSentinel = reinterpret_cast<unsigned char*>(uintptr_t{0x1234});

}  // namespace

// Four bytes of size and eight of pointer make 12 on a 64-bit build. Without packing, the pointer
// would be aligned to offset 8 and the record would take 16.
TEST(MoxBinTest, LayoutIsPackedTwelveBytes)
{
    EXPECT_EQ(sizeof(_BIN), 12u);
    EXPECT_EQ(offsetof(_BIN, size), 0u);
    EXPECT_EQ(offsetof(_BIN, data), 4u);
    _BIN zero{};
    EXPECT_EQ(sizeOf(zero), 0u);
    EXPECT_EQ(dataOf(zero), nullptr);
}

TEST(MoxBinTest, AllocFillsWithLowByteOfFill)
{
    _BIN b{};
    // Only the low byte of the fill value counts: 0x1AB fills with 0xAB.
    ASSERT_EQ(BINAlloc(&b, 100, 0x1AB), 0);
    ASSERT_NE(dataOf(b), nullptr);
    EXPECT_EQ(sizeOf(b), 100u);
    EXPECT_EQ(bytesOf(b), std::string(100, '\xAB'));
    BINReset(&b);
    EXPECT_EQ(dataOf(b), nullptr);
    EXPECT_EQ(sizeOf(b), 0u);

    // A size of 0 succeeds and gives the empty record, with no block to release.
    ASSERT_EQ(BINAlloc(&b, 0, 7), 0);
    EXPECT_EQ(dataOf(b), nullptr);
    EXPECT_EQ(sizeOf(b), 0u);
}

TEST(MoxBinTest, AllocRefusesOneGiBAndKeepsTarget)
{
    LogCapture log;
    _BIN b{3, kSentinel};
    // 0x40000000 is 1,073,741,824, the first size that is refused; the next test takes one byte
    // less.
    EXPECT_EQ(BINAlloc(&b, 0x40000000u, 0), -1);
    EXPECT_EQ(sizeOf(b), 3u);
    EXPECT_EQ(dataOf(b), kSentinel);
    EXPECT_NE(log.Added().find("error:invalid argument(1073741824)"), std::string::npos);

    LogCapture log2;
    EXPECT_EQ(BINAlloc(nullptr, 4, 0), -1);
    EXPECT_NE(log2.Added().find("error:invalid argument(null)"), std::string::npos);
}

TEST(MoxBinTest, AllocJustBelowLimitNeedsOnlyMemory)
{
    _BIN b{};
    ASSERT_EQ(BINAlloc(&b, 0x3FFFFFFFu, 0x5A), 0);
    EXPECT_EQ(sizeOf(b), 0x3FFFFFFFu);
    EXPECT_EQ(b.data[0], 0x5A);
    // The last valid index is the size minus one, so this shows that the fill reaches the very
    // end.
    EXPECT_EQ(b.data[0x3FFFFFFEu], 0x5A);
    BINReset(&b);
}

TEST(MoxBinTest, SetCopiesBytes)
{
    const char text[] = "hello";
    _BIN b{};
    // Five bytes leave out the terminating zero of text, since the size alone decides what is
    // copied.
    ASSERT_EQ(BINSet(&b, text, 5), 0);
    EXPECT_NE(dataOf(b), reinterpret_cast<const unsigned char*>(text));
    EXPECT_EQ(bytesOf(b), "hello");
    BINReset(&b);
}

TEST(MoxBinTest, SetArgumentChecks)
{
    struct Case {
        const void* bytes;
        uint32_t size;
        int result;
        const char* line;  // expected log text, or null
    };
    const char some[4] = {1, 2, 3, 4};
    // Null bytes are accepted only with size 0. The log prints the size as a signed number, so
    // 0xFFFFFFFF appears as -1, and a pointer that isn't null appears as OK.
    const Case cases[] = {
        {nullptr, 0, 0, nullptr},
        {nullptr, 5, -1, "error:invalid argument(5,null)"},
        {some, 0x40000000u, -1, "error:invalid argument(1073741824,OK)"},
        {nullptr, 0xFFFFFFFFu, -1, "error:invalid argument(-1,null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        LogCapture log;
        _BIN b{};
        // The refused cases start with recognisable contents so that any write to the target
        // shows; the accepted one starts empty.
        if (c.result != 0)
            b = _BIN{9, kSentinel};
        EXPECT_EQ(BINSet(&b, c.bytes, c.size), c.result);
        if (c.result == 0) {
            EXPECT_EQ(sizeOf(b), 0u);
            EXPECT_EQ(dataOf(b), nullptr);
        } else {
            // A refused call leaves the target as it was.
            EXPECT_EQ(sizeOf(b), 9u);
            EXPECT_EQ(dataOf(b), kSentinel);
        }
        if (c.line) {
            EXPECT_NE(log.Added().find(c.line), std::string::npos) << c.line;
        }
    }
    LogCapture log;
    EXPECT_EQ(BINSet(nullptr, some, 4), -1);
    EXPECT_NE(log.Added().find("error:invalid argument(null)"), std::string::npos);
}

TEST(MoxBinTest, CopyIsDeep)
{
    _BIN src{};
    ASSERT_EQ(BINSet(&src, "abcdef", 6), 0);
    _BIN dst{};
    ASSERT_EQ(BINCopy(&dst, &src), 0);
    EXPECT_NE(dataOf(dst), dataOf(src));
    EXPECT_EQ(bytesOf(dst), "abcdef");
    // Changing the source afterwards shows that the two records don't share a block.
    src.data[0] = 'X';
    EXPECT_EQ(bytesOf(dst), "abcdef");
    BINReset(&src);
    BINReset(&dst);

    _BIN empty{};
    _BIN target{};
    ASSERT_EQ(BINCopy(&target, &empty), 0);
    EXPECT_EQ(dataOf(target), nullptr);
    EXPECT_EQ(sizeOf(target), 0u);
}

TEST(MoxBinTest, CopyArgumentChecks)
{
    _BIN src{};
    ASSERT_EQ(BINSet(&src, "x", 1), 0);
    {
        LogCapture log;
        EXPECT_EQ(BINCopy(nullptr, &src), -1);
        EXPECT_NE(log.Added().find("error:invalid argument(null,OK)"), std::string::npos);
    }
    {
        LogCapture log;
        _BIN dst{};
        EXPECT_EQ(BINCopy(&dst, nullptr), -1);
        EXPECT_NE(log.Added().find("error:invalid argument(OK,null)"), std::string::npos);
    }
    {
        // The size is refused before the bytes are touched.
        LogCapture log;
        // Claims 1 GiB but borrows the single byte of src, so copying it would read far past the
        // block. Only src is reset at the end.
        _BIN huge{0x40000000u, src.data};
        _BIN dst{2, kSentinel};
        EXPECT_EQ(BINCopy(&dst, &huge), -1);
        EXPECT_EQ(sizeOf(dst), 2u);
        EXPECT_EQ(dataOf(dst), kSentinel);
        EXPECT_NE(log.Added().find("error:invalid size(1073741824)"), std::string::npos);
    }
    {
        // A source that claims bytes without a block is refused, not read.
        _BIN broken{3, nullptr};
        _BIN dst{2, kSentinel};
        EXPECT_EQ(BINCopy(&dst, &broken), -1);
        EXPECT_EQ(sizeOf(dst), 2u);
        EXPECT_EQ(dataOf(dst), kSentinel);
    }
    BINReset(&src);
}

TEST(MoxBinTest, AppendGrowsByExactlyTheAppendedBytes)
{
    _BIN b{};
    ASSERT_EQ(BINAppend(&b, "abc", 3), 0);
    EXPECT_EQ(sizeOf(b), 3u);
    EXPECT_EQ(bytesOf(b), "abc");
    ASSERT_EQ(BINAppend(&b, "defg", 4), 0);
    EXPECT_EQ(sizeOf(b), 7u);
    EXPECT_EQ(bytesOf(b), "abcdefg");

    // Appending zero bytes, even from null, must keep the same block and size.
    unsigned char* before = b.data;
    EXPECT_EQ(BINAppend(&b, "zz", 0), 0);
    EXPECT_EQ(BINAppend(&b, nullptr, 0), 0);
    EXPECT_EQ(dataOf(b), before);
    EXPECT_EQ(sizeOf(b), 7u);
    BINReset(&b);
}

TEST(MoxBinTest, AppendOfItsOwnBytesSurvivesTheMove)
{
    _BIN b{};
    ASSERT_EQ(BINSet(&b, "0123456789", 10), 0);
    // Grow repeatedly from inside the block; realloc may move it each time.
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(BINAppend(&b, b.data + 2, b.size - 2), 0);
    // The first pass appends "23456789" to the ten digits, which gives these 18 bytes. Had the
    // source been read from the old block after a move, they could differ. Each pass doubles the
    // size less two, so the block ends at 8 * 4096 + 2 = 32770 bytes.
    EXPECT_EQ(bytesOf(b).substr(0, 18), "012345678923456789");
    BINReset(&b);
}

TEST(MoxBinTest, AppendRefusesTotalsOfOneGiBWithoutWrapping)
{
    unsigned char small[16] = {};
    const unsigned char more[0x20] = {};
    // The first three sums are exactly 0x40000000. The fourth wraps to 0x10 and the last to 0 in
    // 32 bits, so both would look small to a check on the plain sum.
    struct Case {
        uint32_t oldSize;
        uint32_t size;
    };
    // The buffers below only claim their sizes: the check must come before
    // any byte is touched, and a u32 sum that wraps must not slip through.
    const Case cases[] = {
        {0x3FFFFFF0u, 0x10u},
        {0x3FFFFFFFu, 1u},
        {1u, 0x3FFFFFFFu},
        {0xFFFFFFF0u, 0x20u},
        {0x80000000u, 0x80000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oldSize << "+" << c.size);
        LogCapture log;
        _BIN b{c.oldSize, small};
        EXPECT_EQ(BINAppend(&b, more, c.size), -1);
        EXPECT_EQ(sizeOf(b), c.oldSize);
        EXPECT_EQ(dataOf(b), small);
        EXPECT_NE(log.Added().find("error:invalid argument("), std::string::npos);
    }
}

TEST(MoxBinTest, AppendArgumentChecks)
{
    {
        LogCapture log;
        EXPECT_EQ(BINAppend(nullptr, "a", 1), -1);
        EXPECT_NE(log.Added().find("error:invalid argument(null)"), std::string::npos);
    }
    {
        LogCapture log;
        _BIN b{};
        ASSERT_EQ(BINSet(&b, "ab", 2), 0);
        unsigned char* before = b.data;
        EXPECT_EQ(BINAppend(&b, nullptr, 5), -1);
        EXPECT_EQ(sizeOf(b), 2u);
        // The same pointer shows that the refusal came before any reallocation.
        EXPECT_EQ(dataOf(b), before);
        EXPECT_NE(log.Added().find("error:invalid argument(5,null)"), std::string::npos);
        BINReset(&b);
    }
    {
        // Claims bytes but has no block: growing it would leave a size that
        // does not match the block.
        _BIN broken{4, nullptr};
        EXPECT_EQ(BINAppend(&broken, "ab", 2), -1);
        EXPECT_EQ(sizeOf(broken), 4u);
        EXPECT_EQ(dataOf(broken), nullptr);
    }
}

TEST(MoxBinTest, ResetOfEmptyOrNullChangesNothing)
{
    _BIN b{};
    EXPECT_EQ(BINReset(&b), 0);
    EXPECT_EQ(sizeOf(b), 0u);
    EXPECT_EQ(dataOf(b), nullptr);
    // Unlike the calls that fill a record, a reset accepts null and reports success.
    EXPECT_EQ(BINReset(nullptr), 0);

    // Reset then fill again on the same buffer leaks nothing (checked by the
    // leak detector of the sanitizer build).
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(BINAlloc(&b, 64, i), 0);
        BINReset(&b);
    }
}

// The block is created before any init and grown both between init and uninit and after it. The
// contents must come through as "abc", so a buffer's life doesn't depend on these calls.
TEST(MoxBinTest, InitAndUninitAreHarmlessInAnyOrder)
{
    _BIN b{};
    EXPECT_EQ(BINUninit(), 0);  // before any init
    ASSERT_EQ(BINSet(&b, "a", 1), 0);
    EXPECT_EQ(BINInit(), 0);
    EXPECT_EQ(BINInit(), 0);
    ASSERT_EQ(BINAppend(&b, "b", 1), 0);
    EXPECT_EQ(BINUninit(), 0);
    EXPECT_EQ(BINUninit(), 0);
    ASSERT_EQ(BINAppend(&b, "c", 1), 0);
    EXPECT_EQ(bytesOf(b), "abc");
    EXPECT_EQ(BINInit(), 0);
    EXPECT_EQ(BINUninit(), 0);
    BINReset(&b);
}
