// The ZVP generation maps no ports itself: the QRX side's check serves both,
// since the wrapper is process-wide.
#pragma once

#include <atomic>
#include <cstdint>

#include "MoxExport.h"

// The ZVP network mode last set through the C interface; -1 means disconnected.
MOX_API extern std::atomic<int32_t> g_zvp_netMode;
// Kept for symmetry with the QRX side; no ZVP code runs a check, so they stay
// false and null.
MOX_API extern std::atomic<bool> g_zvp_chk_upnp;
class CUPnPWrapper;
MOX_API extern std::atomic<CUPnPWrapper*> g_zvp_pUPnPWrapper;

#include "zorvqrx/zorvqrx_upnp.h"
