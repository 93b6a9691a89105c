// The rules both generations apply to the values of a service-parameter
// reply before they reach the service record: the replacements of abnormal
// relay counts and weighting factors, and which ports are taken. A port
// outside 1..65535 is ignored whole (never cut to its low 16 bits), so a bad
// reply cannot point the engine at an unrelated port.
#pragma once

#include <cfloat>
#include <cstdint>

namespace service_param {

constexpr int32_t kFallbackMaxRelays = 5;
constexpr float kFallbackFactor = 1.5f;

constexpr bool AbnormalRelays(long long n) { return n < 1; }
// A factor as the record's float: huge values saturate instead of overflowing
// the conversion; anything not above 1 (NaN included) is 1.
inline float FactorAsFloat(double f)
{
    if (!(f > 1.0)) return 1.0f;
    return f >= static_cast<double>(FLT_MAX) ? FLT_MAX : static_cast<float>(f);
}
// Judged on the float the record would keep: 1.00000001 is 1 there.
inline bool AbnormalFactor(double f) { return !(FactorAsFloat(f) > 1.0f); }

constexpr bool PortTaken(long long port) { return port >= 1 && port <= 65535; }

// The P2P-mode word: the whole unsigned range is valid (bit 31 included); a
// value past it saturates at 0xFFFFFFFF, a negative one down to -2^31 keeps
// its two's-complement word.
constexpr uint32_t P2PModeWord(long long v)
{
    constexpr long long kMin = INT32_MIN;
    constexpr long long kMax = UINT32_MAX;
    return static_cast<uint32_t>(v < kMin ? kMin : v > kMax ? kMax : v);
}

}  // namespace service_param
