// The small per-channel setters of one generation, written once: the
// parameter the channel hands its callback, a broadcaster's current viewer
// count, and a buffering pause reported by the player. Each holds one
// registry reference for the length of the call (never the registry lock);
// an unknown handle is ignored.
//
// M is the model of TChannelExports (TChannelExportsModel.h).
#pragma once

#include "core/channel/TChannelExports.h"

template <class M>
class TChannelSetterExports {
public:
    using Held = typename TChannelExports<M>::Held;

    static void SetCBParam(void* h, void* param)
    {
        if (Held ch(h); ch) ch->SetCBParam(param);
    }
    // Reaches the broadcaster's uplink; n < 0 and viewing channels change nothing.
    static void SetCurrentUserNum(void* h, int n)
    {
        if (Held ch(h); ch) ch->SetCurrentUserNum(n);
    }
    // A pause of ms milliseconds in the channel's playback statistics (below 0: ignored).
    static void AddBufferingInfo(void* h, int ms)
    {
        if (Held ch(h); ch) ch->Stat().AddBuffering(ms);
    }
};
