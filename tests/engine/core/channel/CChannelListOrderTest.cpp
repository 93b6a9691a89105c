// The order of the channel list: the own channel among its siblings of
// other qualities, as a table of resolutions.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/channel/CChannelListOrder.h"

namespace {

constexpr int S = CChannelListOrder::kSelf;

TEST(ChannelListOrder, Table)
{
    const struct {
        const char* name;
        uint16_t own;
        std::vector<uint16_t> siblings;  // in the server's order
        std::vector<int> order;          // indices into siblings, S for the own channel
    } cases[] = {
        {"no siblings", 720, {}, {S}},
        {"one below, one above", 720, {480, 1080}, {1, S, 0}},
        {"same resolution left out", 720, {720}, {S}},
        {"same resolution among others", 720, {480, 720, 1080}, {2, S, 0}},
        {"all above: own last", 720, {1080, 1440}, {1, 0, S}},
        {"all below: own first", 720, {360, 480}, {S, 1, 0}},
        {"duplicate resolutions once", 720, {480, 480}, {S, 1}},
        {"duplicates above once", 360, {1080, 1080}, {1, S}},
        {"walked from the last: descending server order", 720, {1080, 480}, {S, 1, 0}},
        {"zero resolutions", 0, {0, 0}, {S}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.order, CChannelListOrder::Order(c.own, c.siblings));
    }
}

}  // namespace
