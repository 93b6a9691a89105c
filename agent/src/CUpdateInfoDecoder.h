// Decodes the downloaded version document: the XOR layer of the service's
// documents (CEncode::DecodeData) over a zlib or gzip stream, told apart by
// its header. The inflated text is capped by the max_inflate_bytes setting.
#pragma once

#include <cstddef>
#include <string>

class CUpdateInfoDecoder {
public:
    enum Result {
        kOk = 0,
        kTooShort = -1,  // below the XOR layer's 16 bytes
        kTooLarge = -2,  // inflates past the cap
        kNoMemory = -3,
    };
    // kOk with *text holding the document, a Result, or a zlib error code
    // (Z_DATA_ERROR, Z_BUF_ERROR for a cut-off stream, ...). *text is written
    // only on kOk.
    static int Decode(const unsigned char* data, size_t length, std::string* text);
};
