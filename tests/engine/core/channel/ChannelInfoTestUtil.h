// Helpers of the channel-information tests: an allocator that counts, fails
// on request and knows every block it handed out, and a media-type encoder
// that writes the wire form by its own offsets (not through the codec).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "core/channel/CChannelInfoHolder.h"

namespace cinfotest {

class TestAlloc final : public IChannelInfoAlloc {
public:
    void* Alloc(size_t size) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        ++calls_;
        if (failAt_ != 0 && calls_ == failAt_) return nullptr;
        void* p = std::calloc(1, size);
        live_.insert(p);
        return p;
    }
    void Free(void* p) override
    {
        if (p == nullptr) return;
        std::lock_guard<std::mutex> hold(lock_);
        if (live_.erase(p) == 0) ++foreignFrees_;
        std::free(p);
    }
    // The n-th Alloc from now on answers null (0: none).
    void FailAt(int n)
    {
        std::lock_guard<std::mutex> hold(lock_);
        failAt_ = n == 0 ? 0 : calls_ + n;
    }
    int Calls() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    size_t Live() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return live_.size();
    }
    bool Owns(const void* p) const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return live_.count(const_cast<void*>(p)) != 0;
    }
    // Frees of blocks this allocator never gave (or gave back already).
    int ForeignFrees() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return foreignFrees_;
    }

private:
    mutable std::mutex lock_;
    int calls_ = 0;
    int failAt_ = 0;
    int foreignFrees_ = 0;
    std::set<void*> live_;
};

// One record as the wire lays it out.
struct WireType {
    uint8_t major[16] = {};
    uint8_t sub[16] = {};
    uint32_t fixed = 0;
    uint32_t temporal = 0;
    uint32_t sample = 0;
    uint8_t formatType[16] = {};
    uint8_t reserved[4] = {};
    std::vector<uint8_t> block;
};

inline void PutBE32(std::vector<uint8_t>& b, size_t off, uint32_t v)
{
    b[off] = uint8_t(v >> 24);
    b[off + 1] = uint8_t(v >> 16);
    b[off + 2] = uint8_t(v >> 8);
    b[off + 3] = uint8_t(v);
}

// Offsets: 0 major, 16 sub, 32 fixed, 36 temporal, 40 sample, 44 format
// type, 60 reserved, 64 format length, 68 the block.
inline std::vector<uint8_t> Encode(const WireType& t)
{
    std::vector<uint8_t> b(68 + t.block.size(), 0);
    std::memcpy(&b[0], t.major, 16);
    std::memcpy(&b[16], t.sub, 16);
    PutBE32(b, 32, t.fixed);
    PutBE32(b, 36, t.temporal);
    PutBE32(b, 40, t.sample);
    std::memcpy(&b[44], t.formatType, 16);
    std::memcpy(&b[60], t.reserved, 4);
    PutBE32(b, 64, uint32_t(t.block.size()));
    if (!t.block.empty()) std::memcpy(&b[68], t.block.data(), t.block.size());
    return b;
}

// A u32 count and the records.
inline std::vector<uint8_t> EncodeList(uint32_t count, const std::vector<WireType>& records)
{
    std::vector<uint8_t> b(4, 0);
    PutBE32(b, 0, count);
    for (const WireType& t : records) {
        std::vector<uint8_t> r = Encode(t);
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

// A record whose fields are all told apart by `seed`.
inline WireType Distinct(uint8_t seed, size_t blockLen)
{
    WireType t;
    for (int i = 0; i < 16; ++i) {
        t.major[i] = uint8_t(seed + i);
        t.sub[i] = uint8_t(seed + 0x40 + i);
        t.formatType[i] = uint8_t(seed + 0x80 + i);
    }
    t.fixed = 0x01000000u + seed;
    t.temporal = 0x00000100u + seed;
    t.sample = 0x00010203u + seed;
    t.reserved[0] = 0xDE;
    t.reserved[3] = seed;
    for (size_t i = 0; i < blockLen; ++i) t.block.push_back(uint8_t(seed ^ i));
    return t;
}

}  // namespace cinfotest
