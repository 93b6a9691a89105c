// Text helpers of the command codecs of both generations: percent-encoding
// into and out of C-heap buffers the caller frees, and the saturating number
// reader of the command string. The encoding rule is CTextCodec's.
// No state: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "CStdStr.h"

class CCommandText {
public:
    // s percent-encoded into a new zeroed buffer of 3 x strlen(s) + 1 bytes
    // stored in *out; the length of the encoded text. 0 with nothing stored
    // when s or out is null or the buffer cannot be had.
    static uint32_t EncodeParam(const char* s, char** out);
    // s percent-decoded into a new zeroed buffer of strlen(s) + 1 bytes
    // stored in *out; the decoded length (a decoded NUL counts). Same rules.
    static uint32_t DecodeParam(const char* s, char** out);
    // s percent-decoded in place; decoding never lengthens a text. Null is
    // ignored; s is left as it was when memory runs out.
    static void DecodeParam(char* s);

    // The value percent-decoded up to its first decoded NUL; false when
    // memory runs out.
    static bool Decode(std::string_view value, CStdStrA* out);
    // The value percent-encoded; false when memory runs out.
    static bool Encode(std::string_view value, CStdStrA* out);

    // A number of the command string: at most 23 characters, leading blanks,
    // one sign, digits up to the first other character; no digits give 0, and
    // a number beyond the type's range its nearest limit.
    static int64_t ReadInt64(std::string_view value);
    static int32_t ReadInt32(std::string_view value);

    CCommandText() = delete;
};
