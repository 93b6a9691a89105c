/*
 * Holds the newest measurement of each peer in a map under one lock. Remember stores it, and
 * Recall returns a copy while the entry stays, so it can be read repeatedly until its window
 * passes.
 */
#include "core/overlay/CProbeMemory.h"

#include <algorithm>

CProbeMemory::CProbeMemory(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

// The window's end is exclusive: with a window of 30000 ms, an age of 29999 is still held and
// 30000 is expired.
bool CProbeMemory::Expired(const Measurement& m, uint64_t nowMs, uint64_t windowMs)
{
    // A clock that went back counts as inside the window, as the peer's gate counts it.
    return m.atMs <= nowMs && nowMs - m.atMs >= windowMs;
}

void CProbeMemory::Remember(const std::string& peer, const Measurement& m, uint64_t nowMs, uint64_t windowMs)
{
    if (peer.empty() || Expired(m, nowMs, windowMs)) return;
    std::lock_guard<std::mutex> g(lock_);
    if (auto it = held_.find(peer); it != held_.end()) {
        // A measurement that arrives late with an older time is dropped; at equal times the new
        // one wins.
        if (it->second.atMs <= m.atMs) it->second = m;
        return;
    }
    // The scan for expired entries runs only when the table is full, and the oldest is evicted
    // only if that freed nothing.
    if (held_.size() >= capacity_) DropExpired(nowMs, windowMs);
    if (held_.size() >= capacity_) {
        const auto oldest = std::min_element(held_.begin(), held_.end(),
                                             [](const auto& a, const auto& b) { return a.second.atMs < b.second.atMs; });
        held_.erase(oldest);
    }
    held_.emplace(peer, m);
}

std::optional<CProbeMemory::Measurement> CProbeMemory::Recall(const std::string& peer, uint64_t nowMs,
                                                              uint64_t windowMs)
{
    std::lock_guard<std::mutex> g(lock_);
    const auto it = held_.find(peer);
    if (it == held_.end()) return std::nullopt;
    if (Expired(it->second, nowMs, windowMs)) {
        held_.erase(it);
        return std::nullopt;
    }
    return it->second;
}

size_t CProbeMemory::Size()
{
    std::lock_guard<std::mutex> g(lock_);
    return held_.size();
}

void CProbeMemory::DropExpired(uint64_t nowMs, uint64_t windowMs)
{
    std::erase_if(held_, [&](const auto& e) { return Expired(e.second, nowMs, windowMs); });
}
