// The engine's UPnP check: a one-shot thread that lets the process-wide
// CUPnPWrapper find the gateway and map this process's ports, and the
// finalise step that deletes the mappings again.
#pragma once

#include <atomic>
#include <cstdint>

#include "MoxExport.h"

class CMoxThreadManager;
class CUPnPWrapper;

// The network mode last set through the C interface; -1 means disconnected.
MOX_API extern std::atomic<int32_t> g_netMode;
// Set from the moment QRX_CheckUPnP starts a check until its thread ends, so
// that only one check runs at a time.
MOX_API extern std::atomic<bool> g_chk_upnp;
// The wrapper of the check that ran, for the engine's finalise; null before.
MOX_API extern std::atomic<CUPnPWrapper*> g_pUPnPWrapper;

// What the check thread uses of the rest of the engine, set by its
// initialise: the process-wide thread manager (the check registers with it)
// and the step that moves the channels' listeners to the mapped ports,
// re-estimates the bandwidth and notifies the channels. Null ones are skipped.
MOX_API void _qrx_set_upnp_check_hooks(CMoxThreadManager* threadManager, void (*portsMapped)());

// Procedure of the check thread; param is the thread's record {null, its own
// thread object}.
MOX_API void* _qrx_check_upnp_proc(void* param);

// Starts a check on a detached thread unless the network mode is -1 or above
// 1, or a check already runs.
#include "zorvqrx/zorvqrx_upnp.h"

// Finalise step: waits for a running check to end (with a warning once it
// outlives waitMs), then deletes this process's mappings (force:
// QRX_RELEASE_MAPPED_PORT is 1). false when no check has run.
MOX_API bool _qrx_release_upnp(bool force, unsigned int waitMs);
