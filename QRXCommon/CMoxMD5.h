// MD5 (RFC 1321), fed in pieces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TMoxBlockHash.h"

class CMoxMD5 : public TMoxBlockHash<CMoxMD5, false> {
public:
    static constexpr size_t kDigestSize = 16;

    CMoxMD5() { Reset(); }
    void Reset();
    // Pads, writes the digest and leaves the object to be Reset before reuse.
    void Final(uint8_t digest[kDigestSize]);

private:
    friend class TMoxBlockHash<CMoxMD5, false>;
    void Transform(const uint8_t block[64]);

    uint32_t state_[4];
};
