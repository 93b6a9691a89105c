// URL percent-encoding of terminated byte strings.
#pragma once

#include <cstdint>

#include "MoxExport.h"

// Copies A-Z a-z 0-9 ! ( ) * - . _ and writes every other byte as "%xx"
// (lower-case hex). outSize counts the terminator. Encoding stops when the
// output is full or the next escape and the terminator would not fit; the rest
// of the source is dropped. An output of 3 * strlen(source) + 1 bytes always
// holds the whole text. Returns the bytes written before the terminator, or
// -1 for a null argument or an outSize below 1.
MOX_C_API int ZVBS_URLEncode(const uint8_t* source, uint8_t* out, int outSize);

// '+' becomes a space and "%xx" (two hex digits) the byte xx; every other byte,
// a '%' without two hex digits behind it included, is copied. At most
// outSize - 1 bytes are written, then a terminator; strlen(source) + 1 bytes
// always suffice. Returns the bytes written before the terminator (a decoded
// %00 counts), or -1 for a null argument or an outSize below 1.
MOX_C_API int ZVBS_URLDecode(const uint8_t* source, uint8_t* out, int outSize);
