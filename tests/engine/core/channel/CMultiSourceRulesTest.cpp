// The pure rules of a multi-source broadcast: the source count of each
// generation, the "|" server lists (empty entries, fallback, padding, bound),
// the server each sub-channel takes, and the quit-rule table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/channel/CMultiSourceRules.h"

namespace {

using namespace multisource;
using Strings = std::vector<std::string>;

// SourceCount gets the generation as the flag honours: when it is false, special and personalOnly
// change nothing. When it is true, both must be set to cut the count to 1, so {3, true, false,
// true} still gives 3. A count of 0 passes through unchanged.
TEST(MultiSourceRules, SourceCount)
{
    const struct {
        int num;
        bool special, personalOnly, honours;
        int want;
    } cases[] = {
        {3, false, false, false, 3}, {3, true, true, false, 3},  // QRX: always the parameter
        {3, true, true, true, 1},    {3, true, false, true, 3},  // ZVP: special and personal-only
        {3, false, true, true, 3},   {0, false, false, true, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.want, SourceCount(c.num, c.special, c.personalOnly, c.honours))
            << c.num << c.special << c.personalOnly << c.honours;
    // The results fit first times second plus third: 1 * 2 + 1 = 3 and 1 * 2 + 0 = 2. Two
    // neighbouring sources of one channel therefore get different slots.
    EXPECT_EQ(3, Slot(1, 2, 1));
    EXPECT_EQ(2, Slot(1, 2, 0));
}

// Both lists must come back equally long, so that one index is valid in either. Empty entries go
// first, then the redirection server stands in for an IPv4 list with nothing left, then the
// shorter list is padded with empty strings. For "||" with "x|y" that gives {"redir", ""} beside
// {"x", "y"}.
TEST(MultiSourceRules, SplitServerLists)
{
    const struct {
        const char* v4;
        const char* v6;
        Strings want4, want6;
    } cases[] = {
        {"a", "", {"a"}, {""}},
        {"a|b|c", "x", {"a", "b", "c"}, {"x", "", ""}},  // IPv6 padded
        {"a", "x|y|z", {"a", "", ""}, {"x", "y", "z"}},  // IPv4 padded
        {"|a||b|", "", {"a", "b"}, {"", ""}},            // empty entries left out
        {"", "", {"redir"}, {""}},                       // no IPv4 entry: the redirection server
        {"||", "x|y", {"redir", ""}, {"x", "y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.v4) + " / " + c.v6);
        const ServerLists s = SplitServerLists(c.v4, c.v6, "redir");
        EXPECT_EQ(c.want4, s.ipv4);
        EXPECT_EQ(c.want6, s.ipv6);
        EXPECT_EQ(c.want4.size(), s.Count());
        EXPECT_EQ(0u, s.dropped);
    }
    // Each entry ends in "|", so the text also has an empty last piece. It is not counted as
    // dropped: of kMaxServers + 3 names the first kMaxServers stay and dropped is exactly 3.
    std::string many;
    for (size_t i = 0; i < kMaxServers + 3; ++i) many += "h" + std::to_string(i) + "|";
    const ServerLists s = SplitServerLists(many, "", "redir");
    EXPECT_EQ(kMaxServers, s.Count());
    EXPECT_EQ("h0", s.ipv4.front());
    EXPECT_EQ(3u, s.dropped);
}

// Sub-channel k takes IPv4 entry 2k mod n and IPv6 entry (2k + 1) mod n.
TEST(MultiSourceRules, PickServerEntryByEntry)
{
    // With n = 3, k = 1 takes IPv4 entry 2 and IPv6 entry 3 mod 3 = 0. An odd n reaches all its
    // entries and starts again at k = n; with n = 2 the step of two lands on the same pair each
    // time.
    const struct {
        size_t n;
        std::vector<std::pair<size_t, size_t>> picks;  // k = 0, 1, ...
    } cases[] = {
        {1, {{0, 0}, {0, 0}, {0, 0}}},
        {2, {{0, 1}, {0, 1}, {0, 1}}},
        {3, {{0, 1}, {2, 0}, {1, 2}, {0, 1}}},
        {5, {{0, 1}, {2, 3}, {4, 0}, {1, 2}, {3, 4}, {0, 1}}},
    };
    for (const auto& c : cases) {
        for (size_t k = 0; k < c.picks.size(); ++k) {
            const ServerPick p = PickServer(k, c.n);
            EXPECT_EQ(c.picks[k].first, p.ipv4) << "n=" << c.n << " k=" << k;
            EXPECT_EQ(c.picks[k].second, p.ipv6) << "n=" << c.n << " k=" << k;
        }
    }
    // An empty list has to be handled before the modulo, since dividing by zero is undefined.
    EXPECT_EQ(0u, PickServer(7, 0).ipv4);
    // A counter past half the range: still 2k mod n (2k itself would wrap).
    const size_t k = SIZE_MAX / 2 + 5;
    // With a 64-bit size_t, k is 2^63 + 4. Doubling it first would wrap to 8, and 8 mod 3 is 2,
    // while the true answer is 0. Reducing k before doubling keeps the product small.
    const ServerPick big = PickServer(k, 3);
    EXPECT_EQ(((k % 3) * 2) % 3, big.ipv4);
    EXPECT_EQ((big.ipv4 + 1) % 3, big.ipv6);
}

// In each row exactly one of forward, remove, stopped and restore is set, so these are the
// exclusive outcomes. defaultQuit and keep only accompany a forward, while wait is independent:
// the last row is already stopped and still waits 100 ms.
TEST(MultiSourceRules, QuitTable)
{
    enum Gen { Q, Z };
    struct Want {
        bool defaultQuit, keep, forward, remove, stopped, restore;
        uint32_t wait;
    };
    // Rows differing in one input show what decides. Reason 6 is forwarded for either kind of
    // sub-channel, but reason 18 is forwarded for the default one and removes another. A corrupted
    // default sub-channel keeps its error and does not wait, even under Q.
    const struct {
        const char* name;
        Gen gen;
        bool recast, isDefault;
        int reason;
        uint32_t err;
        bool masterStopped, defaultQuitFlag;
        Want want;
    } cases[] = {
        {"no recast, default", Q, false, true, 11, 0x123, false, false, {true, true, true, false, false, false, 0}},
        {"no recast, other slot restores", Q, false, false, 11, 0x123, false, false, {0, 0, 0, 0, 0, 1, 0}},
        {"closed, default", Q, true, true, 0, 0, false, false, {0, 1, 1, 0, 0, 0, 0}},
        {"closed, other", Q, true, false, 0, 0, false, false, {0, 0, 0, 1, 0, 0, 0}},
        {"blocked, default", Q, true, true, 6, 0, false, false, {0, 0, 1, 0, 0, 0, 0}},
        {"blocked, other", Q, true, false, 6, 0, false, false, {0, 0, 1, 0, 0, 0, 0}},
        {"terminated, default", Q, true, true, 18, 0, false, false, {0, 0, 1, 0, 0, 0, 0}},
        {"terminated, other", Q, true, false, 18, 0, false, false, {0, 0, 0, 1, 0, 0, 0}},
        {"alert, default", Q, true, true, 11, 0xE0000123, false, false, {0, 0, 0, 0, 0, 1, 0}},
        {"corrupted, default", Q, true, true, 3, kErrDataCorrupted, false, false, {0, 1, 1, 0, 0, 0, 0}},
        {"quiet source, default (QRX)", Q, true, true, 3, kErrSourceQuiet, false, false, {0, 1, 1, 0, 0, 0, 0}},
        {"quiet source, default (ZVP)", Z, true, true, 3, kErrSourceQuiet, false, false, {0, 0, 0, 0, 0, 1, 0}},
        {"corrupted, other (QRX waits)", Q, true, false, 3, kErrDataCorrupted, false, false, {0, 0, 0, 0, 0, 1, 100}},
        {"corrupted, other (ZVP)", Z, true, false, 3, kErrDataCorrupted, false, false, {0, 0, 0, 0, 0, 1, 0}},
        {"master stopped", Q, true, false, 11, 0, true, false, {0, 0, 0, 0, 1, 0, 0}},
        {"default quit before", Q, true, false, 11, 0, false, true, {0, 0, 0, 0, 1, 0, 0}},
        {"default quit before, corrupted", Q, true, false, 3, kErrDataCorrupted, false, true, {0, 0, 0, 0, 1, 0, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuitFacts f;
        f.autoRecast = c.recast;
        f.isDefault = c.isDefault;
        f.reason = c.reason;
        f.subError = c.err;
        f.masterStopped = c.masterStopped;
        f.defaultQuit = c.defaultQuitFlag;
        // PlanQuit is not told the generation; it sees these two settings instead. Q ends the
        // default sub-channel on a quiet source and waits 100 ms on corrupted data, while Z
        // restores in both cases without waiting.
        f.sourceQuietEndsDefault = c.gen == Q;
        f.waitOnCorruptedMs = c.gen == Q ? 100 : 0;
        const QuitPlan p = PlanQuit(f);
        EXPECT_EQ(c.want.defaultQuit, p.setDefaultQuit);
        EXPECT_EQ(c.want.keep, p.keepError);
        EXPECT_EQ(c.want.forward, p.forward);
        EXPECT_EQ(c.want.remove, p.remove);
        EXPECT_EQ(c.want.stopped, p.alreadyStopped);
        EXPECT_EQ(c.want.restore, p.restore);
        EXPECT_EQ(c.want.wait, p.waitMs);
    }
}

}  // namespace
