// The ZVP ISP query and bandwidth estimation, every 120 s (EstimateBW, Reset).
#pragma once

#include "core/services/TEngineTaskTraits.h"
#include "core/services/TEngineTasks.h"

class CZVPTaskEstimateBW : public TTaskEstimateBW<TEngineTaskTraits<ZVPGeneration>> {
public:
    CZVPTaskEstimateBW() : TTaskEstimateBW("CZVPTaskEstimateBW") {}
};
