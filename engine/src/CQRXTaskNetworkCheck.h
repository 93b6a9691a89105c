// The QRX local-address check, every 15 s.
#pragma once

#include "core/services/TEngineTaskTraits.h"
#include "core/services/TEngineTasks.h"

class CQRXTaskNetworkCheck : public TTaskNetworkCheck<TEngineTaskTraits<QRXGeneration>> {
public:
    CQRXTaskNetworkCheck() : TTaskNetworkCheck("CQRXTaskNetworkCheck") {}
};
