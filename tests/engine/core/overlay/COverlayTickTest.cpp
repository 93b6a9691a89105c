// The overlay manager's tick as a table: sequences of ticks on a fake view,
// the action each tick decides, and which questions it asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/overlay/COverlayTick.h"

namespace {

// The view's answers for one tick; the two feature switches sit in FakeView because they hold for
// a whole sequence.
struct TickIn {
    bool casting = false;
    int mode = 1;
    int d = 0;              // NeedToSwitch's answer
    bool supportable = false;
};

class FakeView : public IOverlayTickView {
public:
    TickIn now;
    bool adaptive = false;
    bool farm = false;
    // These only count up and are not reset between ticks, so a test compares running totals.
    int needAsked = 0, supportAsked = 0;

    bool IsBroadcasting() override { return now.casting; }
    int NetworkMode() override { return now.mode; }
    int NeedToSwitch() override
    {
        ++needAsked;
        return now.d;
    }
    bool IsSupportable() override
    {
        ++supportAsked;
        return now.supportable;
    }
    bool AdaptiveStreamingOn() override { return adaptive; }
    bool PeerFarmOn() override { return farm; }
};

// None leaves the switch and becomes '.', as would a value without a case here, so a new action
// needs its own letter to show up in the tables.
char Letter(COverlayTick::EAction a)
{
    switch (a) {
    case COverlayTick::EAction::SwitchDown: return 'D';
    case COverlayTick::EAction::SwitchUp: return 'U';
    case COverlayTick::EAction::PeerFarm: return 'F';
    case COverlayTick::EAction::None: break;
    }
    return '.';
}

constexpr TickIn Down{false, 1, -1, false};
constexpr TickIn Up{false, 1, 1, false};
constexpr TickIn Calm{false, 1, 0, false};
// Direction and capacity are both set to answers that would count as votes, so a tick that failed
// to stop at casting would show in the results.
constexpr TickIn Cast{true, 1, -1, true};
constexpr TickIn Wired{false, 0, 0, true};
constexpr TickIn WiredShort{false, 0, 0, false};

// The count must not be negative: the cast would turn it into a huge size.
std::vector<TickIn> Repeat(const TickIn& t, int n) { return std::vector<TickIn>(static_cast<size_t>(n), t); }
std::vector<TickIn> Join(std::vector<TickIn> a, const std::vector<TickIn>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Votes build up across ticks: in Down, Calm, Calm, Down the first tick is vote one, the zeros
// leave it standing, and the fourth tick makes two, giving "...D". Likewise seven Wired, three
// WiredShort and one Wired reach the eighth farm vote on tick eleven.
TEST(COverlayTick, DecisionsOverTickSequences)
{
    const struct {
        const char* name;
        bool adaptive, farm;
        std::vector<TickIn> ticks;
        std::string want;  // one letter per tick: . nothing, D/U switch, F farm check
    } cases[] = {
        {"defaults: only the collection runs", false, false, Join(Repeat(Down, 4), Repeat(Wired, 8)),
         "............"},
        {"mode 1, buffering on two ticks: down on the second", true, false, Repeat(Down, 4), ".D.D"},
        {"buffering 1 on every tick votes 0", true, false, Repeat(Calm, 5), "....."},
        {"zero votes do not reset the count", true, false, {Down, Calm, Calm, Down}, "...D"},
        {"the second vote's direction counts", true, false, {Down, Up, Up, Down}, ".U.D"},
        {"a casting tick neither votes nor resets", true, true, {Down, Cast, Down}, "..D"},
        {"adaptive off: the second vote resets", false, false, {Down, Down}, ".."},
        {"wired and supportable: every 8th tick", false, true, Repeat(Wired, 16), ".......F.......F"},
        {"unsupportable ticks do not reset the farm votes", false, true,
         Join(Join(Repeat(Wired, 7), Repeat(WiredShort, 3)), Repeat(Wired, 1)), "..........F"},
        {"farm off: the 8th vote resets all the same", false, false,
         Join(Repeat(Wired, 8), Repeat(Wired, 1)), "........."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeView view;
        view.adaptive = c.adaptive;
        view.farm = c.farm;
        // A new object for each row, since the votes live in it across Decide calls and would
        // otherwise leak into the next row.
        COverlayTick tick;
        std::string got;
        for (const TickIn& t : c.ticks) {
            // Must be set before Decide, which reads its answers through the view.
            view.now = t;
            got += Letter(tick.Decide(view));
        }
        EXPECT_EQ(c.want, got);
    }
}

// A casting tick asks nothing further; a wired tick never asks for the
// direction, a non-wired one never for the capacity.
TEST(COverlayTick, AsksOnlyWhatTheNetworkNeeds)
{
    FakeView view;
    COverlayTick tick;
    view.now = Cast;
    (void)tick.Decide(view);
    // Neither counter can go down, so a sum of zero proves that both questions stayed unasked.
    EXPECT_EQ(0, view.needAsked + view.supportAsked);
    view.now = Wired;
    (void)tick.Decide(view);
    EXPECT_EQ(0, view.needAsked);
    EXPECT_EQ(1, view.supportAsked);
    view.now = Down;
    (void)tick.Decide(view);
    EXPECT_EQ(1, view.needAsked);
    // Still 1 from the wired tick before, so the non-wired tick added no capacity question.
    EXPECT_EQ(1, view.supportAsked);
}

}  // namespace
