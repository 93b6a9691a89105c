/*
 * Votes are counted before the feature switches are consulted, and the two counters never affect
 * each other.
 */
#include "core/overlay/COverlayTick.h"

COverlayTick::EAction COverlayTick::Decide(IOverlayTickView& view)
{
    if (view.IsBroadcasting()) return EAction::None;
    if (view.NetworkMode() != 0) {
        const int d = view.NeedToSwitch();
        if (d == 0) return EAction::None;
        // Both directions share one count: +1 then -1 yields SwitchDown.
        if (++switchVotes_ < kSwitchVotes) return EAction::None;
        switchVotes_ = 0;
        if (!view.AdaptiveStreamingOn()) return EAction::None;
        return d > 0 ? EAction::SwitchUp : EAction::SwitchDown;
    }
    if (!view.IsSupportable()) return EAction::None;
    if (++farmVotes_ < kFarmVotes) return EAction::None;
    // Spent even with the farm off, so after enabling it up to eight more supportable ticks pass.
    farmVotes_ = 0;
    return view.PeerFarmOn() ? EAction::PeerFarm : EAction::None;
}
