// The in-memory media unit of the media-data interface, host byte order,
// packed. _QRX_MEDIA_DATA / _ZVP_MEDIA_DATA and their EX forms (with the data
// type behind) are this template over the generation; only the width of the
// two sequence numbers differs.
#pragma once

#include <cstdint>

#include "MoxBin.h"
#include "core/wire/MsgGeneration.h"

// Data types of a unit.
enum : uint32_t {
    MOX_MEDIA_PLACEHOLDER = 0,  // empty slot inside the viewer queue, never sent
    MOX_MEDIA_VIDEO = 1,
    MOX_MEDIA_AUDIO = 2,
    MOX_MEDIA_ANY = 3,  // query argument only
};

#pragma pack(push, 1)
template <class G>
struct TMediaData {
    typename G::Seq seq;      // position in the channel's single sequence
    typename G::Seq typeSeq;  // counts the units of one data type
    uint32_t attr;            // CMediaAttr bits
    int64_t timestamp;        // media time, 100 ns
    int64_t timestamp2;       // carried unchanged
    uint16_t aux[4];          // carried unchanged
    _BIN payload;
    uint32_t crc;             // written back by SerializeMediaData
};

template <class G>
struct TMediaDataEx : TMediaData<G> {
    uint32_t type;  // MOX_MEDIA_*
};
#pragma pack(pop)

static_assert(sizeof(TMediaData<QRXGeneration>) == 60, "_QRX_MEDIA_DATA layout");
static_assert(sizeof(TMediaDataEx<QRXGeneration>) == 64, "_QRX_MEDIA_DATAEX layout");
static_assert(sizeof(TMediaData<ZVPGeneration>) == 52, "_ZVP_MEDIA_DATA layout");
static_assert(sizeof(TMediaDataEx<ZVPGeneration>) == 56, "_ZVP_MEDIA_DATAEX layout");
