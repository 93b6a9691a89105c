#include "core/wire/CMediaCrc.h"

#include <zlib.h>

#include <algorithm>

uint32_t CMediaCrc::Compute(const unsigned char* data, long long len)
{
    if (data == nullptr || len < 1) return 0;
    uLong c = crc32(0L, Z_NULL, 0);
    // zlib takes the length as uInt: feed larger units in pieces.
    while (len > 0) {
        const uInt piece = static_cast<uInt>(std::min<long long>(len, 1 << 30));
        c = crc32(c, data, piece);
        data += piece;
        len -= piece;
    }
    return static_cast<uint32_t>(c);
}
