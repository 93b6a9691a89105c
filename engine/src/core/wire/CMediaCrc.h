// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320, initial value
// 0xFFFFFFFF, final complement), the checksum that ends a media record. Both
// generations use it, sender and receivers alike; it is the runtime's one
// CRC-32 (mox::Crc32), since it runs once per unit sent and received.
#pragma once

#include <cstddef>
#include <cstdint>

class CMediaCrc {
public:
    // The CRC of the bytes; 0 for null data or a length below 1.
    static uint32_t Compute(const unsigned char* data, long long len);

    CMediaCrc() = delete;
};
