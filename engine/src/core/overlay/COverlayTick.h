// The vote logic of the overlay manager's periodic tick, kept apart from the
// thread so that it runs by hand: nothing while any channel casts; on a
// non-wired network the second non-zero switch vote checks the quality in
// that vote's direction; on a wired network every 8th supportable tick
// checks the relay channels. Votes of one kind survive ticks that cast, that
// vote 0 or that are unsupportable.
//
// Thread safety: one caller at a time (the manager thread, or a test).
#pragma once

#include "core/overlay/IOverlayTickView.h"

class COverlayTick {
public:
    static constexpr int kSwitchVotes = 2;
    static constexpr int kFarmVotes = 8;

    enum class EAction { None, SwitchDown, SwitchUp, PeerFarm };

    // One tick's decision; the caller runs the garbage collection before it.
    EAction Decide(IOverlayTickView& view);

    int SwitchVotes() const { return switchVotes_; }
    int FarmVotes() const { return farmVotes_; }

private:
    int switchVotes_ = 0;
    int farmVotes_ = 0;
};
