// The ZVP conversion record: the shared one (TConvData); the answer is kept
// as a 32-bit sequence number.
#pragma once

#include "core/channel/TConvData.h"
#include "core/wire/MsgGeneration.h"

class CZVPConvData final : public TConvData<ZVPGeneration> {
public:
    using TConvData::TConvData;
};
