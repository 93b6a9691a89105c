// The ZVP channel registry: the shared registry (TChannelList) over the ZVP
// channel. Every difference from the QRX registry is a member of
// TChannelTraits<ZVPGeneration>: no switch lock, Notify() without a flag, no
// listener restart or audio-only walk, Exist on the handle map only, uniqid
// and svctype left empty in the summaries, no log lines in the lookups.
//
// One per process: Instance() creates it on first use and the library's
// static initialiser stores it in g_zvp_pChList as the library loads. It is
// never freed (callers reach it until the process ends).
#pragma once

#include "mox/CZVPChannel.h"
#include "MoxExport.h"
#include "core/channel/TChannelList.h"

extern template class TChannelList<ZVPGeneration, CZVPChannel>;

class CZVPChannelList : public TChannelList<ZVPGeneration, CZVPChannel> {
public:
    static CZVPChannelList& Instance();

private:
    CZVPChannelList() = default;
};

// The ZVP registry, set when the library loads.
MOX_API extern CZVPChannelList* g_zvp_pChList;
