// Bounded writer cursor over a caller's buffer. Every write checks the room
// left first; a write that would pass the end writes nothing and makes the
// writer sticky-failed. Multi-byte integers are written big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "MoxResult.h"

class CMoxByteWriter {
public:
    CMoxByteWriter(void* buffer, size_t capacity)
        : p_(static_cast<uint8_t*>(buffer)), cap_(buffer ? capacity : 0) {}

    bool ok() const { return ok_; }
    // 0 while every write fitted, else the code for a body that does not fit.
    MoxResult result() const { return ok_ ? mox::kOk : mox::kErrBadLength; }
    size_t size() const { return pos_; }
    size_t room() const { return cap_ - pos_; }
    uint8_t* data() { return p_; }

    bool PutU8(uint8_t v) { return putBE(v, 1); }
    bool PutU16(uint16_t v) { return putBE(v, 2); }
    bool PutU32(uint32_t v) { return putBE(v, 4); }
    bool PutU64(uint64_t v) { return putBE(v, 8); }
    bool PutI8(int8_t v) { return PutU8(static_cast<uint8_t>(v)); }
    bool PutI16(int16_t v) { return PutU16(static_cast<uint16_t>(v)); }
    bool PutI32(int32_t v) { return PutU32(static_cast<uint32_t>(v)); }
    bool PutI64(int64_t v) { return PutU64(static_cast<uint64_t>(v)); }

    bool PutBytes(const void* src, size_t n) {
        uint8_t* dst = reserve(n);
        if (!dst) return false;
        if (n) std::memcpy(dst, src, n);
        return true;
    }

    bool PutZeros(size_t n) {
        uint8_t* dst = reserve(n);
        if (!dst) return false;
        if (n) std::memset(dst, 0, n);
        return true;
    }

    // A fixed-width text field: the text cut to width-1 bytes, NUL-filled.
    bool PutFixedText(const char* text, size_t width) {
        uint8_t* dst = reserve(width);
        if (!dst) return false;
        std::memset(dst, 0, width);
        if (text && width) {
            size_t n = strnlen(text, width - 1);
            std::memcpy(dst, text, n);
        }
        return true;
    }

    // A blob: u32 length then the bytes.
    bool PutBlob(const void* src, uint32_t n) {
        if (room() < size_t(4) + n) {
            ok_ = false;
            return false;
        }
        return PutU32(n) && PutBytes(src, n);
    }

    // Claims n bytes to be filled in place (null when they do not fit).
    uint8_t* reserve(size_t n) {
        if (!ok_ || n > cap_ - pos_) {
            ok_ = false;
            return nullptr;
        }
        uint8_t* dst = p_ + pos_;
        pos_ += n;
        return dst;
    }

private:
    bool putBE(uint64_t v, size_t n) {
        uint8_t* dst = reserve(n);
        if (!dst) return false;
        for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
        return true;
    }

    uint8_t* p_;
    size_t cap_;
    size_t pos_ = 0;
    bool ok_ = true;
};
