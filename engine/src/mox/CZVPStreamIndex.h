// ZVP sub-stream striping: TStreamIndex over ZVPGeneration.
#pragma once

#include "core/wire/TStreamIndex.h"

// Entry i is 1 << i, the mask of sub-stream i.
inline constexpr const std::array<uint32_t, 32>& g_ZVP_SUB_STREAM = kSubStreamMasks;

class CZVPStreamIndex : public TStreamIndex<ZVPGeneration> {
public:
    CZVPStreamIndex() = delete;
};
