// What this node last measured of each peer with probe filler, kept past the
// peer's candidate record. A peer gives one requester filler at most once
// per window (CProbeFillerGate on its side); a record dropped and listed
// again within that window would otherwise probe without filler and stand at
// 0 kbit/s until the window ends, and no search would pick it. A record made
// for the peer again takes the measurement back, as a record that had stayed
// would have kept it.
//
// Pure: the caller passes the time and the window. Bounded: measurements
// whose window has passed are dropped first, then the oldest. Any thread
// (one lock, nothing called under it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

class CProbeMemory {
public:
    static constexpr size_t kDefaultCapacity = 512;

    struct Measurement {
        uint32_t filteredKbps = 0;
        int servingAtSample = 0;  // the peer's serving count in that answer
        uint64_t atMs = 0;        // engine ms of the answer
    };

    explicit CProbeMemory(size_t capacity = kDefaultCapacity);
    CProbeMemory(const CProbeMemory&) = delete;
    CProbeMemory& operator=(const CProbeMemory&) = delete;

    // Keeps m for `peer` unless a later measurement is held. An empty peer
    // key, or a measurement already out of its window, is not kept.
    void Remember(const std::string& peer, const Measurement& m, uint64_t nowMs, uint64_t windowMs);
    // The measurement of `peer` taken less than windowMs before nowMs.
    [[nodiscard]] std::optional<Measurement> Recall(const std::string& peer, uint64_t nowMs, uint64_t windowMs);
    size_t Size();

private:
    static bool Expired(const Measurement& m, uint64_t nowMs, uint64_t windowMs);
    void DropExpired(uint64_t nowMs, uint64_t windowMs);

    const size_t capacity_;
    std::mutex lock_;
    std::unordered_map<std::string, Measurement> held_;
};
