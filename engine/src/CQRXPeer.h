// The QRX peer record: TPeer over QRXGeneration.
#pragma once

#include "core/overlay/TPeer.h"

class CQRXPeer : public TPeer<QRXGeneration> {
public:
    using TPeer::TPeer;
};
