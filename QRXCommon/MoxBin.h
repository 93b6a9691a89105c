// The runtime's byte buffer. The record _BIN and the buffer functions are part
// of the public C interface and declared (with their ownership rules) in
// include/zorvqrx/zorvqrx_bin.h; this header adds what only the library's C++
// code uses.
//
// Read and write the fields by value: a reference or pointer to a member of a
// packed record may be misaligned (test macros and std::min bind references).
#pragma once

#include <cstdint>

#include "MoxExport.h"
#include "zorvqrx/zorvqrx_bin.h"

static_assert(sizeof(_BIN) == 12, "_BIN is part of the C interface");

// Sizes of 0x40000000 (1 GiB) and above are refused by the fill functions.
constexpr uint32_t MOX_BIN_SIZE_LIMIT = 0x40000000u;
