// SHA-256 (FIPS 180-4), fed in pieces.
#pragma once

#include <cstddef>
#include <cstdint>

class CMoxSHA256 {
public:
    static constexpr size_t kDigestSize = 32;

    CMoxSHA256() { Reset(); }
    void Reset();
    void Update(const uint8_t* bytes, size_t n);
    // Pads, writes the digest and leaves the object to be Reset before reuse.
    void Final(uint8_t digest[kDigestSize]);

private:
    void Transform(const uint8_t block[64]);

    uint32_t state_[8];
    uint64_t length_;     // bytes fed so far
    uint8_t buffer_[64];  // a partial block
    size_t used_;
};
