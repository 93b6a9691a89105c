/* ZorvQRX public C interface: UPnP port mapping. */
#ifndef ZORVQRX_UPNP_H
#define ZORVQRX_UPNP_H

#include "zorvqrx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts a check on a detached thread that lets the process-wide UPnP
 * wrapper find the gateway and map this process's ports; does nothing when
 * the network mode is -1 (disconnected) or above 1, or when a check already
 * runs. */
ZORVQRX_API void QRX_CheckUPnP(void);
/* Returns without doing anything: the ZVP generation maps no ports itself;
 * the QRX side's check serves both, since the wrapper is process-wide. */
ZORVQRX_API void ZVP_CheckUPnP(void);

#ifdef __cplusplus
}
#endif

#endif /* ZORVQRX_UPNP_H */
