// What a candidate asks of its pool's channel: the codec's channel, the
// wishes, the open state, the proxy, the network mode and the per-sub-stream load.
#pragma once

#include <atomic>

#include "FakeProbeChannel.h"
#include "core/overlay/TCandidateHost.h"

template <class G>
class FakeCandidateHost : public TCandidateHost<G> {
public:
    TMsgChannel<G>* GetCandidateMsgChannel() override { return &channel; }
    bool IsAudioOnly() override { return audioOnly.load(); }
    bool IsOpenCompleted() override { return openCompleted.load(); }
    bool IsProxySet() override { return proxySet.load(); }
    int GetNetworkMode() override { return netMode.load(); }
    float GetMinBW() override { return minBW.load(); }

    FakeProbeChannel<G> channel;
    std::atomic<bool> audioOnly{false};
    std::atomic<bool> openCompleted{true};
    std::atomic<bool> proxySet{false};
    std::atomic<int> netMode{0};
    std::atomic<float> minBW{0.0f};
};
