// Cuts one video unit of a chunked broadcast into chunk records and hands
// them, in order, to a sink (the channel's uplink). Both generations.
//
// Each chunk record points into the caller's payload (nothing is copied;
// the uplink serialises what it is given before it returns). The first chunk
// keeps the unit's attribute | 0x40001, the middle ones carry exactly
// 0x40002, the last exactly 0x40004; every chunk has sequence number 0 and
// the unit's per-type number, times, four values and data type.
#pragma once

#include <cstdint>
#include <cstring>

#include "MoxResult.h"
#include "core/channel/CMediaChunkRule.h"
#include "core/wire/CMediaAttr.h"
#include "core/wire/MediaData.h"

template <class G>
class TChunkSplit {
public:
    using Unit = TMediaDataEx<G>;

    static constexpr uint32_t kFirstBits = CMediaAttr::kChunk | CMediaAttr::kChunkFirst;
    static constexpr uint32_t kMiddleAttr = CMediaAttr::kChunk | CMediaAttr::kChunkMiddle;
    static constexpr uint32_t kLastAttr = CMediaAttr::kChunk | CMediaAttr::kChunkLast;

    // Whether unit goes in chunks of chunk bytes (video only).
    static bool Needed(const Unit& unit, uint32_t chunk)
    {
        if (unit.type != MOX_MEDIA_VIDEO) return false;
        return CMediaChunkRule::ShouldSplit(static_cast<int64_t>(unit.payload.size), static_cast<int64_t>(chunk),
                                            CMediaAttr(unit.attr).IsKeyFrame());
    }

    // Hands every chunk to sink(Unit*) → MoxResult; stops at the first
    // non-zero result and returns it; 0 when all were taken. Call only when
    // Needed() said so (at least two chunks then).
    template <class Sink>
    static MoxResult Split(const Unit& unit, uint32_t chunk, Sink&& sink)
    {
        Unit part;
        std::memset(&part, 0, sizeof(part));
        part.seq = 0;
        part.typeSeq = unit.typeSeq;
        part.timestamp = unit.timestamp;
        part.timestamp2 = unit.timestamp2;
        std::memcpy(part.aux, unit.aux, sizeof(part.aux));
        part.type = unit.type;
        const uint32_t total = unit.payload.size;
        unsigned char* data = unit.payload.data;
        uint32_t offset = 0;
        bool first = true;
        while (offset < total) {
            const uint32_t left = total - offset;
            const bool last = left <= chunk;
            part.attr = first ? (unit.attr | kFirstBits) : (last ? kLastAttr : kMiddleAttr);
            part.payload.size = last ? left : chunk;
            part.payload.data = data + offset;
            if (const MoxResult rc = sink(&part)) return rc;
            offset += part.payload.size;
            first = false;
        }
        return mox::kOk;
    }

    TChunkSplit() = delete;
};
