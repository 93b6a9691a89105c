// The ZVP codec object. Everything it does is TMsgCodec over ZVPGeneration; this
// class only gives it its name and the ZVP_ header getters.
#pragma once

#include "core/wire/TMsgChannel.h"
#include "core/wire/TMsgCodec.h"
#include "core/wire/TMsgHeader.h"
#include "core/wire/TMsgOwner.h"

using _HEADER_ZVP = TMsgHeader<ZVPGeneration>;
// Implemented by the ZVP channel, its peer links and collections.
using IZVPMsgOwner = TMsgOwner<ZVPGeneration>;
using IZVPMsgChannel = TMsgChannel<ZVPGeneration>;

extern template class TMsgCodec<ZVPGeneration>;

class CZVPMsg : public TMsgCodec<ZVPGeneration> {
public:
    explicit CZVPMsg(bool small) : TMsgCodec(small) {}

    static unsigned char ZVP_GetDepth(const _HEADER_ZVP* hdr) { return GetDepth(hdr); }
    static unsigned short ZVP_GetMsgType(const _HEADER_ZVP* hdr) { return GetMsgType(hdr); }
    static ZVPGeneration::ChId ZVP_GetChID(const _HEADER_ZVP* hdr) { return GetChID(hdr); }
    static unsigned int ZVP_GetBodyLength(const _HEADER_ZVP* hdr) { return GetBodyLength(hdr); }
};
