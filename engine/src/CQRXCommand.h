// The QRX command record's codec (the command exports of the C interface):
// TCommandCodec under the QRX generation, 59 keys, with an update mode.
#pragma once

#include "core/services/TCommandCodec.h"
#include "core/wire/MsgGeneration.h"

extern template class TCommandCodec<QRXGeneration>;

class CQRXCommand final : public TCommandCodec<QRXGeneration> {};
