// What one tick of the overlay manager asks of the world, in the order the
// tick needs it: the tick (COverlayTick) decides, the manager acts. Tests give
// a fake view; the manager answers from the registry and its parameters.
#pragma once

class IOverlayTickView {
public:
    virtual ~IOverlayTickView() = default;

    // Any registered channel is casting.
    virtual bool IsBroadcasting() = 0;
    // -1 disconnected, 0 wired, 1 and above other networks.
    virtual int NetworkMode() = 0;
    // -1 a lower quality, +1 a higher one, 0 stay (COverlayRules::NeedToSwitch).
    virtual int NeedToSwitch() = 0;
    virtual bool IsSupportable() = 0;
    // The adaptive-streaming and peer-farm parameters are on.
    virtual bool AdaptiveStreamingOn() = 0;
    virtual bool PeerFarmOn() = 0;
};
