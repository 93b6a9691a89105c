// The codec's channel that candidate probes and the pool's messages carry,
// safe to read from several threads while the test changes the fields.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/wire/TMsgChannel.h"

template <class G>
class FakeProbeChannel : public TMsgChannel<G> {
public:
    int64_t GetChannelID() override { return chid.load(); }
    uint8_t GetVersionByte() override { return G::kVersion; }
    uint8_t TakeMessageCounter() override { return counter.fetch_add(1); }
    int GetSubStreamCount() override { return 4; }
    bool IsAudioOnly() override { return false; }
    bool IsVideoOnly() override { return false; }
    bool IsOpenCompleted() override { return true; }
    bool IsAlreadyStopped() override { return stopped.load(); }

    std::atomic<int64_t> chid{77};
    std::atomic<uint8_t> counter{0};
    std::atomic<bool> stopped{false};
};
