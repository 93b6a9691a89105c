// Base64 decoding of arbitrary text: no read past the given length, no write
// past the capacity the caller names, the class and the C function agree, and
// decode(encode(x)) == x.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "CBase64Codec.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Exactly n bytes on the heap, so that the sanitizer sees any byte beyond.
std::unique_ptr<uint8_t[]> exactBlock(size_t n, const void* from = nullptr)
{
    std::unique_ptr<uint8_t[]> p(new uint8_t[n]);
    if (from && n)
        std::memcpy(p.get(), from, n);
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 16)
        return 0;
    const int length = static_cast<int>(size);

    // The input as an unterminated text of exactly `length` characters.
    auto text = exactBlock(size, data);
    const char* chars = reinterpret_cast<const char*>(text.get());

    // Full capacity: the decoded bytes never exceed the characters.
    auto full = exactBlock(size);
    uint32_t fullLen = static_cast<uint32_t>(size);
    const int rFull = MOX_Base64Decode(chars, length, full.get(), &fullLen);
    if (rFull == 0)
        check(fullLen <= size);

    // The class reads the same text up to its terminator.
    const std::string terminated(chars, strnlen(chars, size));
    CBase64Codec codec;
    _BASE64_BIN bin{};
    const int rClass = codec.Decode(terminated.c_str(), &bin);
    check((rClass == 0) == (rFull == 0));
    if (rClass == 0) {
        check(static_cast<uint32_t>(bin.size) == fullLen);
        check(fullLen == 0 || std::memcmp(bin.data, full.get(), fullLen) == 0);
    }

    // A capacity derived from the input: refused or within it.
    const uint32_t cap = data[0] % (fullLen + 2);
    auto small = exactBlock(cap ? cap : 1);
    uint32_t smallLen = cap;
    const int rSmall = MOX_Base64Decode(chars, length, small.get(), &smallLen);
    if (rFull == 0)
        check((rSmall == 0) == (cap >= fullLen));
    if (rSmall == 0)
        check(smallLen <= cap);

    // Decoded bytes encode to text that decodes back to them.
    if (rClass == 0 && bin.size > 0) {
        _BASE64_BIN enc{};
        check(codec.Encode(&bin, &enc) == 0);
        _BASE64_BIN again{};
        check(codec.Decode(reinterpret_cast<const char*>(enc.data), &again) == 0);
        check(again.size == bin.size && std::memcmp(again.data, bin.data, static_cast<size_t>(bin.size)) == 0);
        codec.Free(&again);
        codec.Free(&enc);
    }
    codec.Free(&bin);

    // The raw input as bytes: an output of exactly text + terminator suffices.
    const size_t textLen = CBase64Codec::EncodedLength(size);
    auto encoded = exactBlock(textLen + 1);
    uint32_t encLen = static_cast<uint32_t>(textLen + 1);
    check(MOX_Base64Encode(data, length, reinterpret_cast<char*>(encoded.get()), &encLen) == 0);
    check(encLen == textLen);
    auto back = exactBlock(size);
    uint32_t backLen = static_cast<uint32_t>(size);
    check(MOX_Base64Decode(reinterpret_cast<const char*>(encoded.get()), static_cast<int>(encLen), back.get(),
                           &backLen) == 0);
    check(backLen == size && std::memcmp(back.get(), data, size) == 0);
    return 0;
}
