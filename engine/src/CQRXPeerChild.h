// The QRX child link: the shared link over the QRX generation.
#pragma once

#include "core/overlay/TPeerChild.h"

class CQRXPeerChild : public TPeerChild<QRXGeneration> {
public:
    using TPeerChild<QRXGeneration>::TPeerChild;
};
