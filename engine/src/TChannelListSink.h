// Where a channel-list reader puts the channels it reads: the caller builds a
// light channel object from each entry and owns it.
#pragma once

#include "CMsgArg.h"
#include "MoxResult.h"
#include "PeerMsgTypes.h"

template <class G>
class TChannelListSink : public virtual CMsgArg {
public:
    virtual MoxResult AddChannel(const MsgChannelEntry& entry) = 0;
};
