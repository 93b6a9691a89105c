/* ZorvQRX public C interface: service endpoints and the values the service
 * pushes, for both generations (the unprefixed names are the QRX
 * generation's).
 *
 * Host texts: every host getter returns a copy held per calling thread. The
 * pointer stays valid until the same thread calls the same getter again (or
 * ends); another thread's calls do not touch it. Copy the text if it must
 * live longer. Host setters copy their argument. */
#ifndef ZORVQRX_SERVICE_H
#define ZORVQRX_SERVICE_H

#ifndef __cplusplus
#include <stdbool.h>
#endif
#include <stddef.h> /* wchar_t */
#include <stdint.h>

#include "zorvqrx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Values the service pushes. */
ZORVQRX_API float GetBandwidthWeightingFactor(void);
ZORVQRX_API float ZVP_GetBandwidthWeightingFactor(void);
ZORVQRX_API int GetMaxRelays(void);
ZORVQRX_API int ZVP_GetMaxRelays(void);
ZORVQRX_API bool DoWeSendLog(void);
ZORVQRX_API bool ZVP_DoWeSendLog(void);
ZORVQRX_API int GetPayloadSizeForUpload(void);
ZORVQRX_API int ZVP_GetPayloadSizeForUpload(void);
ZORVQRX_API uint32_t QRX_GetP2PMode(void);
ZORVQRX_API uint32_t ZVP_GetP2PMode(void);
ZORVQRX_API bool QRX_DoWeSendStatus(void);
ZORVQRX_API bool ZVP_DoWeSendStatus(void);

/* The operation-mode word. */
ZORVQRX_API void SetOpMode(int mode);
ZORVQRX_API void ZVP_SetOpMode(unsigned int mode);
ZORVQRX_API uint32_t GetOpMode(void);
ZORVQRX_API uint32_t ZVP_GetOpMode(void);

/* Servers of the QRX generation: hosts (see the note on host texts above)
 * and default ports. */
ZORVQRX_API const wchar_t* QRX_GetRedirServerName(void);
ZORVQRX_API void QRX_SetRedirServerName(const wchar_t* host);
ZORVQRX_API uint16_t QRX_GetRedirServerDefaultPort(void);
ZORVQRX_API void QRX_SetRedirServerDefaultPort(uint16_t port);
ZORVQRX_API uint16_t QRX_GetMediaServerDefaultPort(void);
ZORVQRX_API void QRX_SetMediaServerDefaultPort(uint16_t port);
ZORVQRX_API const wchar_t* QRX_GetSnapShotServerName(void);
ZORVQRX_API void QRX_SetSnapShotServerName(const wchar_t* host);
ZORVQRX_API const wchar_t* QRX_GetLogServerName(void);
ZORVQRX_API void QRX_SetLogServerName(const wchar_t* host);
ZORVQRX_API const wchar_t* QRX_GetAPIServerName(void);
ZORVQRX_API void QRX_SetAPIServerName(const wchar_t* host);

/* Service-parameter queries: ask the service's web side for the values it
 * pushes and the current endpoints, and store them in the generation's
 * service record. A failure changes nothing and is only logged. */
ZORVQRX_API void GetServiceParam(void);
ZORVQRX_API void ZVP_GetServiceParam(void);

/* One sub-profile that the service defines for a service type. Natural
 * alignment: 36 bytes. */
typedef struct _PROFILE_INFO {
    int32_t id;
    int32_t reserved;  /* 0 from the QRX queries; untouched by the ZVP ones */
    int32_t width;
    int32_t height;
    int32_t videokbps;
    int32_t fps;
    int32_t smode;     /* sound mode */
    int32_t freq;      /* audio sampling frequency */
    int32_t audiokbps;
} _PROFILE_INFO;

/* Sub-profile queries: fill at most max records of out and return the number
 * filled (0 when the reply holds none), or -1 for a null out, a max below 1,
 * a service type or attribute text holding CR or LF, or a failed query. The
 * QRX queries write whole records; the ZVP ones write only the fields the
 * reply names and leave the others as the caller set them. svctype and attrs
 * may be null or empty (the default service type "personal", attributes
 * "sub"); svctype "personal_pro" asks the professional profiles too. */
ZORVQRX_API int QRX_GetSubProfiles(_PROFILE_INFO* out, int max);
ZORVQRX_API int QRX_GetSubProfilesEx(const wchar_t* svctype, const wchar_t* attrs, _PROFILE_INFO* out, int max);
ZORVQRX_API int ZVP_GetSubProfiles(_PROFILE_INFO* out, int max);
ZORVQRX_API int ZVP_GetSubProfilesEx(const wchar_t* svctype, _PROFILE_INFO* out, int max);

#ifdef __cplusplus
}
#endif

#endif /* ZORVQRX_SERVICE_H */
