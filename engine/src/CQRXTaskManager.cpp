/*
 * Provides the single task manager, built on the first call.
 */
#include "CQRXTaskManager.h"

CQRXTaskManager& CQRXTaskManager::Instance()
{
    static CQRXTaskManager manager;
    return manager;
}
