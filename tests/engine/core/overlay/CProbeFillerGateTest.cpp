// Which probe answers carry filler: at most one per requester address per
// window, as a table of requests in time order, loopback requesters apart,
// the window from the two parameters, and the bound of the address table.
#include <gtest/gtest.h>

#include <string>

#include "core/overlay/CProbeFillerGate.h"

namespace {

constexpr uint64_t kWindow = 30000;

TEST(CProbeFillerGate, OneFillerPerAddressPerWindow)
{
    const struct {
        const char* name;
        const char* address;
        uint64_t now;
        bool want;
    } steps[] = {
        {"first request of a", "10.0.0.1", 1000, true},
        {"a again at once", "10.0.0.1", 1000, false},
        {"a reconnecting 1 ms later", "10.0.0.1", 1001, false},
        {"b is another requester", "10.0.0.2", 1500, true},
        {"a just inside the window", "10.0.0.1", 1000 + kWindow - 1, false},
        {"a when the window has passed", "10.0.0.1", 1000 + kWindow, true},
        {"a refused again in its new window", "10.0.0.1", 1000 + kWindow + 5000, false},
        {"b after its window", "10.0.0.2", 1500 + kWindow, true},
        {"an IPv6 requester", "fd00::7", 40000, true},
        {"the same IPv6 requester", "fd00::7", 40001, false},
        {"no address: no filler", "", 50000, false},
        {"a clock gone back stays refused", "10.0.0.1", 900, false},
    };
    CProbeFillerGate gate;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.want, gate.Take(s.address, s.now, kWindow));
    }
}

// Requesters on this host: their filler never crosses the uplink.
TEST(CProbeFillerGate, LoopbackRequestersAreNotLimitedUnlessCounted)
{
    const struct {
        const char* address;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},   {"127.3.4.5", true},     {"::1", true},        {"::ffff:127.0.0.1", true},
        {"10.0.0.1", false},   {"128.0.0.1", false},    {"1.127.0.1", false}, {"fd00::1", false},
        {"::ffff:10.0.0.1", false}, {"::", false},
    };
    CProbeFillerGate gate;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(c.loopback, CProbeFillerGate::IsLoopback(c.address));
        EXPECT_TRUE(gate.Take(c.address, 1000, kWindow));
        EXPECT_EQ(c.loopback, gate.Take(c.address, 1001, kWindow));
    }
    gate.SetLoopbackCounted(true);
    EXPECT_TRUE(gate.Take("127.0.0.9", 2000, kWindow));
    EXPECT_FALSE(gate.Take("127.0.0.9", 2001, kWindow));
}

TEST(CProbeFillerGate, WindowIsGapTimesPeriod)
{
    const struct {
        int32_t gap, period;
        uint64_t want;
    } cases[] = {
        {6, 5, 30000}, {1, 5, 5000}, {10, 6, 60000}, {0, 5, 5000}, {-3, 5, 5000}, {6, 0, 6000}, {0, 0, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.gap) + " x " + std::to_string(c.period));
        EXPECT_EQ(c.want, CProbeFillerGate::WindowMs(c.gap, c.period));
    }
}

TEST(CProbeFillerGate, TableStaysBoundedAndEvictsTheOldest)
{
    CProbeFillerGate gate(4);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(gate.Take("10.0.0." + std::to_string(i), 100 + i, kWindow));
    EXPECT_EQ(4u, gate.Size());
    // A fifth address within the window takes the place of the oldest.
    EXPECT_TRUE(gate.Take("10.0.0.9", 200, kWindow));
    EXPECT_EQ(4u, gate.Size());
    EXPECT_TRUE(gate.Take("10.0.0.0", 201, kWindow)) << "the evicted one is a new requester again";
    EXPECT_FALSE(gate.Take("10.0.0.2", 202, kWindow)) << "the others keep their turn";
    EXPECT_FALSE(gate.Take("10.0.0.9", 203, kWindow));
    // Thousands of requesters never grow it past its bound.
    for (int i = 0; i < 5000; ++i) (void)gate.Take("fd00::" + std::to_string(i), 300 + i, kWindow);
    EXPECT_EQ(4u, gate.Size());
    // Expired turns leave the table.
    EXPECT_TRUE(gate.Take("10.0.0.1", 300 + 5000 + kWindow, kWindow));
    EXPECT_EQ(1u, gate.Size());
}

}  // namespace
