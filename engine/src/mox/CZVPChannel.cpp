/*
 * Instantiates the channel template and its three helpers once, and supplies the ZVP factories and
 * registry move.
 */
#include "mox/CZVPChannel.h"

#include "mox/CZVPCaster.h"
#include "mox/CZVPChannelList.h"

template class TChannel<ZVPGeneration>;
template class TViewerOpen<TChannel<ZVPGeneration>>;
template class TChannelPeerWorkers<TChannel<ZVPGeneration>>;
template class TServerQuery<TChannel<ZVPGeneration>>;

std::unique_ptr<TChannelCaster<ZVPGeneration>> CZVPChannel::NewCaster() { return std::make_unique<CZVPCaster>(*this); }

// Passing true gives the sub-channel its own CZVPListener, installed by the constructor.
std::unique_ptr<TChannel<ZVPGeneration>> CZVPChannel::NewSubChannel() { return std::make_unique<CZVPChannel>(true); }

void CZVPChannel::ChangeRegisteredId(int64_t oldId, int64_t newId)
{
    auto& registry = CZVPChannelList::Instance();
    // Without this test, a channel not registered under oldId would move another channel's entry.
    if (registry.Find(oldId) == this) registry.Change(oldId, newId);
}
