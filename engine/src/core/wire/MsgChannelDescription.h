// What a channel description (CHANNEL_INFO, CHANNEL_INFO_EX) sets on a viewer
// channel, parsed whole before anything is applied: the ids, the channel's own
// address texts (kept when the message leaves them empty), the record with its
// media-type list, which replaces the old one as a whole, and the extended data
// (kept unless the message carries a non-empty text).
#pragma once

#include <cstdint>
#include <string>

#include "core/wire/MsgChannelRecord.h"

struct MsgChannelDescription {
    int64_t parent = -1;
    int64_t root = -1;
    int64_t sid = -1;
    bool setIpv4 = false;
    std::string ipv4;
    bool setIpv6 = false;
    std::string ipv6;
    MsgChannelRecord record;
    bool setExtdata = false;
    std::string extdata;
};
