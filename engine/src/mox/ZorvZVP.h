// Process-wide state of the ZVP C interface: set by ZVP_InitializeEx, torn
// down by ZVP_Finalize. The ZVP side may be initialised again.
#pragma once

#include <atomic>

#include "MoxExport.h"
#include "ZVPUPnPCheck.h"

class CMoxTask;
class IEngineTasks;
class CMoxThreadManager;

MOX_API extern std::atomic<bool> g_zvp_bInit;
MOX_API extern CMoxThreadManager g_zvp_thrMngr;
// The five periodic tasks while they are registered with the task manager;
// null otherwise. The task set keeps them.
MOX_API extern CMoxTask* g_zvp_pTaskCheckNetwork;
MOX_API extern CMoxTask* g_zvp_pTaskGetSysParam;
MOX_API extern CMoxTask* g_zvp_pTaskSysUsage;
MOX_API extern CMoxTask* g_zvp_pTaskInformPeer;
MOX_API extern CMoxTask* g_zvp_pTaskEstimateBW;
// The periodic task set behind those pointers; initialise installs it in
// the generation's service slot when that is empty.
IEngineTasks& ZVPEngineTasks();
