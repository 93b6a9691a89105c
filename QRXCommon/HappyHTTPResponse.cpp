/*
 * Turns the bytes of one response into begin, data and complete callbacks, however the input is
 * split. pump drives it: in a line state it gathers text in m_LineBuf and hands each finished line
 * to processLine, which picks the handler for m_State; in BODYDATA it gives the bytes to a data
 * handler. Handlers set the next state, and beginBody settles how the body will end once the
 * headers are in. Partial lines and counters live in members, so the next call carries on where
 * the last one stopped.
 */
#include "HappyHTTPResponse.h"

#include <cstring>
#include <limits>

#include "HappyHTTPConnection.h"
#include "MoxAscii.h"

namespace happyhttp {

namespace {

// Leading decimal digits as atoi reads them (optional sign), saturating so
// that no overflow happens; 'ok' tells whether any digit was there.
long long parseDecimal(const char* p, bool& ok) {
    while (*p == ' ' || *p == '\t') ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = (*p++ == '-');
    ok = false;
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        ok = true;
        // Digits stop counting once v reaches 2^40, so v stays below about 1.1e13 and cannot
        // overflow, yet remains far above the ranges the callers check.
        if (v < (1LL << 40)) v = v * 10 + (*p - '0');
        ++p;
    }
    return neg ? -v : v;
}

}  // namespace

Response::Response(const char* method, Connection& conn)
    : m_State(STATUSLINE),
      m_Connection(conn),
      m_Method(method ? method : ""),
      m_Status(0),
      m_BytesRead(0),
      m_Chunked(false),
      m_ChunkLeft(-1),
      m_Length(-1),
      m_HeaderLines(0),
      m_Failed(false) {}

const char* Response::getheader(const char* name) const {
    if (!name) return nullptr;
    std::string key(name);
    for (char& c : key) c = mox::LowerAscii(c);
    auto it = m_Headers.find(key);
    return it == m_Headers.end() ? nullptr : it->second.c_str();
}

int Response::fail() {
    m_Failed = true;
    return -1;
}

// The state changes before the callback runs, so completed() is already true inside it.
void Response::finish() {
    m_State = FINISHED;
    if (m_Connection.m_ResponseCompleteCB) m_Connection.m_ResponseCompleteCB(this, m_Connection.m_UserData);
}

int Response::pump(const unsigned char* data, int count) {
    if (m_Failed || count < 0 || (count > 0 && !data)) return fail();
    const int total = count;
    // Stops at the end of the response and leaves the rest to the caller: when 5 body bytes are
    // due and 8 are given, 5 is returned.
    while (count > 0 && m_State != FINISHED) {
        if (m_State == BODYDATA) {
            int used = m_Chunked ? processDataChunked(data, count) : processDataNonChunked(data, count);
            if (used < 0) return fail();
            data += used;
            count -= used;
            continue;
        }
        // Line states: collect up to '\n', dropping '\r'.
        const void* nl = std::memchr(data, '\n', static_cast<size_t>(count));
        size_t take = nl ? static_cast<size_t>(static_cast<const unsigned char*>(nl) - data)
                         : static_cast<size_t>(count);
        // Bounds the buffer before copying. The extra 1 leaves room for the '\r' dropped below:
        // 8192 characters plus '\r' pass, and the second check then applies the exact limit.
        if (m_LineBuf.size() + take > kMaxLineLength + 1) return fail();
        for (size_t i = 0; i < take; ++i)
            if (data[i] != '\r') m_LineBuf.push_back(static_cast<char>(data[i]));
        if (m_LineBuf.size() > kMaxLineLength) return fail();
        data += take;
        count -= static_cast<int>(take);
        if (nl) {
            ++data;
            --count;
            if (processLine() < 0) return fail();
            m_LineBuf.clear();
        }
    }
    return total - count;
}

int Response::processLine() {
    switch (m_State) {
        case STATUSLINE:
            return processStatusLine();
        case HEADERLINES:
            return processHeaderLine();
        case CHUNKSIZE:
            return processChunkLenLine();
        case CHUNKTAIL:
            // Whatever the line holds, the next chunk-size line follows.
            m_State = CHUNKSIZE;
            return 0;
        case TRAILERLINES:
            return processTrailerLine();
        default:
            return -1;
    }
}

int Response::processStatusLine() {
    const char* p = m_LineBuf.c_str();
    while (*p == ' ') ++p;
    const char* protoStart = p;
    while (*p && *p != ' ') ++p;
    m_Protocol.assign(protoStart, p);
    while (*p == ' ') ++p;
    std::string code;
    while (*p && *p != ' ') code.push_back(*p++);
    // The reason phrase is not kept.
    bool ok = false;
    long long status = parseDecimal(code.c_str(), ok);
    // A code without digits parses as 0 and is refused here, so ok need not be looked at.
    if (status < 100 || status > 999) return -1;
    if (m_Protocol.compare(0, 7, "HTTP/1.") != 0) return -1;
    m_Status = static_cast<int32_t>(status);
    m_State = HEADERLINES;
    m_HeaderAccum.clear();
    return 0;
}

// Stores the gathered header. It runs one line late, when the next header or the empty line
// arrives, because only then is it certain that no continuation follows. A line without a colon
// becomes a name with an empty value, and a repeated name replaces the earlier value.
void Response::flushHeader() {
    if (m_HeaderAccum.empty()) return;
    size_t colon = m_HeaderAccum.find(':');
    std::string name = m_HeaderAccum.substr(0, colon);
    for (char& c : name) c = mox::LowerAscii(c);
    std::string value;
    if (colon != std::string::npos) {
        size_t v = colon + 1;
        while (v < m_HeaderAccum.size() && (m_HeaderAccum[v] == ' ' || m_HeaderAccum[v] == '\t')) ++v;
        value = m_HeaderAccum.substr(v);
    }
    m_Headers[name] = value;
    m_HeaderAccum.clear();
}

int Response::processHeaderLine() {
    const std::string& line = m_LineBuf;
    if (line.empty()) {
        flushHeader();
        if (m_Status == 100) {
            // Interim answer: the real status line follows.
            m_State = STATUSLINE;
            return 0;
        }
        return beginBody();
    }
    if (line[0] == ' ' || line[0] == '\t') {
        // Continuation of the previous header.
        size_t p = line.find_first_not_of(" \t");
        if (p == std::string::npos) p = line.size();
        if (m_HeaderAccum.size() + 1 + (line.size() - p) > kMaxLineLength) return -1;
        m_HeaderAccum += ' ';
        m_HeaderAccum.append(line, p, std::string::npos);
        return 0;
    }
    flushHeader();
    if (++m_HeaderLines > kMaxHeaderLines) return -1;
    m_HeaderAccum = line;
    return 0;
}

int Response::beginBody() {
    m_Chunked = false;
    m_Length = -1;
    const char* te = getheader("transfer-encoding");
    if (te && mox::EqualsNoCase(te, "chunked")) {
        m_Chunked = true;
        m_ChunkLeft = -1;
    }
    bool noBody = m_Status == 204 || m_Status == 304 || (m_Status >= 100 && m_Status <= 199) || m_Method == "HEAD";
    if (noBody) {
        m_Length = 0;
    } else if (!m_Chunked) {
        const char* cl = getheader("content-length");
        if (cl) {
            bool ok = false;
            long long len = parseDecimal(cl, ok);
            // A length that is missing, negative or beyond the body limit is
            // refused rather than trusted.
            if (!ok || len < 0 || len > kMaxBodyBytes) return -1;
            m_Length = static_cast<int32_t>(len);
        }
    }
    // Status and headers can be read from this callback. It runs before the state changes, so a
    // response with Content-Length 0 still reports begin before complete.
    if (m_Connection.m_ResponseBeginCB) m_Connection.m_ResponseBeginCB(this, m_Connection.m_UserData);
    if (m_Chunked) {
        m_State = CHUNKSIZE;
    } else if (m_Length == 0) {
        finish();
    } else {
        m_State = BODYDATA;
    }
    return 0;
}

int Response::processChunkLenLine() {
    const char* p = m_LineBuf.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    long long size = 0;
    bool any = false;
    // "1A;x=y" gives 1 * 16 + 10 = 26 and stops at ';'. Checking the range after each digit keeps
    // the next multiplication from overflowing.
    for (int h; (h = mox::HexValue(*p)) >= 0; ++p) {
        any = true;
        size = size * 16 + h;
        if (size > std::numeric_limits<int32_t>::max()) return -1;
    }
    // Anything after the number (chunk extensions) is ignored.
    if (!any) return -1;
    // Bounds the sum of all chunks, which is why processDataChunked has no limit check of its own.
    if (size > static_cast<long long>(kMaxBodyBytes) - m_BytesRead) return -1;
    m_ChunkLeft = static_cast<int32_t>(size);
    if (size == 0) {
        m_State = TRAILERLINES;
        m_HeaderAccum.clear();
    } else {
        m_State = BODYDATA;
    }
    return 0;
}

int Response::processTrailerLine() {
    if (m_LineBuf.empty()) {
        finish();
        return 0;
    }
    // Trailers are not kept, but they count against the header limit.
    if (++m_HeaderLines > kMaxHeaderLines) return -1;
    return 0;
}

// With m_Length 10 and 7 bytes read, a piece of 8 delivers 3 and leaves 5 unconsumed. Without a
// length, a piece that would pass the limit is refused whole, before the callback sees it.
// m_BytesRead grows only after the callback.
int Response::processDataNonChunked(const unsigned char* data, int count) {
    int n = count;
    if (m_Length >= 0) {
        int32_t left = m_Length - m_BytesRead;
        if (n > left) n = left;
    } else if (static_cast<long long>(m_BytesRead) + n > kMaxBodyBytes) {
        return -1;
    }
    if (n > 0 && m_Connection.m_ResponseDataCB) m_Connection.m_ResponseDataCB(this, m_Connection.m_UserData, data, n);
    m_BytesRead += n;
    if (m_Length >= 0 && m_BytesRead >= m_Length) finish();
    return n;
}

int Response::processDataChunked(const unsigned char* data, int count) {
    int n = count;
    if (n > m_ChunkLeft) n = m_ChunkLeft;
    if (n > 0 && m_Connection.m_ResponseDataCB) m_Connection.m_ResponseDataCB(this, m_Connection.m_UserData, data, n);
    m_BytesRead += n;
    m_ChunkLeft -= n;
    // The line break after the chunk's data is not counted in m_ChunkLeft, so CHUNKTAIL has to
    // consume it before the next size line.
    if (m_ChunkLeft == 0) m_State = CHUNKTAIL;
    return n;
}

int Response::notifyconnectionclosed() {
    if (m_Failed) return -1;
    if (m_State == FINISHED) return 0;
    // Only a body without a known length may end this way; a close inside the headers, a chunked
    // body or a counted body ends in fail.
    if (m_State == BODYDATA && !m_Chunked && m_Length == -1) {
        // The body ended with the connection.
        finish();
        return 0;
    }
    return fail();
}

}  // namespace happyhttp
