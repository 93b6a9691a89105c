// Where a channel-list reader puts the channels it reads: the caller builds a
// light channel object from each entry and owns it.
#pragma once

#include "MoxResult.h"
#include "PeerMsgTypes.h"

template <class G>
class TChannelListSink {
public:
    virtual ~TChannelListSink() = default;

    virtual MoxResult AddChannel(const MsgChannelEntry& entry) = 0;
};
