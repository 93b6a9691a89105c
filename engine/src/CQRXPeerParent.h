// The QRX parent link: the shared link over the QRX generation.
#pragma once

#include "core/overlay/TPeerParent.h"

class CQRXPeerParent : public TPeerParent<QRXGeneration> {
public:
    using TPeerParent<QRXGeneration>::TPeerParent;
};
