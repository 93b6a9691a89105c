// A ZVP channel's playback statistics: the shared statistics (CChannelStat)
// over the ZVP parameter table's QRX_PERIOD_USER_STAT. One per channel.
#pragma once

#include "core/channel/CChannelStat.h"
#include "core/wire/MsgGeneration.h"

class CZVPStat : public TChannelStat<ZVPGeneration> {
public:
    CZVPStat() : TChannelStat("CZVPStat") {}
};
