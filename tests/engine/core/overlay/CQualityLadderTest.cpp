// The switch walk over a ladder of qualities: which entries it visits and
// where each qualifying one points, as a table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/overlay/CQualityLadder.h"

namespace {

// "v:t" per step: t the target, '-' none, '!' the bandwidth stop.
std::string Render(const std::vector<CQualityLadder::Step>& steps)
{
    // The separator goes in only between steps, so an empty walk renders as an empty string, which
    // the empty-list case expects.
    std::string s;
    for (const auto& st : steps) {
        if (!s.empty()) s += ' ';
        s += std::to_string(st.visited) + ':';
        // The stop is tested first, so its mark shows whatever the target holds.
        s += st.lackOfBw ? "!" : st.target < 0 ? "-" : std::to_string(st.target);
    }
    return s;
}

// Down walks from the last index to 0, up from 0 onwards. Fast shift skips a rung only when the
// previous step went the same way: down from 2000, entry 1 then points at 0 instead of itself, and
// the target stops at the end of the ladder. With 800 measured the entry of 1000 ends the upward
// walk, so index 2 is not visited. The downward cases measure 0 and never stop, as the bandwidth
// test applies only upwards.
TEST(CQualityLadder, WalksDownAndUp)
{
    const std::vector<int> ladder{500, 1000, 2000};
    const struct {
        const char* name;
        bool up;
        int my;
        std::vector<int> kbps;
        bool fast, lastUp;
        uint32_t down;
        std::string want;
    } cases[] = {
        {"down from 2000", false, 2000, ladder, true, true, 0, "2:- 1:1 0:0"},
        {"down after a down step: fast shift", false, 2000, ladder, true, false, 0, "2:- 1:0 0:0"},
        {"down after a down step, no fast shift", false, 2000, ladder, false, false, 0, "2:- 1:1 0:0"},
        {"down from the bottom: nothing qualifies", false, 500, ladder, true, true, 0, "2:- 1:- 0:-"},
        {"up from 500 with 800 measured: stops", true, 500, ladder, true, true, 800, "0:- 1:!"},
        {"up from 500 after an up step: fast shift", true, 500, ladder, true, true, 5000, "0:- 1:2 2:2"},
        {"up after a down step", true, 500, ladder, true, false, 5000, "0:- 1:1 2:2"},
        {"up from the top: nothing qualifies", true, 2000, ladder, true, true, 5000, "0:- 1:- 2:-"},
        {"empty list", true, 500, {}, true, true, 5000, ""},
        {"a negative bitrate never passes the bandwidth test", true, 500, {-1, 1000}, true, true, 5000, "0:- 1:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQualityLadder::Inputs in;
        in.up = c.up;
        in.myKbps = c.my;
        in.kbps = c.kbps;
        in.fastShift = c.fast;
        in.lastStepUp = c.lastUp;
        in.downKbps = c.down;
        EXPECT_EQ(c.want, Render(CQualityLadder::Walk(in)));
    }
}

}  // namespace
