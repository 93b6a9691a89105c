// The HTTP client against real web servers (python's http.server for GET,
// lighttpd with a CGI echo for POST; both started through tests/support/) and
// against a scripted server thread on the loopback for the answers a real
// server rarely gives.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CMoxHTTPClient.h"
#include "CMoxSocket.h"
#include "HappyHTTPConnection.h"
#include "HappyHTTPResponse.h"
#include "IMoxConnector.h"
#include "support/CExternalServer.h"
#include "support/CStaticWebServer.h"

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Repeats send until the whole text is out, because one call may take just a part of it. A false
// result means the connection is gone, which the scripts treat as their signal to stop.
bool sendAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it
        // SIGPIPE would end the whole test process.
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// A listening socket on the loopback of the family; port 0 picks a free one.
int listenLoopback(int family, int* port, int backlog = 16) {
    // Close-on-exec keeps the socket out of the server programs that some tests start.
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // The zeroed address leaves the port at 0, which makes bind choose a free one.
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof(*a);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof(*a);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    // getsockname takes len as the room available, so it is set back to the full storage before
    // asking which port bind chose.
    len = sizeof(ss);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    *port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return fd;
}

// Finds a free port by binding to it and closing again. The number is not reserved afterwards, so
// a caller should use it soon.
int freeLoopbackPort() {
    int port = 0;
    int fd = listenLoopback(AF_INET, &port);
    if (fd < 0) return -1;
    ::close(fd);
    return port;
}

// Reads a request: the header block, then a body of its Content-Length.
std::string readRequest(int fd) {
    std::string req;
    char buf[4096];
    size_t bodyStart = std::string::npos;
    size_t want = 0;
    // The 1 MiB bound ends the loop for a sender that does not stop.
    while (req.size() < (1u << 20)) {
        if (bodyStart == std::string::npos) {
            size_t p = req.find("\r\n\r\n");
            if (p != std::string::npos) {
                // The body starts behind the four bytes of the blank line. The header block is
                // parsed once, when its end first shows up, which may take several reads.
                bodyStart = p + 4;
                // The lower-cased copy serves the header search alone. The returned request keeps
                // its original spelling.
                std::string lower = req.substr(0, p);
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                size_t cl = lower.find("\r\ncontent-length:");
                // 17 is the length of the searched text: two for CR and LF and 15 for
                // "content-length:". Searching with the line break in front matches the name at
                // the start of a line only.
                if (cl != std::string::npos) want = std::strtoul(lower.c_str() + cl + 17, nullptr, 10);
            }
        }
        // Without a Content-Length want stays 0, so a GET is complete at its blank line. With a
        // length of 7 the loop goes on until 7 bytes follow that line.
        if (bodyStart != std::string::npos && req.size() >= bodyStart + want) break;
        pollfd p{fd, POLLIN, 0};
        // Five seconds of silence end the read, and so does a close. The caller then gets what has
        // arrived, possibly an empty string.
        if (::poll(&p, 1, 5000) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
    }
    return req;
}

// Serves one connection on the loopback from a thread: reads the request and
// hands the socket to the script. The socket is closed after the script; a
// script that set SO_LINGER 0 closes it with a reset.
class ScriptedServer {
public:
    using Script = std::function<void(int fd)>;

    // The thread gets its own copy of the script, but whatever the script captured by reference
    // must outlive this object. If listening fails no thread starts and ok() is false.
    explicit ScriptedServer(Script script, int family = AF_INET) {
        fd_ = listenLoopback(family, &port_);
        if (fd_ >= 0) thread_ = std::thread([this, script] { run(script); });
    }
    ~ScriptedServer() {
        // The flag ends the wait for a connection within one 50 ms poll. A script that is already
        // running is waited for, and the listening socket is closed after the join so that the
        // thread cannot use a closed descriptor.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // Waits for the script to end, then gives the request that arrived.
    std::string request() {
        if (thread_.joinable()) thread_.join();
        std::lock_guard<std::mutex> lock(mu_);
        return request_;
    }
    // Joins first, so the answer is final. With no client this waits until the accept time of 10
    // seconds is over.
    bool connected() {
        if (thread_.joinable()) thread_.join();
        return connected_;
    }

private:
    void run(const Script& script) {
        Clock::time_point start = Clock::now();
        for (;;) {
            // Polling in short slices lets the destructor stop the thread, which a blocking accept
            // would not allow.
            if (stop_ || msSince(start) > 10000) return;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) break;
        }
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        connected_ = true;
        // Without Nagle's algorithm a small piece goes out at once and does not wait to be merged
        // with the next one. The tests that split an answer rely on this.
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::string req = readRequest(c);
        {
            std::lock_guard<std::mutex> lock(mu_);
            request_ = req;
        }
        // The request was read in full first. Closing a TCP socket with unread input would send a
        // reset, which could cost the client the answer.
        script(c);
        ::close(c);
    }

    int fd_ = -1;
    int port_ = 0;
    // Started in the constructor's body, when the members declared below already exist.
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    std::mutex mu_;
    std::string request_;
};

// Sends the pieces one after another with a pause between them.
ScriptedServer::Script sendPieces(std::vector<std::string> pieces, int pauseMs = 0) {
    // The pieces are captured by value because the script runs after this function has returned.
    // It stops early once the client has hung up.
    return [pieces, pauseMs](int fd) {
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0 && pauseMs > 0) sleepMs(pauseMs);
            if (!sendAll(fd, pieces[i])) return;
        }
    };
}

void resetOnClose(int fd) {
    // Lingering switched on with a time of zero makes the coming close drop unsent data and send a
    // reset. The close itself is left to ScriptedServer::run.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
}

int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    // The search moves on by one character, so overlapping matches count: "aa" is found twice in
    // "aaa".
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

// ---------------------------------------------------------------------------
// Answers of the scripted server.

struct AnswerCase {
    const char* name;
    // Each piece is sent on its own, with pauseMs between them, to control where the client's
    // reads are cut.
    std::vector<std::string> pieces;
    int pauseMs;
    // 0 stands for a complete 200 answer, a positive number is the status of another complete
    // answer, and -1 is a broken one.
    int result;
    // Stays empty for anything but a complete 200, even if the answer carried text such as "nope".
    std::string body;
};

std::vector<AnswerCase> answerCases() {
    std::string letters = "abcdefghijklmnopqrstuvwxyz";
    // The size 1A is hexadecimal for 26, the number of letters. Extensions after the semicolon and
    // the trailer lines must not reach the body.
    std::string chunked =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5;ext=1\r\nhello\r\n1A; name=\"v\"\r\n" +
        letters + "\r\n0\r\nX-Trailer: 1\r\nX-Other: two\r\n\r\n";
    // The same answer cut into single bytes, so that size lines, line breaks and trailers are each
    // split between reads.
    std::vector<std::string> bytes;
    for (char c : chunked) bytes.emplace_back(1, c);
    // The limits are met from just outside. The chunk size 80000000 is 2^31, the first value that
    // needs more than 31 bits, and 67108865 is 64 MiB plus one. The header line carries
    // kMaxLineLength letters besides its name. The close-delimited case has no length, so there
    // the end of the connection is a proper end of the body, while the same close inside a counted
    // or chunked body is a failure.
    return {
        {"content-length", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, 0, 0, "hello"},
        {"chunked with extensions and trailers",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "5;ext=1\r\nhello\r\n",
          "1A; name=\"v\"\r\n" + letters + "\r\n", "0\r\nX-Trailer: 1\r\nX-Other: two\r\n\r\n"},
         20,
         0,
         "hello" + letters},
        {"chunked body split into single bytes", bytes, 1, 0, "hello" + letters},
        {"close-delimited", {"HTTP/1.1 200 OK\r\nServer: t\r\n\r\n", "part1", "part2"}, 20, 0, "part1part2"},
        {"interim 100 then 200",
         {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
         20,
         0,
         "ok"},
        {"404 with a body", {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope"}, 0, 404, ""},
        {"404 with length 0", {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}, 0, 404, ""},
        {"204", {"HTTP/1.1 204 No Content\r\n\r\n"}, 0, 204, ""},
        {"closed inside the header block", {"HTTP/1.1 200 OK\r\nContent-Le"}, 0, -1, ""},
        {"closed inside a length-delimited body", {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort"}, 0, -1, ""},
        {"closed inside a chunked body",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"},
         0,
         -1,
         ""},
        {"bytes after the answer", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA"}, 0, -1, ""},
        {"protocol word", {"SPDY/3 200 OK\r\nContent-Length: 2\r\n\r\nok"}, 0, -1, ""},
        {"status out of range", {"HTTP/1.1 42 Odd\r\nContent-Length: 2\r\n\r\nok"}, 0, -1, ""},
        {"negative content length", {"HTTP/1.1 200 OK\r\nContent-Length: -2\r\n\r\nok"}, 0, -1, ""},
        {"chunk size beyond 31 bits", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\n"}, 0, -1, ""},
        {"header line over the limit",
         {"HTTP/1.1 200 OK\r\nX-Big: " + std::string(happyhttp::kMaxLineLength, 'h') + "\r\n\r\n"},
         0,
         -1,
         ""},
        {"content length over the body limit", {"HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n"}, 0, -1, ""},
    };
}

TEST(CMoxHTTPClientTest, ScriptedAnswers) {
    for (const AnswerCase& c : answerCases()) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(sendPieces(c.pieces, c.pauseMs));
        ASSERT_TRUE(server.ok());
        CMoxHTTPClient client;
        client.SetTimeout(5);
        client.m_strBody = "";
        EXPECT_EQ(client.Get(server.host().c_str(), "/x"), c.result);
        EXPECT_EQ(std::string(client.m_strBody), c.body);
    }
}

TEST(CMoxHTTPClientTest, TooManyHeadersFail) {
    std::string answer = "HTTP/1.1 200 OK\r\n";
    // One line more than the limit, before Content-Length is even added. The rest of the answer is
    // well formed, so the count is what makes it fail.
    for (int i = 0; i < happyhttp::kMaxHeaderLines + 1; ++i) answer += "X-H" + std::to_string(i) + ": v\r\n";
    answer += "Content-Length: 2\r\n\r\nok";
    ScriptedServer server(sendPieces({answer}));
    ASSERT_TRUE(server.ok());
    CMoxHTTPClient client;
    client.SetTimeout(5);
    EXPECT_EQ(client.Get(server.host().c_str(), "/"), -1);
    EXPECT_TRUE(client.m_strBody.empty());
}

TEST(CMoxHTTPClientTest, EndlessBodyStopsAtTheBodyLimit) {
    ScriptedServer server([](int fd) {
        if (!sendAll(fd, "HTTP/1.1 200 OK\r\n\r\n")) return;
        const std::string block(1 << 20, 'z');
        // Up to 80 MiB without a stated length, so the client has to count for itself. The script
        // ends when the client closes and sendAll fails.
        for (int i = 0; i < 80; ++i)
            if (!sendAll(fd, block)) return;
    });
    ASSERT_TRUE(server.ok());
    CMoxHTTPClient client;
    client.SetTimeout(5);
    EXPECT_EQ(client.GetData(server.host().c_str(), "/endless"), -1);
    // Data mode keeps what arrived before the failure, so the length is above zero but within the
    // limit.
    EXPECT_LE(client.m_nDataLen, static_cast<uint32_t>(happyhttp::kMaxBodyBytes));
    EXPECT_GT(client.m_nDataLen, 0u);
}

// Past a text-mode limit the request fails at once: the client closes the
// connection while the server still holds back the rest of the body (it
// would otherwise wait for the rest until its read time-out).
TEST(CMoxHTTPClientTest, TextBodyPastTheLimitEndsTheRequest) {
    std::atomic<bool> closedByClient{false};
    ScriptedServer server([&](int fd) {
        // One million bytes are announced and 5000 sent, which is already past the limit of 4096
        // set below. The server then holds the connection open.
        if (!sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(5000, 'x'))) return;
        char b[64];
        pollfd p{fd, POLLIN, 0};
        // The server listens for 20 seconds and the client's time-out is 30. A client that merely
        // waited would not be seen closing here.
        while (::poll(&p, 1, 20000) > 0) {
            if (::recv(fd, b, sizeof(b), 0) <= 0) {
                closedByClient = true;
                return;
            }
        }
    });
    ASSERT_TRUE(server.ok());
    CMoxHTTPClient client;
    client.SetTimeout(30);
    client.SetBodyLimit(4096);
    EXPECT_EQ(-1, client.Get(server.host().c_str(), "/big"));
    EXPECT_TRUE(client.BodyOverLimit());
    EXPECT_TRUE(client.m_strBody.empty());
    server.request();  // the script has ended
    EXPECT_TRUE(closedByClient.load());
    // The flag belongs to one request.
    ScriptedServer small(sendPieces({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}));
    ASSERT_TRUE(small.ok());
    // The same client is used again without Reset, which shows that the next request clears the
    // flag.
    EXPECT_EQ(0, client.Get(small.host().c_str(), "/small"));
    EXPECT_FALSE(client.BodyOverLimit());
    EXPECT_EQ(std::string("ok"), client.m_strBody.c_str());
}

TEST(CMoxHTTPClientTest, TricklingServerHitsTheOverallDeadline) {
    ScriptedServer server([](int fd) {
        if (!sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
        Clock::time_point start = Clock::now();
        while (msSince(start) < 30000) {
            // One byte every 200 ms keeps each wait far below the time-out of 1 second, so just
            // the deadline for the whole request can end it.
            if (!sendAll(fd, "x")) return;
            sleepMs(200);
        }
    });
    ASSERT_TRUE(server.ok());
    CMoxHTTPClient client;
    client.SetTimeout(1);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(client.Get(server.host().c_str(), "/slow"), -1);
    long long elapsed = msSince(start);
    // The deadline is the time-out multiplied by kDeadlineFactor. The margins allow 500 ms too
    // early and 5 seconds too late.
    EXPECT_GE(elapsed, 1000LL * happyhttp::kDeadlineFactor - 500);
    EXPECT_LT(elapsed, 1000LL * happyhttp::kDeadlineFactor + 5000);
}

TEST(CMoxHTTPClientTest, SilentServerHitsTheReadTimeout) {
    ScriptedServer server([](int) { sleepMs(2500); });
    ASSERT_TRUE(server.ok());
    CMoxHTTPClient client;
    client.SetTimeout(1);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(client.Get(server.host().c_str(), "/quiet"), -1);
    long long elapsed = msSince(start);
    EXPECT_GE(elapsed, 900);
    // The server closes after 2500 ms, which would give -1 as well. Returning before 2400 shows
    // that the time-out ended the request.
    EXPECT_LT(elapsed, 2400);
}

TEST(CMoxHTTPClientTest, CompleteAnswerFollowedByResetIsKept) {
    ScriptedServer server([](int fd) {
        // The last byte and the reset arrive together.
        if (!sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhell")) return;
        sleepMs(100);
        sendAll(fd, "o");
        resetOnClose(fd);
    });
    ASSERT_TRUE(server.ok());
    CMoxHTTPClient client;
    client.SetTimeout(5);
    // "hell" and "o" make up the promised 5 bytes, so the reset behind them no longer matters.
    EXPECT_EQ(client.Get(server.host().c_str(), "/rst"), 0);
    EXPECT_EQ(std::string(client.m_strBody), "hello");
}

TEST(CMoxHTTPClientTest, ResetInsideTheAnswerFails) {
    ScriptedServer server([](int fd) {
        // Without a length the body ends with an orderly close. A reset is no such end, so the
        // text received so far counts as cut off and is dropped.
        if (!sendAll(fd, "HTTP/1.1 200 OK\r\n\r\npartial")) return;
        sleepMs(50);
        resetOnClose(fd);
    });
    ASSERT_TRUE(server.ok());
    CMoxHTTPClient client;
    client.SetTimeout(5);
    EXPECT_EQ(client.Get(server.host().c_str(), "/rst"), -1);
    EXPECT_TRUE(client.m_strBody.empty());
}

TEST(CMoxHTTPClientTest, RequestLineAndHostHeader) {
    ScriptedServer server(sendPieces({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}));
    ASSERT_TRUE(server.ok());
    CMoxHTTPClient client;
    client.SetTimeout(5);
    // A path of more than 3000 characters has to arrive uncut.
    const std::string path = "/live/status/prgmid=0?q=" + std::string(3000, 'p');
    ASSERT_EQ(client.Get(server.host().c_str(), path.c_str()), 0);
    std::string req = server.request();
    // Searching backwards from position 0 can match at the start only, so this is a prefix test.
    EXPECT_EQ(req.rfind("GET " + path + " HTTP/1.1\r\n", 0), 0u) << req.substr(0, 100);
    EXPECT_NE(req.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
    EXPECT_NE(req.find("\r\nAccept-Encoding: identity\r\n"), std::string::npos);
    // The request ends with its blank line, so a GET carries no body.
    EXPECT_EQ(req.substr(req.size() - 4), "\r\n\r\n");
    EXPECT_EQ(countOf(req, "Content-Length"), 0);
}

TEST(CMoxHTTPClientTest, IPv6LiteralWithPort) {
    ScriptedServer server(sendPieces({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv6"}), AF_INET6);
    if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback here";
    CMoxHTTPClient client;
    client.SetTimeout(5);
    // The brackets separate the colons of the address from the one before the port. The Host
    // header has to keep them.
    std::string host = "[::1]:" + std::to_string(server.port());
    ASSERT_EQ(client.Get(host.c_str(), "/v6"), 0);
    EXPECT_EQ(std::string(client.m_strBody), "v6");
    EXPECT_NE(server.request().find("\r\nHost: [::1]:" + std::to_string(server.port()) + "\r\n"),
              std::string::npos);
}

TEST(CMoxHTTPClientTest, UnsafeRequestTextIsRefusedBeforeConnecting) {
    // A line break in these texts would start a header of its own, and a space would end the path
    // early in the request line. A case with a name goes through POST and the others through Get.
    struct Case {
        const char* what;
        const char* path;
        const char* name;
        const char* value;
    } cases[] = {
        {"CRLF in the path", "/a\r\nX-Evil: 1", nullptr, nullptr},
        {"LF in the path", "/a\nb", nullptr, nullptr},
        {"space in the path", "/a HTTP/1.0\r\n", nullptr, nullptr},
        {"plain space in the path", "/a b", nullptr, nullptr},
        {"CRLF in a header value", "/a", "Content-type", "text/plain\r\nX-Evil: 1"},
        {"CR in a header name", "/a", "X\rY", "v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(sendPieces({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}));
        ASSERT_TRUE(server.ok());
        CMoxHTTPClient client;
        client.SetTimeout(1);
        // Left-over text shows that a refused call empties the body too.
        client.m_strBody = "old";
        const char* headers[] = {c.name, c.value, nullptr};
        const unsigned char body[] = "a=1";
        int rc = c.name ? client.POST(server.host().c_str(), c.path, headers, body, 3)
                        : client.Get(server.host().c_str(), c.path);
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(client.m_strBody.empty());
        // Keep the server from waiting its full accept time.
        int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(server.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        ::shutdown(probe, SHUT_WR);
        // The probe closed its sending side, so the server reads an empty request. Had the client
        // connected, its connection would have been first in the queue and its text would appear
        // here.
        std::string req = server.request();
        ::close(probe);
        EXPECT_TRUE(req.empty()) << req;
    }
}

TEST(CMoxHTTPClientTest, BadHostTextsFail) {
    CMoxHTTPClient client;
    client.SetTimeout(1);
    // In turn: no text, no host before the port, port zero, a port above 65535, a bracket left
    // open, text after the bracket, and empty brackets.
    for (const char* host : {"", ":80", "127.0.0.1:0", "127.0.0.1:70000", "[::1", "[::1]x", "[]:80"}) {
        EXPECT_EQ(client.Get(host, "/"), -1) << host;
    }
    // The cast picks the narrow overload. A bare nullptr would fit the wide one as well.
    EXPECT_EQ(client.Get(static_cast<const char*>(nullptr), "/"), -1);
    EXPECT_EQ(client.Get("127.0.0.1", static_cast<const char*>(nullptr)), -1);
}

TEST(CMoxHTTPClientTest, PostSendsOneContentLength) {
    // The first pass leaves the length to the client. The second passes it as a header in odd
    // spelling, so the client has to compare names without regard to case or it would send two
    // lengths.
    for (const char* name : {"Content-type", "content-LENGTH"}) {
        SCOPED_TRACE(name);
        ScriptedServer server(sendPieces({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"}));
        ASSERT_TRUE(server.ok());
        CMoxHTTPClient client;
        client.SetTimeout(3);
        // The array also holds a terminating NUL, so the length is given as 7 and not taken from
        // sizeof.
        const unsigned char body[] = "a=1&b=2";
        bool ownLength = std::strcmp(name, "content-LENGTH") == 0;
        const char* headers[] = {name, ownLength ? "7" : "application/x-www-form-urlencoded", nullptr};
        ASSERT_EQ(client.POST(server.host().c_str(), "/form", headers, body, 7), 0);
        EXPECT_EQ(std::string(client.m_strBody), "done");
        std::string req = server.request();
        std::string lower = req;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(countOf(lower, "content-length:"), 1) << req;
        EXPECT_EQ(req.rfind("POST /form HTTP/1.1\r\n", 0), 0u);
        EXPECT_EQ(req.substr(req.size() - 7), "a=1&b=2");
        if (!ownLength) {
            // Host, Accept-Encoding, Content-Length, then the caller's headers.
            size_t host = req.find("\r\nHost: ");
            size_t enc = req.find("\r\nAccept-Encoding: identity\r\n");
            size_t len = req.find("\r\nContent-Length: 7\r\n");
            size_t type = req.find("\r\nContent-type: application/x-www-form-urlencoded\r\n\r\n");
            EXPECT_LT(host, enc);
            EXPECT_LT(enc, len);
            EXPECT_LT(len, type);
            // A missing header gives npos, the largest value. That would satisfy the comparison
            // above for the last one, so it needs a check of its own.
            EXPECT_NE(type, std::string::npos);
        }
    }
}

TEST(CMoxHTTPClientTest, TwoGetsWithoutResetConcatenate) {
    CMoxHTTPClient client;
    client.SetTimeout(5);
    // Both requests go through one client, and the second body is appended to the first.
    for (const char* part : {"one", "two"}) {
        ScriptedServer server(sendPieces({std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n") + part}));
        ASSERT_TRUE(server.ok());
        ASSERT_EQ(client.Get(server.host().c_str(), "/"), 0);
    }
    EXPECT_EQ(std::string(client.m_strBody), "onetwo");
    client.Reset();
    EXPECT_TRUE(client.m_strBody.empty());
    // Reset leaves the last status readable but sets the time-out back to 0, so the time-out has
    // to be set again before the next request.
    EXPECT_EQ(client.m_nStatus, 200);
    EXPECT_EQ(client.m_nTimeout, 0);
}

TEST(CMoxHTTPClientTest, DataModeKeepsBytesAcrossFailures) {
    CMoxHTTPClient client;
    client.SetTimeout(5);
    {
        // The explicit 42 is 38 bytes of header and 4 of body. Without it the string would stop at
        // the NUL that opens the body.
        ScriptedServer server(sendPieces({std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n\0\1\2\3", 42)}));
        ASSERT_TRUE(server.ok());
        ASSERT_EQ(client.GetData(server.host().c_str(), "/bin"), 0);
    }
    ASSERT_EQ(client.m_nDataLen, 4u);
    ASSERT_NE(client.m_pData, nullptr);
    EXPECT_EQ(std::memcmp(client.m_pData, "\0\1\2\3", 4), 0);
    EXPECT_TRUE(client.m_strBody.empty());
    {
        // Data mode stays on; a failed request keeps what arrived.
        ScriptedServer server(sendPieces({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}));
        ASSERT_TRUE(server.ok());
        EXPECT_EQ(client.Get(server.host().c_str(), "/cut"), -1);
    }
    // The 4 bytes of the first request and the 3 that arrived of the second. Text mode would have
    // dropped the partial body.
    EXPECT_EQ(client.m_nDataLen, 7u);
    EXPECT_EQ(std::memcmp(client.m_pData + 4, "abc", 3), 0);
    client.Reset();
    EXPECT_EQ(client.m_pData, nullptr);
    EXPECT_EQ(client.m_nDataLen, 0u);
    EXPECT_FALSE(client.m_bDataMode);
}

TEST(CMoxHTTPClientTest, WithoutTimeoutOnlyAWaitingAnswerIsTaken) {
    ScriptedServer server([](int fd) {
        // No time-out is set on the client, so an answer that is 300 ms away is not waited for.
        sleepMs(300);
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    ASSERT_TRUE(server.ok());
    CMoxHTTPClient client;
    EXPECT_EQ(client.Get(server.host().c_str(), "/"), -1);
}

TEST(CMoxHTTPClientTest, WideHostAndPath) {
    ScriptedServer server(sendPieces({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nwide"}));
    ASSERT_TRUE(server.ok());
    CMoxHTTPClient client;
    client.SetTimeout(5);
    // Host and path are given as wide text, while the request on the wire is made of single bytes.
    std::wstring host = L"127.0.0.1:" + std::to_wstring(server.port());
    ASSERT_EQ(client.Get(host.c_str(), L"/w?x=1"), 0);
    EXPECT_EQ(std::string(client.m_strBody), "wide");
    EXPECT_EQ(server.request().rfind("GET /w?x=1 HTTP/1.1\r\n", 0), 0u);
}

TEST(CMoxHTTPClientTest, DescriptorZeroIsUsable) {
    ScriptedServer server(sendPieces({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nzero"}));
    ASSERT_TRUE(server.ok());
    // With standard input closed, the client's socket gets descriptor 0.
    int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ::close(0);
    CMoxHTTPClient client;
    client.SetTimeout(5);
    int rc = client.Get(server.host().c_str(), "/");
    // Asked before standard input is put back: descriptor 0 being free shows that the client
    // closed its socket although the number is zero. The expectations wait until the restore is
    // done.
    bool zeroWasFree = ::fcntl(0, F_GETFD) < 0;
    ::dup2(saved, 0);
    ::close(saved);
    EXPECT_TRUE(zeroWasFree);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(std::string(client.m_strBody), "zero");
}

TEST(CMoxHTTPClientTest, RefusedPortGivesMinusOne) {
    // A bound socket that does not listen: connects to it are refused.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket stays bound during the test, so no other program can start listening on this
    // port.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::string host = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    CMoxHTTPClient client;
    client.SetTimeout(2);
    client.m_strBody = "old";
    Clock::time_point start = Clock::now();
    EXPECT_EQ(client.Get(host.c_str(), "/"), -1);
    // A refusal has to end the call at once, well before the time-out of 2 seconds.
    EXPECT_LT(msSince(start), 1500);
    EXPECT_TRUE(client.m_strBody.empty());
    ::close(fd);
}

// ---------------------------------------------------------------------------
// Every address of a name is tried within the time-out.

struct AddrList {
    std::vector<sockaddr_in> addrs;
    std::vector<addrinfo> infos;
    // Links the addresses into a chain like the one getaddrinfo returns. The nodes point into both
    // vectors, so the object must outlive the chain's use, and build() has to be called again
    // after addrs is replaced.
    const addrinfo* build() {
        // Sized before the loop, because growing later would move the nodes that ai_next already
        // points to.
        infos.resize(addrs.size());
        for (size_t i = 0; i < addrs.size(); ++i) {
            addrinfo& ai = infos[i];
            ai = addrinfo{};
            ai.ai_family = AF_INET;
            ai.ai_socktype = SOCK_STREAM;
            ai.ai_protocol = IPPROTO_TCP;
            ai.ai_addr = reinterpret_cast<sockaddr*>(&addrs[i]);
            ai.ai_addrlen = sizeof(sockaddr_in);
            ai.ai_next = i + 1 < addrs.size() ? &infos[i + 1] : nullptr;
        }
        return infos.empty() ? nullptr : &infos[0];
    }
};

sockaddr_in loopbackAddr(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

TEST(CMoxHTTPClientTest, ConnectTriesTheNextAddressAfterARefusal) {
    int goodPort = 0;
    int good = listenLoopback(AF_INET, &goodPort);
    ASSERT_GE(good, 0);
    // Nothing listens on this port any more, so the first address answers with a refusal.
    int refusedPort = freeLoopbackPort();
    AddrList list;
    list.addrs = {loopbackAddr(refusedPort), loopbackAddr(goodPort)};
    int fd = happyhttp::Connection::connectAny(list.build(), 2);
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
        // The descriptor handed back is closed on exec and in blocking mode, whatever mode the
        // connect used.
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        EXPECT_FALSE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
        ::close(fd);
    }
    ::close(good);
}

// A listener whose accept queue is full drops new SYNs: a black hole on the
// loopback. ok() is false when the queue could not be filled.
class BlackHole {
public:
    BlackHole() {
        fd_ = listenLoopback(AF_INET, &port_, 0);
        if (fd_ < 0) return;
        sockaddr_in addr = loopbackAddr(port_);
        // Each round opens one more connection that is never accepted. The first connect that is
        // still pending after 300 ms shows that the queue is full. After 8 tries without that, ok_
        // stays false and the tests are skipped.
        for (int i = 0; i < 8 && !ok_; ++i) {
            int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            // The sockets stay open until the destructor, because closing them could make room in
            // the queue.
            fillers_.push_back(f);
            ::connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
            pollfd p{f, POLLOUT, 0};
            ok_ = ::poll(&p, 1, 300) == 0;
        }
    }
    ~BlackHole() {
        for (int f : fillers_) ::close(f);
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }
    static constexpr const char* kMissing = "could not fill the accept queue of a loopback listener";

private:
    int fd_ = -1;
    int port_ = 0;
    bool ok_ = false;
    std::vector<int> fillers_;
};

TEST(CMoxHTTPClientTest, ConnectSharesTheTimeoutWithAnAddressThatNeverAnswers) {
    BlackHole hole;
    if (!hole.ok()) GTEST_SKIP() << BlackHole::kMissing;
    const int holePort = hole.port();
    int goodPort = 0;
    int good = listenLoopback(AF_INET, &goodPort);
    ASSERT_GE(good, 0);
    AddrList list;
    // Two seconds shared by two addresses give the silent one about one second. If it took the
    // whole time, the good address would not be reached.
    list.addrs = {loopbackAddr(holePort), loopbackAddr(goodPort)};
    Clock::time_point start = Clock::now();
    int fd = happyhttp::Connection::connectAny(list.build(), 2);
    long long elapsed = msSince(start);
    EXPECT_GE(fd, 0);
    EXPECT_GE(elapsed, 900);   // the first address had its share
    EXPECT_LT(elapsed, 1900);  // and the second was reached within the time-out
    if (fd >= 0) ::close(fd);

    // Only black holes: fails after the whole time-out, not one per address.
    list.addrs = {loopbackAddr(holePort), loopbackAddr(holePort)};
    start = Clock::now();
    // Two silent addresses share a time-out of 1 second. One second for each would take about 2
    // and break the upper bound.
    EXPECT_EQ(happyhttp::Connection::connectAny(list.build(), 1), -1);
    elapsed = msSince(start);
    EXPECT_GE(elapsed, 900);
    EXPECT_LT(elapsed, 1800);
    ::close(good);
}

// ---------------------------------------------------------------------------
// The abort callback: a stopping owner ends a request within a slice.

int abortWhenSet(void* param) { return static_cast<std::atomic<bool>*>(param)->load() ? 1 : 0; }

// Raises the flag after delayMs and notes when.
class AbortRaiser {
public:
    // The flag is held by reference and must outlive the raiser.
    AbortRaiser(std::atomic<bool>& flag, int delayMs)
        : thread_([this, &flag, delayMs] {
              sleepMs(delayMs);
              {
                  std::lock_guard<std::mutex> lock(mu_);
                  raisedAt_ = Clock::now();
              }
              // Raised after the time is stored, so a request ended by the flag finds raisedAt_
              // filled in.
              flag = true;
          }) {}
    ~AbortRaiser() { join(); }
    void join() {
        // May be called more than once, as the destructor does after a test has joined already.
        if (thread_.joinable()) thread_.join();
    }
    // Milliseconds from the raise until now.
    long long msSinceRaised() {
        std::lock_guard<std::mutex> lock(mu_);
        return msSince(raisedAt_);
    }

private:
    std::mutex mu_;
    Clock::time_point raisedAt_;
    // Declared last because the constructor starts it in the initialiser list, and the thread uses
    // the two members above.
    std::thread thread_;
};

// The client waits with a time-out far above the bound, so only the
// callback can end the request in time.
constexpr int kAbortTimeoutSeconds = 5;
constexpr long long kAbortBoundMs = 300;

TEST(CMoxHTTPClientTest, AbortEndsARequestTheServerNeverAnswers) {
    // Lets the server thread end as soon as the test is done with it, not after its 10 seconds.
    std::atomic<bool> release{false};
    ScriptedServer server([&release](int) {
        Clock::time_point start = Clock::now();
        while (!release && msSince(start) < 10000) sleepMs(10);
    });
    ASSERT_TRUE(server.ok());
    std::atomic<bool> abort{false};
    CMoxHTTPClient client;
    client.SetTimeout(kAbortTimeoutSeconds);
    client.SetAbort(abortWhenSet, &abort);
    client.m_strBody = "old";
    AbortRaiser raiser(abort, 300);
    EXPECT_EQ(client.Get(server.host().c_str(), "/never"), -1);
    // Taken right after Get returns. Had Get come back before the flag was raised, raisedAt_ would
    // still hold its default and the difference would be far above the bound.
    long long late = raiser.msSinceRaised();
    raiser.join();
    EXPECT_TRUE(abort);
    EXPECT_LT(late, kAbortBoundMs);
    EXPECT_TRUE(client.m_strBody.empty());
    // request() joins the server thread, so the script has to be released first.
    release = true;
    // The request did arrive, so the abort ended the wait for the answer and not the connect.
    EXPECT_EQ(server.request().rfind("GET /never HTTP/1.1\r\n", 0), 0u);
}

TEST(CMoxHTTPClientTest, AbortEndsAConnectThatNeverCompletes) {
    BlackHole hole;
    if (!hole.ok()) GTEST_SKIP() << BlackHole::kMissing;
    std::atomic<bool> abort{false};
    CMoxHTTPClient client;
    client.SetTimeout(kAbortTimeoutSeconds);
    client.SetAbort(abortWhenSet, &abort);
    AbortRaiser raiser(abort, 300);
    // The joined text lives until the end of the full expression, which keeps the c_str() pointer
    // valid during the call.
    EXPECT_EQ(client.Get(("127.0.0.1:" + std::to_string(hole.port())).c_str(), "/"), -1);
    long long late = raiser.msSinceRaised();
    raiser.join();
    EXPECT_TRUE(abort);
    EXPECT_LT(late, kAbortBoundMs);
}

TEST(CMoxHTTPClientTest, RaisedAbortConnectsNowhere) {
    int port = 0;
    int listener = listenLoopback(AF_INET, &port);
    ASSERT_GE(listener, 0);
    // The flag is up before the request starts, so the client has to ask the callback before it
    // connects.
    std::atomic<bool> abort{true};
    CMoxHTTPClient client;
    client.SetTimeout(kAbortTimeoutSeconds);
    client.SetAbort(abortWhenSet, &abort);
    EXPECT_EQ(client.Get(("127.0.0.1:" + std::to_string(port)).c_str(), "/"), -1);
    // The kernel completes a connect to a listening socket without an accept, and the listener
    // then turns readable. So even a connection that was closed again at once would show here.
    pollfd p{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 100), 0) << "a connection arrived";
    ::close(listener);
}

TEST(CMoxHTTPClientTest, QuietAbortCallbackChangesNothing) {
    // The answer comes after several slices; the callback is asked in between.
    ScriptedServer server([](int fd) {
        sleepMs(300);
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate");
    });
    ASSERT_TRUE(server.ok());
    std::atomic<int> asked{0};
    CMoxHTTPClient client;
    client.SetTimeout(kAbortTimeoutSeconds);
    client.SetAbort(
        [](void* p) {
            // A lambda without captures converts to the plain function pointer that SetAbort
            // takes. The counter therefore comes in through the void pointer.
            ++*static_cast<std::atomic<int>*>(p);
            return 0;
        },
        &asked);
    EXPECT_EQ(client.Get(server.host().c_str(), "/late"), 0);
    EXPECT_EQ(std::string(client.m_strBody), "late");
    // The answer is 300 ms away. Two calls or more show that the callback is asked during the wait
    // and not just at its start.
    EXPECT_GE(asked.load(), 2);
}

TEST(CMoxHTTPClientTest, ResetDropsTheAbortCallback) {
    ScriptedServer server(sendPieces({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}));
    ASSERT_TRUE(server.ok());
    std::atomic<bool> abort{true};
    CMoxHTTPClient client;
    client.SetAbort(abortWhenSet, &abort);
    client.Reset();
    // Set after Reset, which also clears the time-out. The raised flag would end the request if
    // the callback were still installed.
    client.SetTimeout(kAbortTimeoutSeconds);
    EXPECT_EQ(client.Get(server.host().c_str(), "/"), 0);
    EXPECT_EQ(std::string(client.m_strBody), "ok");
}

// ---------------------------------------------------------------------------
// Real web servers.

class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be an array that
        // can be changed.
        char tmpl[] = "/tmp/zqrx-http-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        www_ = dir_ + "/www";
        std::filesystem::create_directory(www_);
        text_ = "status=1\nline two\n";
        writeFile(www_ + "/status.txt", text_);
        // The fixed seed gives the same bytes in every run. They cover the whole byte range, so a
        // transfer that treats NUL or line ends specially would be noticed.
        std::mt19937 rng(12345);
        blob_.resize(200 * 1024);
        for (char& c : blob_) c = static_cast<char>(rng() & 0xFF);
        writeFile(www_ + "/blob.bin", blob_);
    }
    void TearDown() override {
        // The servers are stopped before the directory they serve is removed.
        server_.Stop();
        www_server_.Stop();
        std::error_code ec;
        // The name is empty when no directory was made. The error code keeps a failed removal from
        // throwing during the teardown.
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    static void writeFile(const std::string& path, const std::string& data) {
        std::ofstream f(path, std::ios::binary);
        f.write(data.data(), static_cast<std::streamsize>(data.size()));
    }

    std::string dir_, www_, text_, blob_;
    testsupport::CExternalServer server_;
    testsupport::CStaticWebServer www_server_;
};

TEST_F(WebServerTest, PythonHttpServerGetTextBinaryAnd404) {
    if (!testsupport::CStaticWebServer::Available()) GTEST_SKIP() << testsupport::CStaticWebServer::kMissing;
    int port = www_server_.Start(www_);
    ASSERT_GT(port, 0) << "python3 -m http.server did not start";
    std::string host = www_server_.HostPort();

    CMoxHTTPClient text;
    text.SetTimeout(5);
    ASSERT_EQ(text.Get(host.c_str(), "/status.txt"), 0);
    EXPECT_EQ(std::string(text.m_strBody), text_);

    CMoxHTTPClient data;
    data.SetTimeout(5);
    ASSERT_EQ(data.GetData(host.c_str(), "/blob.bin"), 0);
    // The lengths are compared first because memcmp below reads the full blob length from both
    // sides.
    ASSERT_EQ(data.m_nDataLen, blob_.size());
    ASSERT_NE(data.m_pData, nullptr);
    EXPECT_EQ(std::memcmp(data.m_pData, blob_.data(), blob_.size()), 0);

    CMoxHTTPClient missing;
    missing.SetTimeout(5);
    EXPECT_EQ(missing.Get(host.c_str(), "/no-such-file"), 404);
    // The error page that came with the 404 is not kept as a body.
    EXPECT_TRUE(missing.m_strBody.empty());
}

TEST_F(WebServerTest, LighttpdPostEcho) {
    if (!testsupport::OnPath("lighttpd")) GTEST_SKIP() << "lighttpd is not installed";
    int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    // The script sends back the content type, a bar and as many body bytes as the length header
    // names. One comparison thus covers both headers and the body.
    writeFile(www_ + "/echo.sh",
              "printf 'Content-Type: application/octet-stream\\r\\n\\r\\n'\n"
              "printf '%s|' \"$CONTENT_TYPE\"\n"
              "head -c \"$CONTENT_LENGTH\"\n");
    writeFile(dir_ + "/lighttpd.conf", "server.document-root = \"" + www_ +
                                           "\"\n"
                                           "server.bind = \"127.0.0.1\"\n"
                                           "server.port = " +
                                           std::to_string(port) +
                                           "\n"
                                           "server.modules = (\"mod_cgi\")\n"
                                           "cgi.assign = (\".sh\" => \"/bin/sh\")\n"
                                           "server.errorlog = \"" +
                                           dir_ + "/error.log\"\n");
    // The -D option keeps lighttpd in the foreground, so the process started here is the one that
    // Stop ends.
    ASSERT_TRUE(server_.Start({"lighttpd", "-D", "-f", dir_ + "/lighttpd.conf"}, port)) << "lighttpd did not start";
    std::string host = "127.0.0.1:" + std::to_string(port);

    CMoxHTTPClient form;
    form.SetTimeout(3);
    const char* headers[] = {"Content-type", "application/x-www-form-urlencoded", nullptr};
    const std::string body = "a=1&b=two";
    ASSERT_EQ(form.POST(host.c_str(), "/echo.sh", headers, reinterpret_cast<const unsigned char*>(body.data()),
                        static_cast<int>(body.size())),
              0);
    EXPECT_EQ(std::string(form.m_strBody), "application/x-www-form-urlencoded|" + body);

    // A binary upload of 100 KiB, with the caller naming the length itself.
    CMoxHTTPClient upload;
    upload.SetTimeout(5);
    std::string len = std::to_string(100 * 1024);
    const char* ownHeaders[] = {"content-length", len.c_str(), "Content-type", "multipart/form-data; boundary=xyz",
                                nullptr};
    // The first half of the random blob, 102400 bytes, which matches the length given in the
    // header.
    std::string payload = blob_.substr(0, 100 * 1024);
    ASSERT_EQ(upload.POST(host.c_str(), "/echo.sh", ownHeaders,
                          reinterpret_cast<const unsigned char*>(payload.data()), static_cast<int>(payload.size())),
              0);
    // Comparing strings by their stored length also covers the NUL bytes in the payload, where a C
    // string comparison would stop.
    EXPECT_EQ(std::string(upload.m_strBody), "multipart/form-data; boundary=xyz|" + payload);

    CMoxHTTPClient missing;
    missing.SetTimeout(3);
    EXPECT_EQ(missing.Get(host.c_str(), "/nothing-here"), 404);
}

TEST_F(WebServerTest, ConnectionRefusedWithoutServer) {
    // The port was free a moment ago and no server is started on it, so the connect is refused.
    int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    CMoxHTTPClient client;
    client.SetTimeout(2);
    EXPECT_EQ(client.Get(("127.0.0.1:" + std::to_string(port)).c_str(), "/"), -1);
}

}  // namespace

// An installed connector makes the client's connection: no name is looked up
// and the answer queued at its far end is read as any server's.
TEST(CMoxHTTPClientTest, ConnectorServesTheConnection) {
    struct Connector : IMoxConnector {
        std::string host;
        unsigned short port = 0;
        int far = -1;
        int Connect(const char* h, unsigned short p) override {
            host = h;
            port = p;
            int fds[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
            far = fds[1];
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
            // The answer is queued before the client has sent its request. It is short enough for
            // the socket's buffer, so no thread is needed at the far end.
            if (write(far, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) return -1;
            // Closing the sending side marks the end of the answer, while far can still receive
            // the request.
            shutdown(far, SHUT_WR);
            return fds[0];
        }
        int Accept() override {
            // The client does not accept connections, so this half of the interface just reports
            // that it is not supported.
            errno = EOPNOTSUPP;
            return -1;
        }
    } c;
    // The connector is set for the class as a whole and points to a local object. It is taken out
    // again right after the request, before an assertion can leave the test.
    CMoxSocket::SetConnector(&c);
    CMoxHTTPClient http;
    const int rc = http.Get("no-such-host.invalid:8080", "/x");
    CMoxSocket::SetConnector(nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(http.m_nStatus, 200);
    EXPECT_STREQ(http.m_strBody.c_str(), "hello");
    // The host name arrives without its port, which is passed on as a number.
    EXPECT_EQ(c.host, "no-such-host.invalid");
    EXPECT_EQ(c.port, 8080);
    ASSERT_GE(c.far, 0);
    char request[256] = {};
    // One byte is held back so that the zeroed array stays terminated. The request waits in the
    // buffer of the far end until it is read here.
    const ssize_t n = recv(c.far, request, sizeof(request) - 1, 0);
    EXPECT_GT(n, 0);
    EXPECT_EQ(std::string(request).rfind("GET /x HTTP/1.1\r\n", 0), 0u) << request;
    close(c.far);
}
