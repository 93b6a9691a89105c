// The uplink watchdog's rule as a table: the gap parameter below 1, the 15 s
// floor, operation-mode bit 0 with and without hold-on notices, and a clock
// behind the last unit.
#include <gtest/gtest.h>

#include "core/channel/CCasterWatchdog.h"

namespace {

using V = CCasterWatchdog::EVerdict;

TEST(CasterWatchdogTest, Table)
{
    constexpr uint64_t t0 = 1'700'000'000'000ULL;
    const struct {
        const char* name;
        uint64_t elapsed;
        int32_t gap;
        bool bit0, holdOn;
        V want;
    } cases[] = {
        {"gap 0: always coming", 10'000'000, 0, false, false, V::Coming},
        {"gap -1: always coming", 10'000'000, -1, false, false, V::Coming},
        {"gap 10 floors at 15 s: 15000 ms", 15000, 10, false, false, V::Coming},
        {"gap 10 floors at 15 s: 15001 ms", 15001, 10, false, false, V::Stopped},
        {"gap 10, 10001 ms", 10001, 10, false, false, V::Coming},
        {"gap 45: 45000 ms", 45000, 45, false, false, V::Coming},
        {"gap 45: 45001 ms", 45001, 45, false, false, V::Stopped},
        {"bit 0 never stops", 10'000'000, 45, true, false, V::Coming},
        {"bit 0, hold-on, 22000 ms", 22000, 45, true, true, V::Coming},
        {"bit 0, hold-on, 22001 ms", 22001, 45, true, true, V::HoldOnDue},
        {"bit 0, hold-on, gap 10: 7001 ms", 7001, 10, true, true, V::HoldOnDue},
        {"bit 0, hold-on, gap 10: 7000 ms", 7000, 10, true, true, V::Coming},
        {"bit 0, hold-on, gap 0", 100000, 0, true, true, V::Coming},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.want, CCasterWatchdog::Judge(t0 + c.elapsed, t0, c.gap, c.bit0, c.holdOn)) << c.name;
    // A last unit ahead of the clock counts as no time passed.
    EXPECT_EQ(V::Coming, CCasterWatchdog::Judge(t0, t0 + 100000, 10, false, false));
    EXPECT_EQ(V::Coming, CCasterWatchdog::Judge(t0, t0 + 100000, 45, true, true));
}

}  // namespace
