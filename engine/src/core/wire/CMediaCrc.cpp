/*
 * Screens out null data and lengths below 1 before the signed length becomes a size_t.
 */
#include "core/wire/CMediaCrc.h"

#include "MoxCrc32.h"

uint32_t CMediaCrc::Compute(const unsigned char* data, long long len)
{
    if (data == nullptr || len < 1) return 0;
    return mox::Crc32(data, static_cast<size_t>(len));
}
