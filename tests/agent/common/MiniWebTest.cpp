// The local HTTP server on real loopback sockets, with a handler table of the
// test's own: what reaches a handler and what goes back, the refusals before
// any handler runs, the limits, the stop in every phase, and the listening
// socket's address.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CAgentSettings.h"
#include "CMiniWebDispatch.h"
#include "CMiniWebPolicy.h"
#include "CMiniWebServer.h"
#include "MiniWeb.h"
#include "support/LoopbackSockets.h"
#include "tools/RawHttp.h"

namespace {

// A handler held inside until the test lets it go.
class Gate {
public:
    // The handler's side: it reports its arrival, then waits without a time limit until the gate
    // opens. The wait gives up the mutex, so further handlers can enter meanwhile. Arrivals and
    // departures are counted apart, so entered 1 with left 0 means a handler is still inside.
    void Enter()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        ++left_;
        changed_.notify_all();
    }
    // Waits for at least count arrivals. The ten-second bound turns a request that never reaches
    // its handler into a failed test instead of one that hangs.
    bool WaitEntered(int count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_ >= count; });
    }
    // The gate stays open until Reset, so handlers that arrive later pass straight through. One
    // condition serves handlers and test alike, hence notify_all.
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int Left()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return left_;
    }
    // For use between tests, with no handler inside: one still waiting would find the gate shut
    // again and later be counted as left without having been counted as entered.
    void Reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
        entered_ = left_ = 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int entered_ = 0;
    int left_ = 0;
};

// The handlers are plain functions with no test object at hand, so the gate is global. What one
// test leaves in it would reach the next, so each test that uses it starts with Reset.
Gate g_gate;

// Leaves room for a terminator: with a capacity of 10, nine characters fit and ten do not. Text
// that does not fit gives 0, the same result as uhNothing, which the client sees as a 404.
int Write(UrlHandlerParam* p, const std::string& text, uint32_t type)
{
    if (text.size() >= p->outputCapacity) return 0;
    memcpy(p->output, text.data(), text.size());
    p->outputLength = static_cast<uint32_t>(text.size());
    p->contentType = type;
    return MINIWEB_ANSWER;
}

// A std::string must not be built from a null pointer, and the marker lets a test tell an absent
// header from an empty one.
const char* OrNull(const char* s)
{
    return s != nullptr ? s : "(null)";
}

int uhEcho(UrlHandlerParam* p)
{
    // The request text is what follows the matched prefix, not decoded and with its query:
    // "/echo/a%20b?x=1" gives "a%20b?x=1".
    return Write(p, p->request, MINIWEB_TYPE_HTML);
}
int uhBody(UrlHandlerParam* p)
{
    const MiniWebConnection* c = p->connection;
    // The body goes by its length, not by a terminator. A null body stands for none, which also
    // covers a POST of length 0.
    return Write(p, c->body != nullptr ? std::string(c->body, c->bodyLength) : "(none)", MINIWEB_TYPE_XML);
}
int uhHeaders(UrlHandlerParam* p)
{
    // One line with a fixed order, so a single comparison covers the whole set. The last part is a
    // value of its own: it says "any" even for a Sec-Fetch header that has no field here.
    return Write(p,
                 std::string(OrNull(p->host)) + "|" + OrNull(p->origin) + "|" + OrNull(p->secFetchSite) + "|" +
                     OrNull(p->secFetchMode) + "|" + OrNull(p->secFetchDest) + "|" + OrNull(p->secFetchUser) +
                     (p->secFetchAny ? "|any" : "|none"),
                 MINIWEB_TYPE_HTML);
}
// The whole capacity but the terminator: an answer far larger than a socket's
// buffers.
int uhBig(UrlHandlerParam* p)
{
    memset(p->output, 'b', p->outputCapacity - 1);
    p->outputLength = p->outputCapacity - 1;
    p->contentType = MINIWEB_TYPE_GIF;
    return MINIWEB_ANSWER;
}
int uhOver(UrlHandlerParam* p)
{
    // Claims one byte more than the buffer holds without writing any; the server has to answer 500
    // rather than send what lies behind the buffer.
    p->outputLength = p->outputCapacity + 1;
    p->contentType = MINIWEB_TYPE_HTML;
    return MINIWEB_ANSWER;
}
int uhHeld(UrlHandlerParam* p)
{
    g_gate.Enter();
    return Write(p, "held", MINIWEB_TYPE_HTML);
}
int uhNothing(UrlHandlerParam*)
{
    return 0;
}
int uhOdd(UrlHandlerParam* p)
{
    // 42 is not among the server's type codes, so the answer goes out as application/octet-stream.
    return Write(p, "odd", 42);
}
// Refuses after writing: the refusal keeps nothing of it.
int uhForbidden(UrlHandlerParam* p)
{
    Write(p, "secret", MINIWEB_TYPE_HTML);
    return MINIWEB_FORBIDDEN;
}

// The prefixes carry no leading slash although the targets do: "/echo/a" matches "echo/". Rows are
// tried from the top, and the row of null pointers ends the table.
const UrlHandler kTable[] = {
    {"echo/", uhEcho, nullptr},     {"body/", uhBody, nullptr},     {"headers/", uhHeaders, nullptr},
    {"big/", uhBig, nullptr},       {"over/", uhOver, nullptr},     {"held/", uhHeld, nullptr},
    {"nothing/", uhNothing, nullptr}, {"odd/", uhOdd, nullptr},
    {"forbidden/", uhForbidden, nullptr},
    {"echo/x", uhNothing, nullptr},  // never reached: the first matching row wins
    {nullptr, nullptr, nullptr},
};

// A server that runs on its own thread for as long as the object lives. The constructor returns
// once the port is known or ten seconds have passed, so tests can connect right away.
class Served {
public:
    explicit Served(CMiniWebServer::Options options = {})
    {
        // Port 0 lets the system pick a free one. The options are copied into the thread, as the
        // parameter is gone when the constructor returns. Starting in the body matters too: the
        // default values of rc_ and port_ are set by then and cannot overwrite what Serve returns.
        thread_ = std::thread([this, options] { rc_ = server_.Serve(0, kTable, options); });
        port_ = server_.BoundPort(10000);
    }
    ~Served() { StopAndJoin(); }
    int StopAndJoin()
    {
        // Stop has to come before join, since Serve otherwise keeps running. The joinable check
        // lets the destructor follow an explicit call, and rc_ is read after the join, when the
        // thread no longer writes it.
        server_.Stop();
        if (thread_.joinable()) thread_.join();
        return rc_;
    }
    uint16_t Port() const { return port_; }
    CMiniWebServer& Server() { return server_; }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    CMiniWebServer server_;
    std::thread thread_;
    int rc_ = -100;
    uint16_t port_ = 0;
};

// Header names are compared in lower case and by their beginning, so any header of the
// Access-Control family counts, whatever its spelling.
bool HasCorsHeader(const rawhttp::Reply& r)
{
    for (const auto& h : r.headers)
        if (rawhttp::Lower(h.first).rfind("access-control-", 0) == 0) return true;
    return false;
}

struct Case {
    const char* name;
    std::string request;  // "@HOST@" stands for "127.0.0.1:<port>", "@PORT@" for the port
    int status;
    std::string body;
    const char* type;  // Content-Type, "" for none
};

std::string Fill(std::string text, uint16_t port)
{
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"@HOST@", "127.0.0.1:" + std::to_string(port)},
                                     {"@PORT@", std::to_string(port)}}) {
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    }
    return text;
}

// The extra text must be whole header lines, each with its own line end, because the empty line
// that closes the header block follows directly.
std::string Get(const std::string& target, const std::string& extra = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: @HOST@\r\n" + extra + "\r\n";
}

// The length is always sent, so an empty body arrives as an announced length of 0 rather than as a
// missing header.
std::string Post(const std::string& target, const std::string& body)
{
    return "POST " + target + " HTTP/1.1\r\nHost: @HOST@\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

const char* const kHtml = "text/html; charset=utf-8";

TEST(MiniWebTest, AnswersAndRefusalsOnRawSockets)
{
    Served served;
    ASSERT_NE(served.Port(), 0);
    // "/echo/" is six characters, so the whole target is exactly as long as the limit allows. One
    // more 'a' gives the 414 row, and substr(6) yields the expected echo.
    const std::string target8k = "/echo/" + std::string(kMiniWebMaxTargetBytes - 6, 'a');
    const std::string body64k(kMiniWebMaxBodyBytes, 'k');
    const std::vector<Case> cases = {
        {"raw text, query kept", Get("/echo/a%20b&c=%2F?x=1"), 200, "a%20b&c=%2F?x=1", kHtml},
        {"empty text", Get("/echo/"), 200, "", kHtml},
        {"first matching row", Get("/echo/xyz"), 200, "xyz", kHtml},
        {"handler answers nothing", Get("/nothing/a"), 404, "", ""},
        {"no prefix matches", Get("/unknown"), 404, "", ""},
        {"the root", Get("/"), 404, "", ""},
        {"prefix without its slash", Get("/echo"), 404, "", ""},
        {"absolute form", Get("http://@HOST@/echo/a"), 404, "", ""},
        {"length past the capacity", Get("/over/"), 500, "", ""},
        {"unknown type code", Get("/odd/"), 200, "odd", "application/octet-stream"},
        {"posted body", Post("/body/", "k=v&x"), 200, "k=v&x", "text/xml"},
        {"no body", Post("/body/", ""), 200, "(none)", "text/xml"},
        {"GET has no body", Get("/body/"), 200, "(none)", "text/xml"},
        {"body at the limit", Post("/body/", body64k), 200, body64k, "text/xml"},
        {"body past the limit", Post("/body/", body64k + "k"), 413, "", ""},
        {"header values", Get("/headers/", "Origin: https://a.example\r\nSec-Fetch-Site: cross-site\r\n"
                                           "Sec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\nSec-Fetch-User: ?1\r\n"),
         200, "@HOST@|https://a.example|cross-site|no-cors|image|?1|any", kHtml},
        {"absent header values", Get("/headers/"), 200, "@HOST@|(null)|(null)|(null)|(null)|(null)|none", kHtml},
        {"another Sec-Fetch header", Get("/headers/", "sec-fetch-storage-access: none\r\n"), 200,
         "@HOST@|(null)|(null)|(null)|(null)|(null)|any", kHtml},
        {"handler refuses", Get("/forbidden/"), 403, "", ""},
        {"localhost", "GET /echo/l HTTP/1.1\r\nHost: localhost:@PORT@\r\n\r\n", 200, "l", kHtml},
        {"foreign host", "GET /echo/l HTTP/1.1\r\nHost: evil.example:@PORT@\r\n\r\n", 403, "", ""},
        {"host without port", "GET /echo/l HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403, "", ""},
        {"host of another port", "GET /echo/l HTTP/1.1\r\nHost: 127.0.0.1:1@PORT@\r\n\r\n", 403, "", ""},
        {"host in capitals", "GET /echo/l HTTP/1.1\r\nHost: LOCALHOST:@PORT@\r\n\r\n", 403, "", ""},
        {"no host", "GET /echo/l HTTP/1.0\r\n\r\n", 403, "", ""},
        {"no host in HTTP/1.1", "GET /echo/l HTTP/1.1\r\n\r\n", 403, "", ""},
        {"two hosts", "GET /echo/l HTTP/1.1\r\nHost: @HOST@\r\nHost: evil.example\r\n\r\n", 403, "", ""},
        {"preflight", "OPTIONS /echo/a HTTP/1.1\r\nHost: @HOST@\r\nOrigin: https://a.example\r\n"
                      "Access-Control-Request-Method: POST\r\n\r\n", 405, "", ""},
        {"other method", "PUT /echo/a HTTP/1.1\r\nHost: @HOST@\r\nContent-Length: 0\r\n\r\n", 405, "", ""},
        {"target at the limit", Get(target8k), 200, target8k.substr(6), kHtml},
        {"target past the limit", Get(target8k + "a"), 414, "", ""},
        {"header block past the limit", Get("/echo/", "X-Pad: " + std::string(kMiniWebMaxHeaderBytes, 'p') + "\r\n"),
         431, "", ""},
        {"header block past the pool", Get("/echo/", "X-Pad: " + std::string(40 * 1024, 'p') + "\r\n"), 431, "*", "*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rawhttp::Reply reply;
        ASSERT_EQ(rawhttp::Exchange(served.Port(), Fill(c.request, served.Port()), &reply), rawhttp::End::Ok);
        EXPECT_EQ(reply.status, c.status);
        // "*": the server library's own answer, whatever it says.
        if (c.body != "*") {
            // The expected body is filled in as well, since the header rows echo the Host with its
            // port.
            EXPECT_EQ(reply.body, Fill(c.body, served.Port()));
        }
        if (std::string(c.type) != "*") {
            EXPECT_EQ(reply.Header("Content-Type"), c.type);
        }
        EXPECT_FALSE(HasCorsHeader(reply));
        const std::string policy = reply.Header("Content-Security-Policy");
        // One side is a std::string, so the texts are compared and not the pointers. Only the HTML
        // answers carry a policy; the other types and the refusals must come without one.
        if (c.type == std::string(kHtml)) {
            EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
            EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
        } else {
            EXPECT_EQ(policy, "");
        }
    }
}

// A handler may change state (the table's do), and HEAD must not: it is
// refused before any handler runs.
TEST(MiniWebTest, HeadRequestIsRefusedWithoutRunningAHandler)
{
    Served served;
    g_gate.Reset();
    // Opened in advance: a HEAD that did reach uhHeld would pass through and show up in Left,
    // instead of blocking until the read gives up.
    g_gate.Open();
    for (const char* target : {"/held/", "/echo/abc", "/body/", "/unknown"}) {
        SCOPED_TRACE(target);
        rawhttp::Conn conn;
        ASSERT_TRUE(conn.Connect(served.Port()));
        const std::string head = "HEAD " + std::string(target) + " HTTP/1.1\r\nHost: @HOST@\r\n\r\n";
        ASSERT_TRUE(conn.Send(Fill(head, served.Port())));
        rawhttp::Reply reply;
        ASSERT_EQ(conn.Read(&reply, 5000, true), rawhttp::End::Ok);
        EXPECT_EQ(reply.status, 405);
        EXPECT_EQ(reply.Header("Allow"), "GET, POST");
    }
    EXPECT_EQ(g_gate.Left(), 0);
    rawhttp::Reply reply;
    ASSERT_EQ(rawhttp::Exchange(served.Port(), Fill(Get("/echo/next"), served.Port()), &reply), rawhttp::End::Ok);
    EXPECT_EQ(reply.body, "next");
}

// Reads are allowed to exactly the origins the setting names: the answer
// carries that origin back, and every answer says it varies with Origin; a
// near miss, a refusal or any other origin gets no CORS header.
TEST(MiniWebTest, CorsAllowsExactlyTheNamedOrigins)
{
    std::vector<std::string>& allowed = CAgentSettings::Settings().allowedOrigins;
    // The setting belongs to the whole process, so a copy is kept and put back at the end. It is
    // changed before the server starts, so no request is served under the former list.
    const std::vector<std::string> saved = allowed;
    allowed = {"https://page.example", "http://127.0.0.2:8080"};
    Served served;
    struct CorsCase {
        const char* name;
        std::string request;
        int status;
        const char* allowOrigin;  // "" for none
    };
    const auto from = [](const std::string& origin, const std::string& target = "/echo/a") {
        return Get(target, "Origin: " + origin + "\r\n");
    };
    // An origin matches as a whole string: another scheme or port, a longer host, a trailing slash
    // or capitals each make it a different one. Those rows still expect 200, because the request
    // is served as usual; without the header it is the browser that keeps the answer from the
    // page.
    const std::vector<CorsCase> cases = {
        {"named origin", from("https://page.example"), 200, "https://page.example"},
        {"second named origin", from("http://127.0.0.2:8080"), 200, "http://127.0.0.2:8080"},
        {"named origin, posted", "POST /body/ HTTP/1.1\r\nHost: @HOST@\r\nOrigin: https://page.example\r\n"
                                 "Content-Length: 1\r\n\r\nx", 200, "https://page.example"},
        {"no origin", Get("/echo/a"), 200, ""},
        {"other scheme", from("http://page.example"), 200, ""},
        {"other port", from("http://127.0.0.2:8081"), 200, ""},
        {"port left out", from("http://127.0.0.2"), 200, ""},
        {"named host as a prefix", from("https://page.example.evil.example"), 200, ""},
        {"named host as a suffix", from("https://evil.page.example"), 200, ""},
        {"with a path", from("https://page.example/"), 200, ""},
        {"capitals", from("https://PAGE.example"), 200, ""},
        {"opaque origin", from("null"), 200, ""},
        {"two origins in one", from("https://page.example https://evil.example"), 200, ""},
        {"named origin, no answer", from("https://page.example", "/nothing/"), 404, ""},
        {"named origin, refused", from("https://page.example", "/forbidden/"), 403, ""},
    };
    for (const CorsCase& c : cases) {
        SCOPED_TRACE(c.name);
        rawhttp::Reply reply;
        ASSERT_EQ(rawhttp::Exchange(served.Port(), Fill(c.request, served.Port()), &reply), rawhttp::End::Ok);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), c.allowOrigin);
        // Checked for origins that do not match as well: a cache that did not know of the
        // dependence could hand one origin's answer to another.
        if (c.status == 200) {
            EXPECT_EQ(reply.Header("Vary"), "Origin");
        }
        EXPECT_EQ(reply.Header("Access-Control-Allow-Credentials"), "");
    }
    allowed = saved;
}

TEST(MiniWebTest, KeepAliveServesSeveralRequestsOnOneConnection)
{
    Served served;
    rawhttp::Conn conn;
    ASSERT_TRUE(conn.Connect(served.Port()));
    // Each answer is read before the next request goes out, all on one socket, so a server that
    // closed after an answer would fail the second round.
    for (const char* text : {"one", "two", "three"}) {
        ASSERT_TRUE(conn.Send(Fill(Get(std::string("/echo/") + text), served.Port())));
        rawhttp::Reply reply;
        ASSERT_EQ(conn.Read(&reply), rawhttp::End::Ok);
        EXPECT_EQ(reply.body, text);
    }
}

TEST(MiniWebTest, ChunkedBodyPastTheLimitClosesTheConnection)
{
    Served served;
    rawhttp::Conn conn;
    ASSERT_TRUE(conn.Connect(served.Port()));
    std::string request = Fill("POST /body/ HTTP/1.1\r\nHost: @HOST@\r\nTransfer-Encoding: chunked\r\n\r\n", served.Port());
    char size[16];
    // Chunk sizes are written in hexadecimal. The first chunk fills the limit exactly and the
    // second adds one byte, so the excess shows only while the body is being read; with no
    // Content-Length there is nothing to refuse beforehand.
    snprintf(size, sizeof(size), "%zx\r\n", kMiniWebMaxBodyBytes);
    request += size + std::string(kMiniWebMaxBodyBytes, 'c') + "\r\n1\r\nc\r\n0\r\n\r\n";
    conn.Send(request);  // the server may close before it has read all
    rawhttp::Reply reply;
    const rawhttp::End end = conn.Read(&reply);
    // Either end is right: closing a socket that still holds unread data sends a reset, otherwise
    // the client sees an ordinary close.
    EXPECT_TRUE(end == rawhttp::End::Closed || end == rawhttp::End::Reset) << rawhttp::Name(end);
    // A body within the limit still goes through.
    rawhttp::Conn next;
    ASSERT_TRUE(next.Connect(served.Port()));
    // Chunks of 3 and 2 bytes must reach the handler joined to five, without the size lines
    // between them.
    ASSERT_TRUE(next.Send(Fill("POST /body/ HTTP/1.1\r\nHost: @HOST@\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
                               served.Port())));
    ASSERT_EQ(next.Read(&reply), rawhttp::End::Ok);
    EXPECT_EQ(reply.body, "abcde");
}

// A client that goes away in the middle of a large answer: the server's
// writes fail, the process lives on (SIGPIPE at its default, deadly
// disposition), and the next request is served.
TEST(MiniWebTest, ClientClosingMidAnswerKillsNothing)
{
    struct sigaction old{};
    struct sigaction deadly{};
    // With the default action a write to a closed connection ends the process, unless the writer
    // prevents the signal. It is set before the server starts, so it is in force for all of the
    // server's writes.
    deadly.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &deadly, &old);
    Served served;
    for (int i = 0; i < 4; ++i) {
        rawhttp::Conn conn;
        ASSERT_TRUE(conn.Connect(served.Port()));
        ASSERT_TRUE(conn.Send(Fill(Get("/big/"), served.Port())));
        // In the even rounds at least one byte has arrived, so the answer is surely under way at
        // the reset; in the odd rounds the reset may come before the answer has begun.
        if (i % 2 == 0) {
            // Read a little of the answer, then reset the connection.
            char some[256];
            ASSERT_GT(recv(conn.fd(), some, sizeof(some), 0), 0);
        }
        // Linger switched on with a time of 0 makes the close at the end of the round send a reset
        // and drop what is pending, in place of an orderly end.
        const linger reset{1, 0};
        setsockopt(conn.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    }
    {
        // Half a request, then gone.
        rawhttp::Conn conn;
        ASSERT_TRUE(conn.Connect(served.Port()));
        ASSERT_TRUE(conn.Send(Fill("GET /echo/half HTTP/1.1\r\nHost: @HO", served.Port())));
    }
    rawhttp::Reply reply;
    ASSERT_EQ(rawhttp::Exchange(served.Port(), Fill(Get("/big/"), served.Port()), &reply), rawhttp::End::Ok);
    // The complete answer, one byte short of the capacity as uhBig fills it, so the broken
    // connections before it left nothing cut.
    EXPECT_EQ(reply.body.size(), kMiniWebOutputCapacity - 1);
    // The server ends before the old disposition returns, so that none of its writes runs under
    // the other one.
    served.StopAndJoin();
    sigaction(SIGPIPE, &old, nullptr);
}

// Each connection's handler runs on a thread of its own: handlers held
// inside at once do not hold a request on another connection, and each
// answers once let go.
TEST(MiniWebTest, HeldHandlersDoNotHoldOtherRequests)
{
    g_gate.Reset();
    Served served;
    constexpr int kHeld = 6;
    std::vector<std::unique_ptr<rawhttp::Conn>> held;
    for (int i = 0; i < kHeld; ++i) {
        held.push_back(std::make_unique<rawhttp::Conn>());
        ASSERT_TRUE(held.back()->Connect(served.Port()));
        ASSERT_TRUE(held.back()->Send(Fill(Get("/held/"), served.Port())));
    }
    // Six handlers inside at once need six threads: on a shared one the first would block the
    // rest, and this wait would run out at a count of one.
    ASSERT_TRUE(g_gate.WaitEntered(kHeld));
    rawhttp::Reply reply;
    ASSERT_EQ(rawhttp::Exchange(served.Port(), Fill(Get("/echo/meanwhile"), served.Port()), &reply, 20000),
              rawhttp::End::Ok);
    EXPECT_EQ(reply.body, "meanwhile");
    // Still zero, so the echo was answered while the six were inside and not after they had gone.
    EXPECT_EQ(g_gate.Left(), 0);
    g_gate.Open();
    for (auto& conn : held) {
        rawhttp::Reply answer;
        ASSERT_EQ(conn->Read(&answer, 20000), rawhttp::End::Ok);
        EXPECT_EQ(answer.body, "held");
    }
}

// Every socket and event descriptor of the process is close-on-exec while a
// request is open (the listener, the accepted connection, the wake-up).
TEST(MiniWebTest, DescriptorsAreCloseOnExec)
{
    g_gate.Reset();
    Served served;
    rawhttp::Conn conn;
    ASSERT_TRUE(conn.Connect(served.Port()));
    ASSERT_TRUE(conn.Send(Fill(Get("/held/"), served.Port())));
    // The request is held in its handler, so the accepted connection surely exists while the
    // descriptors are looked through.
    ASSERT_TRUE(g_gate.WaitEntered(1));
    int checked = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            char link[256] = {};
            const std::string path = std::string("/proc/self/fd/") + e->d_name;
            // readlink adds no terminator; the zeroed buffer and the size less one keep the text
            // ended.
            if (readlink(path.c_str(), link, sizeof(link) - 1) <= 0) continue;
            const std::string target = link;
            // Other descriptors, such as the test program's own output, are passed over, as they
            // say nothing about the server.
            if (target.rfind("socket:", 0) != 0 && target.find("eventfd") == std::string::npos) continue;
            std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
            std::string key;
            unsigned long flags = 0;
            // The file prints the flags in octal. "02000002" is O_CLOEXEC with O_RDWR on common
            // Linux platforms, and read as decimal it would give quite different bits.
            while (info >> key)
                if (key == "flags:") info >> std::oct >> flags;
            EXPECT_NE(flags & O_CLOEXEC, 0u) << target;
            ++checked;
        }
        closedir(dir);
    }
    // Guards against a loop that finds nothing and so passes without having checked a single
    // descriptor.
    EXPECT_GE(checked, 3);
    g_gate.Open();
    rawhttp::Reply reply;
    ASSERT_EQ(conn.Read(&reply), rawhttp::End::Ok);
    EXPECT_EQ(reply.body, "held");
}

TEST(MiniWebTest, StopWhileAHandlerRunsEndsWhenItReturns)
{
    g_gate.Reset();
    CMiniWebServer server;
    std::atomic<bool> returned{false};
    int rc = -100;
    std::thread serving([&] {
        rc = server.Serve(0, kTable);
        returned = true;
    });
    const uint16_t port = server.BoundPort(10000);
    ASSERT_NE(port, 0);
    rawhttp::Conn conn;
    ASSERT_TRUE(conn.Connect(port));
    ASSERT_TRUE(conn.Send(Fill(Get("/held/"), port)));
    ASSERT_TRUE(g_gate.WaitEntered(1));
    server.Stop();  // returns at once: it only asks
    EXPECT_EQ(g_gate.Left(), 0);
    // The gate has to open before the join: Serve waits for the running handler, and the join
    // waits for Serve.
    g_gate.Open();
    serving.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(rc, 0);
    // A wait of 0 only asks: 0 says that no port is bound any more.
    EXPECT_EQ(server.BoundPort(0), 0);
    // Nothing listens any more.
    rawhttp::Conn after;
    EXPECT_FALSE(after.Connect(port));
}

TEST(MiniWebTest, StopBeforeServeIsStickyUntilRearmed)
{
    CMiniWebServer server;
    server.Stop();
    server.Stop();
    // A stop that comes before the serving thread gets going must not be lost. Serve is called on
    // the test's own thread here, so if the stop were forgotten this line would not return.
    EXPECT_EQ(server.Serve(0, kTable), 0);  // at once
    EXPECT_EQ(server.BoundPort(0), 0);
    // Clears the remembered stop, after which the same object serves again on a new port.
    server.Rearm();
    int rc = -100;
    std::thread serving([&] { rc = server.Serve(0, kTable); });
    const uint16_t port = server.BoundPort(10000);
    ASSERT_NE(port, 0);
    rawhttp::Reply reply;
    ASSERT_EQ(rawhttp::Exchange(port, Fill(Get("/echo/again"), port), &reply), rawhttp::End::Ok);
    EXPECT_EQ(reply.body, "again");
    server.Stop();
    serving.join();
    EXPECT_EQ(rc, 0);
    server.Stop();  // after the end: nothing to wait for
}

TEST(MiniWebTest, PortInUseReturnsAtOnce)
{
    uint16_t port = 0;
    // The test's own listening socket holds the port for as long as the server tries it.
    const int taken = testsupport::ListenLoopback(&port, 4);
    ASSERT_GE(taken, 0);
    CMiniWebServer server;
    // The failure comes back as the errno value itself, where 0 stands for an ordinary stop.
    EXPECT_EQ(server.Serve(port, kTable), EADDRINUSE);
    close(taken);
}

TEST(MiniWebTest, ListensOnLoopbackOnly)
{
    Served served;
    char wanted[32];
    snprintf(wanted, sizeof(wanted), "0100007F:%04X", served.Port());
    char anyPort[32];
    // The port alone, to find a listener on whatever address it is bound to, the IPv6 table
    // included.
    snprintf(anyPort, sizeof(anyPort), ":%04X", served.Port());
    int listeners = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            char local[64] = {}, remote[64] = {};
            unsigned state = 0;
            // 0x0A is the listening state, so connections on the same port are skipped. The slot
            // number is read but not stored, which leaves three conversions to count; a line that
            // does not parse is skipped too.
            if (sscanf(line.c_str(), "%*d: %63s %63s %x", local, remote, &state) != 3 || state != 0x0A) continue;
            const std::string address = local;
            // The size is checked first, because size() - 5 would wrap round for a shorter text.
            if (address.size() < 5 || address.compare(address.size() - 5, 5, anyPort) != 0) continue;
            ++listeners;
            EXPECT_EQ(address, wanted) << table;
        }
    }
    // Exactly one: none would mean the search missed the server, and two that it listens in a
    // second place.
    EXPECT_EQ(listeners, 1);
}

TEST(MiniWebTest, SilentConnectionsAreClosedAndDoNotHoldOthers)
{
    CMiniWebServer::Options options;
    options.idleSeconds = 1;
    Served served(options);
    rawhttp::Conn silent;
    // Connected first and then silent, so a server that dealt with one connection at a time would
    // not get to the next request.
    ASSERT_TRUE(silent.Connect(served.Port()));
    rawhttp::Reply reply;
    ASSERT_EQ(rawhttp::Exchange(served.Port(), Fill(Get("/echo/meanwhile"), served.Port()), &reply), rawhttp::End::Ok);
    EXPECT_EQ(reply.body, "meanwhile");
    // The 30 seconds are just a bound for slow machines; with idleSeconds at 1 the close comes
    // much sooner.
    const rawhttp::End end = silent.WaitEnd(30000);
    EXPECT_TRUE(end == rawhttp::End::Closed || end == rawhttp::End::Reset) << rawhttp::Name(end);
}

// Sends one header line every step until the server ends the connection;
// its end, or Timeout when it was still open after the bound.
rawhttp::End Trickle(rawhttp::Conn& conn, uint16_t port)
{
    if (!conn.Send(Fill("GET /echo/trickle HTTP/1.1\r\nHost: @HOST@\r\n", port))) return rawhttp::End::Reset;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < giveUp) {
        // One call does two jobs: it paces the lines at a tenth of a second and notices when the
        // server closes. The empty line that would end the header block is not sent, so the
        // request stays unfinished.
        const rawhttp::End end = conn.WaitEnd(100);
        if (end != rawhttp::End::Timeout) return end;
        if (!conn.Send("X-Trickle: 1\r\n")) return rawhttp::End::Reset;
    }
    return rawhttp::End::Timeout;
}

// A request trickled a header line at a time is closed at its deadline,
// though every line would renew the idle time-out; a handler that runs past
// that deadline is not cut, and a keep-alive connection's next request has a
// deadline of its own.
TEST(MiniWebTest, TrickledRequestIsClosedAtItsDeadlineWhileARunningHandlerIsNot)
{
    g_gate.Reset();
    CMiniWebServer::Options options;
    // Only the deadline for a whole request is shortened; the idle time-out keeps its default, so
    // it cannot be what closes the trickled connections this early.
    options.requestSeconds = 1;
    Served served(options);
    rawhttp::Conn held;
    ASSERT_TRUE(held.Connect(served.Port()));
    ASSERT_TRUE(held.Send(Fill(Get("/held/"), served.Port())));
    // The handler is inside before the trickling begins, so its own request outlasts the
    // one-second deadline by the time both are done.
    ASSERT_TRUE(g_gate.WaitEntered(1));

    rawhttp::Conn trickle;
    ASSERT_TRUE(trickle.Connect(served.Port()));
    const rawhttp::End end = Trickle(trickle, served.Port());
    EXPECT_TRUE(end == rawhttp::End::Closed || end == rawhttp::End::Reset) << rawhttp::Name(end);

    rawhttp::Conn kept;
    ASSERT_TRUE(kept.Connect(served.Port()));
    ASSERT_TRUE(kept.Send(Fill(Get("/echo/first"), served.Port())));
    rawhttp::Reply first;
    ASSERT_EQ(kept.Read(&first, 20000), rawhttp::End::Ok);
    EXPECT_EQ(first.body, "first");
    // The first request was answered in full, so what ends the connection now is the deadline of
    // the second.
    const rawhttp::End keptEnd = Trickle(kept, served.Port());
    EXPECT_TRUE(keptEnd == rawhttp::End::Closed || keptEnd == rawhttp::End::Reset) << rawhttp::Name(keptEnd);

    // Both deadlines passed while the handler was inside; it still answers.
    EXPECT_EQ(g_gate.Left(), 0);
    g_gate.Open();
    rawhttp::Reply reply;
    ASSERT_EQ(held.Read(&reply, 20000), rawhttp::End::Ok);
    EXPECT_EQ(reply.body, "held");
}

// Connects from source until a request is answered: the server lets a
// closed connection's slot go on its own thread, a moment after the close.
bool WaitUntilAnswered(uint16_t port, const char* source, rawhttp::Reply* reply)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < giveUp) {
        rawhttp::Conn conn;
        // Each round uses a new connection, and a refused one is gone at the end of the round, so
        // failed tries do not take up the slots they wait for.
        if (conn.Connect(port, "127.0.0.1", source) && conn.Send(Fill(Get("/echo/again"), port)) &&
            conn.Read(reply, 20000) == rawhttp::End::Ok)
            return true;
    }
    return false;
}

// Connections held open from some loopback addresses, each answered once so
// that the server has surely taken it; then one more from a given address.
struct LimitCase {
    // Becomes part of the test's name as well, so it may hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<const char*> heldFrom;  // one address per group of perAddress connections
    unsigned perAddress;
    const char* extraFrom;
    bool extraRefused;
};

class MiniWebLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(MiniWebLimitTest, ExtraConnectionIsRefusedOnlyBeyondALimit)
{
    const LimitCase& c = GetParam();
    // A server of its own for each case, so the counts of connections start at zero.
    Served served;
    std::vector<std::unique_ptr<rawhttp::Conn>> open;
    for (const char* from : c.heldFrom) {
        for (unsigned i = 0; i < c.perAddress; ++i) {
            open.push_back(std::make_unique<rawhttp::Conn>());
            ASSERT_TRUE(open.back()->Connect(served.Port(), "127.0.0.1", from)) << from;
            ASSERT_TRUE(open.back()->Send(Fill(Get("/echo/k"), served.Port())));
            rawhttp::Reply reply;
            ASSERT_EQ(open.back()->Read(&reply, 20000), rawhttp::End::Ok) << from << " #" << i;
        }
    }
    rawhttp::Conn extra;
    // Connecting succeeds even where a refusal is expected: the kernel completes the handshake
    // before the server accepts. The refusal shows only when the answer is read.
    ASSERT_TRUE(extra.Connect(served.Port(), "127.0.0.1", c.extraFrom));
    ASSERT_TRUE(extra.Send(Fill(Get("/echo/extra"), served.Port())));
    rawhttp::Reply reply;
    const rawhttp::End end = extra.Read(&reply, 20000);
    if (!c.extraRefused) {
        ASSERT_EQ(end, rawhttp::End::Ok);
        EXPECT_EQ(reply.body, "extra");
        return;
    }
    EXPECT_TRUE(end == rawhttp::End::Closed || end == rawhttp::End::Reset) << rawhttp::Name(end);
    // Once one of the held ones from the extra's address goes, a new one is
    // taken and answered.
    for (size_t i = 0; i < c.heldFrom.size(); ++i)
        if (strcmp(c.heldFrom[i], c.extraFrom) == 0 || c.heldFrom.size() * c.perAddress >= kMiniWebMaxConnections) {
            // The groups lie one after another, so i * perAddress is the first connection of group
            // i: with ten per address, group 1 starts at 10. Where the total is the limit, a slot
            // from any address will do, and the first group gives one up. Erasing the entry
            // destroys the connection and so frees its slot.
            open.erase(open.begin() + static_cast<long>(i * c.perAddress));
            break;
        }
    rawhttp::Reply later;
    ASSERT_TRUE(WaitUntilAnswered(served.Port(), c.extraFrom, &later)) << "no connection was taken again";
    EXPECT_EQ(later.body, "again");
}

INSTANTIATE_TEST_SUITE_P(
    Limits, MiniWebLimitTest,
    ::testing::Values(
        LimitCase{"per_address_reached", {"127.0.0.1"}, kMiniWebMaxConnectionsPerAddress, "127.0.0.1", true},
        LimitCase{"other_address_beside_a_full_one", {"127.0.0.1"}, kMiniWebMaxConnectionsPerAddress, "127.0.0.3",
                  false},
        LimitCase{"forty_stray_ones_leave_room", {"127.0.0.1"}, 40, "127.0.0.1", false},
        LimitCase{"total_reached_over_two_addresses",
                  {"127.0.0.2", "127.0.0.3"},
                  kMiniWebMaxConnections / 2,
                  "127.0.0.4",
                  true}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST(MiniWebTest, StartReadsThePortFromTheArgumentVector)
{
    struct Bad {
        std::vector<const char*> args;
    };
    // In turn: no option, an option without a value, no number, a negative one, one past 65535,
    // trailing text, an empty value and an unknown option.
    const std::vector<Bad> bad = {
        {{"dummy"}}, {{"dummy", "-p"}}, {{"dummy", "-p", "x"}}, {{"dummy", "-p", "-1"}},
        {{"dummy", "-p", "65536"}}, {{"dummy", "-p", "80x"}}, {{"dummy", "-p", ""}}, {{"dummy", "-q", "80"}},
    };
    for (const Bad& b : bad) {
        std::vector<char*> argv;
        for (const char* a : b.args) argv.push_back(const_cast<char*>(a));
        // As in main, the vector ends in a null pointer that the count leaves out.
        argv.push_back(nullptr);
        EXPECT_EQ(miniweb_Start(static_cast<int>(b.args.size()), argv.data(), 0, nullptr, 0, kTable), -1)
            << b.args.size();
    }
    char* good[] = {const_cast<char*>("dummy"), const_cast<char*>("-p"), const_cast<char*>("0"), nullptr};
    EXPECT_EQ(miniweb_Start(3, good, 0, nullptr, 0, nullptr), -1);  // no table
    // A stop before the start: the start returns at once.
    miniweb_Stop();
    // No server object is passed to these functions, so start and stop share one for the process,
    // and the stop above is remembered until the rearm.
    EXPECT_EQ(miniweb_Start(3, good, 0, nullptr, 0, kTable), 0);
    miniweb_Rearm();
    int rc = -100;
    std::thread serving([&] { rc = miniweb_Start(3, good, 0, nullptr, 0, kTable); });
    const uint16_t port = miniweb_BoundPort(10000);
    ASSERT_NE(port, 0);
    rawhttp::Reply reply;
    ASSERT_EQ(rawhttp::Exchange(port, Fill(Get("/echo/c"), port), &reply), rawhttp::End::Ok);
    EXPECT_EQ(reply.body, "c");
    miniweb_Stop();
    serving.join();
    EXPECT_EQ(rc, 0);
    // Takes back the stop, or a later start in this process would return at once.
    miniweb_Rearm();
}

TEST(MiniWebTest, PolicyAllowsStyleOnlyFromAPlainHttpOrigin)
{
    // Each row gives a style sheet's address and the origin expected for it, "" where it must be
    // refused. A ';' let through would begin a directive of its own in the policy, and a line
    // break a new header. A port has to be there after its colon, and six digits are too many.
    const std::vector<std::pair<std::string, std::string>> origins = {
        {"https://static.example.com/ondriva/css/list.css", "https://static.example.com"},
        {"http://127.0.0.1:8080/a.css", "http://127.0.0.1:8080"},
        {"https://host", "https://host"},
        {"ftp://host/a.css", ""},
        {"https:///a.css", ""},
        {"https://host;script-src *", ""},
        {"https://host\r\nX-Evil: 1", ""},
        {"https://host:/a", ""},
        {"https://host:123456/a", ""},
        {"https://user@host/a", ""},
        {"", ""},
    };
    for (const auto& [url, origin] : origins) EXPECT_EQ(CMiniWebPolicy::Origin(url), origin) << url;
    EXPECT_EQ(CMiniWebPolicy::ForStyleSheet("https://s.example/x.css"),
              "default-src 'none'; style-src https://s.example; frame-ancestors 'none'; base-uri 'none'; "
              "form-action 'none'");
    // An address without a usable origin still gets an explicit 'none' for styles, and none of its
    // text enters the policy.
    EXPECT_NE(CMiniWebPolicy::ForStyleSheet("javascript:alert(1)").find("style-src 'none';"), std::string::npos);
}

}  // namespace
