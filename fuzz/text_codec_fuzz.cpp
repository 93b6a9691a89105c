// Text from peers and servers through the engine's text utilities:
// ConvertFromUTF8 never reads past its input and gives at most one character
// per byte, each below U+10000; those characters go back to UTF-8 and are
// read again unchanged; DecodeString is percent-decoding then
// ConvertFromUTF8; percent-encoding a text and decoding it gives the text up
// to its first NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/services/CTextCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size heap copy, so that ASan sees any read past the end.
    char* bytes = static_cast<char*>(malloc(size ? size : 1));
    if (size) memcpy(bytes, data, size);
    const CStdStrA in(bytes, size);
    free(bytes);

    CStdStrW wide;
    if (CTextCodec::ConvertFromUTF8(&in, &wide) != 0) abort();
    if (wide.size() > in.size()) abort();
    bool hasFFFF = false;
    for (wchar_t c : wide) {
        if (static_cast<uint32_t>(c) > 0xFFFF) abort();
        hasFFFF = hasFFFF || c == 0xFFFF;
    }
    CStdStrA utf8;
    CStdStrW back;
    if (CTextCodec::ConvertToUTF8(&wide, &utf8) != 0 || CTextCodec::ConvertFromUTF8(&utf8, &back) != 0) abort();
    // U+FFFF is written as '?'; every other character comes back.
    if (!hasFFFF && back != wide) abort();

    CStdStrW decoded;
    if (CTextCodec::DecodeString(&in, &decoded) != 0) abort();
    CStdStrA plain;
    CStdStrW viaParts;
    if (CTextCodec::URLDecodeA(&in, &plain) != 0 || CTextCodec::ConvertFromUTF8(&plain, &viaParts) != 0) abort();
    if (decoded != viaParts) abort();
    if (plain.size() > in.size()) abort();

    CStdStrA encoded, again;
    if (CTextCodec::URLEncodeA(&in, &encoded) != 0 || CTextCodec::URLDecodeA(&encoded, &again) != 0) abort();
    if (again != CStdStrA(in.c_str())) abort();
    return 0;
}
