// The ZVP parent link: the shared link over the ZVP generation (u32
// sequences, no sequence, time or audio-only checks, no UpdateAllSubStream).
#pragma once

#include "core/overlay/TPeerParent.h"

class CZVPPeerParent : public TPeerParent<ZVPGeneration> {
public:
    using TPeerParent<ZVPGeneration>::TPeerParent;
};
