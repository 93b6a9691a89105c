// The ZVP unit holder and media records: TStreamData and TMediaData over
// ZVPGeneration.
#pragma once

#include "core/wire/MediaData.h"
#include "core/wire/TStreamData.h"

using _ZVP_MEDIA_DATA = TMediaData<ZVPGeneration>;
using _ZVP_MEDIA_DATAEX = TMediaDataEx<ZVPGeneration>;

extern template class TStreamData<ZVPGeneration>;

class CZVPStreamData : public TStreamData<ZVPGeneration> {
public:
    using TStreamData::TStreamData;
};
