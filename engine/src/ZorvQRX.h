// Process-wide state of the QRX C interface: set by QRX_InitializeEx, torn
// down by QRX_Finalize.
#pragma once

#include <atomic>

#include "MoxExport.h"
#include "QRXUPnPCheck.h"

class CMoxTask;
class IEngineTasks;
class CMoxThreadManager;

// Set at the end of the first QRX_InitializeEx and never cleared: a second
// initialise, also after finalise, does nothing.
MOX_API extern std::atomic<bool> g_bInit;
// The one-shot workers of the interface (the UPnP check registers here).
MOX_API extern CMoxThreadManager g_thrMngr;
// The five periodic tasks while they are registered with the task manager;
// null otherwise. The task set keeps them.
MOX_API extern CMoxTask* g_pTaskCheckNetwork;
MOX_API extern CMoxTask* g_pTaskGetSysParam;
MOX_API extern CMoxTask* g_pTaskSysUsage;
MOX_API extern CMoxTask* g_pTaskInformPeer;
MOX_API extern CMoxTask* g_pTaskEstimateBW;
// The periodic task set behind those pointers; initialise installs it in
// the generation's service slot when that is empty.
IEngineTasks& QRXEngineTasks();
