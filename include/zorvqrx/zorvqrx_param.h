/* ZorvQRX public C interface: system parameters of both generations. */
#ifndef ZORVQRX_PARAM_H
#define ZORVQRX_PARAM_H

#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "zorvqrx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The system parameter at index (the generation's parameter table). */
ZORVQRX_API int QRX_GetSysParam(int index);
ZORVQRX_API int ZVP_GetSysParam(int index);

/* QRX generation: named parameters. */
ZORVQRX_API int QRX_GetAfterAdvPos(void);
ZORVQRX_API int QRX_GetMaxBPSLimit(void);
ZORVQRX_API int QRX_GetMinBPSLimit(void);
ZORVQRX_API int QRX_GetSnapShotPeriod(void);
ZORVQRX_API bool QRX_GetCheckStartPage(void);
ZORVQRX_API int QRX_GetMaxBroadcastQuality(void);
ZORVQRX_API bool QRX_IsMultiSourceEnabled(bool toEncoder);
ZORVQRX_API bool QRX_IsMultiBPSEnabled(void);

/* ZVP generation: named parameters. */
ZORVQRX_API int ZVP_GetAfterAdvPos(void);
ZORVQRX_API int ZVP_GetMaxBPSLimit(void);
ZORVQRX_API int ZVP_GetMinBPSLimit(void);
ZORVQRX_API int ZVP_GetSnapShotPeriod(void);
ZORVQRX_API bool ZVP_GetCheckStartPage(void);
ZORVQRX_API int ZVP_GetMaxBroadcastQuality(void);
ZORVQRX_API bool ZVP_IsMultiSourceEnabled(bool toEncoder);

/* Re-reads the system parameters of the QRX and the ZVP generation. */
ZORVQRX_API void UpdateSysParam(void);
ZORVQRX_API void zvp_UpdateSysParam(void);

#ifdef __cplusplus
}
#endif

#endif /* ZORVQRX_PARAM_H */
