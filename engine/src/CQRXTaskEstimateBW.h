// The QRX ISP query and bandwidth estimation, every 120 s (EstimateBW, Reset).
#pragma once

#include "core/services/TEngineTaskTraits.h"
#include "core/services/TEngineTasks.h"

class CQRXTaskEstimateBW : public TTaskEstimateBW<TEngineTaskTraits<QRXGeneration>> {
public:
    CQRXTaskEstimateBW() : TTaskEstimateBW("CQRXTaskEstimateBW") {}
};
