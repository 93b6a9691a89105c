// The HTTP log sender against the test service's web side: the exact request
// target, one worker in line order, the bounded queue dropping its oldest
// line, failures in the log, and Stop ending a hanging request within its
// bound. Tests that read the log run in a forked child (LogTestSupport.h).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CMoxLog.h"
#include "CTestWebService.h"
#include "QRXCommon/LogTestSupport.h"
#include "core/services/CHttpLogSender.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPath = "/svc/trelvin/log/info";

void* TestSendProc(void* param) { return CHttpLogSender::Run(param); }

long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::string Target(const std::string& query) { return std::string(kPath) + "?" + query; }

CStdStrW Wide(const std::string& s) { return CStdStrW(logtest::Widen(s).c_str()); }

// A sender aimed at the web side. The host of each line can be scripted
// (an empty host: none configured).
class SenderFixture {
public:
    explicit SenderFixture(size_t capacity = CHttpLogSender::kDefaultCapacity)
    {
        started = web.Start() == 0;
        host = web.HostPort();
        CHttpLogSender::Config cfg;
        cfg.path = kPath;
        cfg.host = [this] {
            std::lock_guard<std::mutex> g(hostMu);
            if (hostScript.empty()) return Wide(host);
            const std::string next = hostScript.front();
            hostScript.erase(hostScript.begin());
            return Wide(next);
        };
        cfg.proc = &TestSendProc;
        cfg.logFile = "SenderTest";
        cfg.procName = "_test_log_send_proc";
        cfg.capacity = capacity;
        sender = std::make_unique<CHttpLogSender>(cfg);
    }
    ~SenderFixture()
    {
        sender.reset();  // before the web side goes
        web.Stop();
    }
    // The hosts of the next lines, one per line; then the web side again.
    void ScriptHosts(std::vector<std::string> hosts)
    {
        std::lock_guard<std::mutex> g(hostMu);
        hostScript = std::move(hosts);
    }
    void Post(const std::string& query) { ASSERT_EQ(0, sender->Post(Wide(query))); }
    std::vector<std::string> Targets() const
    {
        std::vector<std::string> out;
        for (const auto& r : web.Requests()) out.push_back(r.target);
        return out;
    }

    testsvc::CTestWebService web;
    bool started = false;
    std::mutex hostMu;
    std::string host;                     // guarded by hostMu
    std::vector<std::string> hostScript;  // guarded by hostMu
    std::unique_ptr<CHttpLogSender> sender;
};

// Opens the process log (in the forked child) and reads it back.
// How often needle stands in text.
size_t Count(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

class ChildLog {
public:
    ChildLog()
    {
        g_pLog->openFile(logtest::Widen(path_).c_str());
        g_pLog->setLevel(MOX_LOG_INFO);
    }
    std::string Text()
    {
        g_pLog->flush();
        return logtest::ReadFile(path_);
    }

private:
    logtest::TempDir dir_;
    const std::string path_ = dir_.file("log.txt");
};

TEST(CHttpLogSenderTest, LinesArriveInOrderWithTheExactTarget)
{
    SenderFixture f;
    ASSERT_TRUE(f.started);
    const std::vector<std::string> queries = {"Type=J&ChID=7&NetDelay=12&DnBw=512", "Type=C&n=2", "x=%41%2B&y=",
                                              ""};
    for (const auto& q : queries) f.web.Route(Target(q), 200, "ok");
    for (const auto& q : queries) f.Post(q);
    ASSERT_TRUE(f.web.WaitForRequests(queries.size(), 5000));
    const auto requests = f.web.Requests();
    ASSERT_EQ(queries.size(), requests.size());
    for (size_t i = 0; i < queries.size(); ++i) {
        EXPECT_EQ("GET", requests[i].method);
        EXPECT_EQ(Target(queries[i]), requests[i].target);
    }
    EXPECT_TRUE(f.sender->HasWorker());
    EXPECT_TRUE(f.sender->Stop(1000));
    EXPECT_FALSE(f.sender->HasWorker());
    EXPECT_EQ(0u, f.sender->DroppedTotal());
}

TEST(CHttpLogSenderTest, FullQueueDropsTheOldestLinesAndSaysSo)
{
    logtest::RunIsolated([] {
        ChildLog log;
        SenderFixture f(4);
        ASSERT_TRUE(f.started);
        // The first line holds the worker while the burst arrives.
        f.web.Route(Target("first"), testsvc::WebReply(200, "", "", 800));
        f.Post("first");
        ASSERT_TRUE(f.web.WaitForRequests(1, 5000));
        for (int i = 1; i <= 10; ++i) f.Post("n=" + std::to_string(i));
        EXPECT_EQ(6u, f.sender->DroppedTotal());
        ASSERT_TRUE(f.web.WaitForRequests(5, 5000));
        EXPECT_TRUE(f.sender->Stop(1000));
        const std::vector<std::string> expected = {Target("first"), Target("n=7"), Target("n=8"), Target("n=9"),
                                                   Target("n=10")};
        EXPECT_EQ(expected, f.Targets());
        const std::string text = log.Text();
        EXPECT_NE(std::string::npos, text.find("dropped 6 log line(s)")) << text;
        EXPECT_NE(std::string::npos, text.find("query=" + Target("n=7"))) << text;
    });
}

TEST(CHttpLogSenderTest, StopEndsAHangingRequestWithinTheBoundAndALaterLineStartsAgain)
{
    logtest::RunIsolated([] {
        ChildLog log;
        SenderFixture f;
        ASSERT_TRUE(f.started);
        f.web.Route(Target("hang"), testsvc::WebReply(200, "", "", 5000));
        f.web.Route(Target("again"), 200, "");
        f.Post("hang");
        f.Post("queued=1");
        f.Post("queued=2");
        ASSERT_TRUE(f.web.WaitForRequests(1, 5000));

        const Clock::time_point start = Clock::now();
        EXPECT_TRUE(f.sender->Stop(1000));
        EXPECT_LT(MsSince(start), 1000);
        EXPECT_FALSE(f.sender->HasWorker());
        EXPECT_EQ(2u, f.sender->DroppedTotal());  // the queued ones; the hanging one was sent

        f.Post("again");
        ASSERT_TRUE(f.web.WaitForRequests(2, 5000));
        EXPECT_EQ(Target("again"), f.Targets().back());
        EXPECT_TRUE(f.sender->Stop(1000));

        const std::string text = log.Text();
        EXPECT_NE(std::string::npos, text.find("error[-1]:send log")) << text;
        EXPECT_NE(std::string::npos, text.find("dropped 2 log line(s)")) << text;
        EXPECT_EQ(std::string::npos, text.find("still alive")) << text;
    });
}

TEST(CHttpLogSenderTest, DestroyingASenderEndsItsHangingRequest)
{
    testsvc::CTestWebService web;
    ASSERT_EQ(0u, web.Start());
    web.Route(Target("hang"), testsvc::WebReply(200, "", "", 5000));
    const std::string host = web.HostPort();
    CHttpLogSender::Config cfg;
    cfg.path = kPath;
    cfg.host = [host] { return Wide(host); };
    cfg.proc = &TestSendProc;
    auto sender = std::make_unique<CHttpLogSender>(cfg);
    ASSERT_EQ(0, sender->Post(L"hang"));
    ASSERT_TRUE(web.WaitForRequests(1, 5000));
    const Clock::time_point start = Clock::now();
    sender.reset();
    EXPECT_LT(MsSince(start), 1000);
}

TEST(CHttpLogSenderTest, FailuresAreLoggedAndTheWorkerGoesOn)
{
    logtest::RunIsolated([] {
        ChildLog log;
        SenderFixture f;
        ASSERT_TRUE(f.started);
        std::string closedHost;
        {
            testsvc::CTestWebService gone;
            ASSERT_EQ(0u, gone.Start());
            closedHost = gone.HostPort();
        }
        f.web.Route(Target("reset"), testsvc::WebDrop(testsvc::WebAction::Reset));
        f.web.Route(Target("ok"), 200, "");
        f.ScriptHosts({f.host, f.host, "", closedHost});
        f.Post("missing");  // no route: 404
        f.Post("reset");
        f.Post("nohost");
        f.Post("refused");
        f.Post("ok");
        // A last failing line: once it is logged the "ok" request has ended,
        // so the stop below aborts nothing in flight.
        f.Post("missing");
        ASSERT_TRUE(f.web.WaitForRequests(4, 5000));
        for (int i = 0; i < 500 && Count(log.Text(), "error[404]:send log") < 2; ++i) usleep(10000);
        EXPECT_TRUE(f.sender->Stop(1000));
        const std::vector<std::string> expected = {Target("missing"), Target("reset"), Target("ok"),
                                                   Target("missing")};
        EXPECT_EQ(expected, f.Targets());
        CHttpLogSender::Run(nullptr);

        const std::string text = log.Text();
        for (const char* line : {"error[404]:send log", "error[-1]:send log", "no log host: line not sent",
                                 "error:invalid argument", "_test_log_send_proc"})
            EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
        // The reset and the refused connection: two failures of the client.
        EXPECT_EQ(2u, Count(text, "error[-1]:send log")) << text;
    });
}

// Posters on several threads while Stop runs now and then: every line is
// either sent or counted as dropped (a request that a Stop aborted may or may
// not have arrived), and each poster's lines arrive in its order.
TEST(CHttpLogSenderTest, ConcurrentPostsAndStopsLoseNothingUncounted)
{
    constexpr int kPosters = 4;
    constexpr int kLines = 60;
    constexpr int kStops = 5;
    SenderFixture f(8);
    ASSERT_TRUE(f.started);
    std::atomic<bool> go{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&f, &go, p] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kLines; ++i)
                EXPECT_EQ(0, f.sender->Post(Wide("p=" + std::to_string(p) + "&i=" + std::to_string(i))));
        });
    }
    go = true;
    for (int s = 0; s < kStops; ++s) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(f.sender->Stop(1000));
    }
    for (auto& t : posters) t.join();
    // Let the last lines go out, then stop for good.
    const uint64_t total = kPosters * kLines;
    const Clock::time_point start = Clock::now();
    while (f.web.Count() + f.sender->DroppedTotal() < total - kStops && MsSince(start) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(f.sender->Stop(1000));

    const uint64_t received = f.web.Count();
    const uint64_t dropped = f.sender->DroppedTotal();
    EXPECT_LE(received + dropped, total);
    EXPECT_GE(received + dropped, total - kStops);
    int last[kPosters];
    for (int& l : last) l = -1;
    for (const auto& target : f.Targets()) {
        int p = -1, i = -1;
        ASSERT_EQ(2, std::sscanf(target.c_str(), "/svc/trelvin/log/info?p=%d&i=%d", &p, &i)) << target;
        ASSERT_TRUE(p >= 0 && p < kPosters) << target;
        EXPECT_GT(i, last[p]) << target;
        last[p] = i;
    }
}

}  // namespace
