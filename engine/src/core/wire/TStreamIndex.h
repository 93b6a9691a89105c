// Sub-stream striping: a channel's units are spread over N sub-streams
// (1 <= N <= 32), unit s in sub-stream s mod N; a set of sub-streams is a u32
// mask, bit i for sub-stream i. CQRXStreamIndex and CZVPStreamIndex are this
// template; QRX takes the signed 64-bit remainder, ZVP the unsigned 32-bit one
// (from the width of G::Seq).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/wire/MsgGeneration.h"

// Entry i is the mask of sub-stream i alone.
inline constexpr std::array<uint32_t, 32> kSubStreamMasks = [] {
    std::array<uint32_t, 32> t{};
    for (uint32_t i = 0; i < 32; ++i) t[i] = 1u << i;
    return t;
}();

template <class G>
class TStreamIndex {
public:
    static constexpr int kMaxSubStreams = 32;

    // The mask of sub-stream i alone; 0 for an index outside 0..31.
    static uint32_t MakeStreamIndex(int i)
    {
        if (i < 0 || i >= kMaxSubStreams) return 0;
        return kSubStreamMasks[static_cast<size_t>(i)];
    }
    // The OR of the masks of the receive sub-streams' indexes (GetIdx()) over
    // the non-null entries; 0 for an empty or null vector.
    template <class InStream>
    static uint32_t MakeStreamIndex(const std::vector<InStream*>* v)
    {
        uint32_t mask = 0;
        if (v == nullptr) return 0;
        for (InStream* s : *v)
            if (s != nullptr) mask |= MakeStreamIndex(s->GetIdx());
        return mask;
    }
    // True when unit `seq` belongs to a sub-stream of `mask` among `count`.
    static bool IsMyStream(typename G::Seq seq, uint32_t mask, int count)
    {
        if (count < 1) return false;
        if constexpr (std::is_signed_v<typename G::Seq>) {
            const int64_t r = static_cast<int64_t>(seq) % count;
            // Receivers discard negative sequence numbers; such a unit is in no sub-stream.
            if (r < 0 || r >= kMaxSubStreams) return false;
            return (kSubStreamMasks[static_cast<size_t>(r)] & mask) != 0;
        } else {
            const uint32_t r = static_cast<uint32_t>(seq) % static_cast<uint32_t>(count);
            if (r >= static_cast<uint32_t>(kMaxSubStreams)) return false;
            return (kSubStreamMasks[r] & mask) != 0;
        }
    }
    template <class InStream>
    static int GetStreamCount(const std::vector<InStream*>* v)
    {
        int n = 0;
        if (v == nullptr) return 0;
        for (InStream* s : *v)
            if (s != nullptr) ++n;
        return n;
    }
    static int GetStreamCount(uint32_t mask) { return std::popcount(mask); }
};
