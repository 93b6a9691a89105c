// A channel's synthetic source: what a broadcaster of one video and one audio
// media type would send, made up on demand. Video comes at 30 units a second
// with a key frame every `keyEvery` video units, audio at about 43 a second;
// the two are merged by media time. Each type counts its own units from 1,
// and every payload is a seeded pattern of (type, per-type number) so that a
// receiver can check each unit on its own. Not thread-safe: the relay calls
// it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "TestSvcWire.h"

namespace testsvc {

class CTestSvcSource {
public:
    static constexpr int64_t kVideoStep = 333333;  // 100 ns, 30 a second
    static constexpr int64_t kAudioStep = 232200;  // 100 ns, about 43 a second

    struct Made {
        uint16_t type = 0;  // msg::kVideoData or msg::kAudioData
        wire::Unit unit;
    };

    explicit CTestSvcSource(uint64_t seed = 1) : seed_(seed) {}

    // The next unit of the merged stream with global sequence number `seq`.
    // Video payloads are `videoBytes` long give or take a quarter; audio
    // payloads a quarter of that (at least 16 bytes).
    Made Next(int64_t seq, uint32_t videoBytes, uint32_t keyEvery);

    // The payload of unit `num` of `type` (deterministic for a seed).
    static std::vector<uint8_t> Payload(uint64_t seed, uint16_t type, int64_t num, size_t len);
    // True when the payload is the one Payload gives for the same arguments.
    static bool CheckPayload(uint64_t seed, uint16_t type, int64_t num, const uint8_t* data, size_t len);
    // The payload length of unit `num` of `type`.
    static size_t PayloadLength(uint16_t type, int64_t num, uint32_t videoBytes);

    int64_t VideoCount() const { return videoNum_; }
    int64_t AudioCount() const { return audioNum_; }

private:
    uint64_t seed_;
    int64_t videoNum_ = 0;
    int64_t audioNum_ = 0;
};

}  // namespace testsvc
