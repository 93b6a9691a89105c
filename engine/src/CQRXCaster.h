// The QRX broadcaster uplink: the shared caster (TCaster) over the QRX
// generation. Every difference from the ZVP caster is a member of
// TCasterTraits<QRXGeneration> (BROADCAST_START_EX, the source-hidden bit,
// the watchdog and its hold-on notices). Its channel creates and owns it.
#pragma once

#include "CQRXChannel.h"
#include "core/channel/TCaster.h"

extern template class TCaster<QRXGeneration>;

class CQRXCaster : public TCaster<QRXGeneration> {
public:
    explicit CQRXCaster(CQRXChannel& ch) : TCaster(ch) {}
};
