// The QRX channel registry: the shared registry (TChannelList) over the QRX
// channel. Every difference from the ZVP registry is a member of
// TChannelTraits<QRXGeneration> (switch lock, Notify with a flag, the
// listener restart and audio-only walks, Exist that also looks at the
// channels, uniqid and svctype in the summaries, log lines of the lookups).
//
// One per process: Instance() creates it on first use and the library's
// static initialiser stores it in g_pChList as the library loads. It is never
// freed (callers reach it until the process ends).
#pragma once

#include "CQRXChannel.h"
#include "MoxExport.h"
#include "core/channel/TChannelList.h"

extern template class TChannelList<QRXGeneration, CQRXChannel>;

class CQRXChannelList : public TChannelList<QRXGeneration, CQRXChannel> {
public:
    static CQRXChannelList& Instance();

private:
    CQRXChannelList() = default;
};

// The QRX registry, set when the library loads.
MOX_API extern CQRXChannelList* g_pChList;
