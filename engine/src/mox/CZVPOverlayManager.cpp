#include "mox/CZVPOverlayManager.h"

template class TOverlayManagerImpl<ZVPGeneration>;

CZVPOverlayManager& CZVPOverlayManager::Instance()
{
    // Never destroyed: engine calls may reach it until the process ends.
    static auto* instance = new CZVPOverlayManager();
    return *instance;
}
