// QRX exports of the system parameters.
#include "zorvqrx/zorvqrx_param.h"

#include "CQRXSysParam.h"

namespace {
int32_t Param(ESysParam p) { return CQRXSysParam::Instance().Get(p); }
}  // namespace

int QRX_GetSysParam(int index) { return CQRXSysParam::Instance().GetAt(index); }
int QRX_GetAfterAdvPos(void) { return Param(ESysParam::QRX_AFTER_ADV_POS); }
int QRX_GetMaxBPSLimit(void) { return Param(ESysParam::QRX_MAX_BPS_LIMIT); }
int QRX_GetMinBPSLimit(void) { return Param(ESysParam::QRX_MIN_BPS_LIMIT); }
int QRX_GetSnapShotPeriod(void) { return Param(ESysParam::QRX_SNAPSHOT_PERIOD); }
bool QRX_GetCheckStartPage(void) { return Param(ESysParam::QRX_CHECK_START_PAGE) != 0; }
int QRX_GetMaxBroadcastQuality(void) { return Param(ESysParam::QRX_MAX_BR_QUALITY); }
bool QRX_IsMultiSourceEnabled(bool toEncoder) { return CQRXSysParam::Instance().IsMultiSourceEnabled(toEncoder); }
bool QRX_IsMultiBPSEnabled(void) { return Param(ESysParam::QRX_MULTI_BPS) != 0; }
void UpdateSysParam(void) { CQRXSysParam::Instance().UpdateOrDefault(); }
