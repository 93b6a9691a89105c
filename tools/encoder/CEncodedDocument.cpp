/*
 * Compresses a whole buffer in a single deflate call, then XORs the result in place. The caller's
 * string is assigned only at the very end, so a failed run leaves it as it was.
 */
#include "CEncodedDocument.h"

#include <zlib.h>

void CEncodedDocument::Scramble(std::string& bytes, const uint8_t key[16])
{
    const size_t whole = bytes.size() / 16 * 16;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // With 20 bytes, whole is 16, so bytes 16 to 19 take key[15], key[14], key[13] and
        // key[12].
        const size_t k = i < whole ? i % 16 : 15 - i % 16;
        bytes[i] = static_cast<char>(static_cast<uint8_t>(bytes[i]) ^ key[k]);
    }
}

bool CEncodedDocument::Encode(const std::string& plain, const uint8_t key[16], Wrapper wrapper, std::string* encoded)
{
    z_stream zs{};
    // 15 window bits: zlib wrapper; +16: gzip wrapper.
    const int windowBits = wrapper == Wrapper::Gzip ? 15 + 16 : 15;
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // Asked for after the init because the bound depends on the wrapper set there; with that much
    // room one Z_FINISH call can end the stream.
    std::string out(deflateBound(&zs, static_cast<uLong>(plain.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return false;
    Scramble(out, key);
    *encoded = std::move(out);
    return true;
}
