// Arbitrary bytes, cut into arbitrary pieces, fed to the HTTP response parser:
// status line, headers, length-delimited, chunked and close-delimited bodies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "HappyHTTPConnection.h"
#include "HappyHTTPResponse.h"

namespace {

struct Counts {
    long long body = 0;
    int begins = 0;
    int completes = 0;
};

void onBegin(const happyhttp::Response*, void* u) { static_cast<Counts*>(u)->begins++; }
// An empty or null piece counts as a failure, so body grows with each accepted call.
void onData(const happyhttp::Response*, void* u, const unsigned char* d, int n) {
    if (n <= 0 || !d) std::abort();
    static_cast<Counts*>(u)->body += n;
}
void onComplete(const happyhttp::Response*, void* u) { static_cast<Counts*>(u)->completes++; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // First byte: method; second: how the rest is cut into pieces.
    const char* method = (data[0] & 1) ? "HEAD" : "GET";
    // Unsigned arithmetic wraps, so the same input gives the same cuts. A second byte of 0 gives
    // seed 1, which steps to 1103527590; shifted right by 16 and taken modulo 64 that is 6, so the
    // first piece has up to 7 bytes.
    uint32_t cutSeed = data[1] * 2654435761u + 1;
    data += 2;
    size -= 2;

    Counts counts;
    happyhttp::Connection conn("fuzz.invalid", 80);
    conn.setcallbacks(onBegin, onData, onComplete, &counts);
    happyhttp::Response r(method, conn);
    size_t off = 0;
    bool failed = false;
    while (off < size && !r.completed()) {
        cutSeed = cutSeed * 1103515245u + 12345u;
        size_t piece = 1 + (cutSeed >> 16) % 64;
        if (piece > size - off) piece = size - off;
        int n = r.pump(data + off, static_cast<int>(piece));
        if (n < 0) {
            failed = true;
            break;
        }
        if (static_cast<size_t>(n) > piece) std::abort();
        // Taking less than the piece is accepted only once the response is complete; otherwise a
        // result of 0 could keep this loop from advancing.
        if (static_cast<size_t>(n) < piece && !r.completed()) std::abort();
        off += static_cast<size_t>(n);
    }
    // A body delimited by the close has no other end than this call; after a parse error it is not
    // made.
    if (!failed && !r.completed()) r.notifyconnectionclosed();
    if (counts.body > happyhttp::kMaxBodyBytes || counts.body != r.bytesread()) std::abort();
    if (counts.completes > 1 || counts.begins > 1) std::abort();
    if (r.completed() && counts.completes != 1) std::abort();
    return 0;
}
