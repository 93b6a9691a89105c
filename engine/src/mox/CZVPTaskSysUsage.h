// The ZVP resource check, every 10 s while channels exist.
#pragma once

#include "core/services/TEngineTaskTraits.h"
#include "core/services/TEngineTasks.h"

class CZVPTaskSysUsage : public TTaskSysUsage<TEngineTaskTraits<ZVPGeneration>> {
public:
    CZVPTaskSysUsage() : TTaskSysUsage("CZVPTaskSysUsage") {}
};
