// What every service-parameter reply must leave in a service record,
// whatever its bytes: at least one relay, a factor above 1 that is a number,
// ports within 1..65535.
#pragma once

#include <cmath>

template <class Info>
void CheckServiceRecord(Info& info)
{
    const float factor = info.GetBandwidthWeightingFactor();
    if (info.GetMaxRelays() < 1 || !(factor > 1.0f) || std::isinf(factor)) __builtin_trap();
    if (info.GetRedirServerDefaultPort() == 0 || info.GetMediaServerDefaultPort() == 0) __builtin_trap();
}
