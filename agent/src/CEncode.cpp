/*
 * Turns a downloaded document back into its plain bytes, first undoing the XOR layer and then
 * inflating, with the key and the size cap read from CAgentSettings on each call. DecodeEx chains
 * both steps through a scratch buffer, so the caller's input survives and a failure in either step
 * ends as -1. Result buffers come from realloc and must go back through Free, not delete.
 */
#include "CEncode.h"

#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "CAgentSettings.h"

namespace {

constexpr size_t kFirstSlice = 64 * 1024;

}  // namespace

int CEncode::DecodeData(unsigned char* in, int length, unsigned char* out)
{
    if (in == nullptr || length < 16) return -1;
    const uint8_t* key = CAgentSettings::Settings().xorKey;
    unsigned char* dst = out != nullptr ? out : in;
    const int blocks = length - length % 16;
    for (int i = 0; i < blocks; ++i) dst[i] = static_cast<unsigned char>(in[i] ^ key[i % 16]);
    // With length 18, blocks is 16, and bytes 16 and 17 take key[15] and key[14]. Each byte
    // depends only on itself and the key, which is why decoding in place works.
    for (int i = blocks; i < length; ++i) dst[i] = static_cast<unsigned char>(in[i] ^ key[15 - i % 16]);
    return 0;
}

void CEncode::DecompressBuf(void* in, int length, void** out, int* outLength)
{
    if (in == nullptr || length < 0 || out == nullptr || outLength == nullptr) return;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return;
    // One byte past the cap tells a document of exactly the cap from a larger one.
    const size_t limit = static_cast<size_t>(CAgentSettings::Settings().maxInflateBytes) + 1;
    size_t capacity = 0, total = 0;
    unsigned char* buffer = nullptr;
    bool failed = false;
    zs.next_in = static_cast<Bytef*>(in);
    zs.avail_in = static_cast<uInt>(length);
    for (;;) {
        if (total == capacity) {
            if (capacity == limit) {
                failed = true;
                break;
            }
            const size_t grown = capacity == 0 ? kFirstSlice : capacity * 2;
            // Doubles from 64 KiB but stops at limit: with a cap of 100000 the sizes are 65536,
            // then 100001. A full buffer of that last size means the document is over the cap.
            capacity = grown < limit ? grown : limit;
            auto* bigger = static_cast<unsigned char*>(realloc(buffer, capacity));
            if (bigger == nullptr) {
                failed = true;
                break;
            }
            buffer = bigger;
        }
        zs.next_out = buffer + total;
        const size_t room = capacity - total < UINT_MAX ? capacity - total : UINT_MAX;
        zs.avail_out = static_cast<uInt>(room);
        const uInt inBefore = zs.avail_in;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const size_t produced = room - zs.avail_out;
        total += produced;
        if (rc == Z_STREAM_END) break;
        // Out of input (a cut-off stream) or no progress: keep what came.
        const bool stalled = zs.avail_in == 0 || (produced == 0 && zs.avail_in == inBefore);
        // A full output buffer is no reason to stop even with the input used up, because zlib may
        // still hold output; the loop then grows the buffer and calls again.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && zs.avail_out != 0 && stalled)) break;
        if (rc != Z_OK) {
            failed = true;
            break;
        }
    }
    inflateEnd(&zs);
    // A stream can end exactly on the extra byte and leave the loop normally, so total is checked
    // as well as failed.
    if (failed || total >= limit) {
        free(buffer);
        *out = nullptr;
        *outLength = 0;
        return;
    }
    *out = buffer;
    *outLength = static_cast<int>(total);
}

int CEncode::DecodeEx(unsigned char* in, int length, unsigned char** out, int* outLength)
{
    if (in == nullptr || out == nullptr || outLength == nullptr || length < 0) return -1;
    // malloc(0) may return null, which would look like a lack of memory.
    auto* scratch = static_cast<unsigned char*>(malloc(length > 0 ? static_cast<size_t>(length) : 1));
    if (scratch == nullptr) return -1;
    void* buffer = nullptr;
    // These start values stay in place when a step fails before setting its outputs, and the check
    // below turns them into -1.
    int size = -1;
    if (DecodeData(in, length, scratch) == 0) DecompressBuf(scratch, length, &buffer, &size);
    free(scratch);
    if (buffer == nullptr || size < 0) {
        Free(buffer);
        return -1;
    }
    *out = static_cast<unsigned char*>(buffer);
    *outLength = size;
    return 0;
}

void CEncode::Free(void* p)
{
    free(p);
}
