// Smooths bandwidth samples (kbit/s): the measured rate of a candidate and the
// peer uplink and downlink of the network capacity.
//
// Holds the 7 newest samples. The value trims the first largest and the first
// smallest of a full window, then weights exactly 5 samples 1, 1, 2, 3, 3
// (oldest to newest) and divides by 11 (the value every deployed peer
// computes, though the weights sum to 10); any other count gives the plain
// mean. Sums are taken in 64 bits, so large samples cannot overflow.
//
// No lock: each owner uses its own filter from one thread at a time (the
// network capacity calls it under its own lock).
#pragma once

#include <cstdint>
#include <deque>

class CBandwidthFilter {
public:
    static constexpr int kWindow = 7;

    // Appends a sample, dropping the oldest beyond the window.
    void Add(int kbps);
    // The smoothed value; 0 with no samples.
    int GetValue() const;
    // Forgets every sample.
    void Reset() { m_samples.clear(); }

    int Count() const { return static_cast<int>(m_samples.size()); }

private:
    std::deque<int32_t> m_samples;  // oldest first
};
