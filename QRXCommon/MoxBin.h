// The runtime's byte buffer. Its layout is part of the C interface: media
// records handed to outside callers embed it, so it stays packed (12 bytes).
//
// Ownership: the data block is malloc'ed and freed only by BINReset. The fill
// functions (BINAlloc, BINSet, BINCopy) take the target as empty and overwrite
// its pointer without freeing it; reset a buffer before filling it again.
// Whoever holds a filled _BIN owns its data.
//
// Read and write the fields by value: a reference or pointer to a member of a
// packed record may be misaligned (test macros and std::min bind references).
#pragma once

#include <cstdint>

#include "MoxExport.h"

#pragma pack(push, 1)
typedef struct _BIN {
    uint32_t size;          // number of bytes at data
    unsigned char* data;    // malloc'ed bytes, or null when size is 0
} _BIN;
#pragma pack(pop)

static_assert(sizeof(_BIN) == 12, "_BIN is part of the C interface");

// Sizes of 0x40000000 (1 GiB) and above are refused by the fill functions.
constexpr uint32_t MOX_BIN_SIZE_LIMIT = 0x40000000u;

// All buffer functions return 0 on success and -1 on failure (logged).
MOX_C_API int BINInit(void);
MOX_C_API int BINUninit(void);
MOX_C_API int BINAlloc(_BIN* target, uint32_t size, uint32_t fill);
MOX_C_API int BINSet(_BIN* target, const void* bytes, uint32_t size);
MOX_C_API int BINCopy(_BIN* target, const _BIN* source);
MOX_C_API int BINAppend(_BIN* target, const void* bytes, uint32_t size);
MOX_C_API int BINReset(_BIN* target);
