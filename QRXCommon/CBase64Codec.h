// Base64 (RFC 4648 standard alphabet, '=' padding, no line breaks): the codec
// class used inside the runtime (proxy credentials) and the exported C
// functions of both engine generations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MoxExport.h"
#include "zorvqrx/zorvqrx_codec.h"

// The codec's own buffer (not part of any wire format).
typedef struct _BASE64_BIN {
    int32_t size;    // number of bytes or characters at data
    uint8_t* data;   // calloc'ed, freed by CBase64Codec::Free
} _BASE64_BIN;

class MOX_API CBase64Codec {
public:
    CBase64Codec() {}
    ~CBase64Codec() {}

    // out receives a new calloc'ed block of 2 * in.size + 7 bytes with the
    // text and a terminator; out.size is the text length. An input size below
    // 1 gives an empty text. 0, or -1 (null argument, no memory). out's old
    // block is not freed.
    int Encode(const _BASE64_BIN* in, _BASE64_BIN* out);
    // out receives a new calloc'ed block of strlen(text) bytes with the decoded
    // bytes; out.size is their number. 0, or -1 (null argument, no memory, bad
    // text). out's old block is not freed.
    int Decode(const char* text, _BASE64_BIN* out);
    // Frees data when present; leaves size 0 and data null.
    void Free(_BASE64_BIN* bin);

    // Length of the text for n bytes: 4 * ceil(n / 3).
    static size_t EncodedLength(size_t n);
    // Writes the text of n bytes and a terminator (EncodedLength(n) + 1 bytes).
    static size_t EncodeText(const uint8_t* bytes, size_t n, char* out);

    enum { kDecodeOk = 0, kDecodeBadText = -1, kDecodeNoRoom = -2 };
    // Decodes the n characters at text (terminators inside are characters
    // like any other: the caller passes the real length). Leading spaces
    // and tabs and trailing white space and '-' are dropped; the rest must be
    // a multiple of four alphabet characters ('=' counting as zero bits).
    // Writes at most cap bytes; kDecodeNoRoom when the result would not fit.
    static int DecodeText(const char* text, size_t n, uint8_t* out, size_t cap, size_t* decoded);
};

// The exported C functions (MOX_Base64Encode/Decode and the same under the
// QRX_ and ZVP_ prefixes) are part of the public C interface, declared (with
// their rules) in include/zorvqrx/zorvqrx_codec.h.
