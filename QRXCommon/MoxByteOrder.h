// 64-bit byte order for the big-endian wire fields.
#pragma once

#include <cstdint>

#include "MoxExport.h"

// Host order to network (big-endian) order, and back.
MOX_C_API uint64_t ZVBS_hton64(uint64_t host);
MOX_C_API uint64_t ZVBS_ntoh64(uint64_t net);
