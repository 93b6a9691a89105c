/* ZorvQRX public C interface: Base64 and digests.
 *
 * Base64 uses the RFC 4648 standard alphabet, '=' padding and no line
 * breaks. The MOX_ functions are generation-neutral; QRX_ and ZVP_ are the
 * same functions under each engine generation's export prefix. */
#ifndef ZORVQRX_CODEC_H
#define ZORVQRX_CODEC_H

#include <stdint.h>

#include "zorvqrx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 when an argument is null, length is below 1, or the text and its
 * terminator do not fit: the text length must be below *outLen. On success
 * out holds the text and a terminator and *outLen the text length. */
ZORVQRX_API int MOX_Base64Encode(const uint8_t* bytes, int length, char* out, uint32_t* outLen);
/* Decodes at most length characters of text (less when its terminator comes
 * first). 0, or -1 when an argument is null, length is below 1, the text is
 * not Base64, or the bytes exceed *outLen. On success out holds the bytes (no
 * terminator) and *outLen their number. */
ZORVQRX_API int MOX_Base64Decode(const char* text, int length, uint8_t* out, uint32_t* outLen);

ZORVQRX_API int QRX_Base64Encode(const uint8_t* bytes, int length, char* out, uint32_t* outLen);
ZORVQRX_API int QRX_Base64Decode(const char* text, int length, uint8_t* out, uint32_t* outLen);
ZORVQRX_API int ZVP_Base64Encode(const uint8_t* bytes, int length, char* out, uint32_t* outLen);
ZORVQRX_API int ZVP_Base64Decode(const char* text, int length, uint8_t* out, uint32_t* outLen);

/* Digests as lower-case hexadecimal text.
 *
 * MD5 of length bytes as 32 hex digits and a terminator. 0, or -1 without
 * writing when outSize is 32 or less, out is null, or bytes is null with a
 * length other than 0. A length of 0 gives the digest of no bytes. */
ZORVQRX_API int MOX_MakeMD5(const uint8_t* bytes, uint32_t length, char* out, int outSize);

/* SHA-256 of length bytes as 64 hex digits and a terminator. 0, or -1 when
 * bytes or out is null, length is below 1 or outSize is below 65. */
ZORVQRX_API int MOX_MakeSHA256(const uint8_t* bytes, int length, char* out, int outSize);

#ifdef __cplusplus
}
#endif

#endif /* ZORVQRX_CODEC_H */
