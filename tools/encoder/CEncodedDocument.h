// Writes documents in the service's encoded form, for tests and hand runs:
// the document compressed (zlib, or gzip on request), then XORed with a
// 16-byte key (the last size % 16 bytes with the key read backwards).
#pragma once

#include <cstdint>
#include <string>

class CEncodedDocument {
public:
    enum class Wrapper { Zlib, Gzip };

    // false when compression fails.
    static bool Encode(const std::string& plain, const uint8_t key[16], Wrapper wrapper, std::string* encoded);
    // The XOR layer alone (its own inverse).
    static void Scramble(std::string& bytes, const uint8_t key[16]);
};
