// Which list entry this node relays: the skip rules in order, as a table over
// fake lookups.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "core/overlay/CPeerFarmRules.h"

namespace {

// What the registry and the relay list hold: ids watched, parents of
// watched channels, ids relayed, parents of relayed channels.
struct Known {
    std::set<int64_t> watching, watchingParents, relaying, relayingParents;
};

// Answers from set membership alone and does no filtering of its own, so a parent of -1 placed in
// a set would be found if the rules asked for it.
class FakeLookups : public CPeerFarmRules::ILookups {
public:
    explicit FakeLookups(Known k = {}) : k_(std::move(k)) {}
    bool Watching(int64_t id) override { return k_.watching.count(id) != 0; }
    bool WatchingChildOf(int64_t p) override { return k_.watchingParents.count(p) != 0; }
    bool Relaying(int64_t id) override { return k_.relaying.count(id) != 0; }
    bool RelayingChildOf(int64_t p) override { return k_.relayingParents.count(p) != 0; }

private:
    Known k_;
};

// An entry is id, parent and bitrate, in that order. The parity rows compare the remainders of id
// and sid: 11 % 2 = 1 against 4 % 2 = 0 is not for this node. C++ remainders keep the sign, so
// with sid -3 the comparison is 1 against -1 and differs although both are odd, while -3 and -5
// both give -1 and match.
TEST(CPeerFarmRules, SkipRulesInOrder)
{
    using S = CPeerFarmRules::ESkip;
    // A long list (3 entries) unless a case says otherwise; min 500.
    const struct {
        const char* name;
        CPeerFarmRules::Entry e;
        // A list is split only when it is shorter than the threshold of 2 set in the loop, so size
        // 1 is split and size 2 is not.
        size_t listSize;
        int64_t sid;
        int modulus;
        bool split;
        // Its four sets are filled by position: watched ids, their parents, relayed ids, their
        // parents. The row without a parent puts -1 into both parent sets to show that -1 never
        // counts as a match.
        Known known;
        S want;
    } cases[] = {
        {"the lowest quality is relayed", {10, 7, 500}, 3, 0, 2, true, {}, S::None},
        {"not the lowest", {11, 7, 1000}, 3, 0, 2, true, {}, S::NotNecessary},
        {"now watching", {10, 7, 500}, 3, 0, 2, true, {{10}, {}, {}, {}}, S::NowWatching},
        {"a sibling of what I watch", {10, 7, 500}, 3, 0, 2, true, {{}, {7}, {}, {}}, S::MySibling},
        {"no parent is nobody's sibling", {10, -1, 500}, 3, 0, 2, true, {{}, {-1}, {}, {-1}}, S::None},
        {"already relayed", {10, 7, 500}, 3, 0, 2, true, {{}, {}, {10}, {}}, S::Already},
        {"a relay of the same parent", {10, 7, 500}, 3, 0, 2, true, {{}, {}, {}, {7}}, S::AlreadySameParent},
        {"watching wins over relaying", {10, 7, 500}, 3, 0, 2, true, {{10}, {}, {10}, {}}, S::NowWatching},
        {"short list, other parity", {11, 7, 500}, 1, 4, 2, true, {}, S::NotForMe},
        {"short list, same parity", {10, 7, 500}, 1, 4, 2, true, {}, S::None},
        {"short list, negative sid: signed remainders", {11, 7, 500}, 1, -3, 2, true, {}, S::NotForMe},
        {"short list, negative sid of the same sign", {-3, 7, 500}, 1, -5, 2, true, {}, S::None},
        {"list at the threshold is not split", {11, 7, 500}, 2, 4, 2, true, {}, S::None},
        {"modulus 0 splits nothing", {11, 7, 500}, 1, 4, 0, true, {}, S::None},
        {"splitting off (ZVP without the option)", {11, 7, 500}, 1, 4, 2, false, {}, S::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPeerFarmRules::Context ctx;
        ctx.minKbps = 500;
        ctx.listSize = c.listSize;
        ctx.listThreshold = 2;
        ctx.modulus = c.modulus;
        ctx.sid = c.sid;
        ctx.splitShortLists = c.split;
        FakeLookups look(c.known);
        EXPECT_EQ(c.want, CPeerFarmRules::Judge(c.e, ctx, look));
    }
}

// A bitrate of 0 means not known, so it must not become the minimum: {2000, 0, 500, 1000} gives
// 500. The result is 0 only when no bitrate is known, and Judge then leaves out the comparison
// with the lowest.
TEST(CPeerFarmRules, MinimumIgnoresZeroBitrates)
{
    EXPECT_EQ(500, CPeerFarmRules::MinKbps({500, 1000, 2000}));
    EXPECT_EQ(500, CPeerFarmRules::MinKbps({2000, 0, 500, 1000}));
    EXPECT_EQ(0, CPeerFarmRules::MinKbps({0, 0}));
    EXPECT_EQ(0, CPeerFarmRules::MinKbps({}));
    // With no bitrate known, no entry is skipped as not the lowest.
    FakeLookups none;
    CPeerFarmRules::Context ctx;
    ctx.minKbps = 0;
    ctx.listSize = 3;
    EXPECT_EQ(CPeerFarmRules::ESkip::None, CPeerFarmRules::Judge({10, 7, 2000}, ctx, none));
}

}  // namespace
