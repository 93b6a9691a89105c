// The ZVP generation maps no ports itself: the QRX side's check serves both,
// since the wrapper is process-wide.
#pragma once

#include <atomic>
#include <cstdint>

#include "MoxExport.h"

// The ZVP network mode last set through the C interface; -1 means disconnected.
MOX_API extern std::atomic<int32_t> g_zvp_netMode;

#include "zorvqrx/zorvqrx_upnp.h"
