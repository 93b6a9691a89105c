// The ZVP peer-inform notification, every 53 s.
#pragma once

#include "core/services/TEngineTaskTraits.h"
#include "core/services/TEngineTasks.h"

class CZVPTaskInformPeer : public TTaskInformPeer<TEngineTaskTraits<ZVPGeneration>> {
public:
    CZVPTaskInformPeer() : TTaskInformPeer("CZVPTaskInformPeer") {}
};
