/*
 * Holds the one ZVP task manager, built on the first Instance call.
 */
#include "CZVPTaskManager.h"

CZVPTaskManager& CZVPTaskManager::Instance()
{
    static CZVPTaskManager manager;
    return manager;
}
