/*
 * Decodes the version document in memory: the XOR layer goes into a scratch buffer, which is then
 * inflated slice by slice into a string. The text is handed over only once the stream has reached
 * its proper end, so unlike CEncode::DecompressBuf a cut-off document counts as an error.
 */
#include "CUpdateInfoDecoder.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <memory>

#include "CAgentSettings.h"
#include "CEncode.h"

namespace {

constexpr size_t kSlice = 16 * 1024;

// Owns the inflater.
class CInflater {
public:
    // 15 + 32: a zlib or gzip header, whichever the stream has.
    CInflater() { ok_ = inflateInit2(&zs_, 15 + 32) == Z_OK; }
    ~CInflater()
    {
        // inflateEnd may only follow a successful init. Having it here covers each early return in
        // Decode.
        if (ok_) inflateEnd(&zs_);
    }
    bool ok() const { return ok_; }
    z_stream& stream() { return zs_; }

    CInflater(const CInflater&) = delete;
    CInflater& operator=(const CInflater&) = delete;

private:
    z_stream zs_{};
    bool ok_ = false;
};

}  // namespace

int CUpdateInfoDecoder::Decode(const unsigned char* data, size_t length, std::string* text)
{
    if (data == nullptr || text == nullptr || length < 16) return kTooShort;
    // DecodeData takes an int and zlib a uInt, so a longer input would be cut by the casts below.
    if (length > INT_MAX || length > UINT_MAX) return kTooLarge;
    std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[length]);
    if (!scratch) return kNoMemory;
    // The const_cast holds because DecodeData only reads its input when given a separate output.
    CEncode::DecodeData(const_cast<unsigned char*>(data), static_cast<int>(length), scratch.get());

    CInflater inflater;
    if (!inflater.ok()) return kNoMemory;
    z_stream& zs = inflater.stream();
    zs.next_in = scratch.get();
    zs.avail_in = static_cast<uInt>(length);
    const size_t cap = CAgentSettings::Settings().maxInflateBytes;
    std::string out;
    unsigned char slice[kSlice];
    for (;;) {
        zs.next_out = slice;
        zs.avail_out = sizeof slice;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const size_t produced = sizeof slice - zs.avail_out;
        // Checked before appending, so out never grows past the cap; a text of exactly the cap is
        // accepted.
        if (out.size() + produced > cap) return kTooLarge;
        out.append(reinterpret_cast<const char*>(slice), produced);
        if (rc == Z_STREAM_END) break;
        // Passes zlib's own code to the caller. After a full slice with no input left, one more
        // round is made, and a cut-off stream then ends here with Z_BUF_ERROR.
        if (rc != Z_OK) return rc;
        // Input used up before the end of the stream: cut off.
        if (zs.avail_in == 0 && produced < sizeof slice) return Z_BUF_ERROR;
    }
    *text = std::move(out);
    return kOk;
}
