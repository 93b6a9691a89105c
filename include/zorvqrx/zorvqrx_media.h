/* ZorvQRX public C interface: media units and media queues of both
 * generations.
 *
 * A broadcasting program hands units to a channel with the set calls; a
 * viewing program takes them out with the get calls and frees each record it
 * received with the matching free call. A record given to a set call is only
 * read; a record filled by a get or peek call owns its payload.
 *
 * Attribute bits of a unit (host-order 32-bit word): 0x00010000 video key
 * frame; 0x00040000 one chunk of a larger video unit, with 0x1 first, 0x2
 * middle, 0x4 last chunk; 0x00020000, 0x00080000, 0x04000000 units that the
 * queues' time measures pass over; 0x08000000 no CRC check.
 *
 * Data types: 1 video, 2 audio; the getters also take 3 (any type).
 *
 * Every call that takes a channel handle answers 0xE0000001 (or the neutral
 * value its comment names) for a handle that names no channel, and
 * 0xE0000001 for a null record or pointer before it reads or writes
 * anything. */
#ifndef ZORVQRX_MEDIA_H
#define ZORVQRX_MEDIA_H

#ifndef __cplusplus
#include <stdbool.h>
#endif
#include <stdint.h>

#include "zorvqrx_bin.h"
#include "zorvqrx_channel.h"
#include "zorvqrx_export.h"

#if defined(__cplusplus) && defined(ZORVQRX_INTERNAL_MEDIA_RECORDS)
/* Inside the library and its tests the two full records are the engine's own
 * record template (the same packed layout, pinned by tests/api). */
#include "core/wire/MediaData.h"
typedef TMediaDataEx<QRXGeneration> _QRX_MEDIA_DATAEX;
typedef TMediaDataEx<ZVPGeneration> _ZVP_MEDIA_DATAEX;
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define ZORVQRX_MEDIA_VIDEO 1
#define ZORVQRX_MEDIA_AUDIO 2
#define ZORVQRX_MEDIA_ANY 3

#define ZORVQRX_ATTR_KEY_FRAME    UINT32_C(0x00010000)
#define ZORVQRX_ATTR_CHUNK        UINT32_C(0x00040000)
#define ZORVQRX_ATTR_CHUNK_FIRST  UINT32_C(0x00000001)
#define ZORVQRX_ATTR_CHUNK_MIDDLE UINT32_C(0x00000002)
#define ZORVQRX_ATTR_CHUNK_LAST   UINT32_C(0x00000004)

#if !defined(__cplusplus) || !defined(ZORVQRX_INTERNAL_MEDIA_RECORDS)
/* One unit of the QRX interface. Packed: 64 bytes. Read and write the fields
 * by value (a pointer to a member of a packed record may be misaligned). */
#pragma pack(push, 1)
typedef struct _QRX_MEDIA_DATAEX {
    int64_t seq;        /* position in the channel's one sequence */
    int64_t typeSeq;    /* counts the units of one data type */
    uint32_t attr;      /* attribute bits */
    int64_t timestamp;  /* media time, 100 ns */
    int64_t timestamp2; /* carried unchanged */
    uint16_t aux[4];    /* carried unchanged */
    _BIN payload;
    uint32_t crc;
    uint32_t type;      /* ZORVQRX_MEDIA_VIDEO or ZORVQRX_MEDIA_AUDIO */
} _QRX_MEDIA_DATAEX;

/* The same with 32-bit sequence numbers. Packed: 56 bytes. */
typedef struct _ZVP_MEDIA_DATAEX {
    uint32_t seq;
    uint32_t typeSeq;
    uint32_t attr;
    int64_t timestamp;
    int64_t timestamp2;
    uint16_t aux[4];
    _BIN payload;
    uint32_t crc;
    uint32_t type;
} _ZVP_MEDIA_DATAEX;
#pragma pack(pop)
#endif /* ZORVQRX_INTERNAL_MEDIA_RECORDS */

/* The older unit record of both generations. Packed: 48 bytes. seq is the
 * per-type sequence number (its low 32 bits); the full record's own sequence
 * number and CRC word do not travel in it. */
#pragma pack(push, 1)
typedef struct _SHORT_MEDIA_DATA {
    uint32_t seq;
    uint32_t attr;
    int64_t timestamp;
    int64_t timestamp2;
    uint16_t aux[4];
    _BIN payload;
    uint32_t type;
} _SHORT_MEDIA_DATA;
#pragma pack(pop)

/* ---- QRX: unit transfer (the handle first) ---- */

/* Feeds one unit to a broadcast channel. In chunked mode a large video unit
 * goes as chunks of the channel's chunk size (the first keeps the unit's
 * attribute | 0x40001, the middle ones carry 0x40002, the last 0x40004); a
 * video unit at most a quarter chunk longer than the chunk size, and any key
 * frame not longer than that, goes whole. 0; 0xE0000007 when the channel has
 * no uplink or has stopped; the uplink's refusal otherwise. */
ZORVQRX_API uint32_t QRX_SetMediaDataEx(void* handle, _QRX_MEDIA_DATAEX* unit);
ZORVQRX_API uint32_t QRX_SetMediaData(void* handle, _SHORT_MEDIA_DATA* unit);
/* Feeds one unit to description index of every source of a multi-source
 * broadcast (index 0 of a single broadcast: its own uplink), as
 * QRX_SetMediaDataEx does. 0xE0000001 when a source's sub-channel of that
 * description is missing (the others are fed); else the last one's result. */
ZORVQRX_API uint32_t QRX_SetMultiMediaDataEx(void* handle, _QRX_MEDIA_DATAEX* unit, int index);
ZORVQRX_API uint32_t QRX_SetMultiMediaData(void* handle, _SHORT_MEDIA_DATA* unit, int index);
/* The next unit of the type (1, 2 or 3) into out, which then owns its
 * payload: 0; 0xE0000304 when the queue is empty, the channel is suspended,
 * or chunks of a unit stayed missing for about a second; the queue's other
 * codes. Chunks come out joined: the first chunk's fields with the whole
 * payload. A broken chunk sequence is dropped and logged, never returned. */
ZORVQRX_API uint32_t QRX_GetMediaDataEx(void* handle, uint32_t type, _QRX_MEDIA_DATAEX* out);
ZORVQRX_API uint32_t QRX_GetMediaData(void* handle, uint32_t type, _SHORT_MEDIA_DATA* out);
/* A copy of the next unit of the type without taking it; 0xE0000304 when
 * suspended; types other than 1 to 3 do nothing and answer 0. */
ZORVQRX_API uint32_t QRX_PeekMediaDataEx(void* handle, uint32_t type, _QRX_MEDIA_DATAEX* out);
/* The attribute word of the next video unit; 0 when none. */
ZORVQRX_API uint32_t QRX_PeekMediaDataAttr(void* handle);

/* ---- QRX: unit records (no handle) ---- */

/* Deep copy (dst gets a payload of its own): the CRC word. Both null: 0;
 * exactly one null: 0xE0000001 and nothing touched. dst is overwritten, not
 * freed. */
ZORVQRX_API uint32_t QRX_CopyMediaDataEx(_QRX_MEDIA_DATAEX* src, _QRX_MEDIA_DATAEX* dst);
/* As the copy, but dst shares src's payload: free it through one of them. */
ZORVQRX_API uint32_t QRX_CloneMediaDataEx(_QRX_MEDIA_DATAEX* src, _QRX_MEDIA_DATAEX* dst);
/* Frees the payload and zeroes the record; null is ignored. */
ZORVQRX_API void QRX_FreeMediaDataEx(_QRX_MEDIA_DATAEX* unit);
ZORVQRX_API void QRX_FreeMediaData(_SHORT_MEDIA_DATA* unit);
/* attr |= bits, attr &= ~bits; null ignored. */
ZORVQRX_API void QRX_SetMediaDataAttr(_SHORT_MEDIA_DATA* unit, uint32_t bits);
ZORVQRX_API void QRX_ResetMediaDataAttr(_SHORT_MEDIA_DATA* unit, uint32_t bits);
ZORVQRX_API void QRX_SetMediaDataAttrEx(_QRX_MEDIA_DATAEX* unit, uint32_t bits);
/* True when every one of bits is set; false for null. */
ZORVQRX_API bool QRX_GetMediaDataAttr(_SHORT_MEDIA_DATA* unit, uint32_t bits);
ZORVQRX_API bool QRX_GetMediaDataAttrEx(_QRX_MEDIA_DATAEX* unit, uint32_t bits);

/* ---- QRX: media types and the viewer's queue (the handle first) ---- */

/* The channel's media-type list and its length through count; owned by the
 * channel and valid until the handle is released or closed, also when a new
 * description replaces it meanwhile. Null (count untouched) for an unknown
 * handle or a null count. */
ZORVQRX_API _ZQMS_AMMediaType** QRX_GetMediaType(void* handle, uint32_t* count);
/* The queue's time limit in seconds (reserved: not used). */
ZORVQRX_API uint32_t QRX_SetQueueTimeLimit(void* handle, int reserved, int seconds);
ZORVQRX_API uint32_t QRX_SetQueueDataLimit(void* handle, int64_t bytes);
/* The byte limit; 0 for an unknown handle. */
ZORVQRX_API int64_t QRX_GetQueueDataLimit(void* handle);
/* Drops the units already taken. */
ZORVQRX_API uint32_t QRX_ClearPastQueue(void* handle);
/* Units of the type not yet taken; 0 for an unknown handle. */
ZORVQRX_API uint32_t QRX_GetQueueCount(void* handle, int reserved, uint32_t type);
/* Media time (100 ns) from the current unit to the newest of the type; 0 for
 * an unknown handle or a stopped channel. */
ZORVQRX_API int64_t QRX_GetQueueTimeGap(void* handle, int reserved, uint32_t type);
/* Time stamps of the oldest, current and newest units of the type (100 ns),
 * written on success only; every pointer is required. */
ZORVQRX_API uint32_t QRX_GetTimeInfo(void* handle, uint32_t type, int64_t* first, int64_t* current, int64_t* last);
/* The same, 0xE0000001 also when the registry is busy for waitMs. */
ZORVQRX_API uint32_t QRX_TryGetTimeInfo(void* handle, uint32_t type, int64_t* first, int64_t* current,
                                        int64_t* last, uint32_t waitMs);
/* Places the readers displacementMs after the oldest video unit. */
ZORVQRX_API uint32_t QRX_SetTimeBase(void* handle, int displacementMs);
/* Average units per second of the queue; 0 for an unknown handle. */
ZORVQRX_API uint32_t QRX_GetAveFPS(void* handle);
/* Kept for callers of older versions: answer 0, do nothing. */
ZORVQRX_API uint32_t QRX_IsQueueEmpty(void* handle);
ZORVQRX_API uint32_t QRX_GetQueueSize(void* handle);
ZORVQRX_API uint32_t QRX_SetQueueSize(void* handle, int size);
ZORVQRX_API uint32_t QRX_GetQueueTimeLimit(void* handle);

/* ---- QRX: the broadcast queue (the handle first) ---- */

/* Milliseconds of media time the uplink's send queue holds for the type; 0
 * without an uplink. */
ZORVQRX_API uint32_t QRX_GetBroadcastQueuingTime(void* handle, uint32_t type);
/* The uplink's queue-size setting; index 0 is the channel's own uplink. */
ZORVQRX_API uint32_t QRX_SetBroadcastQueueSize(void* handle, int index, int size);
/* The setting, -1 when no uplink matches. */
ZORVQRX_API int QRX_GetBroadcastQueueSize(void* handle, int index);

/* ---- ZVP forms: as their QRX twins ---- */

ZORVQRX_API uint32_t ZVP_SetMediaDataEx(void* handle, _ZVP_MEDIA_DATAEX* unit);
ZORVQRX_API uint32_t ZVP_SetMediaData(void* handle, _SHORT_MEDIA_DATA* unit);
ZORVQRX_API uint32_t ZVP_SetMultiMediaDataEx(void* handle, _ZVP_MEDIA_DATAEX* unit, int index);
ZORVQRX_API uint32_t ZVP_SetMultiMediaData(void* handle, _SHORT_MEDIA_DATA* unit, int index);
ZORVQRX_API uint32_t ZVP_GetMediaDataEx(void* handle, uint32_t type, _ZVP_MEDIA_DATAEX* out);
ZORVQRX_API uint32_t ZVP_GetMediaData(void* handle, uint32_t type, _SHORT_MEDIA_DATA* out);
ZORVQRX_API uint32_t ZVP_PeekMediaDataAttr(void* handle);
ZORVQRX_API uint32_t ZVP_CopyMediaDataEx(_ZVP_MEDIA_DATAEX* src, _ZVP_MEDIA_DATAEX* dst);
ZORVQRX_API uint32_t ZVP_CloneMediaDataEx(_ZVP_MEDIA_DATAEX* src, _ZVP_MEDIA_DATAEX* dst);
ZORVQRX_API void ZVP_FreeMediaDataEx(_ZVP_MEDIA_DATAEX* unit);
ZORVQRX_API void ZVP_FreeMediaData(_SHORT_MEDIA_DATA* unit);
ZORVQRX_API void ZVP_SetMediaDataAttr(_SHORT_MEDIA_DATA* unit, uint32_t bits);
ZORVQRX_API void ZVP_ResetMediaDataAttr(_SHORT_MEDIA_DATA* unit, uint32_t bits);
ZORVQRX_API void ZVP_SetMediaDataAttrEx(_ZVP_MEDIA_DATAEX* unit, uint32_t bits);
ZORVQRX_API bool ZVP_GetMediaDataAttr(_SHORT_MEDIA_DATA* unit, uint32_t bits);
ZORVQRX_API bool ZVP_GetMediaDataAttrEx(_ZVP_MEDIA_DATAEX* unit, uint32_t bits);
ZORVQRX_API _ZQMS_AMMediaType** ZVP_GetMediaType(void* handle, uint32_t* count);
/* The ZVP queue is a ring of fixed size: the time limit has no effect. */
ZORVQRX_API uint32_t ZVP_SetQueueTimeLimit(void* handle, int reserved, int seconds);
ZORVQRX_API uint32_t ZVP_GetQueueCount(void* handle, int reserved, uint32_t type);
ZORVQRX_API int64_t ZVP_GetQueueTimeGap(void* handle, int reserved, uint32_t type);
ZORVQRX_API uint32_t ZVP_GetTimeInfo(void* handle, uint32_t type, int64_t* first, int64_t* current, int64_t* last);
ZORVQRX_API uint32_t ZVP_SetTimeBase(void* handle, int displacementMs);
ZORVQRX_API uint32_t ZVP_GetAveFPS(void* handle);
ZORVQRX_API uint32_t ZVP_IsQueueEmpty(void* handle);
ZORVQRX_API uint32_t ZVP_GetQueueSize(void* handle);
ZORVQRX_API uint32_t ZVP_SetQueueSize(void* handle, int size);
ZORVQRX_API uint32_t ZVP_GetQueueTimeLimit(void* handle);
ZORVQRX_API uint32_t ZVP_GetBroadcastQueuingTime(void* handle, uint32_t type);
ZORVQRX_API uint32_t ZVP_SetBroadcastQueueSize(void* handle, int index, int size);
ZORVQRX_API int ZVP_GetBroadcastQueueSize(void* handle, int index);

#ifdef __cplusplus
}
#endif

#endif /* ZORVQRX_MEDIA_H */
