// A message header as it travels: G::kHeaderSize bytes, multi-byte fields
// big-endian (QRX: version, depth, type, 4 reserved, i64 channel id, u32
// length; ZVP: version, depth, type, i32 channel id, u32 length). _HEADER and
// _HEADER_ZVP are this template; fields are read and written through the
// bounded cursors only.
#pragma once

#include <cstdint>
#include <cstring>

#include "CMoxByteReader.h"
#include "CMoxByteWriter.h"
#include "core/wire/MsgGeneration.h"

template <class G>
struct TMsgHeader {
    static_assert(4 + G::kReservedSize == G::kChIdOffset && G::kChIdOffset + G::kChIdSize == G::kLengthOffset &&
                      G::kLengthOffset + 4 == G::kHeaderSize,
                  "header fields follow each other");

    unsigned char raw[G::kHeaderSize];

    uint8_t Version() const { return raw[0]; }
    uint8_t Depth() const { return raw[1]; }
    uint16_t Type() const
    {
        CMoxByteReader r(raw + 2, 2);
        return r.GetU16();
    }
    typename G::ChId ChId() const
    {
        CMoxByteReader r(raw + G::kChIdOffset, G::kChIdSize);
        if constexpr (G::kChIdSize == 8)
            return static_cast<typename G::ChId>(r.GetI64());
        else
            return static_cast<typename G::ChId>(r.GetI32());
    }
    // The channel id widened to 64 bits; -1 when the header names no channel.
    int64_t ChId64() const { return static_cast<int64_t>(ChId()); }
    uint32_t BodyLength() const
    {
        CMoxByteReader r(raw + G::kLengthOffset, 4);
        return r.GetU32();
    }

    // Writes every field; the channel id is cut to the generation's width and
    // the reserved bytes are 0.
    void Fill(uint8_t version, uint8_t depth, uint16_t type, int64_t chid, uint32_t length)
    {
        CMoxByteWriter w(raw, sizeof(raw));
        w.PutU8(version);
        w.PutU8(depth);
        w.PutU16(type);
        w.PutZeros(G::kReservedSize);
        if constexpr (G::kChIdSize == 8)
            w.PutI64(chid);
        else
            w.PutI32(static_cast<int32_t>(static_cast<uint64_t>(chid) & 0xFFFFFFFFu));
        w.PutU32(length);
    }
    void SetDepth(uint8_t depth) { raw[1] = depth; }
};

static_assert(sizeof(TMsgHeader<QRXGeneration>) == 20, "_HEADER is 20 bytes");
static_assert(sizeof(TMsgHeader<ZVPGeneration>) == 12, "_HEADER_ZVP is 12 bytes");
