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

/* One stream profile of a command record: a node of a list that the engine
 * allocates and releases (the program only reads it). A profile is valid when
 * resH, resV, qualityV or qualityA is above 0; only valid ones enter a list.
 * Natural alignment, 56 bytes on a 64-bit target. */
typedef struct _QRX_MULTI_STREAM {
    int32_t profileid;
    int32_t target;
    int32_t resH;
    int32_t resV;
    int32_t fps;
    int32_t qualityV;  /* kbps */
    int32_t soundmode;
    int32_t freq;      /* Hz */
    int32_t qualityA;  /* kbps */
    int32_t baseline;
    int32_t passthrough;
    int32_t attrs;
    struct _QRX_MULTI_STREAM* next; /* null at the end */
} _QRX_MULTI_STREAM;

/* The ZVP profile: no passthrough, no attrs. 48 bytes on a 64-bit target. */
typedef struct _ZVP_MULTI_STREAM {
    int32_t profile_id;
    int32_t target;
    int32_t resH;
    int32_t resV;
    int32_t fps;
    int32_t qualityV;
    int32_t soundmode;
    int32_t freq;
    int32_t qualityA;
    int32_t baseline;
    struct _ZVP_MULTI_STREAM* next;
} _ZVP_MULTI_STREAM;

/* Slots of a command record's streamer list. */
#define QRX_COMMAND_STREAMERS 1024

/* The command record: a broadcast's settings, converted to and from the
 * command string ("exemode=...&auth=...&...&streams=..."). The program owns
 * the record; the profile list and the streamer names it points to belong to
 * the engine and are released only by the command reset. Texts are
 * zero-terminated; the reset values are 0 or empty texts except where noted.
 * Natural alignment; its layout is part of the interface. */
typedef struct _QRX_COMMAND {
    char exemode[128];
    char auth[2048];
    char ip[16];         /* server address, not decoded */
    int32_t port;        /* reset 3300 */
    int64_t prgmid;      /* program id, reset -1 */
    int64_t pprgmid;     /* parent program id, reset -1 */
    int64_t rprgmid;     /* root program id, reset -1 */
    int32_t lock;
    int32_t adult;
    int32_t special;
    int32_t nlimit;
    int32_t login;
    int32_t hidden;
    int32_t src_hidden;
    int32_t permitrelay; /* reset 1 */
    int32_t nochat;
    int32_t specific;
    int32_t geoblock;
    int32_t nosave;
    int32_t multibps;
    int32_t dummy;
    int32_t tough;
    int32_t support;
    int32_t record;
    int32_t pc;          /* reset 1 */
    int32_t mobile;
    int32_t tv;
    int32_t brmode;
    int32_t cat;
    char prgmtitle[192];
    char password[12];
    char desc[504];
    char notice[504];
    int32_t managed;
    char chat[256];
    int32_t ishome;
    int32_t maxWarning;  /* no key sets it; reset 5 */
    char reserved1[256];
    int32_t playlist;
    char svctype[65];
    int32_t cast_gop_time; /* reset 5000 */
    char uniqid[129];
    char cast_token[129];
    char pd_userid[21];
    int32_t maxRetry;    /* no key sets it; reset 8 */
    int32_t rlmode;
    int32_t resH;
    int32_t resV;
    int32_t fps;
    int32_t qualityV;
    int32_t soundmode;
    int32_t freq;
    int32_t qualityA;
    _QRX_MULTI_STREAM* streams; /* first profile, null for none */
    int32_t protocolVer;
    char pd_zorvid[128];
    int32_t pd_recent;   /* reset 1 */
    int32_t reserved2;
    char src_url[1024];
    char extdata[1024];
    char file[1024];
    char reserved3[8];
    char chname[1024];
    char* streamers[QRX_COMMAND_STREAMERS]; /* names from slot 0; the first null ends them */
} _QRX_COMMAND;

/* The ZVP command record: the QRX fields without uniqid, cast_token and
 * extdata; "limits=" (reset 1000), "title=" and "entrypwd=" name the fields
 * that QRX calls nlimit, prgmtitle and password. */
typedef struct _ZVP_COMMAND {
    char exemode[128];
    char auth[2048];
    char ip[16];
    int32_t port;
    int64_t prgmid;
    int64_t pprgmid;
    int64_t rprgmid;
    int32_t lock;
    int32_t adult;
    int32_t special;
    int32_t limits;      /* reset 1000 */
    int32_t login;
    int32_t hidden;
    int32_t src_hidden;
    int32_t permitrelay;
    int32_t nochat;
    int32_t specific;
    int32_t geoblock;
    int32_t nosave;
    int32_t multibps;
    int32_t dummy;
    int32_t tough;
    int32_t support;
    int32_t record;
    int32_t pc;
    int32_t mobile;
    int32_t tv;
    int32_t brmode;
    int32_t cat;
    char title[192];
    char entrypwd[12];
    char desc[504];
    char notice[504];
    int32_t managed;
    char chat[256];
    int32_t ishome;
    int32_t maxWarning;
    char reserved1[256];
    int32_t playlist;
    char svctype[65];
    int32_t cast_gop_time;
    char pd_userid[21];
    int32_t maxRetry;
    int32_t rlmode;
    int32_t resH;
    int32_t resV;
    int32_t fps;
    int32_t qualityV;
    int32_t soundmode;
    int32_t freq;
    int32_t qualityA;
    _ZVP_MULTI_STREAM* streams;
    int32_t protocolVer;
    char pd_zorvid[128];
    int32_t pd_recent;
    int32_t reserved2;
    char src_url[1024];
    char file[1024];
    char reserved3[8];
    char chname[1024];
    char* streamers[QRX_COMMAND_STREAMERS];
} _ZVP_COMMAND;

/* Resets param to its defaults and fills it from text. 0; 0xE0000001 when
 * text or param is null, 0xFFFFFFFF when memory runs out: param is then
 * left as it was. */
ZORVQRX_API uint32_t QRX_ParseChannelParam(const char* text, _QRX_CHANNEL_PARAM* param);
ZORVQRX_API uint32_t ZVP_ParseChannelParam(const char* text, _ZVP_CHANNEL_PARAM* param);

#ifdef __cplusplus
}
#endif

#endif /* ZORVQRX_COMMAND_H */
