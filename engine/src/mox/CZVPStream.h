// Base of the ZVP receive sub-stream: the channel it belongs to.
#pragma once

#include "core/wire/TStream.h"

class CZVPChannel;

class CZVPStream : public TStream<CZVPChannel> {
public:
    explicit CZVPStream(CZVPChannel* channel) : TStream(channel) {}
};
