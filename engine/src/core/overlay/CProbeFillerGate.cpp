/*
 * Grants an address one turn per window, using a list in grant order and a map from address to
 * list node. Take clears expired grants from the front, refuses an address still in its window and
 * appends a new grant at the back. Both containers change together under the lock, so the map's
 * iterators stay valid.
 */
#include "core/overlay/CProbeFillerGate.h"

#include <algorithm>

CProbeFillerGate::CProbeFillerGate(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

uint64_t CProbeFillerGate::WindowMs(int32_t gap, int32_t periodS)
{
    const uint64_t g = gap > 0 ? static_cast<uint64_t>(gap) : 1;
    const uint64_t p = periodS > 0 ? static_cast<uint64_t>(periodS) : 1;
    return g * p * 1000;
}

bool CProbeFillerGate::Take(const std::string& address, uint64_t nowMs, uint64_t windowMs)
{
    if (address.empty()) return false;
    if (!loopbackCounted_.load() && IsLoopback(address)) return true;
    std::lock_guard<std::mutex> g(lock_);
    DropExpired(nowMs, windowMs);
    if (auto it = index_.find(address); it != index_.end()) {
        const uint64_t at = it->second->at;
        // A clock that went back counts as inside the window.
        if (nowMs < at || nowMs - at < windowMs) return false;
        order_.erase(it->second);
        index_.erase(it);
    }
    if (order_.size() >= capacity_) {
        // The map entry goes first because its key is read from the list node.
        index_.erase(order_.front().address);
        order_.pop_front();
    }
    order_.push_back({address, nowMs});
    index_[address] = std::prev(order_.end());
    return true;
}

size_t CProbeFillerGate::Size()
{
    std::lock_guard<std::mutex> g(lock_);
    return order_.size();
}

void CProbeFillerGate::DropExpired(uint64_t nowMs, uint64_t windowMs)
{
    // An entry stamped later than nowMs stops the loop, so expired ones can remain behind it; Take
    // therefore tests the window again.
    while (!order_.empty() && order_.front().at <= nowMs && nowMs - order_.front().at >= windowMs) {
        index_.erase(order_.front().address);
        order_.pop_front();
    }
}

bool CProbeFillerGate::IsLoopback(const std::string& address)
{
    return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}
