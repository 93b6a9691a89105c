// Where a channel-list reader puts the channels it reads: the caller builds a
// light channel object from each entry and owns it.
#pragma once

#include "core/wire/CMsgArg.h"
#include "MoxResult.h"
#include "core/wire/PeerMsgTypes.h"

template <class G>
class TChannelListSink : public virtual CMsgArg {
public:
    virtual MoxResult AddChannel(const MsgChannelEntry& entry) = 0;
};
