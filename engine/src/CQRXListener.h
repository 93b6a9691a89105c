// The QRX channel's peer listener: the shared listener (TPeerListener) over
// the QRX generation; its differences are TPeerListenerTraits<QRXGeneration>.
#pragma once

#include "core/channel/TPeerListener.h"

extern template class TPeerListener<QRXGeneration>;

class CQRXListener : public TPeerListener<QRXGeneration> {
public:
    explicit CQRXListener(TChannel<QRXGeneration>& channel) : TPeerListener(channel) {}
};
