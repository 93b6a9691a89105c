// The ZVP child link: the shared link over the ZVP generation (12-byte
// headers, u32 sequences, no audio-only or video-only wishes).
#pragma once

#include "core/overlay/TPeerChild.h"

class CZVPPeerChild : public TPeerChild<ZVPGeneration> {
public:
    using TPeerChild<ZVPGeneration>::TPeerChild;
};
