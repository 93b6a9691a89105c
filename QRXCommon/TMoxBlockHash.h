// The 64-byte block framing that MD5 and SHA-256 share: buffering of partial
// blocks, and the final padding with the message length in bits. The digest
// class supplies Transform(block) and says in which byte order the length goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

template <class Digest, bool kBigEndianLength>
class TMoxBlockHash {
public:
    void Update(const uint8_t* bytes, size_t n)
    {
        length_ += n;
        if (used_) {
            const size_t take = n < 64 - used_ ? n : 64 - used_;
            std::memcpy(buffer_ + used_, bytes, take);
            used_ += take;
            bytes += take;
            n -= take;
            if (used_ < 64)
                return;
            self().Transform(buffer_);
            used_ = 0;
        }
        for (; n >= 64; bytes += 64, n -= 64)
            self().Transform(bytes);
        if (n) {
            std::memcpy(buffer_, bytes, n);
            used_ = n;
        }
    }

protected:
    void ResetBlocks()
    {
        length_ = 0;
        used_ = 0;
    }

    // Appends 0x80, zeros up to 56 bytes into a block, and the bit length.
    void Pad()
    {
        const uint64_t bits = length_ * 8;
        uint8_t pad[72] = {0x80};
        const size_t padLen = (used_ < 56 ? 56 : 120) - used_;
        uint8_t lengthBytes[8];
        for (int i = 0; i < 8; ++i)
            lengthBytes[i] = uint8_t(bits >> (kBigEndianLength ? 56 - 8 * i : 8 * i));
        Update(pad, padLen);
        Update(lengthBytes, 8);
    }

private:
    Digest& self() { return static_cast<Digest&>(*this); }

    uint64_t length_ = 0;  // bytes fed so far
    uint8_t buffer_[64];   // a partial block
    size_t used_ = 0;
};
