#include "mox/CZVPChannel.h"

#include "mox/CZVPCaster.h"

template class TChannel<ZVPGeneration>;

std::unique_ptr<TChannelCaster<ZVPGeneration>> CZVPChannel::NewCaster() { return std::make_unique<CZVPCaster>(*this); }
