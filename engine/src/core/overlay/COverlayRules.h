// The overlay manager's two yes/no judgements as functions of their inputs:
// which way the quality should move, and whether this node can carry relay
// channels.
#pragma once

#include <cstdint>

class COverlayRules {
public:
    // Sustained rate of one relay channel, before the bandwidth factor.
    static constexpr float kRelayKbps = 2000.0f;
    static constexpr int kMaxRelays = 2;

    struct SwitchInputs {
        int netMode = 0;
        int recentBuffering = 0;  // buffering events of every channel, last 30 s
        bool economicMode = false;
        bool haveResources = true;  // the usage figures exist
        int cpu = 0, mem = 0;       // usage in percent
        int cpuLimit = 100, memLimit = 100;
    };
    // -1 down, +1 up, 0 stay. Network 1 tolerates one buffering event; 2 and
    // 3 none, and go down at once in economic mode; wired, disconnected and
    // unknown modes never switch. Usage at or above its limit vetoes.
    static int NeedToSwitch(const SwitchInputs& in);

    enum class ESupport { Yes, LackOfBandwidth, TooManyRelays };
    // Both directions must reach kRelayKbps x factor, and fewer than
    // kMaxRelays relay channels may be open.
    static ESupport IsSupportable(uint32_t downKbps, uint32_t upKbps, float factor, int relayCount);

    COverlayRules() = delete;
};
