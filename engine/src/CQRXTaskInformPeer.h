// The QRX peer-inform notification; its period follows QRX_PERIOD_INFORM_PEER_INFO.
#pragma once

#include "core/services/TEngineTaskTraits.h"
#include "core/services/TEngineTasks.h"

class CQRXTaskInformPeer : public TTaskInformPeer<TEngineTaskTraits<QRXGeneration>> {
public:
    CQRXTaskInformPeer() : TTaskInformPeer("CQRXTaskInformPeer") {}
};
