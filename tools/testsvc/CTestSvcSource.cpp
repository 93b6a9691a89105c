/*
 * Makes up a merged video and audio stream in which every unit can be recomputed from the seed,
 * its type and its per-type number. Next compares the media time of the coming video and audio
 * units, advances the counter of the earlier one and fills in its payload. The payload functions
 * are static and keep no state, so a receiver can check a unit without having seen those before
 * it.
 */
#include "CTestSvcSource.h"

#include "TestSvcTypes.h"

namespace testsvc {

namespace {
// splitmix64: one well-mixed word per (seed, type, number, word index).
uint64_t Mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
}  // namespace

size_t CTestSvcSource::PayloadLength(uint16_t type, int64_t num, uint32_t videoBytes)
{
    // A videoBytes of 0 counts as 1. Audio gets a quarter with a floor: 1000 gives 250, while 40
    // gives 10, raised to 16.
    const size_t base = videoBytes == 0 ? 1 : videoBytes;
    if (type == msg::kAudioData) return base / 4 < 16 ? 16 : base / 4;
    // 3/4, 1, 5/4 of the base in turn, never 0.
    const size_t len = base * static_cast<size_t>(3 + num % 3) / 4;
    // With a base of 1000, units 1, 2 and 3 are 1000, 1250 and 750 bytes long. A base of 1 makes
    // unit 3 come out as 0, which is raised to 1.
    return len == 0 ? 1 : len;
}

std::vector<uint8_t> CTestSvcSource::Payload(uint64_t seed, uint16_t type, int64_t num, size_t len)
{
    std::vector<uint8_t> out(len);
    // The type sits in the top 16 bits, so video and audio units with the same number get
    // different keys.
    const uint64_t key = Mix(seed ^ (uint64_t(type) << 48) ^ uint64_t(num));
    uint64_t word = 0;
    for (size_t i = 0; i < len; ++i) {
        // One mixed word serves eight bytes, lowest byte first: byte 9 is bits 8 to 15 of word 1.
        // Taking bytes by shifts keeps the pattern the same on machines of either byte order.
        if (i % 8 == 0) word = Mix(key + i / 8);
        out[i] = uint8_t(word >> (8 * (i % 8)));
    }
    return out;
}

bool CTestSvcSource::CheckPayload(uint64_t seed, uint16_t type, int64_t num, const uint8_t* data, size_t len)
{
    // The pattern does not depend on len, so a shortened payload matches as a prefix and an empty
    // one passes. The length has to be compared with PayloadLength separately.
    const std::vector<uint8_t> want = Payload(seed, type, num, len);
    for (size_t i = 0; i < len; ++i)
        if (data[i] != want[i]) return false;
    return true;
}

CTestSvcSource::Made CTestSvcSource::Next(int64_t seq, uint32_t videoBytes, uint32_t keyEvery)
{
    // Media time of the next unit of each type; video goes first on a tie.
    const int64_t nextVideo = (videoNum_ + 1) * kVideoStep;
    // The first audio unit is due at 232200 and the first video unit at 333333, so audio opens the
    // stream; the second audio unit, at 464400, then comes after that video unit.
    const int64_t nextAudio = (audioNum_ + 1) * kAudioStep;
    Made m;
    wire::Unit& u = m.unit;
    u.seq = seq;
    if (nextVideo <= nextAudio) {
        m.type = msg::kVideoData;
        u.typeSeq = ++videoNum_;
        // Counting from the first video unit, a keyEvery of 30 marks units 1, 31 and 61; 0 marks
        // none and also avoids a division by zero.
        u.attr = keyEvery != 0 && (videoNum_ - 1) % keyEvery == 0 ? wire::kAttrKeyFrame : 0;
        u.ts = nextVideo;
    } else {
        m.type = msg::kAudioData;
        u.typeSeq = ++audioNum_;
        u.ts = nextAudio;
    }
    u.ts2 = u.ts;
    u.payload = Payload(seed_, m.type, u.typeSeq, PayloadLength(m.type, u.typeSeq, videoBytes));
    return m;
}

}  // namespace testsvc
