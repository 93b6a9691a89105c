/*
 * Computes CRC-32 through libdeflate; Crc32 is a Crc32Update started from 0, so both share one
 * path.
 */
#include "MoxCrc32.h"

#include <libdeflate.h>

namespace mox {

uint32_t Crc32(const void* data, size_t len) { return Crc32Update(0, data, len); }

uint32_t Crc32Update(uint32_t crc, const void* data, size_t len)
{
    if (data == nullptr || len == 0) return crc;
    return libdeflate_crc32(crc, data, len);
}

}  // namespace mox
