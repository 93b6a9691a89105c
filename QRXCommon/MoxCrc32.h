// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value
// 0xFFFFFFFF, final complement: the same value as zlib's crc32), the one
// CRC-32 of the runtime. It runs over every media unit sent and received, so
// it is libdeflate's, which folds with the carry-less multiply instructions
// where the processor has them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mox {

// The CRC of len bytes at data; 0 for null data or no bytes.
uint32_t Crc32(const void* data, size_t len);
// Continues a CRC over more bytes: Crc32Update(Crc32(a), b) == Crc32(a + b).
// crc 0 starts a new one; null data or no bytes give crc back unchanged.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t len);

}  // namespace mox
