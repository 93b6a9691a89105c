// Millisecond wall clock and sleep used by the engine's time-outs, periods and
// polling loops.
#pragma once

#include <cstdint>

#include "MoxExport.h"

class MOX_API CMoxUtility {
public:
    // Wall-clock milliseconds since the epoch; the u32 form wraps every 2^32 ms.
    // These values go on the wire and into logs, so they follow the system time.
    static uint32_t GetTickCount();
    static int64_t GetTickCount64();
    static uint64_t GetTickCountU64();

    // Sleeps at least ms milliseconds, also when signals interrupt the sleep.
    static void Sleep(unsigned int ms);

    CMoxUtility() = delete;
};
