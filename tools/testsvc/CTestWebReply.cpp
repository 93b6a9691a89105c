/*
 * Turns a scripted answer into an MHD_Response whose body libmicrohttpd pulls through a callback.
 * Build takes ReadChunk when chunkBytes is above 0 and ReadWhole otherwise, and gives it a
 * BodySource on the heap, which FreeSource deletes together with the response. An empty body that
 * is not chunked needs no callback and uses Empty.
 */
#include "CTestWebReply.h"

#include <microhttpd.h>
#include <sys/types.h>

#include <algorithm>
#include <cstring>

namespace testsvc {

namespace {

constexpr size_t kBlockBytes = 64 * 1024;

struct BodySource {
    std::shared_ptr<const WebAnswer> answer;
    CTestWebGate* gate = nullptr;
    size_t sent = 0;  // chunked: bytes handed out so far
};

// A body of known length: libmicrohttpd asks for the bytes at `pos`.
ssize_t ReadWhole(void* cls, uint64_t pos, char* buf, size_t max) {
    const auto* src = static_cast<BodySource*>(cls);
    const std::string& body = src->answer->body;
    if (pos >= body.size()) return MHD_CONTENT_READER_END_OF_STREAM;
    size_t n = std::min(max, body.size() - size_t(pos));
    std::memcpy(buf, body.data() + pos, n);
    return ssize_t(n);
}

// A chunked body: each call gives one chunk, after the pause (but the first).
ssize_t ReadChunk(void* cls, uint64_t, char* buf, size_t max) {
    auto* src = static_cast<BodySource*>(cls);
    const WebAnswer& a = *src->answer;
    // Ending with an error makes libmicrohttpd break off the connection, so the client sees an
    // incomplete body and not a regular last chunk.
    if (src->gate->IsClosed()) return MHD_CONTENT_READER_END_WITH_ERROR;
    if (src->sent >= a.body.size()) return MHD_CONTENT_READER_END_OF_STREAM;
    if (src->sent > 0 && a.chunkPauseMs > 0 && !src->gate->Sleep(a.chunkPauseMs))
        return MHD_CONTENT_READER_END_WITH_ERROR;
    // With 10 body bytes and chunkBytes 4 the calls give 4, 4 and 2 bytes, as long as max is no
    // smaller; the next call reports the end.
    size_t n = std::min({max, a.chunkBytes, a.body.size() - src->sent});
    std::memcpy(buf, a.body.data() + src->sent, n);
    src->sent += n;
    return ssize_t(n);
}

void FreeSource(void* cls) { delete static_cast<BodySource*>(cls); }

}  // namespace

MHD_Response* CTestWebReply::Empty() {
    // PERSISTENT means that libmicrohttpd neither copies nor frees the literal.
    return MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
}

MHD_Response* CTestWebReply::Build(std::shared_ptr<const WebAnswer> answer, CTestWebGate* gate) {
    MHD_Response* r = nullptr;
    const bool chunked = answer->chunkBytes > 0;
    if (answer->body.empty() && !chunked) {
        r = Empty();
    } else {
        auto* src = new BodySource{answer, gate, 0};
        r = MHD_create_response_from_callback(chunked ? MHD_SIZE_UNKNOWN : uint64_t(answer->body.size()), kBlockBytes,
                                              chunked ? &ReadChunk : &ReadWhole, src, &FreeSource);
        // FreeSource belongs to the response; as none was made, the source is deleted here.
        if (!r) delete src;
    }
    if (!r) return nullptr;
    if (!answer->contentType.empty())
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, answer->contentType.c_str());
    for (const WebHeader& h : answer->headers) MHD_add_response_header(r, h.name.c_str(), h.value.c_str());
    return r;
}

}  // namespace testsvc
