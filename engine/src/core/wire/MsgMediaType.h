// One media-type record of a channel (_ZQMS_AMMediaType) as the channel
// description and the broadcast start carry it: 68 bytes plus the format
// block. The record owns its format block, so a list of them is freed with it.
#pragma once

#include <cstdint>
#include <vector>

// The fixed part of a record, without the format length: what the codec's
// list and the channel's own records (zorvqrx_channel.h) share.
struct MsgMediaTypeHead {
    uint8_t majortype[16] = {};
    uint8_t subtype[16] = {};
    uint32_t bFixedSizeSamples = 0;     // u32 big-endian on the wire
    uint32_t bTemporalCompression = 0;  // u32 big-endian on the wire
    uint32_t lSampleSize = 0;
    uint8_t formattype[16] = {};
    uint8_t pUnk[4] = {};               // opaque, carried as it stands

    bool operator==(const MsgMediaTypeHead&) const = default;
};

struct MsgMediaType : MsgMediaTypeHead {
    std::vector<uint8_t> format;        // the format block (length on the wire)

    bool operator==(const MsgMediaType&) const = default;
};
