// The ZVP receive sub-stream: TPeerInStream over ZVPGeneration (32-bit
// unsigned sequence numbers, CRC checked whatever the attribute says).
#pragma once

#include "core/overlay/TPeerInStream.h"

using ENUM_ZVP_STREAM_EVENT = instream::StreamEvent;

class CZVPInStream : public TPeerInStream<ZVPGeneration> {
public:
    using TPeerInStream::TPeerInStream;
};
