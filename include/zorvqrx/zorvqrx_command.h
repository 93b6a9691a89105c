/* ZorvQRX public C interface: authentication, user data and the command
 * interface of both generations.
 *
 * Channel parameters. A streaming program describes a channel in one text:
 * key=value pairs joined by '&', each key the name of a field of
 * _QRX_CHANNEL_PARAM followed by '=' ("prgmid=12&title=My%20show&port=3300").
 * Keys are matched exactly, with regard to case; unknown pairs are ignored and
 * the last of a repeated key wins. Text values are UTF-8, percent-encoded
 * ('+' reads as a blank); `ip` is taken as it stands. Numbers are decimal; a
 * malformed number reads as 0 ("12abc" as 12), one beyond 64 bits as the
 * nearest 64-bit limit, and a 32-bit field keeps the low 32 bits of that.
 * A `port` value outside 1..65535 is ignored.
 * A value longer than its text field holds is cut, before decoding, to the
 * field's size less one byte. */
#ifndef ZORVQRX_COMMAND_H
#define ZORVQRX_COMMAND_H

#include <stdint.h>

#include "zorvqrx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The parsed channel-parameter text. Programs allocate it and read its
 * fields; its layout is part of the interface (natural alignment, 8296 bytes
 * on a 64-bit target). Texts are zero-terminated; defaults are empty texts,
 * 0, and the values noted. */
typedef struct _QRX_CHANNEL_PARAM {
    char exemode[128];
    char auth[2048]; /* login-cookie string */
    char ip[16];     /* server address, not decoded */
    uint16_t port;   /* default 3300 */
    int64_t prgmid;  /* program id */
    int32_t lock;
    int32_t adult;
    int32_t special;
    int32_t limits; /* default 1000 */
    int32_t login;
    int32_t hidden;
    int32_t src_hidden;
    int32_t permitrelay; /* default 1 */
    int32_t nochat;
    int32_t specific;
    int32_t geoblock;
    int32_t mobile;
    int32_t nosave;
    int32_t multibps;
    int32_t brmode;
    int32_t cat;
    char title[192];
    char entrypwd[12];
    char desc[504];
    char notice[504];
    int32_t managed;
    char chat[256];
    int32_t ishome;
    int32_t maxWarning; /* no key sets it; default 5 */
    int32_t rlmode;
    int32_t resH;
    int32_t resV;
    int32_t fps;
    int32_t qualityV;
    int32_t soundmode;
    int32_t freq;
    int32_t qualityA;
    char id[128];
    char pwd[128];
    char url[1024];
    char hostname[128];
    char authserver[128];
    char authproto[128];
    char snapshotserver[128];
    char logserver[128];
    char vandel[128];          /* redirection server */
    int32_t vandel_port;       /* redirection server's port */
    int32_t vandel_relay_port; /* media server's port */
    int32_t loglevel;
    int32_t vwmode;
    int32_t get_error;
    char cmdName[128];
    int32_t protocolVer;
    char pd_zorvid[128];
    int32_t pd_recent; /* default 1 */
    char referer[128];
    char src_url[1024];
    char home_url[1024];
} _QRX_CHANNEL_PARAM;

/* The ZVP generation reads the same text into the same record. */
typedef _QRX_CHANNEL_PARAM _ZVP_CHANNEL_PARAM;

/* Resets param to its defaults and fills it from text. 0; 0xE0000001 when
 * text or param is null, 0xFFFFFFFF when memory runs out: param is then
 * left as it was. */
ZORVQRX_API uint32_t QRX_ParseChannelParam(const char* text, _QRX_CHANNEL_PARAM* param);
ZORVQRX_API uint32_t ZVP_ParseChannelParam(const char* text, _ZVP_CHANNEL_PARAM* param);

#ifdef __cplusplus
}
#endif

#endif /* ZORVQRX_COMMAND_H */
