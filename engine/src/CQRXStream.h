// Base of the QRX receive sub-stream: the channel it belongs to.
#pragma once

#include "core/wire/TStream.h"

class CQRXChannel;

class CQRXStream : public TStream<CQRXChannel> {
public:
    explicit CQRXStream(CQRXChannel* channel) : TStream(channel) {}
};
