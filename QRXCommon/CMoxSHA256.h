// SHA-256 (FIPS 180-4), fed in pieces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TMoxBlockHash.h"

class CMoxSHA256 : public TMoxBlockHash<CMoxSHA256, true> {
public:
    static constexpr size_t kDigestSize = 32;

    CMoxSHA256() { Reset(); }
    void Reset();
    // Pads, writes the digest and leaves the object to be Reset before reuse.
    void Final(uint8_t digest[kDigestSize]);

private:
    friend class TMoxBlockHash<CMoxSHA256, true>;
    void Transform(const uint8_t block[64]);

    uint32_t state_[8];
};
