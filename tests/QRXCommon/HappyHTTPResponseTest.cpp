// The response parser on its own: any split of the bytes gives the same
// result, malformed or oversized answers fail, limits hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HappyHTTPConnection.h"
#include "HappyHTTPResponse.h"

namespace {

// Collects what the callbacks report. Begins and completes are counters rather than flags, so a
// callback that fires twice is noticed.
struct Sink {
    std::string body;
    int begins = 0;
    int completes = 0;
    int status = 0;
};

void onBegin(const happyhttp::Response*, void* u) { static_cast<Sink*>(u)->begins++; }
void onData(const happyhttp::Response*, void* u, const unsigned char* d, int n) {
    // The parser must not report an empty piece of body.
    ASSERT_GT(n, 0);
    static_cast<Sink*>(u)->body.append(reinterpret_cast<const char*>(d), static_cast<size_t>(n));
}
void onComplete(const happyhttp::Response* r, void* u) {
    static_cast<Sink*>(u)->completes++;
    // Read at completion, so after an interim 100 answer it holds the final status.
    static_cast<Sink*>(u)->status = r->getstatus();
}

struct Parsed {
    int rc = 0;  // 0, or -1 when a pump failed
    // Sum of what the successful pumps took; it stays below the text length when the response ends
    // early.
    int consumed = 0;
    bool completed = false;
    Sink sink;
};

// Feeds text in pieces cut at the given offsets.
Parsed feed(const std::string& text, const std::vector<size_t>& cuts, const char* method = "GET") {
    Parsed out;
    // The connection only carries the callbacks here; the bytes go straight to pump().
    happyhttp::Connection conn("unused.invalid", 80);
    conn.setcallbacks(onBegin, onData, onComplete, &out.sink);
    happyhttp::Response r(method, conn);
    size_t prev = 0;
    std::vector<size_t> all(cuts);
    // The end of the text is the last cut, so an empty cuts list feeds everything in one piece.
    all.push_back(text.size());
    for (size_t cut : all) {
        // Skips repeated offsets, so pump() is never given zero bytes: cuts {5, 5} give one piece
        // of 5 bytes and then the rest.
        if (cut <= prev) continue;
        int n = r.pump(reinterpret_cast<const unsigned char*>(text.data()) + prev, static_cast<int>(cut - prev));
        if (n < 0) {
            out.rc = -1;
            break;
        }
        out.consumed += n;
        // Moves to the cut rather than by n, which relies on pump() taking the whole piece until
        // the response is complete.
        prev = cut;
        if (r.completed()) break;
    }
    out.completed = r.completed();
    return out;
}

Parsed feedWhole(const std::string& text, const char* method = "GET") { return feed(text, {}, method); }

// Mixes the awkward parts of chunked coding: a capital in the coding name, chunk extensions, a hex
// size (1a is 26, the alphabet) and two trailer lines. The body is 5 + 26 = 31 bytes.
const std::string kChunked =
    "HTTP/1.1 200 OK\r\n"
    "Transfer-Encoding: Chunked\r\n"
    "\r\n"
    "5;name=value\r\nhello\r\n"
    "1a; a=\"b\"\r\nabcdefghijklmnopqrstuvwxyz\r\n"
    "0\r\n"
    "X-Trailer: 1\r\n"
    "X-Other: 2\r\n"
    "\r\n";

// The first cut visits every offset inside the text. The second starts at the first and moves in
// steps of 7, which keeps the number of pairs down. When both are equal the text goes in as two
// pieces, otherwise as three.
TEST(HappyHTTPResponseTest, ChunkedBodyIsTheSameForEverySplit) {
    for (size_t a = 1; a < kChunked.size(); ++a) {
        for (size_t b = a; b < kChunked.size(); b += 7) {
            Parsed p = feed(kChunked, {a, b});
            ASSERT_EQ(p.rc, 0) << a << "/" << b;
            ASSERT_TRUE(p.completed) << a << "/" << b;
            ASSERT_EQ(p.sink.body, "helloabcdefghijklmnopqrstuvwxyz") << a << "/" << b;
            ASSERT_EQ(p.sink.begins, 1);
            ASSERT_EQ(p.sink.completes, 1);
            // The trailers and the final blank line belong to the response and must be consumed
            // too.
            ASSERT_EQ(p.consumed, static_cast<int>(kChunked.size()));
        }
    }
}

// Lines end in a bare LF here, and each pump gets one byte, so every state has to survive between
// calls.
TEST(HappyHTTPResponseTest, ByteByByteLengthDelimited) {
    std::string text = "HTTP/1.0 200 OK\nContent-Length: 5\n\nhello";
    std::vector<size_t> cuts;
    for (size_t i = 1; i < text.size(); ++i) cuts.push_back(i);
    Parsed p = feed(text, cuts);
    EXPECT_EQ(p.rc, 0);
    EXPECT_TRUE(p.completed);
    EXPECT_EQ(p.sink.body, "hello");
    EXPECT_EQ(p.sink.status, 200);
}

TEST(HappyHTTPResponseTest, BytesAfterTheEndAreLeftToTheConnection) {
    std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA";
    Parsed p = feedWhole(text);
    EXPECT_EQ(p.rc, 0);
    EXPECT_TRUE(p.completed);
    // The five bytes of EXTRA are not counted, which tells the caller where the following data
    // begins.
    EXPECT_EQ(p.consumed, static_cast<int>(text.size()) - 5);
    EXPECT_EQ(p.sink.body, "ok");
}

// A 204 or 304 status and the HEAD method end the response at the blank line whatever
// Content-Length says, even a length that would be refused elsewhere. The 100 answer is passed
// over, so the last case completes once, with status 200.
TEST(HappyHTTPResponseTest, BodilessAnswersFinishAtTheHeaderBlock) {
    struct Case {
        const char* text;
        const char* method;
        int status;
    } cases[] = {
        {"HTTP/1.1 204 No Content\r\n\r\n", "GET", 204},
        {"HTTP/1.1 304 Not Modified\r\nContent-Length: 99999999999\r\n\r\n", "GET", 304},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "GET", 404},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "HEAD", 200},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "GET", 200},
    };
    for (const Case& c : cases) {
        Parsed p = feedWhole(c.text, c.method);
        EXPECT_EQ(p.rc, 0) << c.text;
        EXPECT_TRUE(p.completed) << c.text;
        EXPECT_EQ(p.sink.status, c.status) << c.text;
        EXPECT_EQ(p.sink.completes, 1) << c.text;
        EXPECT_TRUE(p.sink.body.empty()) << c.text;
    }
}

TEST(HappyHTTPResponseTest, HeadersByLowerCaseNameWithContinuations) {
    // No callbacks are set here, so the parser has to work without them.
    happyhttp::Connection conn("unused.invalid", 80);
    happyhttp::Response r("GET", conn);
    std::string text =
        "  HTTP/1.1  200  Fine Thanks\r\n"
        "X-Long: first\r\n"
        " \t second\r\n"
        "X-Blank: v\r\n"
        " \t\r\n"
        "Dup: a\r\n"
        "DUP:\t b\r\n"
        "Content-Length: 0\r\n\r\n";
    ASSERT_EQ(r.pump(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())),
              static_cast<int>(text.size()));
    ASSERT_TRUE(r.completed());
    EXPECT_EQ(r.getstatus(), 200);
    ASSERT_NE(r.getheader("x-long"), nullptr);
    // A line that starts with blanks continues the one before, and its leading blanks shrink to
    // one space.
    EXPECT_STREQ(r.getheader("X-LONG"), "first second");
    // A repeated name, compared without case, replaces the earlier value "a".
    EXPECT_STREQ(r.getheader("dup"), "b");
    // The blank continuation adds only the joining space. It starts with white space, so it must
    // not be taken for the empty line that ends the headers.
    EXPECT_STREQ(r.getheader("x-blank"), "v ");
    EXPECT_EQ(r.getheader("missing"), nullptr);
}

TEST(HappyHTTPResponseTest, MalformedOrOversizedAnswersFail) {
    const std::string longValue(happyhttp::kMaxLineLength + 10, 'a');
    std::string manyHeaders = "HTTP/1.1 200 OK\r\n";
    // The loop includes its bound, so this makes one header more than the limit.
    for (int i = 0; i <= happyhttp::kMaxHeaderLines; ++i) manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
    manyHeaders += "\r\n";
    std::string longContinuation = "HTTP/1.1 200 OK\r\nX: a\r\n";
    // Forty pieces of 300 letters add up to over 12,000 characters, so a value built from many
    // continuation lines must be limited as well as a single long line.
    for (int i = 0; i < 40; ++i) longContinuation += " " + std::string(300, 'b') + "\r\n";
    std::string manyTrailers = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n";
    for (int i = 0; i <= happyhttp::kMaxHeaderLines; ++i) manyTrailers += "T: v\r\n";

    // Covers bad versions, statuses, lengths and chunk sizes. 67108865 and hex 4000001 are the
    // same number, 64 MiB plus one byte. The second longValue case has no line end: it must fail
    // without waiting for one.
    const std::string cases[] = {
        "HTTP/2 200 OK\r\n\r\n",
        "ICY 200 OK\r\n\r\n",
        "HTTP/1.1 99 Low\r\n\r\n",
        "HTTP/1.1 1000 High\r\n\r\n",
        "HTTP/1.1 abc X\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello",
        "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nhello",
        "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n;ext\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffff\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4000001\r\n",
        "HTTP/1.1 200 OK\r\nX: " + longValue + "\r\n\r\n",
        "HTTP/1.1 200 OK " + longValue,
        manyHeaders,
        longContinuation,
        manyTrailers,
    };
    for (const std::string& c : cases) {
        Parsed p = feedWhole(c);
        EXPECT_EQ(p.rc, -1) << c.substr(0, 80);
        // The failure comes before any body byte reaches the callback, even where "hello" follows
        // the headers.
        EXPECT_TRUE(p.sink.body.empty()) << c.substr(0, 80);
    }
}

// Each chunk is within the limit by itself, so only a running total can catch this.
TEST(HappyHTTPResponseTest, ChunksAddingUpBeyondTheBodyLimitFail) {
    happyhttp::Connection conn("unused.invalid", 80);
    happyhttp::Response r("GET", conn);
    std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    ASSERT_EQ(r.pump(reinterpret_cast<const unsigned char*>(head.data()), static_cast<int>(head.size())),
              static_cast<int>(head.size()));
    const std::string chunk(1 << 20, 'x');
    // Hex 100000 is 1,048,576, the 1 MiB length of chunk.
    std::string piece = "100000\r\n" + chunk + "\r\n";
    int failedAt = -1;
    for (int i = 0; i < 80 && failedAt < 0; ++i) {
        if (r.pump(reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(piece.size())) < 0)
            failedAt = i;
    }
    // Chunks 0 to 63 fill exactly 64 MiB, so index 64, the 65th chunk, is the first refused. The
    // loop's bound of 80 ends the test if none is.
    EXPECT_EQ(failedAt, 64);
    EXPECT_LE(r.bytesread(), happyhttp::kMaxBodyBytes);
    EXPECT_TRUE(r.failed());
}

// With neither a length nor chunked coding, the close is the end of the body. Otherwise a close
// before the announced end is an error, though the bytes already delivered stay delivered. A close
// after completion changes nothing.
TEST(HappyHTTPResponseTest, CloseEndsOnlyACloseDelimitedBody) {
    struct Case {
        const char* text;
        int rc;
        const char* body;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\nuntil close", 0, "until close"},
        {"HTTP/1.1 200 OK\r\nContent-Len", -1, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", -1, "short"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", -1, "hello"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0, "ok"},
    };
    for (const Case& c : cases) {
        Sink sink;
        happyhttp::Connection conn("unused.invalid", 80);
        conn.setcallbacks(onBegin, onData, onComplete, &sink);
        happyhttp::Response r("GET", conn);
        std::string text = c.text;
        ASSERT_GE(r.pump(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())), 0);
        EXPECT_EQ(r.notifyconnectionclosed(), c.rc) << c.text;
        EXPECT_EQ(r.completed(), c.rc == 0) << c.text;
        EXPECT_EQ(sink.body, c.body) << c.text;
    }
}

// Once failed, the parser takes no more input: a valid response afterwards must not revive it, and
// the close reports failure as well.
TEST(HappyHTTPResponseTest, AFailedResponseStaysFailed) {
    happyhttp::Connection conn("unused.invalid", 80);
    happyhttp::Response r("GET", conn);
    std::string bad = "HTTP/3 200 OK\r\n";
    EXPECT_EQ(r.pump(reinterpret_cast<const unsigned char*>(bad.data()), static_cast<int>(bad.size())), -1);
    std::string good = "HTTP/1.1 200 OK\r\n\r\n";
    EXPECT_EQ(r.pump(reinterpret_cast<const unsigned char*>(good.data()), static_cast<int>(good.size())), -1);
    EXPECT_EQ(r.notifyconnectionclosed(), -1);
}

}  // namespace
