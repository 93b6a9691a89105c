// The ZVP generation's network capacity (one per process, Instance); tests
// may make their own.
#pragma once

#include "core/services/TNetCapacity.h"
#include "core/wire/MsgGeneration.h"

struct CZVPNetCapacityLayout {
    using Generation = ZVPGeneration;
    static int PreferOption();
};

class CZVPNetCapacity : public TNetCapacity<CZVPNetCapacityLayout> {
public:
    static CZVPNetCapacity& Instance();
};
