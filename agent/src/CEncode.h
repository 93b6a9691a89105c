// Removes the service's encoding of downloaded documents: a 16-byte XOR layer
// (key from the xor_key setting; the last length % 16 bytes use the key
// backwards) over a zlib stream. Inflation stops at the max_inflate_bytes
// setting: a larger document is refused, not held.
#pragma once

class CEncode {
public:
    // XOR layer of length bytes, into out or in place when out is null. 0, or
    // -1 when length is below 16 (nothing written). Its own inverse.
    static int DecodeData(unsigned char* in, int length, unsigned char* out);
    // Inflates a zlib stream into a new buffer (release with Free). *out is
    // null after a failure or when the output would pass the cap; a stream
    // that ends early yields what was inflated. Nothing is written when the
    // inflater cannot start.
    static void DecompressBuf(void* in, int length, void** out, int* outLength);
    // Both steps; in is left unchanged. 0 with *out owned by the caller, or -1.
    static int DecodeEx(unsigned char* in, int length, unsigned char** out, int* outLength);
    static void Free(void* p);
};
