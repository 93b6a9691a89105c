// The ZVP local-address check, every 15 s.
#pragma once

#include "core/services/TEngineTaskTraits.h"
#include "core/services/TEngineTasks.h"

class CZVPTaskNetworkCheck : public TTaskNetworkCheck<TEngineTaskTraits<ZVPGeneration>> {
public:
    CZVPTaskNetworkCheck() : TTaskNetworkCheck("CZVPTaskNetworkCheck") {}
};
