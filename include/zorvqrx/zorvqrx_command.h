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
#include <stddef.h> /* wchar_t */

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

/* ---- login and authentication cookies ----
 *
 * The engine holds one identity per generation, which every channel's start
 * messages carry. Cookie values, tokens and passwords never reach the log. */

/* Merges a cookie string ("HM_CU=..;TS=..;HTS=..;PROF=..", segments joined
 * by ';') into the identity. 0; 0xE0000003 when the cookies do not make a
 * login (HM_CU, TS, HTS and PROF all set; what was given stays set);
 * 0xE0000001 for a null or empty text. */
ZORVQRX_API uint32_t QRX_SetCookie(const wchar_t* cookies);
/* Empties every cookie, token and user field (not the defaults below). */
ZORVQRX_API void QRX_ClearCookie(void);
/* As QRX_SetCookie without a result (null ignored); the A form takes UTF-8. */
ZORVQRX_API void QRX_SetAuthW(const wchar_t* cookies);
ZORVQRX_API void QRX_SetAuthA(const char* cookies);
/* As QRX_ClearCookie. */
ZORVQRX_API void QRX_ResetAuth(void);
/* The authentication cookie VAUTH (BRENN_AUTH) becomes "a:b|b:t:digest",
 * t the current time in seconds since 1970 and digest the MD5, in 32
 * lower-case hexadecimal digits, of the same text with the engine's signing
 * constant in the digest's place. a and b are UTF-8 of any length; a null
 * one changes nothing. */
ZORVQRX_API void QRX_SetVAuth(const char* a, const char* b);
ZORVQRX_API void QRX_SetBrennAuth(const char* a, const char* b);
/* The broadcaster's cast token (UTF-8), sent with broadcast starts; null ignored. */
ZORVQRX_API void QRX_SetCastToken(const char* token);

/* ---- user data ---- */

/* The user id and number as given and the nickname, stored as percent-encoded
 * UTF-8; null empties a field. 0; 0xE0000001 (nothing changed) for an id or
 * number holding ';', CR or LF. */
ZORVQRX_API uint32_t QRX_SetUserInfo(const wchar_t* id, const wchar_t* number, const wchar_t* nickname);
/* The user id and nickname announced while nobody is logged in; null
 * empties them. */
ZORVQRX_API void QRX_SetDefaultZorvID(const wchar_t* id);
ZORVQRX_API void QRX_SetDefaultNickname(const wchar_t* nickname);
/* The stored default, as a copy that the calling thread's next call of the
 * same function replaces; never null (an empty text when none is set). */
ZORVQRX_API const wchar_t* QRX_GetDefaultZorvID(void);
ZORVQRX_API const wchar_t* QRX_GetDefaultNickname(void);

/* ---- the command record ----
 *
 * The record belongs to the caller; its profile list and streamer names are
 * allocated by the set and update calls and released only by
 * QRX_ResetCommand. Each call answers 0xE0000001 for a null text or record. */

/* Resets cmd to its reset values, then fills it from text. Lists cmd held
 * are dropped without being released: call QRX_ResetCommand first. 0. */
ZORVQRX_API uint32_t QRX_SetCommand(const char* text, _QRX_COMMAND* cmd);
/* Changes only the fields that text names. 0. */
ZORVQRX_API uint32_t QRX_UpdateCommand(const char* text, _QRX_COMMAND* cmd);
/* Writes the command string of cmd into buf: at most size - 1 characters
 * and always a terminator (nothing for size 0). Returns the length of the
 * whole string, so a result of size or more means it was cut: ask again with
 * a buffer of length + 1. A null buf only measures. */
ZORVQRX_API uint32_t QRX_GetCommand(const _QRX_COMMAND* cmd, char* buf, uint32_t size);
/* Releases cmd's profile list and streamer names; other fields stay. 0. */
ZORVQRX_API uint32_t QRX_ResetCommand(_QRX_COMMAND* cmd);

/* ---- ZVP forms: as their QRX twins (no cast token, no update) ---- */

ZORVQRX_API uint32_t ZVP_SetCookie(const wchar_t* cookies);
ZORVQRX_API void ZVP_ClearCookie(void);
ZORVQRX_API void ZVP_SetAuthW(const wchar_t* cookies);
ZORVQRX_API void ZVP_SetAuthA(const char* cookies);
ZORVQRX_API void ZVP_ResetAuth(void);
ZORVQRX_API void ZVP_SetVAuth(const char* a, const char* b);
/* The same VAUTH value as ZVP_SetVAuth. */
ZORVQRX_API void ZVP_SetVAuth_Org(const char* a, const char* b);
ZORVQRX_API void ZVP_SetBrennAuth(const char* a, const char* b);
ZORVQRX_API uint32_t ZVP_SetUserInfo(const wchar_t* id, const wchar_t* number, const wchar_t* nickname);
ZORVQRX_API void ZVP_SetDefaultZorvID(const wchar_t* id);
ZORVQRX_API void ZVP_SetDefaultNickname(const wchar_t* nickname);
ZORVQRX_API const wchar_t* ZVP_GetDefaultZorvID(void);
ZORVQRX_API const wchar_t* ZVP_GetDefaultNickname(void);
/* Always from the reset values: lists cmd held are dropped without being
 * released, so call ZVP_ResetCommand first. */
ZORVQRX_API uint32_t ZVP_SetCommand(const char* text, _ZVP_COMMAND* cmd);
ZORVQRX_API uint32_t ZVP_GetCommand(const _ZVP_COMMAND* cmd, char* buf, uint32_t size);
ZORVQRX_API uint32_t ZVP_ResetCommand(_ZVP_COMMAND* cmd);

#ifdef __cplusplus
}
#endif

#endif /* ZORVQRX_COMMAND_H */
