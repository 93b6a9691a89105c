/*
 * Checks the 64-bit byte order conversions by copying the values into byte arrays and comparing
 * those.
 */
#include "MoxByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(MoxByteOrderTest, ReversesTheEightBytesAndBack)
{
    const unsigned char inMemory[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint64_t host;
    std::memcpy(&host, inMemory, 8);

    const uint64_t net = ZVBS_hton64(host);
    unsigned char wire[8];
    std::memcpy(wire, &net, 8);
    // A full reversal is what a little-endian host gives; the next test checks the big-endian
    // result from a value instead.
    const unsigned char reversed[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(wire, reversed, 8), 0);

    EXPECT_EQ(ZVBS_ntoh64(net), host);
}

TEST(MoxByteOrderTest, NetworkOrderIsBigEndian)
{
    const uint64_t value = 0x0102030405060708ull;
    const uint64_t net = ZVBS_hton64(value);
    unsigned char wire[8];
    std::memcpy(wire, &net, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(wire[i], i + 1) << i;
    EXPECT_EQ(ZVBS_ntoh64(ZVBS_hton64(0xFEDCBA9876543210ull)), 0xFEDCBA9876543210ull);
}
