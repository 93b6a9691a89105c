// The QRX receive sub-stream: TPeerInStream over QRXGeneration.
#pragma once

#include "core/overlay/TPeerInStream.h"

using ENUM_QRX_STREAM_EVENT = instream::StreamEvent;

class CQRXInStream : public TPeerInStream<QRXGeneration> {
public:
    using TPeerInStream::TPeerInStream;
};
