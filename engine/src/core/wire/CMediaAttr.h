// The attribute flags of a media unit, read as one host-order u32. This is
// the only place that knows what the bits mean; queues, samplers, receivers
// and the chunking ask it. Records carry the field big-endian; a record's
// attribute is read with TMediaRecord<G>::Attribute (the 16-bit values 0x100
// and 0xA04 of older notes are a narrow view of the same bytes).
#pragma once

#include <cstdint>

class CMediaAttr {
public:
    static constexpr uint32_t kKeyFrame = 0x00010000;
    static constexpr uint32_t kChunk = 0x00040000;
    static constexpr uint32_t kChunkFirst = 0x00000001;
    static constexpr uint32_t kChunkMiddle = 0x00000002;
    static constexpr uint32_t kChunkLast = 0x00000004;
    // Units that the queues and samplers pass over.
    static constexpr uint32_t kSkipMask = 0x00020000 | 0x00080000 | 0x04000000;
    static constexpr uint32_t kNoCrcCheck = 0x08000000;

    constexpr explicit CMediaAttr(uint32_t value) : value_(value) {}

    constexpr uint32_t Value() const { return value_; }
    constexpr bool IsKeyFrame() const { return (value_ & kKeyFrame) != 0; }
    constexpr bool IsSkipped() const { return (value_ & kSkipMask) != 0; }
    constexpr bool IsNoCrcCheck() const { return (value_ & kNoCrcCheck) != 0; }
    constexpr bool IsChunk() const { return (value_ & kChunk) != 0; }
    constexpr bool IsFirstChunk() const { return IsChunk() && (value_ & kChunkFirst) != 0; }
    constexpr bool IsMiddleChunk() const { return IsChunk() && (value_ & kChunkMiddle) != 0; }
    constexpr bool IsLastChunk() const { return IsChunk() && (value_ & kChunkLast) != 0; }

private:
    uint32_t value_;
};
