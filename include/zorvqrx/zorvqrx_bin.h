/* ZorvQRX public C interface: the runtime's byte buffer and its helpers
 * (buffers, 64-bit byte order, URL percent-encoding). */
#ifndef ZORVQRX_BIN_H
#define ZORVQRX_BIN_H

#include <stdint.h>

#include "zorvqrx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The runtime's byte buffer. Its layout is part of the C interface: media
 * records handed to outside callers embed it, so it is packed: 12 bytes on a
 * 64-bit target, size at offset 0, data at offset 4.
 *
 * Ownership: the data block is malloc'ed and freed only by BINReset. The fill
 * functions (BINAlloc, BINSet, BINCopy) take the target as empty and overwrite
 * its pointer without freeing it; reset a buffer before filling it again.
 * Whoever holds a filled _BIN owns its data.
 *
 * Read and write the fields by value: a pointer to a member of a packed
 * record may be misaligned. */
#pragma pack(push, 1)
typedef struct _BIN {
    uint32_t size;       /* number of bytes at data */
    unsigned char* data; /* malloc'ed bytes, or null when size is 0 */
} _BIN;
#pragma pack(pop)

/* Sizes of 0x40000000 (1 GiB) and above are refused by the fill functions.
 * All buffer functions return 0 on success and -1 on failure (logged). */
ZORVQRX_API int BINInit(void);
ZORVQRX_API int BINUninit(void);
/* size bytes, each the low byte of fill. */
ZORVQRX_API int BINAlloc(_BIN* target, uint32_t size, uint32_t fill);
/* A copy of size bytes (bytes may be null only when size is 0). */
ZORVQRX_API int BINSet(_BIN* target, const void* bytes, uint32_t size);
/* A copy of source's bytes. */
ZORVQRX_API int BINCopy(_BIN* target, const _BIN* source);
/* Adds size bytes behind target's bytes (target may be empty; bytes may
 * lie inside target's own block). */
ZORVQRX_API int BINAppend(_BIN* target, const void* bytes, uint32_t size);
/* Frees the data block and leaves the buffer empty; 0 also for an empty
 * buffer or a null target. */
ZORVQRX_API int BINReset(_BIN* target);

/* 64-bit byte order for the big-endian wire fields: host order to network
 * (big-endian) order, and back. */
ZORVQRX_API uint64_t ZVBS_hton64(uint64_t host);
ZORVQRX_API uint64_t ZVBS_ntoh64(uint64_t net);

/* URL percent-encoding of terminated byte strings.
 *
 * ZVBS_URLEncode copies A-Z a-z 0-9 ! ( ) * - . _ and writes every other byte
 * as "%xx" (lower-case hex). outSize counts the terminator. Encoding stops
 * when the output is full or the next escape and the terminator would not
 * fit; the rest of the source is dropped. An output of 3 * strlen(source) + 1
 * bytes always holds the whole text. Returns the bytes written before the
 * terminator, or -1 for a null argument or an outSize below 1. */
ZORVQRX_API int ZVBS_URLEncode(const uint8_t* source, uint8_t* out, int outSize);

/* ZVBS_URLDecode: '+' becomes a space and "%xx" (two hex digits) the byte xx;
 * every other byte, a '%' without two hex digits behind it included, is
 * copied. At most outSize - 1 bytes are written, then a terminator;
 * strlen(source) + 1 bytes always suffice. Returns the bytes written before
 * the terminator (a decoded %00 counts), or -1 for a null argument or an
 * outSize below 1. */
ZORVQRX_API int ZVBS_URLDecode(const uint8_t* source, uint8_t* out, int outSize);

#ifdef __cplusplus
}
#endif

#endif /* ZORVQRX_BIN_H */
