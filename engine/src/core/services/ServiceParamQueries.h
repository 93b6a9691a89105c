// The service-parameter queries of both generations for the engine's own
// periodic task: GetServiceParam and ZVP_GetServiceParam with an abort
// callback (asked while the request waits, on the calling thread), so that a
// stopping task ends its query early instead of waiting out the 5-second
// time-out. Defined by the generations' query files.
#pragma once

#include "CMoxSockWait.h"

void QrxFetchServiceParam(MoxSockAbortCB abort, void* abortParam);
void ZvpFetchServiceParam(MoxSockAbortCB abort, void* abortParam);
