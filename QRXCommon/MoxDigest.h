// Digests as lower-case hexadecimal text, exported for both engine generations.
#pragma once

#include <cstdint>

#include "MoxExport.h"

// MD5 of length bytes as 32 hex digits and a terminator. 0, or -1 without
// writing when outSize is 32 or less, out is null, or bytes is null with a
// length other than 0. A length of 0 gives the digest of no bytes.
MOX_C_API int MOX_MakeMD5(const uint8_t* bytes, uint32_t length, char* out, int outSize);

// SHA-256 of length bytes as 64 hex digits and a terminator. 0, or -1 when
// bytes or out is null, length is below 1 or outSize is below 65.
MOX_C_API int MOX_MakeSHA256(const uint8_t* bytes, int length, char* out, int outSize);
