// ZVP exports of the system parameters.
#include "zorvqrx/zorvqrx_param.h"

#include "CZVPSysParam.h"

namespace {
int32_t Param(ESysParam p) { return CZVPSysParam::Instance().Get(p); }
}  // namespace

// QRX_APPLY_CONVERT_IPV4TO6 is stored but never handed out.
int ZVP_GetSysParam(int index)
{
    if (index == CZVPSysParam::IndexOf(ESysParam::QRX_APPLY_CONVERT_IPV4TO6)) return 0;
    return CZVPSysParam::Instance().GetAt(index);
}
int ZVP_GetAfterAdvPos(void) { return Param(ESysParam::QRX_AFTER_ADV_POS); }
int ZVP_GetMaxBPSLimit(void) { return Param(ESysParam::QRX_MAX_BPS_LIMIT); }
int ZVP_GetMinBPSLimit(void) { return Param(ESysParam::QRX_MIN_BPS_LIMIT); }
int ZVP_GetSnapShotPeriod(void) { return Param(ESysParam::QRX_SNAPSHOT_PERIOD); }
bool ZVP_GetCheckStartPage(void) { return Param(ESysParam::QRX_CHECK_START_PAGE) != 0; }
int ZVP_GetMaxBroadcastQuality(void) { return Param(ESysParam::QRX_MAX_BR_QUALITY); }
bool ZVP_IsMultiSourceEnabled(bool toEncoder) { return CZVPSysParam::Instance().IsMultiSourceEnabled(toEncoder); }
void zvp_UpdateSysParam(void) { CZVPSysParam::Instance().UpdateOrDefault(); }
