/*
 * Percent-encodes and decodes terminated byte strings into a caller's buffer of fixed size; both
 * directions reserve one byte for the terminator, stop early when the room runs out, and return
 * the bytes written, or -1 for bad arguments.
 */
#include "MoxURLCodec.h"

#include "MoxAscii.h"

namespace {

bool isUnreserved(uint8_t c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    // '+' is not in this list, so it is escaped, and the decoder, which reads a bare '+' as a
    // space, gives it back unchanged.
    switch (c) {
    case '!': case '(': case ')': case '*': case '-': case '.': case '_':
        return true;
    default:
        return false;
    }
}

}  // namespace

MOX_C_API int ZVBS_URLEncode(const uint8_t* source, uint8_t* out, int outSize)
{
    if (!source || !out || outSize < 1)
        return -1;
    static const char kHex[] = "0123456789abcdef";
    const int limit = outSize - 1;  // room for the terminator
    int n = 0;
    // With outSize 4 the limit is 3, and "a b" stops after "a": two free places cannot hold "%20".
    for (const uint8_t* p = source; *p && n < limit; ++p) {
        if (isUnreserved(*p)) {
            out[n++] = *p;
            continue;
        }
        // Never write a cut escape: it would decode to different bytes.
        if (limit - n < 3)
            break;
        out[n++] = '%';
        out[n++] = static_cast<uint8_t>(kHex[*p >> 4]);
        out[n++] = static_cast<uint8_t>(kHex[*p & 0x0F]);
    }
    out[n] = 0;
    return n;
}

MOX_C_API int ZVBS_URLDecode(const uint8_t* source, uint8_t* out, int outSize)
{
    if (!source || !out || outSize < 1)
        return -1;
    const int limit = outSize - 1;
    int n = 0;
    const uint8_t* p = source;
    while (*p && n < limit) {
        if (*p == '+') {
            out[n++] = ' ';
            ++p;
            continue;
        }
        if (*p == '%') {
            // p[1] is read only when it is not the terminator, p[2] likewise.
            const int hi = mox::HexValue(p[1]);
            // A broken escape such as "%4" or "%zz" falls through and is copied literally, while
            // "%41" gives (4 << 4) | 1, the byte 'A'.
            const int lo = hi >= 0 ? mox::HexValue(p[2]) : -1;
            if (lo >= 0) {
                out[n++] = static_cast<uint8_t>((hi << 4) | lo);
                p += 3;
                continue;
            }
        }
        out[n++] = *p++;
    }
    out[n] = 0;
    return n;
}
