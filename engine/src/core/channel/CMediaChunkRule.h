// How large video units of a chunked broadcast are cut and put together
// again: the chunk size from the description's rates, the split rule, and
// the bound of one reassembly. Pure arithmetic, shared by both generations.
//
// Lengths are compared in signed 64 bits: a unit shorter than a chunk gives
// a negative difference, never a wrapped huge one, so a short key frame goes
// whole and no chunk reaches past its payload.
#pragma once

#include <algorithm>
#include <cstdint>

class CMediaChunkRule {
public:
    static constexpr uint32_t kDefaultChunk = 4096;
    static constexpr uint32_t kMaxChunk = 262144;
    static constexpr int64_t kMinKbitPerFrame = 33;
    static constexpr int64_t kMaxKbitPerFrame = 2047;
    static constexpr int64_t kBytesPerKbit = 128;
    // A reassembly may hold at least this many chunks.
    static constexpr uint64_t kMinAssemblyChunks = 64;

    // 4096 for an unassigned channel (-1), no sub-streams or no frame rate;
    // else from kbit per frame q = qV / fps: below 33 → 4096, above 2047 →
    // 262144, otherwise q × 128.
    static uint32_t ChunkSize(int64_t chid, int subStreams, uint32_t qV, uint32_t fps)
    {
        if (chid == -1 || subStreams < 1 || fps == 0) return kDefaultChunk;
        const int64_t q = static_cast<int64_t>(qV) / static_cast<int64_t>(fps);
        if (q < kMinKbitPerFrame) return kDefaultChunk;
        if (q > kMaxKbitPerFrame) return kMaxChunk;
        return static_cast<uint32_t>(q * kBytesPerKbit);
    }

    // Whether a video unit of len bytes is cut: longer than a chunk, or a key
    // frame, and more than a quarter chunk beyond one chunk.
    static bool ShouldSplit(int64_t len, int64_t chunk, bool keyFrame)
    {
        if (chunk < 1) return false;
        return (len > chunk || keyFrame) && len - chunk > chunk / 4;
    }

    // The most payload bytes one reassembly may hold: the setting, but never
    // below kMinAssemblyChunks chunks.
    static uint64_t AssemblyBound(uint64_t setting, uint32_t chunk)
    {
        return std::max<uint64_t>(setting, kMinAssemblyChunks * std::max<uint32_t>(chunk, kDefaultChunk));
    }

    CMediaChunkRule() = delete;
};
