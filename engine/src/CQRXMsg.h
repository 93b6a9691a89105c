// The QRX codec object. Everything it does is TMsgCodec over QRXGeneration; this
// class only gives it its name and the QRX_ header getters.
#pragma once

#include "core/wire/TMsgChannel.h"
#include "core/wire/TMsgCodec.h"
#include "core/wire/TMsgHeader.h"
#include "core/wire/TMsgOwner.h"

using _HEADER = TMsgHeader<QRXGeneration>;
// Implemented by the QRX channel, its peer links and collections.
using IQRXMsgOwner = TMsgOwner<QRXGeneration>;
using IQRXMsgChannel = TMsgChannel<QRXGeneration>;

extern template class TMsgCodec<QRXGeneration>;

class CQRXMsg : public TMsgCodec<QRXGeneration> {
public:
    explicit CQRXMsg(bool small) : TMsgCodec(small) {}

    static unsigned char QRX_GetDepth(const _HEADER* hdr) { return GetDepth(hdr); }
    static unsigned short QRX_GetMsgType(const _HEADER* hdr) { return GetMsgType(hdr); }
    static QRXGeneration::ChId QRX_GetChID(const _HEADER* hdr) { return GetChID(hdr); }
    static unsigned int QRX_GetBodyLength(const _HEADER* hdr) { return GetBodyLength(hdr); }
};
