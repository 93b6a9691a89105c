/*
 * Converts bytes to Base64 text and back. EncodeText and DecodeText do the work on buffers the
 * caller supplies; Encode and Decode wrap them with calloc'ed blocks that Free releases, and the
 * exported C functions wrap them with a length argument that carries the capacity in and the
 * result size out. The QRX_ and ZVP_ exports forward to the MOX_ ones. The only shared data is a
 * constant table that maps characters to values.
 */
#include "CBase64Codec.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One past the largest six-bit value, 63, so padding can be told from 'A', whose value is 0.
constexpr int kPad = 64;   // '=': zero bits
constexpr int kBad = -1;   // outside the alphabet

// Characters are classified by their low seven bits.
struct DecodeTable {
    int value[128];
    constexpr DecodeTable() : value()
    {
        // 0 is a real value, so entries outside the alphabet need a mark of their own.
        for (int i = 0; i < 128; ++i)
            value[i] = kBad;
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(kAlphabet[i])] = i;
        value[static_cast<int>('=')] = kPad;
    }
};
constexpr DecodeTable kDecode;

// Keeps the table index within 0 to 127 even where char is signed. A byte with the top bit set
// reads as its low seven bits: 0xC1 counts as 'A'.
inline unsigned low7(char c) { return static_cast<unsigned char>(c) & 0x7Fu; }

inline bool isLeadingBlank(char c)
{
    const unsigned v = low7(c);
    return v == ' ' || v == '\t';
}

inline bool isTrailingJunk(char c)
{
    const unsigned v = low7(c);
    return v == ' ' || v == '\t' || v == '\n' || v == '\r' || v == '-';
}

}  // namespace

size_t CBase64Codec::EncodedLength(size_t n) { return (n + 2) / 3 * 4; }

size_t CBase64Codec::EncodeText(const uint8_t* bytes, size_t n, char* out)
{
    size_t o = 0;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Bytes 4D 61 6E give 0x4D616E, cut into 19, 22, 5 and 46: "TWFu".
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 0x3F];
        out[o++] = kAlphabet[(v >> 12) & 0x3F];
        out[o++] = kAlphabet[(v >> 6) & 0x3F];
        out[o++] = kAlphabet[v & 0x3F];
    }
    const size_t rest = n - i;
    if (rest) {
        // A lone byte 4D gives 0x4D0000, cut into 19 and 16, then two pads: "TQ==".
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (rest == 2)
            v |= uint32_t(bytes[i + 1]) << 8;
        out[o++] = kAlphabet[(v >> 18) & 0x3F];
        out[o++] = kAlphabet[(v >> 12) & 0x3F];
        out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
        out[o++] = '=';
    }
    out[o] = 0;
    return o;
}

int CBase64Codec::DecodeText(const char* text, size_t n, uint8_t* out, size_t cap, size_t* decoded)
{
    size_t begin = 0;
    while (begin < n && isLeadingBlank(text[begin]))
        ++begin;
    size_t len = n - begin;
    // Stops at three characters, so text made only of line breaks fails the length test below,
    // while text made only of spaces is emptied by the loop above and decodes to zero bytes.
    while (len > 3 && isTrailingJunk(text[begin + len - 1]))
        --len;
    if (len % 4 != 0)
        return kDecodeBadText;

    const char* s = text + begin;
    // The size is settled before anything is written: "TQ==" gives 3 - 2 = 1 and "TWE=" gives 3 -
    // 1 = 2. A nonzero len is at least 4 here, so both end characters exist.
    size_t total = len / 4 * 3;
    if (len) {
        if (low7(s[len - 1]) == '=')
            total -= (low7(s[len - 2]) == '=') ? 2 : 1;
    }
    if (total > cap)
        return kDecodeNoRoom;

    size_t o = 0;
    for (size_t i = 0; i < len; i += 4) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            const int d = kDecode.value[low7(s[i + k])];
            // Earlier groups are already in out by now; *decoded stays untouched.
            if (d == kBad)
                return kDecodeBadText;
            v = (v << 6) | (d == kPad ? 0u : static_cast<uint32_t>(d));
        }
        const uint8_t group[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        // total cuts off the zero bytes that the final padding produced.
        for (size_t k = 0; k < 3 && o < total; ++k)
            out[o++] = group[k];
    }
    *decoded = total;
    return kDecodeOk;
}

int CBase64Codec::Encode(const _BASE64_BIN* in, _BASE64_BIN* out)
{
    if (!in || !out)
        return -1;
    const size_t n = in->size > 0 ? static_cast<size_t>(in->size) : 0;
    if (n && !in->data)
        return -1;
    const size_t textLen = EncodedLength(n);
    // The text is a third longer than the input, so a valid int32_t input size can still give a
    // length that out->size cannot hold.
    if (textLen > INT_MAX)
        return -1;
    // Covers text and terminator for every n: n = 0 needs 1 of 7 bytes, n = 1 needs 5 of 9.
    uint8_t* block = static_cast<uint8_t*>(std::calloc(2 * n + 7, 1));
    if (!block)
        return -1;
    EncodeText(in->data, n, reinterpret_cast<char*>(block));
    out->data = block;
    out->size = static_cast<int32_t>(textLen);
    return 0;
}

int CBase64Codec::Decode(const char* text, _BASE64_BIN* out)
{
    if (!text || !out)
        return -1;
    const size_t n = std::strlen(text);
    // calloc(0) may give null; one byte keeps "no memory" unambiguous.
    uint8_t* block = static_cast<uint8_t*>(std::calloc(n ? n : 1, 1));
    if (!block)
        return -1;
    size_t decoded = 0;
    // Four characters give at most three bytes, so a capacity of n is enough. out is changed only
    // after success.
    if (DecodeText(text, n, block, n, &decoded) != kDecodeOk || decoded > INT_MAX) {
        std::free(block);
        return -1;
    }
    out->data = block;
    out->size = static_cast<int32_t>(decoded);
    return 0;
}

void CBase64Codec::Free(_BASE64_BIN* bin)
{
    if (!bin)
        return;
    std::free(bin->data);
    bin->data = nullptr;
    bin->size = 0;
}

MOX_C_API int MOX_Base64Encode(const uint8_t* bytes, int length, char* out, uint32_t* outLen)
{
    if (!bytes || !out || !outLen || length < 1)
        return -1;
    const size_t textLen = CBase64Codec::EncodedLength(static_cast<size_t>(length));
    // Three bytes make four characters, so *outLen must be at least 5; on return it holds 4,
    // without the terminator.
    if (textLen >= *outLen)
        return -1;  // no room for the text and its terminator
    CBase64Codec::EncodeText(bytes, static_cast<size_t>(length), out);
    *outLen = static_cast<uint32_t>(textLen);
    return 0;
}

MOX_C_API int MOX_Base64Decode(const char* text, int length, uint8_t* out, uint32_t* outLen)
{
    if (!text || !out || !outLen || length < 1)
        return -1;
    // length is an upper limit: a terminator found earlier ends the text.
    const size_t n = strnlen(text, static_cast<size_t>(length));
    size_t decoded = 0;
    if (CBase64Codec::DecodeText(text, n, out, *outLen, &decoded) != CBase64Codec::kDecodeOk)
        return -1;
    *outLen = static_cast<uint32_t>(decoded);
    return 0;
}

MOX_C_API int QRX_Base64Encode(const uint8_t* bytes, int length, char* out, uint32_t* outLen)
{
    return MOX_Base64Encode(bytes, length, out, outLen);
}

MOX_C_API int QRX_Base64Decode(const char* text, int length, uint8_t* out, uint32_t* outLen)
{
    return MOX_Base64Decode(text, length, out, outLen);
}

MOX_C_API int ZVP_Base64Encode(const uint8_t* bytes, int length, char* out, uint32_t* outLen)
{
    return MOX_Base64Encode(bytes, length, out, outLen);
}

MOX_C_API int ZVP_Base64Decode(const char* text, int length, uint8_t* out, uint32_t* outLen)
{
    return MOX_Base64Decode(text, length, out, outLen);
}
