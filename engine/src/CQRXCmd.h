// The QRX generation's channel-parameter text reader (QRX_ParseChannelParam,
// channel creation with a parameter record). The generations do not differ
// here: keys, order, limits and log lines are CChannelParamCmd's.
#pragma once

#include "core/services/CChannelParamCmd.h"

class CQRXCmd final : public CChannelParamCmd {};
