// Helpers for the peer, member and directory message tests: golden bodies
// written field by field at stated offsets (independent of the codec), and
// building or reading one message through a codec object.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CQRXMsg.h"
#include "CZVPMsg.h"
#include "FakeMsgOwner.h"
#include "MoxBin.h"

template <class G>
struct GenOf;
template <>
struct GenOf<QRXGeneration> {
    using Codec = CQRXMsg;
    static constexpr size_t kSeqW = 8;
    static constexpr bool kQrx = true;
};
template <>
struct GenOf<ZVPGeneration> {
    using Codec = CZVPMsg;
    static constexpr size_t kSeqW = 4;
    static constexpr bool kQrx = false;
};

// A golden body; at(n) states the offset the next field must start at.
class Gold {
public:
    Gold& at(size_t off)
    {
        EXPECT_EQ(off, b.size()) << "golden layout offset";
        return *this;
    }
    Gold& be(uint64_t v, size_t w)
    {
        const size_t o = b.size();
        b.resize(o + w);
        PutBE(b.data(), o, v, w);
        return *this;
    }
    Gold& u8(uint64_t v) { return be(v, 1); }
    Gold& u16(uint64_t v) { return be(v, 2); }
    Gold& u32(uint64_t v) { return be(v, 4); }
    Gold& u64(uint64_t v) { return be(v, 8); }
    Gold& raw(const void* p, size_t n)
    {
        const auto* c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
    Gold& str(const std::string& s) { return raw(s.data(), s.size()); }
    // A zero-filled text field of w bytes.
    Gold& text(const std::string& s, size_t w)
    {
        const size_t o = b.size();
        b.resize(o + w, 0);
        std::memcpy(b.data() + o, s.data(), s.size() < w ? s.size() : w);
        return *this;
    }
    Gold& fill(uint8_t v, size_t n)
    {
        b.insert(b.end(), n, v);
        return *this;
    }
    std::vector<uint8_t> b;
};

template <class G>
struct Built {
    MoxResult rc = 0;
    TMsgHeader<G> h{};
    std::vector<uint8_t> body;
};

template <class G, class Codec>
Built<G> BuildMsg(Codec& codec, TMsgOwner<G>* ctx, uint16_t type, CMsgArg* arg)
{
    Built<G> out;
    _BIN bin{0, nullptr};
    out.rc = codec.Create(ctx, type, &out.h, &bin, arg);
    if (bin.data) out.body.assign(bin.data, bin.data + bin.size);
    BINReset(&bin);
    return out;
}

template <class G, class Codec>
MoxResult ReadMsg(Codec& codec, TMsgOwner<G>* ctx, uint16_t type, const std::vector<uint8_t>& body, CMsgArg* arg)
{
    return codec.Process(ctx, type, body.data(), static_cast<unsigned>(body.size()), arg);
}
