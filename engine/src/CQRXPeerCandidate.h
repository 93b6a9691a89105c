// The QRX candidate record: the shared candidate over the QRX generation.
#pragma once

#include "core/overlay/TPeerCandidate.h"

class CQRXPeerCandidate : public TPeerCandidate<QRXGeneration> {
public:
    using TPeerCandidate<QRXGeneration>::TPeerCandidate;
};
