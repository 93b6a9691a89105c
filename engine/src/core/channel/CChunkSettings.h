// The viewer's bound on one reassembled chunked unit: the engine setting
// ChunkAssemblyBytes (16 MiB by default). The rule that it is never below 64
// chunk sizes is CMediaChunkRule::AssemblyBound.
#pragma once

#include <cstdint>

class CChunkSettings {
public:
    static constexpr uint64_t kDefaultAssemblyBytes = uint64_t(16) << 20;

    // The setting as a decimal byte count; a value that is not a positive
    // number gives the default.
    static uint64_t AssemblyBytes();

    CChunkSettings() = delete;
};
