// The C interface of the ZVP service record (declared in the public header);
// the ZVP record exports no host or port.
#include "zorvqrx/zorvqrx_service.h"

#include "CZVPServiceInfo.h"

namespace {
CZVPServiceInfo& Info() { return CZVPServiceInfo::Instance(); }
}  // namespace

float ZVP_GetBandwidthWeightingFactor(void) { return Info().GetBandwidthWeightingFactor(); }
int ZVP_GetMaxRelays(void) { return Info().GetMaxRelays(); }
bool ZVP_DoWeSendLog(void) { return Info().DoWeSendLog(); }
void ZVP_SetOpMode(unsigned int mode) { Info().SetOpMode(mode); }
uint32_t ZVP_GetOpMode(void) { return Info().GetOpMode(); }
int ZVP_GetPayloadSizeForUpload(void) { return Info().GetPayloadSizeForUpload(); }
uint32_t ZVP_GetP2PMode(void) { return Info().GetP2PMode(); }
bool ZVP_DoWeSendStatus(void) { return Info().DoWeSendStatus(); }
