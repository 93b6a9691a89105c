// When a server link hands sub-streams over to peers ("server connected"), as
// a function of its inputs: the cooling period since the last notice, how
// many sub-streams the link and the children carry, the P2P mode bits and the
// push modulus. The link's monitor applies the answer under its table lock.
#pragma once

#include <algorithm>
#include <cstdint>

class CServerNoticeCheck {
public:
    static constexpr uint32_t kHalveCooling = 0x08;  // P2P-mode bit 3
    static constexpr uint32_t kHandOverAll = 0x10;   // P2P-mode bit 4
    // A server link's fixed monitor figures.
    static constexpr int kServerRecvTimeoutMs = 15000;
    static constexpr int kServerSampling = 3;

    struct Input {
        int coolingSeconds = 30;     // QRX_DEFAULT_SERVER_CONNECTED_COOLING_TIME
        uint32_t p2pMode = 0;
        uint64_t now = 0;            // ms
        uint64_t lastNotice = 0;     // ms
        int childStreams = 0;        // sub-streams the children take
        int subStreams = 0;          // N
        int carried = 0;             // sub-streams this link carries
        int64_t channelId = 0;
        int64_t ownPeerId = 0;
        int modulus = 2;             // QRX_PUSH_PEER_MODULUS; below 1: no modulus test
        int divisor = 4;             // sub-streams per notice: N / divisor (below 1 counts as 1)
    };

    // How many attached in-streams (in index order) get the notice; 0: none now.
    static int Run(const Input& in)
    {
        int cooling = in.coolingSeconds;
        if (in.p2pMode & kHalveCooling) cooling /= 2;
        if (in.now < in.lastNotice || in.now - in.lastNotice < static_cast<uint64_t>(std::max(cooling, 0)) * 1000)
            return 0;
        if (in.subStreams > 0 && in.childStreams >= in.subStreams && in.carried >= in.subStreams) {
            if (!(in.p2pMode & kHandOverAll)) return 0;
            if (in.modulus >= 1 && in.channelId % in.modulus == in.ownPeerId % in.modulus) return 0;
        }
        return std::max(1, in.subStreams / std::max(1, in.divisor));
    }
};
