// The ZVP overlay manager: the shared manager (TOverlayManagerImpl) over the
// ZVP channel and registry, with the ZVP differences of
// TOverlayManagerTraits<ZVPGeneration> (an enable flag, CHANNEL_LIST_REQ,
// the optional split of short lists, the 16-bit relay attribute). A second,
// independent singleton; ZVP_InitializeEx installs it.
#pragma once

#include "core/overlay/TOverlayManagerImpl.h"

extern template class TOverlayManagerImpl<ZVPGeneration>;

class CZVPOverlayManager : public TOverlayManagerImpl<ZVPGeneration> {
public:
    static CZVPOverlayManager& Instance();

private:
    CZVPOverlayManager() = default;
};
