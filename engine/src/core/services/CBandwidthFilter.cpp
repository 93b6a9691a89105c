/*
 * Smooths samples on demand: Add only stores them, and GetValue trims and weights a copy, so
 * reading never changes the window.
 */
#include "core/services/CBandwidthFilter.h"

#include <algorithm>
#include <vector>

namespace {
constexpr int64_t kWeights[5] = {1, 1, 2, 3, 3};
constexpr int64_t kWeightedDivisor = 11;
}  // namespace

void CBandwidthFilter::Add(int kbps)
{
    m_samples.push_back(kbps);
    while (static_cast<int>(m_samples.size()) > kWindow) m_samples.pop_front();
}

int CBandwidthFilter::GetValue() const
{
    std::vector<int32_t> v(m_samples.begin(), m_samples.end());
    if (static_cast<int>(v.size()) == kWindow) {
        // Erasing keeps the others in age order, which the weights below depend on.
        v.erase(std::max_element(v.begin(), v.end()));  // first occurrence
        v.erase(std::min_element(v.begin(), v.end()));
    }
    if (v.empty()) return 0;
    int64_t sum = 0;
    // Also reached with just five samples held, untrimmed; seven samples of 100 give 1000 / 11 =
    // 90.
    if (v.size() == 5) {
        for (size_t i = 0; i < 5; ++i) sum += v[i] * kWeights[i];
        return static_cast<int>(sum / kWeightedDivisor);
    }
    for (int32_t x : v) sum += x;
    return static_cast<int>(sum / static_cast<int64_t>(v.size()));
}
