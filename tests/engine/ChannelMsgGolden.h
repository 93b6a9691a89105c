// Shared pieces of the channel and admission message tests: the codec and
// header layout of each generation written down from the wire format (not
// taken from the codec), and helpers to build and run messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "CQRXMsg.h"
#include "CZVPMsg.h"
#include "FakeChannelOps.h"
#include "MoxBin.h"

template <class G>
struct ChanLayout;
template <>
struct ChanLayout<QRXGeneration> {
    using Codec = CQRXMsg;
    static constexpr size_t kHdr = 20, kChIdOff = 8, kChIdW = 8, kLenOff = 16;
    static constexpr unsigned char kVersion = 0x40;
    static constexpr size_t kLongEntry = 100;
};
template <>
struct ChanLayout<ZVPGeneration> {
    using Codec = CZVPMsg;
    static constexpr size_t kHdr = 12, kChIdOff = 4, kChIdW = 4, kLenOff = 8;
    static constexpr unsigned char kVersion = 0x39;
    static constexpr size_t kLongEntry = 92;
};

// Header bytes followed by the body.
template <class G>
std::vector<unsigned char> GoldenMsg(unsigned char version, unsigned char depth, uint16_t type, int64_t chid,
                                     const std::vector<unsigned char>& body)
{
    using L = ChanLayout<G>;
    GoldenBytes h(L::kHdr);
    h.be(0, version, 1).be(1, depth, 1).be(2, type, 2).be(L::kChIdOff, static_cast<uint64_t>(chid), L::kChIdW);
    h.be(L::kLenOff, body.size(), 4);
    h.b.insert(h.b.end(), body.begin(), body.end());
    return h.b;
}

// Create without a header pointer: the whole message, or empty on failure.
template <class G>
std::vector<unsigned char> BuildMsg(typename ChanLayout<G>::Codec& codec, TMsgOwner<G>* ctx, uint16_t type, CMsgArg* arg,
                                    MoxResult* rc = nullptr)
{
    _BIN bin{};
    const MoxResult r = codec.Create(ctx, type, &bin, arg);
    if (rc) *rc = r;
    std::vector<unsigned char> out;
    if (r == 0 && bin.data) out.assign(bin.data, bin.data + bin.size);
    BINReset(&bin);
    return out;
}

template <class G>
MoxResult RunMsg(typename ChanLayout<G>::Codec& codec, TMsgOwner<G>* ctx, uint16_t type,
                 const std::vector<unsigned char>& body, CMsgArg* arg = nullptr)
{
    return codec.Process(ctx, type, body.data(), static_cast<unsigned>(body.size()), arg);
}

using ChanGenerations = ::testing::Types<QRXGeneration, ZVPGeneration>;
