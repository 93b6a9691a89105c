#include "CQRXChannel.h"

#include "CQRXCaster.h"

template class TChannel<QRXGeneration>;

std::unique_ptr<TChannelCaster<QRXGeneration>> CQRXChannel::NewCaster() { return std::make_unique<CQRXCaster>(*this); }
