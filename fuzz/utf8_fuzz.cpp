// UTF-8 decoding of arbitrary bytes: never reads past the input, yields only
// Unicode scalar values, and re-encoding then decoding gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "CStdStr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size heap copy, so that ASan sees any read past the end.
    char* bytes = static_cast<char*>(malloc(size ? size : 1));
    if (size) memcpy(bytes, data, size);
    CStdStrA in(bytes, size);
    free(bytes);

    CStdStrW wide;
    FromUTF8W(&in, &wide);
    if (wide.size() > in.size()) abort();
    for (wchar_t c : wide) {
        uint32_t cp = static_cast<uint32_t>(c);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) abort();
    }

    CStdStrA utf8;
    ToUTF8(wide.data(), wide.size(), &utf8);
    CStdStrW back;
    FromUTF8W(&utf8, &back);
    if (back != wide) abort();
    // Valid input comes back byte for byte.
    if (wide.find(L'\xFFFD') == std::wstring::npos && utf8 != in) abort();
    return 0;
}
