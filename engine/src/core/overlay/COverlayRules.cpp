/*
 * Stateless threshold tests: each result depends on the arguments alone.
 */
#include "core/overlay/COverlayRules.h"

int COverlayRules::NeedToSwitch(const SwitchInputs& in)
{
    int d = 0;
    const int b = in.recentBuffering;
    if (in.netMode == 1)
        d = b == 0 ? 1 : b == 1 ? 0 : -1;
    else if (in.netMode == 2 || in.netMode == 3)
        d = in.economicMode ? -1 : b == 0 ? 1 : -1;
    // Checked last and overrides a downward vote too; with haveResources false the limits are
    // ignored.
    if (in.haveResources && (in.cpu >= in.cpuLimit || in.mem >= in.memLimit)) return 0;
    return d;
}

COverlayRules::ESupport COverlayRules::IsSupportable(uint32_t downKbps, uint32_t upKbps, float factor, int relayCount)
{
    // A factor of 1.5 asks for 3000 kbps each way, and exactly 3000 passes.
    const float limit = factor * kRelayKbps;
    if (limit > static_cast<float>(downKbps) || limit > static_cast<float>(upKbps)) return ESupport::LackOfBandwidth;
    if (relayCount >= kMaxRelays) return ESupport::TooManyRelays;
    return ESupport::Yes;
}
