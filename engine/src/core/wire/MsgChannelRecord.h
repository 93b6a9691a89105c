// The channel description as the messages carry it: the codec's view of the
// channel-information record (_CHANNEL_INFO) with its media-type list. Fixed
// text fields are kept terminated, one byte longer than their wire field.
#pragma once

#include <cstdint>
#include <vector>

#include "core/wire/MsgMediaType.h"

struct MsgChannelRecord {
    char uniqid[128 + 1] = {};
    char svctype[64 + 1] = {};
    uint64_t bropt = 0;
    uint16_t cat = 0;
    uint16_t maxVw = 0;
    uint8_t maxWarning = 0;
    uint32_t profileID = 0;  // u8 in the plain forms
    uint16_t device = 0;
    char title[192 + 1] = {};
    char desc[504 + 1] = {};
    uint16_t resH = 0;
    uint16_t resV = 0;
    uint16_t qV = 0;
    uint16_t fps = 0;
    uint8_t sound = 0;
    uint8_t freq = 0;
    uint16_t qA = 0;
    std::vector<MsgMediaType> mediaTypes;
};
