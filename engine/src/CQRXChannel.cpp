/*
 * Holds the one compiled copy of the shared channel and its helpers for QRX, plus the overrides
 * that hand the shared code QRX casters and sub-channels.
 */
#include "CQRXChannel.h"

#include "CQRXCaster.h"
#include "CQRXChannelList.h"

template class TChannel<QRXGeneration>;
template class TViewerOpen<TChannel<QRXGeneration>>;
template class TChannelPeerWorkers<TChannel<QRXGeneration>>;
template class TServerQuery<TChannel<QRXGeneration>>;

std::unique_ptr<TChannelCaster<QRXGeneration>> CQRXChannel::NewCaster() { return std::make_unique<CQRXCaster>(*this); }

std::unique_ptr<TChannel<QRXGeneration>> CQRXChannel::NewSubChannel() { return std::make_unique<CQRXChannel>(true); }

void CQRXChannel::ChangeRegisteredId(int64_t oldId, int64_t newId)
{
    auto& registry = CQRXChannelList::Instance();
    // Another channel may be registered under oldId; its entry must stay.
    if (registry.Find(oldId) == this) registry.Change(oldId, newId);
}
