// A QRX channel's playback statistics: the shared statistics (CChannelStat)
// over the QRX parameter table's QRX_PERIOD_USER_STAT. One per channel.
#pragma once

#include "core/channel/CChannelStat.h"
#include "core/wire/MsgGeneration.h"

class CQRXStat : public TChannelStat<QRXGeneration> {
public:
    CQRXStat() : TChannelStat("CQRXStat") {}
};
