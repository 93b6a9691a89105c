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

#include <stddef.h> /* wchar_t */
#include <stdint.h>

#include "zorvqrx_bin.h"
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

#ifdef __cplusplus
}
#endif

#endif /* ZORVQRX_CHANNEL_H */
