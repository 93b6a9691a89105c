// QRX sub-stream striping: TStreamIndex over QRXGeneration.
#pragma once

#include "core/wire/TStreamIndex.h"

// Entry i is 1 << i, the mask of sub-stream i.
inline constexpr const std::array<uint32_t, 32>& g_QRX_SUB_STREAM = kSubStreamMasks;

class CQRXStreamIndex : public TStreamIndex<QRXGeneration> {
public:
    CQRXStreamIndex() = delete;
};
