// The ZVP command record's codec (the command exports of the C interface):
// TCommandCodec under the ZVP generation, 56 keys ("limits=", "title=",
// "entrypwd="), every read from the reset values.
#pragma once

#include "core/services/TCommandCodec.h"
#include "core/wire/MsgGeneration.h"

extern template class TCommandCodec<ZVPGeneration>;

class CZVPCommand final : public TCommandCodec<ZVPGeneration> {};
