// The direction of a quality switch and the capacity for relay channels, as
// tables over their inputs.
#include <gtest/gtest.h>

#include "core/overlay/COverlayRules.h"

namespace {

// High usage turns a switch into a stay: three buffering events in mode 1 give -1 without usage
// figures, but 0 once a usage of 80 meets a limit of 80, so reaching the limit is enough.
TEST(COverlayRules, NeedToSwitchByNetworkBufferingAndVeto)
{
    using In = COverlayRules::SwitchInputs;
    const struct {
        const char* name;
        // Filled by position: mode, buffering events, economic flag, whether usage figures exist,
        // cpu and memory usage, then their two limits. Short rows leave the rest at the struct's
        // defaults, so reordering its members changes what the rows mean.
        In in;
        int want;
    } cases[] = {
        {"mode 1, no buffering: up", {1, 0}, 1},
        {"mode 1, one event: stay", {1, 1}, 0},
        {"mode 1, two events: down", {1, 2}, -1},
        {"mode 1, three events: down", {1, 3}, -1},
        {"mode 2, no buffering: up", {2, 0}, 1},
        {"mode 2, one event: down", {2, 1}, -1},
        {"mode 3, economic: down without buffering", {3, 0, true}, -1},
        {"mode 1 ignores the economic mode", {1, 0, true}, 1},
        {"wired never switches", {0, 5}, 0},
        {"disconnected never switches", {-1, 5}, 0},
        {"mode 4 never switches", {4, 0}, 0},
        {"usage below the default limits", {1, 0, false, true, 0, 0, 100, 100}, 1},
        {"cpu limit 0 vetoes", {1, 0, false, true, 0, 0, 0, 100}, 0},
        {"memory limit -1 vetoes", {2, 3, false, true, 0, 0, 100, -1}, 0},
        {"usage at the limit vetoes", {1, 3, false, true, 80, 0, 80, 100}, 0},
        {"no usage figures: no veto", {1, 3, false, false, 0, 0, 0, 0}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, COverlayRules::NeedToSwitch(c.in));
    }
}

// Both limits are pinned at their edges: with factor 1.5, 3000 both ways passes and 2999 either
// way fails; one existing relay still passes, two do not.
TEST(COverlayRules, SupportableNeedsBothDirectionsAndRoom)
{
    using S = COverlayRules::ESupport;
    const struct {
        const char* name;
        uint32_t down, up;
        // 1.5 and 2.0 are exact in binary, so rounding of the factor cannot blur the row at
        // exactly 3000.
        float factor;
        int relays;
        S want;
    } cases[] = {
        {"3500 both ways, default factor", 3500, 3500, 1.5f, 0, S::Yes},
        {"exactly the limit", 3000, 3000, 1.5f, 1, S::Yes},
        {"downlink short", 2999, 3500, 1.5f, 0, S::LackOfBandwidth},
        {"uplink short", 3500, 2999, 1.5f, 0, S::LackOfBandwidth},
        {"a larger factor", 3500, 3500, 2.0f, 0, S::LackOfBandwidth},
        {"two relays already", 3500, 3500, 1.5f, 2, S::TooManyRelays},
        {"no measurement", 0, 0, 1.5f, 0, S::LackOfBandwidth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, COverlayRules::IsSupportable(c.down, c.up, c.factor, c.relays));
    }
}

}  // namespace
