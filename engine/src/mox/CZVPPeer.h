// The ZVP peer record: TPeer over ZVPGeneration (16-bit attribute).
#pragma once

#include "core/overlay/TPeer.h"

class CZVPPeer : public TPeer<ZVPGeneration> {
public:
    using TPeer::TPeer;
};
