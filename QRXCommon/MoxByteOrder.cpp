/*
 * Converts 64-bit values between host and big-endian order; one byte swap serves both directions,
 * being its own inverse.
 */
#include "MoxByteOrder.h"

#include <bit>

namespace {

constexpr uint64_t toBigEndian(uint64_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap64(v);
    else
        return v;
}

}  // namespace

MOX_C_API uint64_t ZVBS_hton64(uint64_t host) { return toBigEndian(host); }

MOX_C_API uint64_t ZVBS_ntoh64(uint64_t net) { return toBigEndian(net); }
