/* ZorvQRX public C interface: the engine's first and last calls, engine-wide
 * settings and versions.
 *
 * Calling order, per generation: initialise; then settings (proxy, peer
 * server ports, network mode, switches, authentication, user data); then
 * channels; finalise last. Finalise also tears down channels the caller left
 * open. Both generations may be initialised in one process. */
#ifndef ZORVQRX_ENGINE_H
#define ZORVQRX_ENGINE_H

#ifndef __cplusplus
#include <stdbool.h>
#endif
#include <stdint.h>
#include <wchar.h>

#include "zorvqrx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Proxy types of QRX_SetProxyInfo. */
#define ZORVQRX_PROXY_NONE 0
#define ZORVQRX_PROXY_HTTP 1
#define ZORVQRX_PROXY_SOCKS4 2
#define ZORVQRX_PROXY_SOCKS5 3

/* Library version: 1.0, and a "what" string ending in a line feed. */
ZORVQRX_API extern const double ZorvQRXVersionNumber;
ZORVQRX_API extern const unsigned char ZorvQRXVersionString[];

/* QRX_InitializeEx(logLevel, NULL, opMode, startServices). */
ZORVQRX_API uint32_t QRX_Initialize(int logLevel, uint32_t opMode, bool startServices);
/* Sets up the QRX engine: log level (above 0 opens logFile, or
 * "zorvqrx_<pid>.log" when it is NULL), operation-mode word and, with
 * startServices, the registry's job thread, the periodic tasks, the UPnP
 * check and the overlay manager. 0, or 0xE0000006 when a service could not
 * start (what started runs on; QRX_Finalize stops it). Only the first call
 * of a process does anything: later ones, also after QRX_Finalize, return 0. */
ZORVQRX_API uint32_t QRX_InitializeEx(int logLevel, const wchar_t* logFile, uint32_t opMode, bool startServices);
/* Stops every service, deletes the channels left open and closes the log. */
ZORVQRX_API void QRX_Finalize(void);
/* The proxy every later connect of either generation uses (type: one of
 * ZORVQRX_PROXY_*; ZORVQRX_PROXY_NONE, or no host, clears it). */
ZORVQRX_API void QRX_SetProxyInfo(uint32_t type, const wchar_t* host, uint16_t port, const wchar_t* user,
                                  const wchar_t* password);
/* Listening ports of peer servers: first..last when 1025 <= first <= last
 * (0); otherwise the default range is used again and 0xE0000001 returned. */
ZORVQRX_API uint32_t QRX_SetPeerSvrPort(uint16_t first, uint16_t last);
/* The QRX protocol version: 64. */
ZORVQRX_API uint32_t QRX_GetQRXVersion(void);

/* The ZVP forms. ZVP_Initialize always returns 0; ZVP_InitializeEx does not
 * touch the log (logLevel and logFile are not used), starts no UPnP check and
 * may be called again after ZVP_Finalize. */
ZORVQRX_API uint32_t ZVP_Initialize(int logLevel, uint32_t opMode, bool startServices);
ZORVQRX_API uint32_t ZVP_InitializeEx(int logLevel, const wchar_t* logFile, uint32_t opMode, bool startServices);
ZORVQRX_API void ZVP_Finalize(void);
ZORVQRX_API void ZVP_SetProxyInfo(uint32_t type, const wchar_t* host, uint16_t port, const wchar_t* user,
                                  const wchar_t* password);
ZORVQRX_API uint32_t ZVP_SetPeerSvrPort(uint16_t first, uint16_t last);
/* The ZVP protocol version: 57. */
ZORVQRX_API uint32_t ZVP_GetQRXVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* ZORVQRX_ENGINE_H */
