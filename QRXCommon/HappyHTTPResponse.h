// Parser of one HTTP/1.x response, fed with the bytes as they arrive in any
// split: status line, header block, then a length-delimited, close-delimited or
// chunked body (chunk extensions and trailers ignored). Body bytes and the
// begin/complete events go to the owning connection's callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "MoxExport.h"

namespace happyhttp {

class Connection;

// What one server may make us hold. A line (status, header with its
// continuations, chunk size, trailer) of more than 8 KiB, more than 100 header
// and trailer lines (interim responses included) or a body of more than
// 64 MiB fails the response instead of growing memory without bound.
constexpr size_t kMaxLineLength = 8 * 1024;
constexpr int kMaxHeaderLines = 100;
constexpr int32_t kMaxBodyBytes = 64 * 1024 * 1024;

class MOX_API Response {
public:
    enum {
        STATUSLINE = 0,    // the status line
        HEADERLINES = 1,   // header lines up to the empty line
        BODYDATA = 2,      // body bytes, or the data of one chunk
        CHUNKSIZE = 3,     // a chunk-size line
        CHUNKTAIL = 4,     // the line that ends a chunk's data
        TRAILERLINES = 5,  // trailer lines up to the empty line
        FINISHED = 6,      // the response is complete
    };

    Response(const char* method, Connection& conn);

    // Feeds count bytes; returns how many were consumed (fewer only once the
    // response has finished) or -1 when the response is malformed or exceeds a
    // limit. After a failure every later call fails.
    int pump(const unsigned char* data, int count);

    // The server closed the connection: ends a close-delimited body. 0 when
    // the response is complete afterwards, -1 when it has failed.
    int notifyconnectionclosed();

    int getstatus() const { return m_Status; }
    // Value of a header by case-insensitive name, or null.
    const char* getheader(const char* name) const;
    int getstate() const { return m_State; }
    bool completed() const { return m_State == FINISHED; }
    bool failed() const { return m_Failed; }
    int32_t bytesread() const { return m_BytesRead; }

    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;

private:
    int processLine();
    int processStatusLine();
    int processHeaderLine();
    int processChunkLenLine();
    int processTrailerLine();
    void flushHeader();
    int beginBody();
    int processDataNonChunked(const unsigned char* data, int count);
    int processDataChunked(const unsigned char* data, int count);
    void finish();
    int fail();

    int m_State;
    Connection& m_Connection;
    std::string m_Method;
    std::string m_Protocol;
    int32_t m_Status;
    std::map<std::string, std::string> m_Headers;
    int32_t m_BytesRead;
    bool m_Chunked;
    int32_t m_ChunkLeft;
    int32_t m_Length;
    std::string m_LineBuf;
    std::string m_HeaderAccum;
    int m_HeaderLines;
    bool m_Failed;
};

}  // namespace happyhttp
