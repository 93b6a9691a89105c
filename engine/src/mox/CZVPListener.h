// The ZVP channel's peer listener: the shared listener (TPeerListener) over
// the ZVP generation; its differences are TPeerListenerTraits<ZVPGeneration>
// (Stop keeps the channel's listening port).
#pragma once

#include "core/channel/TPeerListener.h"

extern template class TPeerListener<ZVPGeneration>;

class CZVPListener : public TPeerListener<ZVPGeneration> {
public:
    explicit CZVPListener(TChannel<ZVPGeneration>& channel) : TPeerListener(channel) {}
};
