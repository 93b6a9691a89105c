// The runtime's CRC-32 against zlib's crc32 as the oracle: lengths around the
// folding widths, every alignment of the start, a chained update, and the
// null and empty inputs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "MoxCrc32.h"

namespace {

// Starts from 0 like mox::Crc32, so the two results compare directly.
uint32_t Zlib(const uint8_t* p, size_t n) { return static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(n))); }

TEST(MoxCrc32Test, KnownValue)
{
    // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits.
    const char* text = "123456789";
    EXPECT_EQ(0xCBF43926u, mox::Crc32(text, 9));
}

TEST(MoxCrc32Test, MatchesZlibAtEveryLengthAndAlignment)
{
    std::mt19937 rng(7);
    // The longest read starts at offset 15 and takes 65588 bytes, which ends at 65603, inside the
    // 70064 of the buffer.
    std::vector<uint8_t> buf(70000 + 64);
    for (auto& b : buf) b = static_cast<uint8_t>(rng());
    const size_t lengths[] = {1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 63, 64, 65, 127, 128, 255, 256, 1400, 4096, 65536 + 52};
    for (size_t off = 0; off < 16; ++off)
        for (size_t n : lengths) EXPECT_EQ(Zlib(buf.data() + off, n), mox::Crc32(buf.data() + off, n)) << off << "/" << n;
}

TEST(MoxCrc32Test, UpdateChainsPieces)
{
    std::vector<uint8_t> buf(5000);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 31 + 7);
    // The cuts at 0 and 5000 leave one piece empty, so the chain must also hold when an update
    // adds nothing.
    for (size_t cut : {size_t(0), size_t(1), size_t(48), size_t(4999), size_t(5000)}) {
        const uint32_t first = mox::Crc32(buf.data(), cut);
        EXPECT_EQ(Zlib(buf.data(), buf.size()), mox::Crc32Update(first, buf.data() + cut, buf.size() - cut)) << cut;
    }
}

TEST(MoxCrc32Test, NullOrEmptyGivesTheStartBack)
{
    const uint8_t b = 1;
    EXPECT_EQ(0u, mox::Crc32(nullptr, 10));
    EXPECT_EQ(0u, mox::Crc32(&b, 0));
    // A start value other than 0 tells "returns the start" apart from "returns 0".
    EXPECT_EQ(0x12345678u, mox::Crc32Update(0x12345678u, nullptr, 5));
    EXPECT_EQ(0x12345678u, mox::Crc32Update(0x12345678u, &b, 0));
}

}  // namespace
