// The QRX unit holder and media records: TStreamData and TMediaData over
// QRXGeneration.
#pragma once

#include "core/wire/MediaData.h"
#include "core/wire/TStreamData.h"

using _QRX_MEDIA_DATA = TMediaData<QRXGeneration>;
using _QRX_MEDIA_DATAEX = TMediaDataEx<QRXGeneration>;

extern template class TStreamData<QRXGeneration>;

class CQRXStreamData : public TStreamData<QRXGeneration> {
public:
    using TStreamData::TStreamData;
};
