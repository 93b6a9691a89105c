// The measurements kept past a candidate record: recalled within the window
// the peer refuses filler in, not after; a later measurement wins; the bound
// drops what is out of its window first, then the oldest.
#include <gtest/gtest.h>

#include <string>

#include "core/overlay/CProbeMemory.h"

namespace {

constexpr uint64_t kWindow = 300000;
using M = CProbeMemory::Measurement;

TEST(CProbeMemory, RecalledWithinTheWindowOnly)
{
    const struct {
        const char* name;
        uint64_t at;     // when measured
        uint64_t now;    // when remembered and recalled
        bool recalled;
    } cases[] = {
        {"at once", 1000, 1000, true},
        {"just inside the window", 1000, 1000 + kWindow - 1, true},
        {"the window has passed", 1000, 1000 + kWindow, false},
        {"long after", 1000, 10 * kWindow, false},
        {"a clock gone back counts as inside", 5000, 1000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CProbeMemory mem;
        mem.Remember("p", M{2500, 3, c.at}, c.now, kWindow);
        const auto got = mem.Recall("p", c.now, kWindow);
        ASSERT_EQ(c.recalled, got.has_value());
        if (got) {
            EXPECT_EQ(2500u, got->filteredKbps);
            EXPECT_EQ(3, got->servingAtSample);
            EXPECT_EQ(c.at, got->atMs);
        }
    }
}

TEST(CProbeMemory, KeptMeasurementExpiresAndLaterOnesWin)
{
    CProbeMemory mem;
    EXPECT_FALSE(mem.Recall("p", 0, kWindow)) << "never measured";
    mem.Remember("", M{1, 0, 0}, 0, kWindow);
    EXPECT_EQ(0u, mem.Size()) << "no peer key: nothing kept";
    mem.Remember("p", M{2000, 1, 1000}, 1000, kWindow);
    mem.Remember("p", M{900, 2, 500}, 2000, kWindow);  // older than the one held
    EXPECT_EQ(2000u, mem.Recall("p", 2000, kWindow)->filteredKbps);
    mem.Remember("p", M{1800, 4, 3000}, 3000, kWindow);
    EXPECT_EQ(1800u, mem.Recall("p", 3000, kWindow)->filteredKbps);
    EXPECT_FALSE(mem.Recall("q", 3000, kWindow)) << "another peer";
    EXPECT_FALSE(mem.Recall("p", 3000 + kWindow, kWindow));
    EXPECT_EQ(0u, mem.Size()) << "an expired measurement is dropped when asked for";
}

TEST(CProbeMemory, BoundDropsExpiredFirstThenTheOldest)
{
    CProbeMemory mem(3);
    mem.Remember("a", M{1, 0, 1000}, 1000, kWindow);
    mem.Remember("b", M{2, 0, 2000}, 2000, kWindow);
    mem.Remember("c", M{3, 0, 400000}, 400000, kWindow);  // a and b are out of their window now
    mem.Remember("d", M{4, 0, 400001}, 400001, kWindow);
    EXPECT_EQ(2u, mem.Size());
    EXPECT_TRUE(mem.Recall("c", 400001, kWindow));
    mem.Remember("e", M{5, 0, 400002}, 400002, kWindow);
    mem.Remember("f", M{6, 0, 400003}, 400003, kWindow);  // full of live ones: c, the oldest, goes
    EXPECT_EQ(3u, mem.Size());
    EXPECT_FALSE(mem.Recall("c", 400003, kWindow));
    for (const char* p : {"d", "e", "f"}) EXPECT_TRUE(mem.Recall(p, 400003, kWindow)) << p;
    mem.Remember("g", M{7, 0, 1000}, 400003, kWindow);  // already out of its window
    EXPECT_FALSE(mem.Recall("g", 400003, kWindow));
    EXPECT_EQ(3u, mem.Size());
}

}  // namespace
