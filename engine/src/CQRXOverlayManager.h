// The QRX overlay manager: the shared manager (TOverlayManagerImpl) over the
// QRX channel and registry. One per process: Instance() creates it on first
// use; it lives until the process ends. QRX_InitializeEx installs it as the
// generation's overlay manager (TEngineServices) unless one is installed.
#pragma once

#include "core/overlay/TOverlayManagerImpl.h"

extern template class TOverlayManagerImpl<QRXGeneration>;

class CQRXOverlayManager : public TOverlayManagerImpl<QRXGeneration> {
public:
    static CQRXOverlayManager& Instance();

private:
    CQRXOverlayManager() = default;
};
