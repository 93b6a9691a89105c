/* ZorvQRX public C interface: measured peer bandwidth, the network mode,
 * adaptive quality and IPv6 switches, HTTP status-log lines and the form POST,
 * for both generations.
 *
 * Network mode: -1 disconnected; 0 and 1 allow the UPnP check; 2 and above
 * economy rules. Setting a new mode after initialise makes the bandwidth
 * estimation start again (QRX: a mode below 2 also starts the UPnP check when
 * none runs).
 *
 * Status-log lines: the query text (already percent-encoded, without "?") is
 * sent by a background thread as an HTTP GET to the generation's log server;
 * nothing is sent while the service's send-status value is 0 (unless forced,
 * see zorvqrx.hpp), and on the ZVP side nothing while no ZVP log host is
 * configured. The queue is bounded: when it is full the oldest line is
 * dropped (and the drop logged). The calls never wait for the network. */
#ifndef ZORVQRX_NETWORK_H
#define ZORVQRX_NETWORK_H

#ifndef __cplusplus
#include <stdbool.h>
#endif
#include <stddef.h> /* wchar_t */
#include <stdint.h>

#include "zorvqrx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Measured peer uplink and downlink, kbit/s (at most 102400). */
ZORVQRX_API uint32_t QRX_GetPeerUpBW(void);
ZORVQRX_API uint32_t ZVP_GetPeerUpBW(void);
ZORVQRX_API uint32_t QRX_GetPeerDnBW(void);
ZORVQRX_API uint32_t ZVP_GetPeerDnBW(void);

/* The network mode. */
ZORVQRX_API int QRX_GetNetworkMode(void);
ZORVQRX_API int ZVP_GetNetworkMode(void);
ZORVQRX_API void QRX_SetNetworkMode(int mode);
ZORVQRX_API void ZVP_SetNetworkMode(int mode);

/* Adaptive quality: on sets the overlay manager's option to 1, off to -1
 * (quality switching stops); SetAdaptiveOption sets any value. */
ZORVQRX_API void QRX_EnableAdaptive(bool on);
ZORVQRX_API void ZVP_EnableAdaptive(bool on);
ZORVQRX_API void QRX_SetAdaptiveOption(int option);

/* IPv6: whether the local interfaces are checked for it, and whether it is
 * used for peer connections. */
ZORVQRX_API void QRX_EnableIPV6Check(bool on);
ZORVQRX_API void ZVP_EnableIPV6Check(bool on);
ZORVQRX_API void QRX_SetIPV6Enabled(bool on);
ZORVQRX_API void ZVP_SetIPV6Enabled(bool on);

/* One status-log line; query is UTF-8 (A) or wide (W); null is ignored. */
ZORVQRX_API void QRX_SendHttpLogA(const char* query);
ZORVQRX_API void ZVP_SendHttpLogA(const char* query);
ZORVQRX_API void QRX_SendHttpLogW(const wchar_t* query);
ZORVQRX_API void ZVP_SendHttpLogW(const wchar_t* query);

/* POSTs length bytes of data to host ("name[:port]") and path as
 * "Content-type: application/x-www-form-urlencoded", on the calling thread,
 * with a 3 s time-out for the connect and for each send and read. 0 when the
 * server answered 200; 0xFFFFFFFF for a null argument, a negative length,
 * another answer or a failure. */
ZORVQRX_API uint32_t QRX_HTTPSendPost(const char* host, const char* path, const unsigned char* data, int length);
ZORVQRX_API uint32_t ZVP_HTTPSendPost(const char* host, const char* path, const unsigned char* data, int length);

/* Bandwidth probe against the redirection server (its default port): writes
 * the measured uplink and downlink in kbit/s (at most 102400) through the
 * pointers that are not null; both 0 at network mode -1 or when the probe
 * fails before measuring. Blocks the calling thread for up to the socket
 * time-outs of four attempts. Returns 0 always. */
ZORVQRX_API uint32_t EstimateBandwidth(unsigned* up, unsigned* down);
ZORVQRX_API uint32_t ZVP_EstimateBandwidth(unsigned* up, unsigned* down);

/* ISP query: asks host (null: the redirection host) on the redirection port
 * which ISP (unless skipISP) and, on the QRX side, which external addresses
 * it sees, and stores them in the network capacity. Once an ISP index is
 * known the call does nothing until the network mode changes. Returns 0
 * always. */
ZORVQRX_API uint32_t FetchISPInfo(const wchar_t* host, bool skipISP);
ZORVQRX_API uint32_t ZVP_FetchISPInfo(const wchar_t* host, bool skipISP);

#ifdef __cplusplus
}
#endif

#endif /* ZORVQRX_NETWORK_H */
