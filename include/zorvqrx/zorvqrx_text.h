/* ZorvQRX public C interface: the digest call of the text utilities.
 *
 * The text conversions themselves (UTF-8, percent-encoding) take the
 * library's string class and are declared for C++ in zorvqrx.hpp. QRX_ and
 * ZVP_ are the same function under each engine generation's export prefix. */
#ifndef ZORVQRX_TEXT_H
#define ZORVQRX_TEXT_H

#include <stdint.h>

#include "zorvqrx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* MD5 of length bytes as 32 lower-case hexadecimal digits and a terminator
 * in out. 0, or 0xFFFFFFFF without writing when out is null, outSize is 32
 * or less, or data is null with a length other than 0. */
ZORVQRX_API uint32_t QRX_MakeMD5(const unsigned char* data, uint32_t length, char* out, uint32_t outSize);
ZORVQRX_API uint32_t ZVP_MakeMD5(const unsigned char* data, uint32_t length, char* out, uint32_t outSize);

#ifdef __cplusplus
}
#endif

#endif /* ZORVQRX_TEXT_H */
