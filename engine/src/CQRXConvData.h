// The QRX conversion record: the shared one (TConvData) with 64-bit sequence numbers.
#pragma once

#include "core/channel/TConvData.h"
#include "core/wire/MsgGeneration.h"

class CQRXConvData final : public TConvData<QRXGeneration> {
public:
    using TConvData::TConvData;
};
