// The QRX service- and system-parameter refresh, every 300 s: at once, then while channels exist.
#pragma once

#include "core/services/TEngineTaskTraits.h"
#include "core/services/TEngineTasks.h"

class CQRXTaskGetSysParam : public TTaskGetSysParam<TEngineTaskTraits<QRXGeneration>> {
public:
    CQRXTaskGetSysParam() : TTaskGetSysParam("CQRXTaskGetSysParam") {}
};
