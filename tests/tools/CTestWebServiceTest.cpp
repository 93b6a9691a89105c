// Tests of the test service's web side, driven by a raw HTTP client whose
// requests are written out byte for byte here (RawHttp.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CTestWebService.h"
#include "MoxSockResult.h"
#include "RawHttp.h"

using namespace testsvc;
using rawhttp::Conn;
using rawhttp::End;
using rawhttp::Reply;

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock can't jump with the wall time, and the cast cuts fractions of a millisecond
// off. The lower bounds below therefore sit about 10 ms under the configured delay.
long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Stop must return within about a second whatever is going on.
constexpr long long kPromptStopMs = 1000;

// Each TEST_F gets its own fixture object, and so a fresh service with the default configuration,
// its own routes and its own request log. Tests that need another configuration, or check the
// start and stop themselves, use plain TEST with a local object.
class CTestWebServiceTest : public ::testing::Test {
protected:
    // ASSERT makes a failed start fatal, so the test body doesn't run against a service that has
    // no port.
    void SetUp() override { ASSERT_EQ(web_.Start(), 0u); }

    // Runs one exchange through rawhttp::Exchange and hands back the reply. Pass end to examine
    // the transport outcome yourself; with null, anything but End::Ok fails the test. The check is
    // an EXPECT because gtest's ASSERT macros need a void function, so after a failure the caller
    // still goes on with whatever the reply holds.
    Reply Get(const std::string& target, End* end = nullptr) {
        Reply r;
        End e = rawhttp::Exchange(web_.Port(), rawhttp::Get(target), &r);
        if (end) *end = e;
        EXPECT_TRUE(end || e == End::Ok) << target << ": " << rawhttp::Name(e);
        return r;
    }

    CTestWebService web_;
};

TEST(CTestWebServiceLife, ListensOnAnEphemeralLoopbackPort) {
    CTestWebService web;
    EXPECT_FALSE(web.Running());
    ASSERT_EQ(web.Start(), 0u);
    EXPECT_TRUE(web.Running());
    // The configuration names no port, so the number has to be read back from the service after
    // Start; the client has no other way to learn it.
    ASSERT_GT(web.Port(), 0);
    EXPECT_EQ(web.HostPort(), "127.0.0.1:" + std::to_string(web.Port()));
    EXPECT_EQ(web.Url("/x?y=1"), "http://127.0.0.1:" + std::to_string(web.Port()) + "/x?y=1");
    EXPECT_EQ(web.Start(), 0u) << "a second Start is harmless";

    // Bound to 127.0.0.1: the server's end of a connection is that address.
    Conn c;
    ASSERT_TRUE(c.Connect(web.Port()));
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ASSERT_EQ(::getpeername(c.fd(), reinterpret_cast<sockaddr*>(&peer), &len), 0);
    // getpeername on the client's socket yields the server's address in network byte order, while
    // INADDR_LOOPBACK is in host order, hence the ntohl.
    EXPECT_EQ(ntohl(peer.sin_addr.s_addr), INADDR_LOOPBACK);
    // Not on another local address of the loopback net.
    Conn other;
    EXPECT_FALSE(other.Connect(web.Port(), "127.0.0.2"));
}

TEST(CTestWebServiceLife, RefusesAnAddressThatIsNotLoopback) {
    // Wildcard addresses, an outside address and even the name localhost are turned down with the
    // same code: the setting has to be a literal loopback address. The service must also stay
    // stopped after the refusal.
    for (const char* addr : {"0.0.0.0", "192.0.2.1", "::", "localhost", ""}) {
        WebServiceConfig cfg;
        cfg.bindAddress = addr;
        CTestWebService web(cfg);
        EXPECT_EQ(web.Start(), mox::kErrInvalidArgument) << addr;
        EXPECT_FALSE(web.Running());
    }
}

TEST(CTestWebServiceLife, BusyFixedPortGivesTheBindCode) {
    CTestWebService first;
    ASSERT_EQ(first.Start(), 0u);
    WebServiceConfig cfg;
    // first stays in scope and keeps listening, so its port is certain to be taken when second
    // tries to bind it.
    cfg.port = first.Port();
    CTestWebService second(cfg);
    // SockCode combines the socket step with the errno, so the test pins down both that bind was
    // the failing call and why it failed.
    EXPECT_EQ(second.Start(), mox::SockCode(mox::kSockBind, EADDRINUSE));
}

TEST(CTestWebServiceLife, IPv6Loopback) {
    WebServiceConfig cfg;
    cfg.bindAddress = "::1";
    CTestWebService web(cfg);
    MoxResult rc = web.Start();
    // Only the two codes that mean the host lacks IPv6 or its loopback address lead to a skip. Any
    // other failure goes on to the ASSERT below and fails the test.
    if (rc == mox::SockCode(mox::kSockBind, EADDRNOTAVAIL) || rc == mox::SockCode(mox::kSockCreate, EAFNOSUPPORT))
        GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_EQ(rc, 0u);
    // An IPv6 address needs brackets here, as its own colons would otherwise run into the one
    // before the port.
    EXPECT_EQ(web.HostPort(), "[::1]:" + std::to_string(web.Port()));
    web.Route("/v6", 200, "six");
    Conn c;
    ASSERT_TRUE(c.Connect(web.Port(), "::1"));
    ASSERT_TRUE(c.Send(rawhttp::Get("/v6")));
    Reply r;
    ASSERT_EQ(c.Read(&r), End::Ok);
    EXPECT_EQ(r.body, "six");
}

TEST(CTestWebServiceLife, StopIsIdempotentAndStartServesAgain) {
    CTestWebService web;
    // Stop has to cope with a service that has no socket or thread yet.
    web.Stop();  // before any start
    ASSERT_EQ(web.Start(), 0u);
    web.Route("/a", 200, "one");
    web.Stop();
    web.Stop();
    EXPECT_FALSE(web.Running());
    Conn refused;
    EXPECT_FALSE(refused.Connect(web.Port()));

    ASSERT_EQ(web.Start(), 0u);
    Reply r;
    // Port() is read again after the restart, because an ephemeral port may differ from one start
    // to the next.
    ASSERT_EQ(rawhttp::Exchange(web.Port(), rawhttp::Get("/a"), &r), End::Ok);
    EXPECT_EQ(r.body, "one") << "routes stay across a restart";
    // The destructor stops a running service.
}

// The open descriptors of this process.
std::set<int> OpenFds() {
    std::set<int> fds;
    // Walking the directory opens a descriptor of its own, which shows up in the result although
    // it is closed again by the time the caller sees the set.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.insert(std::stoi(e.path().filename()));
    return fds;
}

TEST(CTestWebServiceLife, DescriptorsAreCloseOnExecAndReleasedByStop) {
    CTestWebService web;
    // The 60000 ms delay holds the answer back, so the accepted connection is still open while the
    // descriptors are examined.
    web.Route("/hold", WebReply(200, "x", "", 60000));
    const std::set<int> before = OpenFds();
    ASSERT_EQ(web.Start(), 0u);
    Conn c;
    ASSERT_TRUE(c.Connect(web.Port()));
    ASSERT_TRUE(c.Send(rawhttp::Get("/hold")));
    // A connect can succeed in the kernel's backlog before the service accepts it. Waiting for the
    // recorded request proves that the accepted socket exists before the listing is taken.
    ASSERT_TRUE(web.WaitForRequests(1, 5000));
    size_t added = 0;
    for (int fd : OpenFds()) {
        if (before.count(fd) || fd == c.fd()) continue;
        int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0) continue;  // the directory listing's own descriptor
        ++added;
        EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << fd << " of the service lacks FD_CLOEXEC";
    }
    EXPECT_GE(added, 2u) << "the listening and the accepted socket at least";
    web.Stop();
    // The client's own socket isn't in the earlier set either, so it must be closed before the two
    // sets are compared.
    c.Close();
    // Both sets include the listing's own descriptor. Since an open takes the lowest free number,
    // that descriptor gets the same number again once everything opened in between is closed.
    EXPECT_EQ(OpenFds(), before);
}

TEST_F(CTestWebServiceTest, RoutesByTheExactTargetWithItsQuery) {
    web_.Route("/param/qrx.param", 200, "param-file", "text/plain");
    web_.Route("/svc/trelvin/log/info?a=1&b=2", 200, "log-ok");
    // The same path is registered with and without a query, which shows that the two are separate
    // routes and that neither stands in for the other.
    web_.Route("/svc/trelvin/log/info", 200, "no-query");

    EXPECT_EQ(Get("/param/qrx.param").body, "param-file");
    EXPECT_EQ(Get("/svc/trelvin/log/info?a=1&b=2").body, "log-ok");
    EXPECT_EQ(Get("/svc/trelvin/log/info").body, "no-query");
    // Near misses, each changing one thing: a shortened, reordered or extended query, a bare
    // question mark, a trailing slash, letter case, a cut-off name, a doubled slash and a dot
    // segment. A service that normalised targets or matched prefixes would answer some of them.
    for (const char* miss : {"/svc/trelvin/log/info?a=1", "/svc/trelvin/log/info?b=2&a=1",
                             "/svc/trelvin/log/info?a=1&b=2&", "/param/qrx.param?", "/param/qrx.param/",
                             "/PARAM/qrx.param", "/param/qrx.para", "//param/qrx.param", "/param/./qrx.param"}) {
        Reply r = Get(miss);
        EXPECT_EQ(r.status, 404) << miss;
        EXPECT_EQ(r.body, "") << miss;
    }
}

TEST_F(CTestWebServiceTest, UnknownTargetAnswers404WithAnEmptyBody) {
    Reply r = Get("/nothing/here?x=1");
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.Header("Content-Length"), "0");
    EXPECT_FALSE(r.HasHeader("Content-Type"));
    EXPECT_EQ(r.body, "");
    // A request without a route is still recorded, so a test can find out about calls it didn't
    // expect.
    ASSERT_EQ(web_.Count(), 1u);
    EXPECT_EQ(web_.Requests()[0].target, "/nothing/here?x=1");
}

TEST_F(CTestWebServiceTest, AnswersTheScriptedStatusBodyAndHeaders) {
    web_.Route("/busy", 503, "busy now", "text/plain; charset=utf-8");
    // The explicit length of 9 is needed because the string constructor would otherwise stop at
    // the zero byte after "a". The body also contains a blank line, CR LF CR LF, which must not be
    // mistaken for the end of the header.
    const std::string binary("a\0b\r\n\r\nc\xff", 9);
    WebAnswer bin;
    bin.body = binary;
    bin.contentType = "application/octet-stream";
    bin.headers = {{"X-Server-Id", "seven"}, {"Cache-Control", "no-cache"}};
    web_.Route("/bin", bin);
    web_.Route("/plain", 200, "no type");
    web_.Route("/created", WebReply(201));

    Reply busy = Get("/busy");
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body, "busy now");
    EXPECT_EQ(busy.Header("Content-Type"), "text/plain; charset=utf-8");

    Reply b = Get("/bin");
    EXPECT_EQ(b.status, 200);
    EXPECT_EQ(b.body, binary);
    EXPECT_EQ(b.Header("Content-Length"), "9");
    EXPECT_EQ(b.Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(b.Header("X-Server-Id"), "seven");
    EXPECT_EQ(b.Header("Cache-Control"), "no-cache");
    EXPECT_FALSE(b.chunked);

    Reply p = Get("/plain");
    EXPECT_EQ(p.body, "no type");
    // An empty content type leaves the header out altogether instead of sending it without a
    // value.
    EXPECT_FALSE(p.HasHeader("Content-Type"));

    Reply c = Get("/created");
    EXPECT_EQ(c.status, 201);
    EXPECT_EQ(c.body, "");
}

TEST_F(CTestWebServiceTest, RoutesChangeWhileRunning) {
    web_.Route("/r", 200, "first");
    EXPECT_EQ(Get("/r").body, "first");
    // Registering a target again replaces its whole answer, status included; the next request
    // already sees the new one.
    web_.Route("/r", 202, "second");
    Reply r = Get("/r");
    EXPECT_EQ(r.status, 202);
    EXPECT_EQ(r.body, "second");
    EXPECT_TRUE(web_.Unroute("/r"));
    // Unroute reports whether there was a route to remove, so the second call returns false.
    EXPECT_FALSE(web_.Unroute("/r"));
    EXPECT_EQ(Get("/r").status, 404);
    web_.Route("/s", 200, "s");
    web_.ClearRoutes();
    EXPECT_EQ(Get("/s").status, 404);
}

TEST_F(CTestWebServiceTest, LargeBody) {
    std::string big(1 << 20, '\0');
    std::mt19937 rng(7);
    // The fixed seed gives the same bytes on every run, and they cover zero bytes and line breaks
    // as well as text.
    for (char& c : big) c = char(rng() & 0xFF);
    web_.Route("/snapshot/big.jpg", 200, big, "image/jpeg");
    for (int i = 0; i < 2; ++i) {  // the shared body serves twice
        Reply r = Get("/snapshot/big.jpg");
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(big.size()));
        ASSERT_EQ(r.body.size(), big.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing a megabyte of binary data,
        // which EXPECT_EQ would do.
        EXPECT_TRUE(r.body == big);
    }
}

TEST_F(CTestWebServiceTest, SlowChunkedBody) {
    WebAnswer a;
    a.body = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";  // 50 bytes
    a.chunkBytes = 10;
    a.chunkPauseMs = 60;
    a.contentType = "text/plain";
    web_.Route("/live/status", a);
    auto t = Clock::now();
    Reply r = Get("/live/status");
    // 50 bytes in chunks of 10 make 5 chunks with 4 pauses between them: 4 * 60 = 240 ms, less 10
    // ms of tolerance.
    EXPECT_GE(MsSince(t), 4 * 60 - 10);
    EXPECT_TRUE(r.chunked);
    EXPECT_FALSE(r.HasHeader("Content-Length"));
    EXPECT_EQ(r.chunks, 5u);
    EXPECT_EQ(r.body, a.body);

    // A HTTP/1.0 client gets the same body delimited by the close.
    Reply old;
    ASSERT_EQ(rawhttp::Exchange(web_.Port(), "GET /live/status HTTP/1.0\r\n\r\n", &old), End::Ok);
    EXPECT_FALSE(old.chunked);
    EXPECT_EQ(old.body, a.body);
}

TEST_F(CTestWebServiceTest, DelayThenAnswer) {
    web_.Route("/api/slow", WebReply(200, "late", "", 400));
    Conn c;
    ASSERT_TRUE(c.Connect(web_.Port()));
    // The clock starts before the send, so the measured time can only be longer than the service's
    // delay, not shorter.
    auto t = Clock::now();
    ASSERT_TRUE(c.Send(rawhttp::Get("/api/slow")));
    // The request is recorded as soon as it is in, before the delay ends.
    ASSERT_TRUE(web_.WaitForRequests(1, 5000));
    Reply r;
    // This wait ends well inside the 400 ms delay as long as the request was recorded promptly, so
    // a timeout here means that no early bytes and no close arrived.
    EXPECT_EQ(c.WaitEnd(100), End::Timeout) << "nothing before the delay";
    ASSERT_EQ(c.Read(&r), End::Ok);
    EXPECT_GE(MsSince(t), 390);
    EXPECT_EQ(r.body, "late");
}

TEST_F(CTestWebServiceTest, StopEndsAPendingDelayPromptly) {
    web_.Route("/api/hang", WebReply(200, "never", "", 60000));
    Conn c;
    ASSERT_TRUE(c.Connect(web_.Port()));
    ASSERT_TRUE(c.Send(rawhttp::Get("/api/hang")));
    // Without this wait Stop could run before the request is read, and the test would no longer
    // cover a pending delay.
    ASSERT_TRUE(web_.WaitForRequests(1, 5000));
    auto t = Clock::now();
    web_.Stop();
    EXPECT_LT(MsSince(t), kPromptStopMs);
    Reply r;
    End e = c.Read(&r, 2000);
    // Either a normal close or a reset is accepted; what matters is that the client is released
    // and gets no answer.
    EXPECT_TRUE(e == End::Closed || e == End::Reset) << rawhttp::Name(e);
}

TEST_F(CTestWebServiceTest, StopIsPromptWithStalledClients) {
    WebAnswer slow;
    slow.body.assign(1000, 's');
    slow.chunkBytes = 1;
    slow.chunkPauseMs = 60000;
    web_.Route("/slow", slow);
    web_.Route("/huge", 200, std::string(8 << 20, 'h'));  // more than the socket buffers hold

    // Each connection holds the service at a different point: inside the header, inside a body
    // that announces 100000 bytes and delivers 10, in a send the client doesn't read, and before
    // any byte at all. A fifth, chunks, sits in a 60 s pause between one-byte chunks.
    Conn halfHead, slowBody, notReading, idle;
    ASSERT_TRUE(halfHead.Connect(web_.Port()));
    ASSERT_TRUE(halfHead.Send("GET /half HTTP/1.1\r\nHost: te"));
    ASSERT_TRUE(slowBody.Connect(web_.Port()));
    ASSERT_TRUE(slowBody.Send("POST /post HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\nonly a bit"));
    ASSERT_TRUE(notReading.Connect(web_.Port()));
    ASSERT_TRUE(notReading.Send(rawhttp::Get("/huge")));
    ASSERT_TRUE(idle.Connect(web_.Port()));
    Conn chunks;
    ASSERT_TRUE(chunks.Connect(web_.Port()));
    ASSERT_TRUE(chunks.Send(rawhttp::Get("/slow")));
    ASSERT_TRUE(web_.WaitForRequests(2, 5000));  // /huge and /slow are in
    ASSERT_EQ(chunks.WaitEnd(2000), End::Ok) << "the first chunk came";
    // The recorded requests only prove that /huge was received. The short sleep gives its 8 MiB
    // answer time to fill the socket buffers, so that Stop meets a blocked send.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    auto t = Clock::now();
    web_.Stop();
    EXPECT_LT(MsSince(t), kPromptStopMs);
    EXPECT_EQ(web_.Count(), 2u) << "the half requests are not recorded";
}

TEST_F(CTestWebServiceTest, CloseActionClosesWithoutAnswer) {
    web_.Route("/svc/close", WebDrop(WebAction::Close));
    Conn c;
    ASSERT_TRUE(c.Connect(web_.Port()));
    ASSERT_TRUE(c.Send(rawhttp::Get("/svc/close")));
    Reply r;
    EXPECT_EQ(c.Read(&r), End::Closed);
    // The request is logged even though the client gets no answer, so tests can count calls that
    // were dropped on purpose.
    EXPECT_EQ(web_.Count(), 1u);
}

TEST_F(CTestWebServiceTest, ResetActionResetsTheConnection) {
    web_.Route("/svc/reset", WebDrop(WebAction::Reset));
    Conn c;
    ASSERT_TRUE(c.Connect(web_.Port()));
    ASSERT_TRUE(c.Send(rawhttp::Get("/svc/reset")));
    Reply r;
    // The client must see a TCP reset here, as distinct from the orderly close of the test above;
    // rawhttp reports the two as different End values.
    EXPECT_EQ(c.Read(&r), End::Reset);
    EXPECT_EQ(web_.Count(), 1u);
}

TEST_F(CTestWebServiceTest, DelayThenResetOrClose) {
    web_.Route("/late-reset", WebDrop(WebAction::Reset, 200));
    web_.Route("/late-close", WebDrop(WebAction::Close, 200));
    // Both drop actions run through the same steps; only the expected way of ending differs. The
    // 190 ms bound is the 200 ms delay less the tolerance.
    for (auto [target, want] : {std::pair{"/late-reset", End::Reset}, std::pair{"/late-close", End::Closed}}) {
        Conn c;
        ASSERT_TRUE(c.Connect(web_.Port()));
        auto t = Clock::now();
        ASSERT_TRUE(c.Send(rawhttp::Get(target)));
        Reply r;
        EXPECT_EQ(c.Read(&r), want) << target;
        EXPECT_GE(MsSince(t), 190) << target;
    }
}

TEST_F(CTestWebServiceTest, RecordsPostBodyAndHeadersExactly) {
    web_.Route("/svc/trelvin/log/info?a=1&b=2", 200, "ok");
    // The explicit length carries the body past its embedded zero byte. Content-Length and the
    // expected values are all taken from body.size(), so they can't drift apart.
    const std::string body = std::string("line=1&x=%41\r\n\0binary\xfe", 23);
    const std::string req =
        "POST /svc/trelvin/log/info?a=1&b=2 HTTP/1.1\r\n"
        "Host: 127.0.0.1:" +
        std::to_string(web_.Port()) +
        "\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\n"
        "X-MiXeD-Case: Value with  inner  spaces\r\n"
        "X-Dup: 1\r\n"
        "X-Dup: 2\r\n"
        "Cookie: k=v; other=w\r\n"
        "Content-Length: " +
        std::to_string(body.size()) +
        "\r\n"
        "\r\n" +
        body;
    Reply r;
    ASSERT_EQ(rawhttp::Exchange(web_.Port(), req, &r), End::Ok);
    EXPECT_EQ(r.body, "ok");
    ASSERT_EQ(web_.Count(), 1u);
    const WebRequest got = web_.Requests()[0];
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/svc/trelvin/log/info?a=1&b=2");
    EXPECT_EQ(got.version, "HTTP/1.1");
    // The log keeps headers in the order sent, with their letter case, the double spaces inside a
    // value and both X-Dup entries. Comparing the whole vector also catches headers added or
    // merged.
    const std::vector<WebHeader> want = {
        {"Host", "127.0.0.1:" + std::to_string(web_.Port())},
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"X-MiXeD-Case", "Value with  inner  spaces"},
        {"X-Dup", "1"},
        {"X-Dup", "2"},
        {"Cookie", "k=v; other=w"},
        {"Content-Length", std::to_string(body.size())},
    };
    EXPECT_EQ(got.headers, want);
    // Lookup by name ignores letter case, although the stored names keep theirs.
    EXPECT_EQ(got.Header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(got.HeaderCount("x-dup"), 2u);
    EXPECT_EQ(got.body, body);
    EXPECT_EQ(got.bodyBytes, body.size());
    EXPECT_FALSE(got.bodyTruncated);
    // The filter compares the full target with its query, just as routing does, so the bare path
    // finds nothing.
    EXPECT_EQ(web_.Requests("/svc/trelvin/log/info?a=1&b=2").size(), 1u);
    EXPECT_TRUE(web_.Requests("/svc/trelvin/log/info").empty());
}

TEST_F(CTestWebServiceTest, RecordsAChunkedRequestBodyDecoded) {
    const std::string req =
        "POST /upload HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
    Reply r;
    ASSERT_EQ(rawhttp::Exchange(web_.Port(), req, &r), End::Ok);
    // No route exists for /upload, yet the body must be read and decoded all the same: the chunks
    // of 5 and 6 bytes join to the 11 bytes of "hello world", without sizes or line breaks.
    EXPECT_EQ(r.status, 404);
    ASSERT_EQ(web_.Count(), 1u);
    EXPECT_EQ(web_.Requests()[0].body, "hello world");
}

TEST_F(CTestWebServiceTest, RecordsALargePostBody) {
    std::string body(3 << 20, '\0');
    std::mt19937 rng(3);
    for (char& c : body) c = char(rng() & 0xFF);
    web_.Route("/snapshot/upload", 200, "stored");
    Reply r;
    // The exchange gets a longer limit of 20000 as it has to move 3 MiB before the answer comes.
    ASSERT_EQ(rawhttp::Exchange(web_.Port(),
                                "POST /snapshot/upload HTTP/1.1\r\nHost: t\r\nContent-Type: image/jpeg\r\n"
                                "Content-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body,
                                &r, 20000),
              End::Ok);
    EXPECT_EQ(r.body, "stored");
    ASSERT_EQ(web_.Count(), 1u);
    const WebRequest got = web_.Requests()[0];
    EXPECT_EQ(got.bodyBytes, body.size());
    EXPECT_TRUE(got.body == body);
}

TEST(CTestWebServiceBounds, BodyBeyondTheCapIsCountedNotKept) {
    WebServiceConfig cfg;
    cfg.maxBodyBytes = 1000;
    CTestWebService web(cfg);
    ASSERT_EQ(web.Start(), 0u);
    const std::string body(5000, 'b');
    Reply r;
    ASSERT_EQ(rawhttp::Exchange(web.Port(), "POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 5000\r\n\r\n" + body, &r),
              End::Ok);
    ASSERT_EQ(web.Count(), 1u);
    const WebRequest got = web.Requests()[0];
    // Of the 5000 bytes the first 1000 are kept, while bodyBytes still reports the full 5000 and
    // the flag marks the cut. The client gets a complete reply regardless, so the cap doesn't
    // break the exchange.
    EXPECT_EQ(got.body, body.substr(0, 1000));
    EXPECT_EQ(got.bodyBytes, 5000u);
    EXPECT_TRUE(got.bodyTruncated);
}

TEST(CTestWebServiceBounds, RecordsBeyondTheCapAreCountedAsDropped) {
    WebServiceConfig cfg;
    cfg.maxRecords = 3;
    CTestWebService web(cfg);
    ASSERT_EQ(web.Start(), 0u);
    for (int i = 0; i < 5; ++i) {
        Reply r;
        ASSERT_EQ(rawhttp::Exchange(web.Port(), rawhttp::Get("/n" + std::to_string(i)), &r), End::Ok);
    }
    // Count covers all five requests, stored or not. With room for 3, the earliest ones stay (/n0
    // to /n2) and the last 2 are only counted as dropped. The requests run one after another, so
    // this order is certain.
    EXPECT_EQ(web.Count(), 5u);
    EXPECT_EQ(web.Dropped(), 2u);
    auto all = web.Requests();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].target, "/n0");
    EXPECT_EQ(all[2].target, "/n2");
    // Clear resets both counters along with the stored records, which lets a test begin a new
    // count on a running service.
    web.Clear();
    EXPECT_EQ(web.Count(), 0u);
    EXPECT_EQ(web.Dropped(), 0u);
    EXPECT_TRUE(web.Requests().empty());
}

TEST_F(CTestWebServiceTest, WaitForRequestsTimesOutAndWakesOnArrival) {
    auto t = Clock::now();
    EXPECT_FALSE(web_.WaitForRequests(1, 200));
    EXPECT_GE(MsSince(t), 190);
    // Zero requests are already there, so the call succeeds at once even with no time to wait.
    EXPECT_TRUE(web_.WaitForRequests(0, 0));

    std::thread client([this] {
        // The pause makes it likely that the main thread is already waiting when the first request
        // arrives, so the wake-up is exercised and not just the initial check.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        for (int i = 0; i < 2; ++i) {
            Reply r;
            rawhttp::Exchange(web_.Port(), rawhttp::Get("/later"), &r);
        }
    });
    // An EXPECT is used so that a failure still reaches the join; leaving the function with a
    // joinable std::thread would terminate the process. The 404 answers to /later count as
    // requests like any other.
    EXPECT_TRUE(web_.WaitForRequests(2, 10000));
    client.join();
    EXPECT_EQ(web_.Count(), 2u);
    // The number is compared with the total in the log, not with new arrivals: 2 are there, a
    // third doesn't come, and the call times out.
    EXPECT_FALSE(web_.WaitForRequests(3, 50));
}

TEST_F(CTestWebServiceTest, TargetKeepsPercentEscapesAsSent) {
    // The target mixes upper and lower case hex digits, a UTF-8 sequence, the invalid escape %zz
    // and a plus sign. Any decoding, re-encoding or rejection on the way would change the string
    // or lose the route.
    const std::string escaped = "/snap/a%20b%2Fc%2fd?q=%41%2B%2b&u=%E3%81%82&bad=%zz&plus=a+b";
    web_.Route(escaped, 200, "escaped");
    web_.Route("/aA", 200, "plain");
    EXPECT_EQ(Get(escaped).body, "escaped");
    // %41 is the letter A, so a service that decoded the target would find the route /aA and
    // answer 200.
    EXPECT_EQ(Get("/a%41").status, 404) << "routing is on the target as sent, not unescaped";
    EXPECT_EQ(Get("/aA").body, "plain");
    auto all = web_.Requests();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].target, escaped);
    EXPECT_EQ(all[1].target, "/a%41");

    // The target comes to 3024 characters, which checks that a long request line is neither cut
    // nor refused.
    const std::string longTarget = "/live/status/prgmid=0?q=" + std::string(3000, 'p');
    web_.Route(longTarget, 200, "long");
    EXPECT_EQ(Get(longTarget).body, "long");
    EXPECT_EQ(web_.Requests().back().target, longTarget);
}

TEST_F(CTestWebServiceTest, KeepAliveConnectionCarriesSeveralRequests) {
    web_.Route("/k1", 200, "one");
    web_.Route("/k2", 200, "two");
    Conn c;
    ASSERT_TRUE(c.Connect(web_.Port()));
    // Two requests sent together (pipelined) and a third after the answers.
    ASSERT_TRUE(c.Send(rawhttp::Get("/k1") + rawhttp::Get("/k2")));
    Reply a, b, d;
    // Answers on one connection come back in the order of the requests, so the first read must
    // give /k1 and the second /k2.
    ASSERT_EQ(c.Read(&a), End::Ok);
    ASSERT_EQ(c.Read(&b), End::Ok);
    ASSERT_TRUE(c.Send("HEAD /k1 HTTP/1.1\r\nHost: t\r\n\r\n"));
    // A HEAD answer announces the length a GET would have, here 3, but has no body. The flag tells
    // the reader so; otherwise it would wait for bytes that don't come.
    ASSERT_EQ(c.Read(&d, 5000, /*head=*/true), End::Ok);
    EXPECT_EQ(a.body, "one");
    EXPECT_EQ(b.body, "two");
    EXPECT_EQ(d.Header("Content-Length"), "3");
    auto all = web_.Requests();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].connection, all[1].connection);
    EXPECT_EQ(all[0].connection, all[2].connection);
    EXPECT_EQ(all[2].method, "HEAD");

    Reply e;
    ASSERT_EQ(rawhttp::Exchange(web_.Port(), "GET /k1 HTTP/1.0\r\n\r\n", &e), End::Ok);
    EXPECT_EQ(e.body, "one");
    EXPECT_EQ(web_.Requests().back().version, "HTTP/1.0");
    // Exchange opens a connection of its own, and the recorded connection number must tell it
    // apart from the one kept alive above.
    EXPECT_NE(web_.Requests().back().connection, all[0].connection);
}

TEST_F(CTestWebServiceTest, ConcurrentClients) {
    constexpr int kClients = 16, kEach = 8;
    for (int i = 0; i < kClients; ++i)
        web_.Route("/c/" + std::to_string(i), WebReply(200, "client-" + std::to_string(i), "", i % 3 * 20));
    // The workers only count successes, and the main thread does the asserting after the joins.
    // The counter is atomic because all 16 threads raise it.
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        // The index is captured by value, since the loop changes it while the threads are already
        // running.
        threads.emplace_back([&, i] {
            for (int k = 0; k < kEach; ++k) {
                Reply r;
                if (rawhttp::Exchange(web_.Port(), rawhttp::Get("/c/" + std::to_string(i)), &r) == End::Ok &&
                    r.status == 200 && r.body == "client-" + std::to_string(i))
                    ++good;
            }
        });
    }
    // Routes change under the clients' feet without harm.
    for (int k = 0; k < 50; ++k) web_.Route("/other/" + std::to_string(k), 200, "x");
    // The joins must come before the counter is read and before the locals captured by reference
    // go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), kClients * kEach);
    EXPECT_TRUE(web_.WaitForRequests(kClients * kEach, 5000));
    // 16 clients with 8 requests each make 128 records; the route changes don't add any. Client 5
    // accounts for 8 of them, each delayed by 5 % 3 * 20 = 40 ms.
    EXPECT_EQ(web_.Count(), size_t(kClients * kEach));
    EXPECT_EQ(web_.Requests("/c/5").size(), size_t(kEach));
}

}  // namespace
