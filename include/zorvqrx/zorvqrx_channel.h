/* ZorvQRX public C interface: the broadcast description (_CHANNEL_INFO) and
 * its media-type records (_ZQMS_AMMediaType), shared by both generations.
 *
 * A program fills a _CHANNEL_INFO to create a broadcast, reads one back from
 * a channel, and frees it with the free call of its generation. The engine
 * keeps its own copy per channel: a caller's record, its media-type list
 * included, stays owned by the caller; the engine only reads it (the
 * broadcast start may set option bits in it) or fills it.
 *
 * Text fields are byte strings, NUL-terminated when shorter than the field,
 * read as narrow text; they leave the engine as UTF-8. */
#ifndef ZORVQRX_CHANNEL_H
#define ZORVQRX_CHANNEL_H

#ifndef __cplusplus
#include <stdbool.h>
#endif
#include <stddef.h> /* wchar_t */
#include <stdint.h>

#include "zorvqrx_bin.h"
#include "zorvqrx_command.h"
#include "zorvqrx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One media type of a broadcast: the fields of a DirectShow media-type
 * description, with its interface pointer reduced to a reserved 32-bit word.
 * The three 16-byte identifiers are opaque and copied byte for byte.
 * Natural alignment: 80 bytes on a 64-bit target.
 *
 * On the wire a record is 68 + formatLength bytes, big-endian: majorType,
 * subType, fixedSizeSamples, temporalCompression, sampleSize, formatType,
 * reserved, formatLength, then the format block. A list on the wire is a
 * 32-bit count followed by that many records back to back. */
typedef struct _ZQMS_AMMediaType {
    unsigned char majorType[16];
    unsigned char subType[16];
    uint32_t fixedSizeSamples;    /* flag, read and written as a whole word */
    uint32_t temporalCompression; /* flag, read and written as a whole word */
    uint32_t sampleSize;
    unsigned char formatType[16];
    uint32_t reserved;            /* 0 in every record a channel sends */
    uint32_t formatLength;        /* bytes at formatBlock */
    unsigned char* formatBlock;   /* formatLength bytes; null when 0 */
} _ZQMS_AMMediaType;

/* The broadcast description. Packed (no padding): 975 bytes on a 64-bit
 * target. Read and write the fields by value: a pointer to a member of a
 * packed record may be misaligned.
 *
 * The first four fields are the authentication-data header: the engine
 * never fills authBlob; the auth-data calls empty and free it. */
#pragma pack(push, 1)
typedef struct _CHANNEL_INFO {
    uint32_t reserved0;         /* no operation reads it */
    _BIN authBlob;              /* the caller's authentication blob */
    unsigned char reserved1[12]; /* no operation reads it */
    char entrypwd[12];          /* entry password, at most 11 characters */
    uint32_t playlist;          /* playlist number */
    char uniqid[128];           /* unique id text (not used by the ZVP channel) */
    char svctype[64];           /* service type text (not used by the ZVP channel) */
    uint64_t bropt;             /* option word, ZORVQRX_BROPT_* bits */
    uint16_t cat;               /* category */
    uint16_t maxVw;             /* maximum number of viewers */
    uint8_t maxWarning;
    char title[192];
    char desc[504];
    uint32_t profileID;
    uint16_t device;
    uint16_t resH;              /* horizontal resolution */
    uint16_t resV;              /* vertical resolution */
    uint16_t qV;                /* video quality, kbit/s */
    uint16_t fps;               /* frames per second */
    uint8_t sound;              /* sound mode */
    uint8_t freq;               /* sampling frequency code */
    uint16_t qA;                /* audio quality */
    uint32_t mediaTypeCount;    /* entries of mediaTypes */
    _ZQMS_AMMediaType** mediaTypes; /* mediaTypeCount pointers to records */
} _CHANNEL_INFO;
#pragma pack(pop)

/* Bits of the option word bropt. */
#define ZORVQRX_BROPT_HIDDEN             UINT64_C(0x1)        /* hidden broadcast */
#define ZORVQRX_BROPT_SPECIAL            UINT64_C(0x4)        /* special broadcast */
#define ZORVQRX_BROPT_PERMIT_RELAY       UINT64_C(0x8)        /* relaying permitted */
#define ZORVQRX_BROPT_LOGIN              UINT64_C(0x10)       /* login required */
#define ZORVQRX_BROPT_NO_CHAT            UINT64_C(0x20)       /* chat off */
#define ZORVQRX_BROPT_NO_SAVE            UINT64_C(0x100)      /* no saving */
#define ZORVQRX_BROPT_RETRY              UINT64_C(0x200)      /* reuses a known channel id */
#define ZORVQRX_BROPT_GEO_BLOCK          UINT64_C(0x400)      /* geographic blocking */
#define ZORVQRX_BROPT_SOURCE_HIDDEN      UINT64_C(0x800)      /* source hidden */
#define ZORVQRX_BROPT_MOBILE             UINT64_C(0x1000)     /* mobile */
#define ZORVQRX_BROPT_CHUNKED            UINT64_C(0x2000)     /* large video units go in chunks */
#define ZORVQRX_BROPT_MULTI_BITRATE      UINT64_C(0x4000)     /* several bit rates */
#define ZORVQRX_BROPT_MULTI_SOURCE       UINT64_C(0x10000)    /* multi-source broadcast */
#define ZORVQRX_BROPT_DUMMY              UINT64_C(0x80000)    /* dummy channel */
#define ZORVQRX_BROPT_INFO_AT_START      UINT64_C(0x10000000) /* send the broadcast information right after the start */
#define ZORVQRX_BROPT_EXTDATA            UINT64_C(0x20000000) /* extended data (cast token) follows */

/* A server's system notice, the data of channel callback event 0x10C: the
 * notice code (4 hold on, 5 resurrected, others only reported) followed
 * directly by the notice's narrow text, NUL-terminated, or null when the
 * notice carries no text. Packed (no padding): 12 bytes on a 64-bit target,
 * text at offset 4; read the fields by value. The record and its text are
 * valid only during the callback. */
#pragma pack(push, 1)
typedef struct _CHANNEL_NOTICE {
    uint32_t code;
    const char* text;
} _CHANNEL_NOTICE;
#pragma pack(pop)

/* One open channel's summary, as the engine lists its channels: its server,
 * ids, option word, media settings and entry password. Natural alignment:
 * 776 bytes on a 64-bit Linux target (wchar_t is 4 bytes). The engine
 * allocates each record zero-filled with the C allocator; the receiver frees
 * it with free(). Every text field is NUL-terminated. uniqid and svctype
 * stay empty for a ZVP channel. */
typedef struct _MY_CHANNEL_INFO {
    wchar_t ip[65];           /* server IPv4 address text, at most 64 characters */
    wchar_t ipv6[65];         /* server IPv6 address text, at most 64 characters */
    uint16_t port;            /* server port */
    char uniqid[129];         /* unique id text of the channel's description */
    char svctype[65];         /* service type text of the channel's description */
    int64_t chid;             /* channel id */
    int64_t pchid;            /* parent channel id */
    int64_t rchid;            /* root channel id */
    uint64_t bropt;           /* option word, ZORVQRX_BROPT_* bits */
    uint16_t resH;            /* horizontal resolution */
    uint16_t resV;            /* vertical resolution */
    uint16_t qualityV;        /* video quality, kbit/s */
    uint16_t fps;             /* frames per second */
    uint8_t soundmode;        /* sound mode */
    uint8_t freq;             /* sampling frequency code */
    uint16_t qualityA;        /* audio quality */
    char entrypwd[12];        /* entry password, at most 11 characters */
} _MY_CHANNEL_INFO;

/* ---- channel lifecycle ----
 *
 * A channel handle is what a create or acquire call returns; it stays valid
 * until the release (viewing channel) or close (broadcast channel) that ends
 * it, also after the channel stopped. Create and acquire calls return null on
 * failure and store the result code through err (0 on success); err may be
 * null. Every other call returns its code: 0xE0000001 for a handle that
 * names no channel, unless its comment names a neutral value. */

/* The channel event callback: event codes 0x006 alert, 0x101 quit (data: int
 * stop reason), 0x108 description changed, 0x10C server notice (data:
 * _CHANNEL_NOTICE), 0x120 suspended, 0x140 resumed, and the switching and
 * quality events. It runs on an engine thread; data is valid during the call. */
typedef int (*ZORVQRX_CHANNEL_CALLBACK)(void* param, void* handle, unsigned short event, void* data);

/* QRX_CreateChannelEx with channelId -1 (the server assigns one). */
ZORVQRX_API void* QRX_CreateChannel(const wchar_t* host, uint16_t port, _CHANNEL_INFO* info, void* cbParam,
                                    ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err);
/* Starts a broadcast at the media server host:port with the description
 * info. A channelId other than -1 asks for that id again: the call sets
 * ZORVQRX_BROPT_RETRY in info. A description with ZORVQRX_BROPT_MULTI_SOURCE
 * starts a multi-source broadcast of that one description
 * (QRX_CreateMultiChannel_V2 with root id -1). */
ZORVQRX_API void* QRX_CreateChannelEx(const wchar_t* host, uint16_t port, int64_t channelId, _CHANNEL_INFO* info,
                                      void* cbParam, ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err);
/* The same from a channel-parameter record: the media settings, texts and
 * option switches of the record, its cookie string handed to the user
 * information, and the caller's media-type list. */
ZORVQRX_API void* QRX_CreateChannelWithParamW(const wchar_t* host, uint16_t port, int64_t channelId,
                                              _QRX_CHANNEL_PARAM* param, uint32_t mediaTypeCount,
                                              _ZQMS_AMMediaType** mediaTypes, void* cbParam,
                                              ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err);
/* host is UTF-8. */
ZORVQRX_API void* QRX_CreateChannelWithParamA(const char* host, uint16_t port, int64_t channelId,
                                              _QRX_CHANNEL_PARAM* param, uint32_t mediaTypeCount,
                                              _ZQMS_AMMediaType** mediaTypes, void* cbParam,
                                              ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err);
/* QRX_AcquireChannel_V2 without a second address and relay token. */
ZORVQRX_API void* QRX_AcquireChannel(const wchar_t* host, uint16_t port, int64_t channelId, const wchar_t* entryPwd,
                                     int64_t viewerAttr, void* cbParam, ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err);
ZORVQRX_API void* QRX_AcquireChannelEx(const wchar_t* host, uint16_t port, int64_t channelId,
                                       const wchar_t* entryPwd, int64_t viewerAttr, void* cbParam,
                                       ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err, const char* relay);
/* Joins the broadcast channelId through the redirection server host (or
 * host6) and port as a viewer. 0xE0000104 when a channel of that id is open
 * or being opened (operation-mode bit 1 allows several); otherwise the
 * open's code. */
ZORVQRX_API void* QRX_AcquireChannel_V2(const wchar_t* host, const wchar_t* host6, uint16_t port, int64_t channelId,
                                        const wchar_t* entryPwd, int64_t viewerAttr, void* cbParam,
                                        ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err, const char* relay);
/* Ends a viewing channel and its handle. */
ZORVQRX_API uint32_t QRX_ReleaseChannel(void* handle);
/* QRX_CloseChannelEx(handle, 0). */
ZORVQRX_API uint32_t QRX_CloseChannel(void* handle);
/* Ends a broadcast channel and its handle; a stopCode other than 0 goes to
 * the server with the stop. */
ZORVQRX_API uint32_t QRX_CloseChannelEx(void* handle, uint32_t stopCode);
/* Stops the channel; the handle stays valid until released or closed. */
ZORVQRX_API uint32_t QRX_StopChannel(void* handle, uint32_t reason);
/* True once stopped; true also for an unknown handle. */
ZORVQRX_API bool QRX_IsChannelStopped(void* handle);
/* A suspended viewing channel hands out no units; both answer 0 always. */
ZORVQRX_API uint32_t QRX_SuspendChannel(void* handle);
ZORVQRX_API uint32_t QRX_ResumeChannel(void* handle);
/* Drops uplink connections so that they reconnect: -1 all, 0 the own. */
ZORVQRX_API uint32_t QRX_CutDownChannel(void* handle, int32_t index);
/* A multi-source broadcast: count descriptions (S), each started once for
 * each of G sources (QRX_MULTI_SOURCE_NUM when infos[0] has
 * ZORVQRX_BROPT_MULTI_SOURCE, else 1); sub-channel g*S + i carries
 * description i of source g. host and host6 are lists of servers separated
 * by "|" (an empty IPv4 list: the redirection server); rootId -1 asks the
 * first server for one. A non-empty relay becomes the QRX_RELAY and
 * QRX_RELAY_BR tokens; castText (may be null) is the cast token. The handle
 * answers with sub-channel 0's id. */
ZORVQRX_API void* QRX_CreateMultiChannel_V2(const wchar_t* host, const wchar_t* host6, uint16_t port,
                                            int64_t rootId, _CHANNEL_INFO** infos, int count, void* cbParam,
                                            ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err, const char* relay,
                                            const char* castText);
/* QRX_CreateMultiChannel_V2 without a second address, relay and cast token. */
ZORVQRX_API void* QRX_CreateMultiChannel(const wchar_t* host, uint16_t port, int64_t rootId, _CHANNEL_INFO** infos,
                                         int count, void* cbParam, ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err);
/* The same with a relay token. */
ZORVQRX_API void* QRX_CreateMultiChannelEx(const wchar_t* host, uint16_t port, int64_t rootId,
                                           _CHANNEL_INFO** infos, int count, void* cbParam,
                                           ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err, const char* relay);
/* Starts a new sub-channel in slot index of a multi-source broadcast on the
 * redirection server (a second attempt on another sub-channel's server) with
 * the description info: 0 or the start's code; 0xE0000001 for an unknown
 * handle, a null info or a slot outside the broadcast. */
ZORVQRX_API uint32_t QRX_RestoreSubChannel(void* handle, int32_t index, _CHANNEL_INFO* info);
/* Ends every channel left open (finalise calls it). */
ZORVQRX_API void QRX_ClearChannelCollection(void);
/* A new root channel id from the redirection server; -1 on failure. */
ZORVQRX_API int64_t QRX_GenerateRootChannelId(void);

/* ---- ids and simple values (neutral value for an unknown handle) ---- */

ZORVQRX_API int64_t QRX_GetChannelId(void* handle);             /* -1 */
ZORVQRX_API int64_t QRX_GetRootChannelId(void* handle);         /* -1 */
ZORVQRX_API int64_t QRX_GetParentChannelID(void* handle);       /* 0 */
ZORVQRX_API int64_t QRX_GetFirstChannelIdInChain(void* handle); /* -1 */
ZORVQRX_API uint32_t QRX_GetProfielId(void* handle);            /* 0 */
ZORVQRX_API uint32_t QRX_GetLastError(void* handle);            /* 0: the channel's first error */
/* The entry password, as a copy that the calling thread's next call of this
 * function replaces; null for an unknown handle. */
ZORVQRX_API const char* QRX_GetEntryPwd(void* handle);
/* The session id through sessionId (reserved: not used); 0xE0000001 also
 * for a null sessionId. */
ZORVQRX_API uint32_t QRX_GetSessionInfo(void* handle, int reserved, int64_t* sessionId);
ZORVQRX_API bool QRX_IsDummyChannel(void* handle);              /* false */
ZORVQRX_API uint64_t QRX_GetViewerAttr(void* handle);           /* 0 */

/* ---- channel information ----
 *
 * Text calls: buf holds n characters; at most n - 1 characters of the text
 * are copied, the rest of buf up to and including buf[n - 1] is zero, so the
 * text is always terminated. n = 0 writes nothing. Each answers 0; for an
 * unknown handle nothing is written. */

/* The parents' summary "servers/sub-streams" (sub-streams that the server
 * serves, sub-stream count); nothing written for a channel without parents. */
ZORVQRX_API uint32_t QRX_GetParentHost(void* handle, wchar_t* buf, uint32_t n);
/* The address of the parent whose sub-stream the channel last waited for. */
ZORVQRX_API uint32_t QRX_GetHoldingParent(void* handle, wchar_t* buf, uint32_t n);
/* The channel's network status text. */
ZORVQRX_API uint32_t QRX_GetNetworkStatus(void* handle, wchar_t* buf, uint32_t n);
/* The children's status of every channel, each followed by "\r\n", as
 * UTF-8; nothing written when it is empty. */
ZORVQRX_API uint32_t QRX_GetChildsStatusA(char* buf, uint32_t n);
/* Fills out with the channel's broadcast description (its media-type fields
 * and authentication header are left alone); free it with
 * QRX_FreeChannelInfo. 0xE0000001 for an unknown handle or a null out. */
ZORVQRX_API uint32_t QRX_GetChannelInfo(void* handle, _CHANNEL_INFO* out);
/* A new description while the channel runs (its media-type list stays); a
 * broadcast sends it to the server. 0; 0xE0000001 for a null info or an
 * unknown handle. */
ZORVQRX_API uint32_t QRX_SetChannelInfo(void* handle, _CHANNEL_INFO* info);
/* The same from a channel-parameter record; 0xE0000001 also for a null param. */
ZORVQRX_API uint32_t QRX_SetChannelInfoWithParam(void* handle, _QRX_CHANNEL_PARAM* param);
/* The description of the sub-channels of one index of a multi-source
 * broadcast. 0; 0xE0000001 for a null info or an unknown handle. */
ZORVQRX_API uint32_t QRX_SetMultiChannelInfo(void* handle, _CHANNEL_INFO* info, int index);
/* Frees the record's authentication data and zeroes the whole record (a
 * media-type list the caller attached is not freed); null is ignored. */
ZORVQRX_API void QRX_FreeChannelInfo(_CHANNEL_INFO* info);
/* The authentication-data header of a description about to be filled:
 * authBlob is emptied without being freed (free it first if it holds data);
 * with an entryPwd, entrypwd becomes its first 11 characters, else it stays.
 * The four leading arguments are reserved and not read. 0; 0xE0000001 for a
 * null info. */
ZORVQRX_API uint32_t QRX_MakeAuthData(const void* reserved1, const void* reserved2, const void* reserved3,
                                      const void* reserved4, const char* entryPwd, _CHANNEL_INFO* info);
/* Frees authBlob's data and zeroes the four header fields; null is ignored. */
ZORVQRX_API void QRX_FreeAuthData(_CHANNEL_INFO* info);
/* The viewer attribute becomes the old value OR bits (set) or AND NOT bits
 * (reset). 0; 0xE0000101 for an unknown handle. */
ZORVQRX_API uint32_t QRX_SetViewerAttr(void* handle, uint64_t bits);
ZORVQRX_API uint32_t QRX_ResetViewerAttr(void* handle, uint64_t bits);
/* The channel and its sibling channels of other qualities of the same
 * programme, highest vertical resolution first, one per resolution: the
 * number of entries, of which the first max are written to out (none for
 * max below 1). 0 for an unknown handle, a channel without a root id, or
 * when no sibling list can be had. */
ZORVQRX_API int QRX_GetChannelList(void* handle, _MY_CHANNEL_INFO* out, int max);
/* The handle of a channel: by channelId (whose root id must be rootId unless
 * rootId is -1), or with channelId -1 the first channel of rootId; null when
 * none, and for (-1, -1). */
ZORVQRX_API void* QRX_GetChannelHandle(int64_t channelId, int64_t rootId);
/* Runs the parents' bandwidth check now. 0 always. */
ZORVQRX_API uint32_t QRX_DoSelfCheck(void* handle);
/* Every channel announces itself to its server again. 0 always. */
ZORVQRX_API uint32_t QRX_InformPeerInfo(void);

/* ---- per-channel setters (an unknown handle is ignored) ---- */

/* The param the channel's callback receives from now on. */
ZORVQRX_API void QRX_SetCBParam(void* handle, void* param);
/* A broadcast's current viewer count, which its announcements carry; a
 * count below 0 and viewing channels change nothing. */
ZORVQRX_API void QRX_SetCurrentUserNum(void* handle, int count);
/* A playback pause of value milliseconds for the channel's statistics
 * (below 0: ignored). */
ZORVQRX_API void QRX_AddBufferingInfo(void* handle, int value);

/* ---- switching: the handle moves to another channel ---- */

/* Opens channelId, carries over what the old channel received and the caller
 * has not taken, re-points the handle (its value stays) and tears the old
 * channel down. flags (the first set one counts, in this order): 0x2 start
 * after the old channel's newest unit, 0x1 by time, 0x4 by sequence number,
 * 0x8 clear the start position. With notify the old channel's callback gets
 * 0x113 before, then 0x110 (data: the handle) or 0x114. 0; 0xE0000001 for an
 * unknown handle (no event); else the open's code, the handle staying on the
 * old channel. */
ZORVQRX_API uint32_t QRX_SwitchChannel_V2(void* handle, const wchar_t* host, const wchar_t* host6, uint16_t port,
                                          int64_t channelId, bool notify, int flags);
/* QRX_SwitchChannel_V2 without a second address. */
ZORVQRX_API uint32_t QRX_SwitchChannelEx(void* handle, const wchar_t* host, uint16_t port, int64_t channelId,
                                         bool notify, int flags);
/* QRX_SwitchChannel_V2 without a second address and events, flags 0x8. */
ZORVQRX_API uint32_t QRX_SwitchChannel(void* handle, const wchar_t* host, uint16_t port, int64_t channelId);

/* Asks the service which stations carry the handle's program now and writes
 * one of them (chosen at random among several) into info when it is not null:
 * both server addresses, port, uniqid, and the channel, parent and root ids;
 * its other fields stay as the caller set them. option 1, 2 or 3 selects the
 * query's version (anything else is 1). 0; 0xE0000101 for an unknown handle
 * or when no station is listed; 0xE0000007 when the query failed; the reply's
 * status when it lies outside 200..299; 0xFFFFFFFF for an unusable reply. */
ZORVQRX_API uint32_t QRX_GetRestoreInfo(void* handle, int option, _MY_CHANNEL_INFO* info);

/* ---- ZVP forms: as their QRX twins; the viewer attribute is 16 bits ---- */

ZORVQRX_API void* ZVP_CreateChannel(const wchar_t* host, uint16_t port, _CHANNEL_INFO* info, void* cbParam,
                                    ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err);
ZORVQRX_API void* ZVP_CreateChannelEx(const wchar_t* host, uint16_t port, int64_t channelId, _CHANNEL_INFO* info,
                                      void* cbParam, ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err);
ZORVQRX_API void* ZVP_CreateChannelWithParamW(const wchar_t* host, uint16_t port, int64_t channelId,
                                              _ZVP_CHANNEL_PARAM* param, uint32_t mediaTypeCount,
                                              _ZQMS_AMMediaType** mediaTypes, void* cbParam,
                                              ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err);
ZORVQRX_API void* ZVP_CreateChannelWithParamA(const char* host, uint16_t port, int64_t channelId,
                                              _ZVP_CHANNEL_PARAM* param, uint32_t mediaTypeCount,
                                              _ZQMS_AMMediaType** mediaTypes, void* cbParam,
                                              ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err);
ZORVQRX_API void* ZVP_AcquireChannel(const wchar_t* host, uint16_t port, int64_t channelId, const wchar_t* entryPwd,
                                     uint16_t viewerAttr, void* cbParam, ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err);
ZORVQRX_API void* ZVP_AcquireChannelEx(const wchar_t* host, uint16_t port, int64_t channelId,
                                       const wchar_t* entryPwd, uint16_t viewerAttr, void* cbParam,
                                       ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err, const char* relay);
ZORVQRX_API void* ZVP_AcquireChannel_V2(const wchar_t* host, const wchar_t* host6, uint16_t port, int64_t channelId,
                                        const wchar_t* entryPwd, uint16_t viewerAttr, void* cbParam,
                                        ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err, const char* relay);
ZORVQRX_API uint32_t ZVP_ReleaseChannel(void* handle);
ZORVQRX_API uint32_t ZVP_CloseChannel(void* handle);
ZORVQRX_API uint32_t ZVP_CloseChannelEx(void* handle, uint32_t stopCode);
ZORVQRX_API uint32_t ZVP_StopChannel(void* handle, uint32_t reason);
ZORVQRX_API uint32_t ZVP_SuspendChannel(void* handle);
ZORVQRX_API uint32_t ZVP_ResumeChannel(void* handle);
ZORVQRX_API uint32_t ZVP_CutDownChannel(void* handle, int32_t index);
ZORVQRX_API void* ZVP_CreateMultiChannel_V2(const wchar_t* host, const wchar_t* host6, uint16_t port,
                                            int64_t rootId, _CHANNEL_INFO** infos, int count, void* cbParam,
                                            ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err, const char* relay,
                                            const char* castText);
ZORVQRX_API void* ZVP_CreateMultiChannel(const wchar_t* host, uint16_t port, int64_t rootId, _CHANNEL_INFO** infos,
                                         int count, void* cbParam, ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err);
ZORVQRX_API void* ZVP_CreateMultiChannelEx(const wchar_t* host, uint16_t port, int64_t rootId,
                                           _CHANNEL_INFO** infos, int count, void* cbParam,
                                           ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err, const char* relay);
ZORVQRX_API uint32_t ZVP_RestoreSubChannel(void* handle, int32_t index, _CHANNEL_INFO* info);
ZORVQRX_API void ZVP_ClearChannelCollection(void);
ZORVQRX_API int64_t ZVP_GenerateRootChannelId(void);
ZORVQRX_API int64_t ZVP_GetChannelId(void* handle);
ZORVQRX_API int64_t ZVP_GetRootChannelId(void* handle);
ZORVQRX_API int64_t ZVP_GetFirstChannelIdInChain(void* handle);
ZORVQRX_API uint32_t ZVP_GetLastError(void* handle);
ZORVQRX_API const char* ZVP_GetEntryPwd(void* handle);
ZORVQRX_API uint32_t ZVP_GetSessionInfo(void* handle, int reserved, int64_t* sessionId);
ZORVQRX_API bool ZVP_IsDummyChannel(void* handle);
ZORVQRX_API uint32_t ZVP_GetParentHost(void* handle, wchar_t* buf, uint32_t n);
ZORVQRX_API uint32_t ZVP_GetHoldingParent(void* handle, wchar_t* buf, uint32_t n);
ZORVQRX_API uint32_t ZVP_GetNetworkStatus(void* handle, wchar_t* buf, uint32_t n);
ZORVQRX_API uint32_t ZVP_GetChildsStatusA(char* buf, uint32_t n);
ZORVQRX_API uint32_t ZVP_GetChannelInfo(void* handle, _CHANNEL_INFO* out);
ZORVQRX_API uint32_t ZVP_SetChannelInfo(void* handle, _CHANNEL_INFO* info);
ZORVQRX_API uint32_t ZVP_SetChannelInfoWithParam(void* handle, _ZVP_CHANNEL_PARAM* param);
ZORVQRX_API uint32_t ZVP_SetMultiChannelInfo(void* handle, _CHANNEL_INFO* info, int index);
ZORVQRX_API void ZVP_FreeChannelInfo(_CHANNEL_INFO* info);
ZORVQRX_API uint32_t ZVP_MakeAuthData(const void* reserved1, const void* reserved2, const void* reserved3,
                                      const void* reserved4, const char* entryPwd, _CHANNEL_INFO* info);
ZORVQRX_API void ZVP_FreeAuthData(_CHANNEL_INFO* info);
/* The ZVP viewer attribute is 16 bits: the low 16 bits of bits count. */
ZORVQRX_API uint32_t ZVP_SetViewerAttr(void* handle, uint64_t bits);
ZORVQRX_API uint32_t ZVP_ResetViewerAttr(void* handle, uint64_t bits);
ZORVQRX_API int ZVP_GetChannelList(void* handle, _MY_CHANNEL_INFO* out, int max);
ZORVQRX_API uint32_t ZVP_DoSelfCheck(void* handle);
ZORVQRX_API uint32_t ZVP_InformPeerInfo(void);
ZORVQRX_API void ZVP_SetCBParam(void* handle, void* param);
ZORVQRX_API void ZVP_SetCurrentUserNum(void* handle, int count);
ZORVQRX_API void ZVP_AddBufferingInfo(void* handle, int value);
/* As the QRX forms, except: only event 0x110 (on success); the plain form
 * passes flags 0; 0x4, 0x8 and no flag all start from the old channel's
 * current unit. */
ZORVQRX_API uint32_t ZVP_SwitchChannel_V2(void* handle, const wchar_t* host, const wchar_t* host6, uint16_t port,
                                          int64_t channelId, bool notify, int flags);
ZORVQRX_API uint32_t ZVP_SwitchChannelEx(void* handle, const wchar_t* host, uint16_t port, int64_t channelId,
                                         bool notify, int flags);
ZORVQRX_API uint32_t ZVP_SwitchChannel(void* handle, const wchar_t* host, uint16_t port, int64_t channelId);

/* ---- snapshot upload ----
 *
 * Posts a still picture (JPEG bytes, owned by the caller) of the channel
 * behind handle to the snapshot server as a multipart form, with the
 * channel's ids and whether it has an entry password; an unknown handle
 * sends the picture with channel id -1 and no password. host ("name[:port]",
 * cut to 255 bytes): null or empty for the generation's snapshot server;
 * path (cut to 1023 bytes): null or empty for the default. Blocks the
 * calling thread for up to a 5 s time-out. Returns 0 when the server
 * answered 200, the HTTP status of another answer, 0xFFFFFFFF when the
 * request failed, 0xE0000001 (nothing sent) for a null picture or one whose
 * data is missing or larger than a byte buffer can be. The ZVP form also
 * posts a second copy to the service's fixed address while its system
 * parameter QRX_SNAPSHOT_UPLOAD_ATL is not 0; that copy does not change the
 * result. */
ZORVQRX_API uint32_t QRX_SetSnapShot(const char* host, const char* path, void* handle, _BIN* picture);
ZORVQRX_API uint32_t ZVP_SetSnapShot(const char* host, const char* path, void* handle, _BIN* picture);

#ifdef __cplusplus
}
#endif

#endif /* ZORVQRX_CHANNEL_H */
