// The ZVP broadcaster uplink: the shared caster (TCaster) over the ZVP
// generation. Every difference from the QRX caster is a member of
// TCasterTraits<ZVPGeneration> (BROADCAST_START with 12-byte headers, no
// watchdog, the cast stop code only for a special broadcast). Its channel
// creates and owns it.
#pragma once

#include "core/channel/TCaster.h"
#include "mox/CZVPChannel.h"

extern template class TCaster<ZVPGeneration>;

class CZVPCaster : public TCaster<ZVPGeneration> {
public:
    explicit CZVPCaster(CZVPChannel& ch) : TCaster(ch) {}
};
