// Bounded reader cursor over a received body. Every read checks the bytes that
// remain first; a read that would pass the end fails, leaves the output zeroed
// and makes the reader sticky-failed, so a parser can read a whole layout and
// test ok() once. Multi-byte integers are big-endian, as on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "MoxResult.h"

class CMoxByteReader {
public:
    CMoxByteReader(const void* data, size_t size)
        : p_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}

    bool ok() const { return ok_; }
    // 0 while every read fitted, else the code for a body that does not fit.
    MoxResult result() const { return ok_ ? mox::kOk : mox::kErrBadLength; }
    size_t position() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    const uint8_t* cursor() const { return p_ + pos_; }

    uint8_t GetU8() { return static_cast<uint8_t>(getBE(1)); }
    uint16_t GetU16() { return static_cast<uint16_t>(getBE(2)); }
    uint32_t GetU32() { return static_cast<uint32_t>(getBE(4)); }
    uint64_t GetU64() { return getBE(8); }
    int8_t GetI8() { return static_cast<int8_t>(GetU8()); }
    int16_t GetI16() { return static_cast<int16_t>(GetU16()); }
    int32_t GetI32() { return static_cast<int32_t>(GetU32()); }
    int64_t GetI64() { return static_cast<int64_t>(GetU64()); }

    // Copies n bytes as they stand; on failure the output is zeroed.
    bool GetBytes(void* out, size_t n) {
        if (!take(n)) {
            if (out && n) std::memset(out, 0, n);
            return false;
        }
        if (n) std::memcpy(out, p_ + pos_ - n, n);
        return true;
    }

    // A fixed-width text field: copies at most outSize-1 bytes, stops at the
    // first NUL, always terminates, and consumes exactly `width` bytes.
    bool GetFixedText(char* out, size_t outSize, size_t width) {
        const uint8_t* field = p_ + pos_;
        if (!take(width)) {
            if (out && outSize) out[0] = '\0';
            return false;
        }
        if (!out || !outSize) return true;
        size_t n = 0;
        while (n < width && n + 1 < outSize && field[n] != 0) ++n;
        std::memcpy(out, field, n);
        out[n] = '\0';
        return true;
    }

    // Points at the next n bytes without copying (null when they are not there).
    const uint8_t* GetSpan(size_t n) {
        if (!take(n)) return nullptr;
        return p_ + pos_ - n;
    }

    // A u32 length that must not exceed the bytes left (nor `limit`), for the
    // blobs and counts of a body. On failure returns 0 and fails the reader.
    uint32_t GetLength(size_t unitSize = 1, size_t limit = SIZE_MAX) {
        uint32_t n = GetU32();
        if (!ok_) return 0;
        if (unitSize == 0 || n > limit || n > remaining() / unitSize) {
            fail();
            return 0;
        }
        return n;
    }

    bool Skip(size_t n) { return take(n); }
    void fail() { ok_ = false; }

private:
    bool take(size_t n) {
        if (!ok_ || n > size_ - pos_) {
            ok_ = false;
            return false;
        }
        pos_ += n;
        return true;
    }
    uint64_t getBE(size_t n) {
        if (!take(n)) return 0;
        uint64_t v = 0;
        for (size_t i = pos_ - n; i < pos_; ++i) v = (v << 8) | p_[i];
        return v;
    }

    const uint8_t* p_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};
