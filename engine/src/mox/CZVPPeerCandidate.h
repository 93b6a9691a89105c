// The ZVP candidate record: the shared candidate over the ZVP generation
// (u32 buffer maps, 16-bit attribute, 12-byte headers).
#pragma once

#include "core/overlay/TPeerCandidate.h"

class CZVPPeerCandidate : public TPeerCandidate<ZVPGeneration> {
public:
    using TPeerCandidate<ZVPGeneration>::TPeerCandidate;
};
