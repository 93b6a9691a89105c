// 64-bit byte order for the big-endian wire fields. ZVBS_hton64 and
// ZVBS_ntoh64 are part of the public C interface, declared in
// include/zorvqrx/zorvqrx_bin.h.
#pragma once

#include <cstdint>

#include "MoxExport.h"
#include "zorvqrx/zorvqrx_bin.h"
