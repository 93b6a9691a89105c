// The QRX resource check, every 10 s while channels exist.
#pragma once

#include "core/services/TEngineTaskTraits.h"
#include "core/services/TEngineTasks.h"

class CQRXTaskSysUsage : public TTaskSysUsage<TEngineTaskTraits<QRXGeneration>> {
public:
    CQRXTaskSysUsage() : TTaskSysUsage("CQRXTaskSysUsage") {}
};
