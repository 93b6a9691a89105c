#include "CQRXOverlayManager.h"

template class TOverlayManagerImpl<QRXGeneration>;

CQRXOverlayManager& CQRXOverlayManager::Instance()
{
    // Never destroyed: engine calls may reach it until the process ends.
    static auto* instance = new CQRXOverlayManager();
    return *instance;
}
