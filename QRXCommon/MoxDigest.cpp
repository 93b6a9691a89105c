/*
 * Hashes a byte range in one pass and writes the digest as hex text through toHex. Refused
 * arguments give -1 before out is touched.
 */
#include "MoxDigest.h"

#include "CMoxMD5.h"
#include "CMoxSHA256.h"

namespace {

// out must hold 2 * n + 1 characters; the byte 0x3F becomes '3' then 'f'.
void toHex(const uint8_t* digest, size_t n, char* out)
{
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    out[2 * n] = 0;
}

}  // namespace

MOX_C_API int MOX_MakeMD5(const uint8_t* bytes, uint32_t length, char* out, int outSize)
{
    // Empty input is accepted here, even with null bytes, while MOX_MakeSHA256 refuses it.
    if (!out || outSize <= static_cast<int>(2 * CMoxMD5::kDigestSize) || (!bytes && length != 0))
        return -1;
    CMoxMD5 md5;
    if (length)
        md5.Update(bytes, length);
    uint8_t digest[CMoxMD5::kDigestSize];
    md5.Final(digest);
    toHex(digest, sizeof digest, out);
    return 0;
}

MOX_C_API int MOX_MakeSHA256(const uint8_t* bytes, int length, char* out, int outSize)
{
    if (!bytes || length < 1 || !out || outSize < static_cast<int>(2 * CMoxSHA256::kDigestSize + 1))
        return -1;
    CMoxSHA256 sha;
    sha.Update(bytes, static_cast<size_t>(length));
    uint8_t digest[CMoxSHA256::kDigestSize];
    sha.Final(digest);
    toHex(digest, sizeof digest, out);
    return 0;
}
