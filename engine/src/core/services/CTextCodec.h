// Text conversions of the engine, written once for both generations: wide
// text to and from UTF-8, percent-encoding of narrow and wide text, the two
// combined (EncodeString, DecodeString), and MD5 as hexadecimal text.
//
// The QRX exports (ConvertToUTF8, ..., QRX_MakeMD5; QRXUtil.cpp) and their
// ZVP copies (ZVP_ConvertToUTF8, ..., ZVP_MakeMD5; mox/ZVPUtil.cpp) forward
// here; engine code of either generation calls this class directly.
//
// The UTF-8 form is the one that peers and servers read, and it is not the
// runtime's FromUTF8W/ToUTF8:
//   to UTF-8:   below U+0080 one byte, below U+0800 two, up to U+FFFE three
//               (surrogate values too); U+FFFF and above (and negative
//               characters) the single byte '?'.
//   from UTF-8: a byte below 0x80 is one character; a lead 110xxxxx takes the
//               low 6 bits of the next byte, 1110xxxx those of the next two,
//               the continuation bytes are not checked; any other byte gives
//               '?' and only that byte is used. A sequence cut off by the end
//               of the text gives '?' and the decoding ends there; nothing is
//               read past the text.
// Percent-encoding keeps A-Z a-z 0-9 ! ( ) * - . _ and writes every other
// byte as '%' and two lower-case hexadecimal digits (the source is read up
// to its first NUL); decoding turns '+' into a blank and "%xx" into the byte
// (a decoded NUL stays in the result).
//
// Every call returns 0, or 0xE0000001 for a missing argument, or 0xFFFFFFFF
// when the working buffer cannot be had (texts of 357 913 941 bytes or more
// cannot be encoded). Failures are logged at level 1; the text itself never
// reaches the log (it may be a password or a cookie). No state, no lock: any
// thread, one string per thread at a time.
#pragma once

#include <cstdint>

#include "CStdStr.h"
#include "MoxResult.h"

class CTextCodec {
public:
    static constexpr MoxResult kErrAlloc = 0xFFFFFFFF;

    // out = in as UTF-8 (above); 0xE0000001 when either is null.
    [[nodiscard]] static MoxResult ConvertToUTF8(const CStdStrW* in, CStdStrA* out);
    // out = in decoded from UTF-8 (above); 0xE0000001 when either is null.
    [[nodiscard]] static MoxResult ConvertFromUTF8(const CStdStrA* in, CStdStrW* out);

    // The text narrowed one character to one byte, encoded and widened back
    // (byte by byte) into out, or into text itself when out is null.
    // 0xE0000001, nothing written, for a null text or a character above
    // U+00FF.
    [[nodiscard]] static MoxResult URLEncode(CStdStrW* text, CStdStrW* out);
    [[nodiscard]] static MoxResult URLDecode(CStdStrW* text, CStdStrW* out);
    // out = in percent-encoded / decoded; both required (they may be the
    // same string).
    [[nodiscard]] static MoxResult URLEncodeA(const CStdStrA* in, CStdStrA* out);
    [[nodiscard]] static MoxResult URLDecodeA(const CStdStrA* in, CStdStrA* out);

    // out = in as UTF-8, then percent-encoded; both required.
    [[nodiscard]] static MoxResult EncodeString(const CStdStrW* in, CStdStrA* out);
    // out = in percent-decoded, then decoded from UTF-8; both required.
    [[nodiscard]] static MoxResult DecodeString(const CStdStrA* in, CStdStrW* out);

    // MD5 of length bytes as 32 lower-case hexadecimal digits and a NUL.
    // 0, or 0xFFFFFFFF without writing when out is null, outSize is 32 or
    // less, or data is null with a length other than 0.
    [[nodiscard]] static MoxResult MakeMD5(const unsigned char* data, uint32_t length, char* out, uint32_t outSize);

    CTextCodec() = delete;
};
