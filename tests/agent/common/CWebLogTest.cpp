// The web log against loopback servers: one that records the raw request
// lines (and may answer late or never), and Python's http.server as a strict
// judge of the request lines.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AgentTempDir.h"
#include "CAgentSettings.h"
#include "CSALog.h"
#include "CWebLog.h"
#include "support/CExternalServer.h"

namespace {

constexpr const char* kApp = "www.maker.example";
// The "/track" part is the path prefix that To() adds to the click host.
const std::string kClickPrefix =
    "GET /track/mirvo.front/front/click/?referer=http%3A%2F%2Fwww.maker.example%2Fzorvagent%2F"
    "&url=http://www.maker.example/?t__nil_";

// Takes text that is already encoded and builds the complete request line without its CRLF, the
// form in which RecordingServer stores it.
std::string ClickLine(const std::string& encodedText) { return kClickPrefix + encodedText + " HTTP/1.1"; }
std::string StatsLine(const std::string& encodedText) { return "GET /Live?" + encodedText + " HTTP/1.1"; }

// Accepts on 127.0.0.1, records the first line of every request head and
// answers 200 after answerDelay, or, when silent, keeps the connection open
// without a word until the server stops.
class RecordingServer {
public:
    explicit RecordingServer(bool silent = false, std::chrono::milliseconds answerDelay = {})
        : silent_(silent), delay_(answerDelay)
    {
        // Port 0 lets the system pick a free port, which getsockname reads back. On a failure
        // port_ stays 0 and no thread starts, so tests check Port() first.
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = testsupport::LoopbackV4(0);
        socklen_t len = sizeof(a);
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_, 16) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        // Started last, once the socket is listening and the members the thread reads are set.
        worker_ = std::thread([this] { Serve(); });
    }
    ~RecordingServer()
    {
        // The worker polls with a 50 ms limit and so notices this soon. It must be joined before
        // held_ is walked and the sockets are closed, because it uses them without a lock.
        stop_ = true;
        if (worker_.joinable()) worker_.join();
        for (int fd : held_) ::close(fd);
        if (listen_ >= 0) ::close(listen_);
    }

    int Port() const { return port_; }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

    // The lines seen once n have come or the wait ran out.
    std::vector<std::string> WaitFor(size_t n, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> hold(lock_);
        // On a timeout this still returns what has come, possibly fewer than n, so callers must
        // check the size.
        seen_.wait_for(hold, limit, [&] { return lines_.size() >= n; });
        return lines_;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }

private:
    void Serve()
    {
        // Connections are served one after another, which makes the order of lines_ the order in
        // which they were accepted.
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Read before taking the lock, so a slow client cannot block a test that is looking at
            // the lines.
            const std::string head = ReadHead(fd);
            {
                std::lock_guard<std::mutex> hold(lock_);
                // With no CRLF in the head, find gives npos and the whole head is stored; a client
                // that sends nothing leaves an empty line.
                lines_.push_back(head.substr(0, head.find("\r\n")));
            }
            seen_.notify_all();
            if (silent_) {
                // Closing the socket would tell the client that no answer is coming, so it stays
                // open to keep the client waiting.
                held_.push_back(fd);
                continue;
            }
            std::this_thread::sleep_for(delay_);
            // Content-Length 2 matches the body "ok"; the send leaves out the array's terminating
            // zero.
            static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)::send(fd, kAnswer, sizeof(kAnswer) - 1, MSG_NOSIGNAL);
            ::close(fd);
        }
    }
    std::string ReadHead(int fd)
    {
        std::string head;
        char buf[1024];
        // Ends at the blank line after the headers, at about 16 KiB, when the peer closes or
        // fails, or when the server stops. Bytes are collected because a head may arrive in
        // several pieces.
        while (!stop_ && head.size() < 16 * 1024 && head.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) break;
            head.append(buf, static_cast<size_t>(n));
        }
        return head;
    }

    const bool silent_;
    const std::chrono::milliseconds delay_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread worker_;
    std::vector<int> held_;  // worker only, then the destructor
    std::mutex lock_;
    std::condition_variable seen_;
    std::vector<std::string> lines_;  // guarded by lock_
};

// Only the click host gets a path prefix, so a record sent to the wrong endpoint shows in its
// request line.
CWebLog::Endpoints To(const std::string& host) { return CWebLog::Endpoints{host + "/track", host, kApp}; }

class CWebLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        g_saLog->closeFile();
        g_saLog->setLevel(3);
        // The local log is opened because some tests look there for the messages the sender writes
        // about its own shutdown.
        g_saLog->openFile(agenttest::Wide(dir_ / "agent.log").c_str());
    }
    void TearDown() override
    {
        g_saLog->closeFile();
        g_saLog->setLevel(0);
    }
    std::string LocalLog()
    {
        g_saLog->flush();
        return agenttest::ReadFile(dir_ / "agent.log");
    }
    agenttest::TempDir dir_;
};

TEST_F(CWebLogTest, StartRecordsGoOutInOrderWithEncodedTargets)
{
    RecordingServer server;
    ASSERT_GT(server.Port(), 0);
    CWebLog log(To(server.Host()));
    CWebLog::LogStartRecords(&log, L"2.1.0 (210)");
    const std::vector<std::string> lines = server.WaitFor(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], ClickLine("program=exec_mac"));
    EXPECT_EQ(lines[1], ClickLine("version=2.1.0%20(210)"));
    CWebLog::LogStartRecords(nullptr, L"2.1.0");  // without a sender nothing happens
}

TEST_F(CWebLogTest, EachKindOfRecordReachesItsEndpoint)
{
    RecordingServer server;
    ASSERT_GT(server.Port(), 0);
    struct Case {
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*queue)(CWebLog&);
        std::string line;
    };
    // The tLog row expects an empty stats request: its text must not appear on the wire. The last
    // row shows that a line break in a record cannot start a new header.
    const std::vector<Case> cases = {
        {[](CWebLog& l) { l.vLog(L""); }, StatsLine("")},
        {[](CWebLog& l) { l.vLog(L"ch=7&q=a b"); }, StatsLine("ch=7&q=a%20b")},
        {[](CWebLog& l) { l.tLog("kept, not sent"); }, StatsLine("")},
        {[](CWebLog& l) { l.Log(L"caf\u00E9 #1"); }, ClickLine("caf%C3%A9%20%231")},
        {[](CWebLog& l) { l.Log(L"a\r\nX: y"); }, ClickLine("a%0D%0AX:%20y")},
    };
    CWebLog log(To(server.Host()));
    for (const Case& c : cases) c.queue(log);
    const std::vector<std::string> lines = server.WaitFor(cases.size());
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], cases[i].line) << i;
}

TEST_F(CWebLogTest, TenRecordsAreSentOnceInOrderAlsoWhenQueuedDuringABatch)
{
    // Slow answers keep the first batch in flight while the rest is queued.
    RecordingServer server(false, std::chrono::milliseconds(30));
    ASSERT_GT(server.Port(), 0);
    std::vector<std::string> expected;
    {
        // The inner block ends the sender before the final comparison, so a record sent again
        // during its shutdown would be seen as an extra line.
        CWebLog log(To(server.Host()));
        auto queue = [&](int i) {
            const std::wstring text = L"n=" + std::to_wstring(i);
            log.Log(text.c_str());
            expected.push_back(ClickLine("n=" + std::to_string(i)));
        };
        for (int i = 0; i < 5; ++i) queue(i);
        // Once the first line is seen the sender is busy: five answers of 30 ms each take about
        // 150 ms, so the next five are queued behind a running batch.
        ASSERT_GE(server.WaitFor(1).size(), 1u);
        for (int i = 5; i < 10; ++i) queue(i);
        ASSERT_EQ(server.WaitFor(10).size(), 10u);
    }
    EXPECT_EQ(server.Lines(), expected) << "each once, in queue order, nothing after the sender ended";
}

TEST_F(CWebLogTest, ProcessSenderFollowsTheSettingsAndSendsWhatIsQueuedAtItsEnd)
{
    RecordingServer server;
    ASSERT_GT(server.Port(), 0);
    CAgentSettings& settings = CAgentSettings::Settings();
    // The settings are shared by the whole process, so they are copied here and put back below.
    const CAgentSettings saved = settings;
    ASSERT_TRUE(settings.ApplyLine("weblog_click_host=" + server.Host() + "/track"));
    ASSERT_TRUE(settings.ApplyLine("weblog_stats_host=" + server.Host()));
    ASSERT_TRUE(settings.ApplyLine(std::string("weblog_host=") + kApp));
    // The sender must be created after the settings are applied, since it takes its endpoints from
    // them.
    CWebLog* log = CWebLog::Instance();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(CWebLog::Instance(), log);
    log->Log(L"last one");
    log->vLog(L"v=1");
    CWebLog::ReleaseInstance();  // sends both before it returns
    settings = saved;
    // No wait is needed: the server stores a line before it answers, and the release has already
    // seen both records out.
    EXPECT_EQ(server.Lines(), (std::vector<std::string>{ClickLine("last%20one"), StatsLine("v=1")}));
    EXPECT_NE(LocalLog().find("thread clear"), std::string::npos);
    CWebLog::ReleaseInstance();  // none left: nothing to do
}

TEST_F(CWebLogTest, DestructorGivesUpOnASilentEndpoint)
{
    RecordingServer server(true);
    ASSERT_GT(server.Port(), 0);
    {
        CWebLog log(To(server.Host()));
        log.Log(L"first");
        // Makes sure the first request is already waiting for its answer, so that "second" can
        // only be queued behind it.
        ASSERT_EQ(server.WaitFor(1).size(), 1u);
        log.Log(L"second");
    }  // the first request never gets an answer
    EXPECT_NE(LocalLog().find("!!! thread still alive !!!"), std::string::npos);
    EXPECT_EQ(server.Lines(), std::vector<std::string>{ClickLine("first")}) << "the rest is dropped";
}

// Prints "GOOD <request line>" for every request http.server accepts and
// "BAD <message>" for every one it refuses.
constexpr const char* kStrictServer = R"PY(
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print("GOOD " + self.requestline, flush=True)
        self.send_response(200); self.send_header("Content-Length", "0"); self.end_headers()
    def log_error(self, fmt, *args):
        print("BAD " + (fmt % args), flush=True)
    def log_message(self, fmt, *args):
        pass
s = http.server.HTTPServer(("127.0.0.1", 0), H)
print("port %d" % s.server_address[1], flush=True)
s.serve_forever()
)PY";

TEST_F(CWebLogTest, StrictServerAcceptsEveryRequestLine)
{
    if (!testsupport::OnPath("python3")) GTEST_SKIP() << "python3 is not installed (http.server judges the requests)";
    testsupport::CExternalServer python;
    ASSERT_TRUE(python.Spawn({"python3", "-u", "-c", kStrictServer}, true));
    std::string line;
    ASSERT_TRUE(python.ReadLine(&line)) << "the strict server did not start";
    // The script's first line has the form "port 12345"; skipping its first five characters leaves
    // the number.
    const int port = std::atoi(line.c_str() + 5);
    ASSERT_TRUE(python.WaitForPort(port));
    // Quotes, brackets, blanks, a tab and a non-ASCII letter: http.server splits the request line
    // at white space, so one unencoded blank would make it refuse the request.
    const std::wstring texts[] = {L"program=exec_mac", L"version=2.1.0 (210)", L"q=\"a\" <b> {c} |d| ^e^ `f`",
                                  L"100% caf\u00E9\tend"};
    {
        // Leaving this block destroys the sender, which sends what is still queued before the
        // answers are read.
        CWebLog log(To("127.0.0.1:" + std::to_string(port)));
        for (const std::wstring& t : texts) log.Log(t.c_str());
        log.vLog(L"");
    }
    // One more than the texts, for the empty stats record. A refused request prints "BAD" and
    // fails the prefix check below.
    for (size_t i = 0; i < std::size(texts) + 1; ++i) {
        ASSERT_TRUE(python.ReadLine(&line)) << "request " << i << " not seen";
        EXPECT_EQ(line.rfind("GOOD GET /", 0), 0u) << line;
    }
}

}  // namespace
