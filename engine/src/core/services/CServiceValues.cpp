/*
 * Keeps both constructor arguments as constants beside the live values, so that ResetValues can
 * restore them.
 */
#include "CServiceValues.h"

CServiceValues::CServiceValues(uint32_t p2pMode, int32_t sendStatus)
    : m_initialP2PMode(p2pMode), m_initialSendStatus(sendStatus), m_p2pMode(p2pMode), m_sendStatus(sendStatus)
{
}

// Stores one value at a time; a concurrent reader can see old and initial values mixed.
void CServiceValues::ResetValues()
{
    SetRedirServerDefaultPort(kInitialPort);
    SetMediaServerDefaultPort(kInitialPort);
    SetMaxRelays(kInitialMaxRelays);
    SetBandwidthWeightingFactor(kInitialFactor);
    SetP2PMode(m_initialP2PMode);
    SetSendLog(kInitialSendLog);
    SetSendStatus(m_initialSendStatus);
    SetPayloadSizeForUpload(kInitialUploadSize);
    SetOpMode(kInitialOpMode);
}
