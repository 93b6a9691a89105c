// The ZVP generation's channel-parameter text reader (ZVP_ParseChannelParam,
// channel creation with a parameter record). The generations do not differ
// here: keys, order, limits and log lines are CChannelParamCmd's, and
// _ZVP_CHANNEL_PARAM is the QRX record.
#pragma once

#include "core/services/CChannelParamCmd.h"

class CZVPCmd final : public CChannelParamCmd {};
