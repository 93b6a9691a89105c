// The ZVP service- and system-parameter refresh, every 300 s, with or without channels.
#pragma once

#include "core/services/TEngineTaskTraits.h"
#include "core/services/TEngineTasks.h"

class CZVPTaskGetSysParam : public TTaskGetSysParam<TEngineTaskTraits<ZVPGeneration>> {
public:
    CZVPTaskGetSysParam() : TTaskGetSysParam("CZVPTaskGetSysParam") {}
};
