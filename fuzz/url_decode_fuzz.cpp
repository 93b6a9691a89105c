// URL decoding and encoding of arbitrary text: no write past outSize, a short
// output gives a prefix of the whole result, and decode(encode(x)) == x.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "MoxURLCodec.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Runs fn into exactly outSize heap bytes; returns the text written.
template <typename Fn>
std::string run(Fn fn, const std::string& source, int outSize)
{
    std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(outSize)]);
    const int r = fn(reinterpret_cast<const uint8_t*>(source.c_str()), out.get(), outSize);
    check(r >= 0 && r < outSize && out[static_cast<size_t>(r)] == 0);
    return std::string(reinterpret_cast<const char*>(out.get()), static_cast<size_t>(r));
}

bool isPrefix(const std::string& part, const std::string& whole) { return whole.compare(0, part.size(), part) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 14)
        return 0;
    // The first byte picks a short output size; the rest is the text.
    const uint8_t pick = data[0];
    const std::string source(reinterpret_cast<const char*>(data + 1), strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
    const int n = static_cast<int>(source.size());

    const std::string decoded = run(ZVBS_URLDecode, source, n + 1);
    check(decoded.size() <= source.size());
    const int shortDecode = pick % (n + 1) + 1;
    const std::string cutDecoded = run(ZVBS_URLDecode, source, shortDecode);
    check(isPrefix(cutDecoded, decoded));
    check(static_cast<int>(cutDecoded.size()) == std::min<int>(shortDecode - 1, static_cast<int>(decoded.size())));

    const std::string encoded = run(ZVBS_URLEncode, source, 3 * n + 1);
    check(run(ZVBS_URLDecode, encoded, static_cast<int>(encoded.size()) + 1) == source);
    const int shortEncode = pick % (3 * n + 1) + 1;
    const std::string cutEncoded = run(ZVBS_URLEncode, source, shortEncode);
    check(isPrefix(cutEncoded, encoded));
    check(isPrefix(run(ZVBS_URLDecode, cutEncoded, static_cast<int>(cutEncoded.size()) + 1), source));
    return 0;
}
