// The streaming-helper controller against real child processes of the
// stand-in helper: the semaphore and word probe, the RTMP pid file and
// keep-alive, launches with their exact argument vector, failed starts and
// concurrent launches. The keep-alive clock is the test's; the one-second
// wait after a launch is real.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AMOndrivaL.h"
#include "AMSysParam.h"
#include "CAgentParam.h"
#include "CAgentSettings.h"
#include "CHelperSemaphore.h"
#include "CProcessSpawner.h"
#include "CSALog.h"
#include "IAgentUpdater.h"
#include "StreamHelperRig.h"
#include "common/AgentTempDir.h"
#include "common/CRecordingNotificationPoster.h"

namespace {

using namespace helpertest;
using agenttest::ReadFile;

// Start of the test clock. It is not 0, so a tick stamped from it can be told from the 0 that a
// controller reports while it has launched nothing and heard nothing.
constexpr uint64_t kStart = 5'000'000;

// Gives a fixed answer. The tests use 2, which differs from the 1 that Update returns without
// asking, so the result shows whether the updater was consulted.
class FixedUpdater : public IAgentUpdater {
public:
    explicit FixedUpdater(int answer) : answer_(answer) {}
    int CheckUpdate() override { return answer_; }

private:
    int answer_;
};

// Parameters, log and controller are fresh for each test, but the settings, the environment and
// the data directory with the pid file belong to the whole process. SetUp therefore sets or clears
// those, and TearDown cleans up what a helper could leave for the next test.
class AMOndrivaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip leaves out the test body, yet TearDown still runs, which is one reason why it
        // checks controller_ before use.
        if (access(StandInPath(), X_OK) != 0) GTEST_SKIP() << "stand-in helper missing: " << StandInPath();
        ASSERT_FALSE(ProcessPaths::Get().dataDir().empty());
        ClearStandInEnv();
        key_ = OwnKey();
        // A set left under this key would let a later wait for SemaphoreExists succeed before the
        // helper is up.
        RemoveSemaphore(key_);
        CAgentSettings& s = CAgentSettings::Settings();
        s.semaphoreKey = static_cast<uint32_t>(key_);
        s.aliveWord = "yes";
        s.httpHelperPath = StandInPath();
        sPort_ = FreePort();
        // The controller takes this port only while it is free when it
        // launches, so it must not be one another connection may take.
        rPort_ = QuietPort();
        ASSERT_NE(rPort_, 0);
        // check_lib=1 is given here on purpose: the launch test sets the system parameter to 0 and
        // expects 0 in the arguments, which shows which source wins.
        const std::string text = "loglevel=2&s_port=" + std::to_string(sPort_) + "&r_port=" + std::to_string(rPort_) +
                                 "&check_lib=1&deploy=sandbox";
        param_.ParseParam(agenttest::Wide(text).c_str(), true);
        StandInEnv("STANDIN_HELPER_SEM_KEY", std::to_string(key_));
        StandInEnv("STANDIN_HELPER_DIR", ProcessPaths::Get().dataDir());
        StandInEnv("STANDIN_HELPER_RECORD", tmp_ / "args");
        // The pid file lies in the data directory and not in tmp_, so it can outlive the test that
        // caused it.
        unlink(PidFile().c_str());
        // The log is evidence in these tests: forks, failed probes and reaped children are read
        // from it. It must therefore be switched on and go to a file of this test alone.
        g_saLog->setLevel(3);
        g_saLog->openFile(agenttest::Wide(tmp_ / "agent.log").c_str());
    }

    void TearDown() override
    {
        // Every helper this process started, also those a failing test lost
        // track of: a helper left running would hold the test's output open.
        const std::vector<pid_t> helpers = StandInChildren();
        // The list was taken before any signal is sent, because the controller may reap some of
        // these children while the loops below run.
        for (pid_t pid : helpers) kill(pid, SIGTERM);
        if (controller_) {
            // The controller is kept until it has noticed the end of its child, which it shows by
            // reporting pid 0. Only then is it destroyed.
            WaitFor([&] { return controller_->GetChildPid() == 0; });
            controller_.reset();
        }
        // Helpers from StartOwn are the test's to reap. A test that has already reaped one must
        // take it out of own_ first.
        for (pid_t pid : own_) waitpid(pid, nullptr, 0);
        for (pid_t pid : helpers) {
            // A state that is neither sleeping nor running means the child has ended or is gone.
            // WNOHANG then collects what is left, and fails harmlessly if the controller was
            // quicker.
            WaitFor([&] { return ProcessState(pid) != 'S' && ProcessState(pid) != 'R'; });
            waitpid(pid, nullptr, WNOHANG);
        }
        RemoveSemaphore(key_);
        unlink(PidFile().c_str());
        ClearStandInEnv();
        g_saLog->closeFile();
        g_saLog->setLevel(0);
    }

    // Builds the controller on the test clock. A second call destroys the previous controller, so
    // a reference from an earlier call must not be used after it.
    AMOndrivaL& Make(IAgentUpdater* updater = nullptr)
    {
        AMOndrivaL::Hooks hooks;
        hooks.monotonicMs = [this] { return now_.load(); };
        // Counts the wait after a launch, notes whether the controller looked idle during it, and
        // then really sleeps so that the child gets time to start. It reads controller_, so it
        // works only once Make has stored the new object.
        hooks.sleepMs = [this](unsigned ms) {
            ++sleeps_;
            idleWhileWaiting_ = controller_->IsIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        };
        controller_ = std::make_unique<AMOndrivaL>(&param_, &sys_, updater, hooks);
        return *controller_;
    }

    // Sets the listed parameters by way of a document, as the server would deliver them.
    // SetDefault comes first so that values from an earlier call, such as the period of the
    // previous loop case, do not linger.
    void SetSys(const std::vector<std::pair<ENUM_TKR_SYS_PARAM, int>>& values)
    {
        std::wstring doc = L"<TKR_PARAM>";
        for (const auto& [index, value] : values) {
            const std::wstring name = g_sysParamName[index];
            doc += L"<" + name + L">" + std::to_wstring(value) + L"</" + name + L">";
        }
        doc += L"</TKR_PARAM>";
        sys_.SetDefault();
        ASSERT_EQ(sys_.Parse(doc.c_str()), 0);
    }

    // A stand-in that this test starts itself (not the controller's child).
    pid_t StartOwn()
    {
        // Stays 0 if the spawn fails, so callers see a failed start as pid 0.
        pid_t pid = 0;
        const std::string text = "loglevel=0&s_port=" + std::to_string(sPort_) + "&r_port=1&auth_player=0&check_lib=0&deploy=";
        EXPECT_EQ(CProcessSpawner::Spawn(StandInPath(), {"Tavrix", text}, &pid), 0);
        // Only a real pid is kept: waitpid with 0 would wait for any child of the process group
        // instead of one helper.
        if (pid > 0) own_.push_back(pid);
        return pid;
    }

    std::string PidFile() const { return ProcessPaths::Get().dataDir() + "/rtmp.pid"; }
    std::string Log()
    {
        // Without the flush, the newest lines could still be missing from the file when it is
        // read.
        g_saLog->flush();
        return ReadFile(tmp_ / "agent.log");
    }
    // Counts starts by their log lines and not by living processes, so a helper that has already
    // ended still counts.
    size_t Forks()
    {
        const std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find("fork OK pid"); at != std::string::npos; at = log.find("fork OK pid", at + 1)) ++n;
        return n;
    }
    // Compares the whole content with its line end, so a file that is only partly written does not
    // pass for a finished one.
    bool PidFileNames(pid_t pid) { return ReadFile(PidFile()) == std::to_string(pid) + "\n"; }

    agenttest::TempDir tmp_;
    agenttest::CRecordingNotificationPoster poster_;
    CAgentParam param_;
    AMSysParam sys_;
    key_t key_ = 0;
    uint16_t sPort_ = 0;
    uint16_t rPort_ = 0;
    // The clock and the two notes of the sleep hook are atomic because concurrent launches call
    // the hooks from several threads.
    std::atomic<uint64_t> now_{kStart};
    std::atomic<int> sleeps_{0};
    // Starts as true, so the check for a busy controller fails if the hook was not called at all.
    std::atomic<bool> idleWhileWaiting_{true};
    std::vector<pid_t> own_;
    std::unique_ptr<AMOndrivaL> controller_;
};

TEST_F(AMOndrivaTest, LaunchStartsHttpHelperWithExactArgumentsAndItIsAlive)
{
    // Both flags are chosen against the command line of SetUp: auth_player is absent there and
    // check_lib is 1.
    SetSys({{TKR_STM_PLY_AUTH, 1}, {TKR_STM_CHECK_LIB, 0}});
    AMOndrivaL& c = Make();
    EXPECT_FALSE(c.IsLaunched(TKR_PROTOCOL_DEFAULT));

    ASSERT_EQ(c.Launch(TKR_PROTOCOL_HTTP), 0);
    EXPECT_EQ(sleeps_.load(), 1);
    EXPECT_FALSE(idleWhileWaiting_.load());
    EXPECT_TRUE(c.IsIdle());
    // The child records its arguments itself, at a moment the test does not control, so the test
    // polls for both instead of reading once.
    ASSERT_TRUE(WaitFor([&] { return RecordedArgs(tmp_ / "args").size() == 2; }));
    // The flags come from the system parameters, not from the command line.
    const std::string expected = "loglevel=2&s_port=" + std::to_string(sPort_) + "&r_port=" + std::to_string(rPort_) +
                                 "&auth_player=1&check_lib=0&deploy=sandbox";
    EXPECT_EQ(RecordedArgs(tmp_ / "args"), (std::vector<std::string>{"Tavrix", expected}));
    EXPECT_NE(c.GetChildPid(), 0);
    // The test clock has not moved, so a tick stamped by the launch must be exactly kStart.
    EXPECT_EQ(c.GetKeepAliveTick(), kStart);
    ASSERT_TRUE(WaitFor([&] { return SemaphoreExists(key_); }));
    EXPECT_TRUE(c.IsLaunched(TKR_PROTOCOL_DEFAULT));
    EXPECT_NE(Log().find("content=yes"), std::string::npos);
}

TEST_F(AMOndrivaTest, LiveHelperAnswersAtOnceWithKeepAliveAndTickUnchanged)
{
    const pid_t own = StartOwn();
    ASSERT_TRUE(WaitFor([&] { return SemaphoreExists(key_); }));
    AMOndrivaL& c = Make();
    // Gives the controller a tick to compare with. The clock then moves on by 777 ms, so a launch
    // that refreshed the tick would be noticed.
    c.SetStatusEx(1, "playing", "x");
    const uint64_t tick = c.GetKeepAliveTick();
    now_ += 777;

    // Whatever the protocol, with TKR_STM_USE_RTMP 0 the semaphore decides.
    for (TKR_PROTOCOL p : {TKR_PROTOCOL_DEFAULT, TKR_PROTOCOL_HTTP, TKR_PROTOCOL_RTMP}) {
        EXPECT_EQ(c.Launch(p), 0);
    }
    EXPECT_EQ(sleeps_.load(), 0);
    // One notification for each of the three launches. The answer comes from the probe alone, so
    // there is no wait, no fork and no child pid.
    EXPECT_EQ(poster_.Count(INotificationPoster::kKeepAlive), 3u);
    EXPECT_EQ(c.GetKeepAliveTick(), tick);
    EXPECT_EQ(c.GetChildPid(), 0);
    EXPECT_EQ(Forks(), 0u);
    EXPECT_FALSE(ProcessGone(own));
}

TEST_F(AMOndrivaTest, ProtocolRtmpUnderSemaphorePathStartsStreamerWhenProbeFails)
{
    AMOndrivaL& c = Make();
    // The protocol chooses the program to start: RTMP takes the streamer, where HTTP takes
    // httpHelperPath. The log line with pid and path is the proof.
    ASSERT_EQ(c.Launch(TKR_PROTOCOL_RTMP), 0);
    // The streamer program was started; it serves the probe (it is the stand-in).
    EXPECT_NE(Log().find("fork OK pid " + std::to_string(c.GetChildPid()) + ":" + ProcessPaths::Get().streamer()),
              std::string::npos);
    ASSERT_TRUE(WaitFor([&] { return SemaphoreExists(key_); }));
    EXPECT_TRUE(c.IsLaunched(TKR_PROTOCOL_RTMP));
}

TEST_F(AMOndrivaTest, CheckOnlyLaunchStartsNothingButWaitsAndRefreshes)
{
    AMOndrivaL& c = Make();
    param_.s_port = static_cast<uint16_t>(sPort_ + 1);
    // Changing param_ does not reach the controller by itself. It keeps the old port until the
    // launch below, after which it reports the new one.
    EXPECT_EQ(c.GetSPort(), sPort_);
    now_ = kStart + 1234;

    EXPECT_EQ(c.Launch(TKR_PROTOCOL_CHECK), 0);
    EXPECT_EQ(sleeps_.load(), 1);
    EXPECT_FALSE(idleWhileWaiting_.load());
    // The tick moves to the current clock although nothing was started, unlike a launch that finds
    // a living helper.
    EXPECT_EQ(c.GetKeepAliveTick(), kStart + 1234);
    EXPECT_EQ(c.GetSPort(), sPort_ + 1);
    EXPECT_EQ(c.GetChildPid(), 0);
    EXPECT_EQ(Forks(), 0u);
    EXPECT_FALSE(SemaphoreExists(key_));
}

// The answer must be the word, in any case, and nothing else.
TEST_F(AMOndrivaTest, ProbeAcceptsTheWholeWordInAnyCaseOnly)
{
    struct Case {
        const char* word;
        const char* fault;
        bool alive;
    };
    // With aliveWord "yes", "YeS" passes, so case is ignored. "yep" has the same length and the
    // same first two letters, so neither a length test nor a prefix test would be enough.
    const Case cases[] = {
        {"yes", "", true}, {"YeS", "", true}, {"yes", "word-lf", false}, {"yes", "wrong-word", false}, {"yep", "", false},
    };
    AMOndrivaL& c = Make();
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.word) + "/" + k.fault);
        StandInEnv("STANDIN_HELPER_WORD", k.word);
        StandInEnv("STANDIN_HELPER_FAULT", k.fault);
        const pid_t pid = StartOwn();
        ASSERT_TRUE(WaitFor([&] { return SemaphoreExists(key_); }));
        EXPECT_EQ(c.IsLaunched(TKR_PROTOCOL_DEFAULT), k.alive);
        // A refused answer clears the semaphore of the helper that gave it.
        EXPECT_EQ(SemaphoreExists(key_), k.alive);
        // The helper is ended and reaped before the next case, since all cases share one key. It
        // also leaves own_, or TearDown would wait for a pid that is already collected.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        own_.pop_back();
        // Otherwise the next case could find this set and probe before its own helper is ready.
        RemoveSemaphore(key_);
    }
}

TEST_F(AMOndrivaTest, SemaphoreNobodyAnswersIsRemovedAndNextCheckFindsNone)
{
    // IPC_EXCL makes the call fail if the set exists, so this one surely comes from the test and
    // has no helper behind it.
    ASSERT_GE(semget(key_, 1, IPC_CREAT | IPC_EXCL | 0600), 0);
    AMOndrivaL& c = Make();
    EXPECT_FALSE(c.IsLaunched(TKR_PROTOCOL_DEFAULT));
    EXPECT_FALSE(SemaphoreExists(key_));
    // The log tells the two failures apart: here the set was found but nobody answered, while the
    // second check finds no set at all.
    EXPECT_NE(Log().find(":keep alive"), std::string::npos);
    EXPECT_EQ(Log().find("agent not launched"), std::string::npos);

    EXPECT_FALSE(c.IsLaunched(TKR_PROTOCOL_DEFAULT));
    EXPECT_NE(Log().find("agent not launched"), std::string::npos);
}

TEST_F(AMOndrivaTest, ProbeWithoutKeyLeavesNoKey)
{
    AMOndrivaL& c = Make();
    EXPECT_FALSE(c.IsLaunched(TKR_PROTOCOL_DEFAULT));
    // If probing created the key, the next probe would find a semaphore that no helper answers.
    EXPECT_FALSE(SemaphoreExists(key_));
    EXPECT_NE(Log().find("agent not launched"), std::string::npos);
}

// RTMP path, helper started by the test: with the keep-alive period p (a
// period of 0 or less counts as 10 s) it is alive at 3p and dead one
// millisecond later, and never signalled, since this agent did not start it.
TEST_F(AMOndrivaTest, SilentRtmpHelperOfAnotherStarterIsDeclaredDeadButLeftAlone)
{
    struct Case {
        int period;
        uint64_t limit;
    };
    // The limit is three periods in milliseconds: 2 s gives 6000, and 0 and -3 count as 10 s and
    // give 30000.
    const Case cases[] = {{10, 30000}, {0, 30000}, {-3, 30000}, {2, 6000}};
    StandInEnv("STANDIN_HELPER_MODE", "rtmp");
    StandInEnv("STANDIN_HELPER_FAULT", "silent");
    // One helper serves all four cases. That works only because declaring it dead sends it no
    // signal.
    const pid_t pid = StartOwn();
    ASSERT_TRUE(WaitFor([&] { return PidFileNames(pid); }));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.period);
        SetSys({{TKR_STM_USE_RTMP, 1}, {TKR_STM_KEEPALIVE_PERIOD, k.period}});
        // A new controller for each case starts without a tick. The clock runs on between cases,
        // as only the distance from the last report matters.
        AMOndrivaL& c = Make();
        // Running, never heard of: alive without a keep-alive test.
        EXPECT_TRUE(c.IsLaunched(TKR_PROTOCOL_DEFAULT));
        // The report stamps the tick, and from here on the keep-alive test applies.
        c.SetStatus(1, "playing");
        EXPECT_TRUE(c.IsLaunched(TKR_PROTOCOL_DEFAULT));
        now_ += k.limit;
        EXPECT_TRUE(c.IsLaunched(TKR_PROTOCOL_DEFAULT));
        now_ += 1;
        EXPECT_FALSE(c.IsLaunched(TKR_PROTOCOL_DEFAULT));
        EXPECT_NE(Log().find("error:kepp alive"), std::string::npos);
    }
    // Gives a signal sent by mistake time to take effect before the helper is looked at.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(ProcessGone(pid));
    EXPECT_TRUE(PidFileNames(pid));
    // Ours to reap, not the controller's.
    kill(pid, SIGTERM);
    // Getting the pid back proves that nobody else has reaped this child.
    EXPECT_EQ(waitpid(pid, nullptr, 0), pid);
    own_.clear();
}

TEST_F(AMOndrivaTest, SilentRtmpHelperStartedHereIsTerminatedAfterThreePeriods)
{
    SetSys({{TKR_STM_USE_RTMP, 1}, {TKR_STM_KEEPALIVE_PERIOD, 10}});
    StandInEnv("STANDIN_HELPER_MODE", "rtmp");
    StandInEnv("STANDIN_HELPER_FAULT", "silent");
    AMOndrivaL& c = Make();
    ASSERT_EQ(c.Launch(TKR_PROTOCOL_DEFAULT), 0);
    const pid_t pid = c.GetChildPid();
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return PidFileNames(pid); }));
    EXPECT_NE(Log().find("fork OK pid " + std::to_string(pid) + ":" + ProcessPaths::Get().streamer()),
              std::string::npos);

    // The launch itself stamped the tick, so no status report is needed: 30000 ms later is just
    // within three periods of 10 s, and one more millisecond is too late.
    now_ += 30000;
    EXPECT_TRUE(c.IsLaunched(TKR_PROTOCOL_DEFAULT));
    now_ += 1;
    EXPECT_FALSE(c.IsLaunched(TKR_PROTOCOL_DEFAULT));
    // Expected without waiting: the check that declares the helper dead also drops its pid, while
    // the end of the process is awaited below.
    EXPECT_EQ(c.GetChildPid(), 0);
    // SIGTERM: the stand-in removes its pid file and ends normally; our reaper
    // takes it.
    ASSERT_TRUE(WaitFor([&] { return access(PidFile().c_str(), F_OK) != 0; }));
    ASSERT_TRUE(WaitFor([&] { return Log().find("[" + std::to_string(pid) + "]terminated normally(0)") != std::string::npos; }));
    EXPECT_EQ(ZombieChildren(), 0);
}

TEST_F(AMOndrivaTest, RtmpHelperPostsStatusWithoutBrowserHeadersAndStaysAlive)
{
    // The agent's port, played by a listener that keeps the first post.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one at bind, and getsockname below reads which
    // one it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    SetSys({{TKR_STM_USE_RTMP, 1}, {TKR_STM_KEEPALIVE_PERIOD, 10}});
    StandInEnv("STANDIN_HELPER_MODE", "rtmp");
    // The environment has to be complete before StartOwn, as the child gets its copy when it is
    // started.
    StandInEnv("STANDIN_HELPER_AGENT_PORT", std::to_string(ntohs(addr.sin_port)));
    StandInEnv("STANDIN_HELPER_PERIOD_MS", "100");
    AMOndrivaL& c = Make();
    const pid_t pid = StartOwn();

    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    const int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(conn, 0);
    std::string request;
    char buf[1024];
    // A request may arrive in several pieces, so it is gathered until the detail text is there,
    // the last part of the body. Time-outs and a closed connection end the loop, and the checks
    // below then report what is missing.
    while (request.find("stand-in") == std::string::npos) {
        pollfd q{conn, POLLIN, 0};
        if (poll(&q, 1, 3000) != 1) break;
        const ssize_t n = recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
    }
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the helper into an error result. Otherwise SIGPIPE
    // would end the whole test program.
    send(conn, reply, sizeof reply - 1, MSG_NOSIGNAL);
    close(conn);
    close(listener);
    // rfind from position 0 can match only at the very start, so this tests the first line of the
    // request.
    EXPECT_EQ(request.rfind("POST /agent/status=1 HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_EQ(request.find("Origin:"), std::string::npos);
    EXPECT_EQ(request.find("Sec-Fetch"), std::string::npos);
    const size_t body = request.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(request.substr(body + 4), "playing\r\n\r\nstand-in");

    // What the request handler does with it: the report keeps the helper alive.
    ASSERT_TRUE(WaitFor([&] { return PidFileNames(pid); }));
    // 25 s pass before the report and 25 s after it. Only the second span counts against the limit
    // of 30 s, so the helper is still alive.
    now_ += 25000;
    c.SetStatusEx(1, "playing", "stand-in");
    now_ += 25000;
    EXPECT_TRUE(c.IsLaunched(TKR_PROTOCOL_DEFAULT));
    EXPECT_EQ(c.GetStatusText(), CStdStrW(L"playing"));
    EXPECT_EQ(c.GetStatusDetail(), CStdStrW(L"stand-in"));
}

TEST_F(AMOndrivaTest, FailedStartIsMinusOneWithoutWaitOrZombie)
{
    agenttest::WriteFile(tmp_ / "not-executable", "#!/bin/sh\n");
    chmod((tmp_ / "not-executable").c_str(), 0644);
    // Four ways to fail: no path, a missing file, a file without execute permission and a
    // directory.
    const std::string programs[] = {"", tmp_ / "missing", tmp_ / "not-executable", tmp_.path()};
    AMOndrivaL& c = Make();
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        CAgentSettings::Settings().httpHelperPath = program;
        EXPECT_EQ(c.Launch(TKR_PROTOCOL_HTTP), -1);
        EXPECT_EQ(c.GetChildPid(), 0);
    }
    // A failed start returns before the wait and before the tick is stamped, so it is not mistaken
    // for a running helper later.
    EXPECT_EQ(sleeps_.load(), 0);
    EXPECT_EQ(c.GetKeepAliveTick(), 0u);
    EXPECT_EQ(Forks(), 0u);
    EXPECT_EQ(ZombieChildren(), 0);
    EXPECT_TRUE(RecordedArgs(tmp_ / "args").empty());
}

TEST_F(AMOndrivaTest, HelperEndingAtStartIsReapedAndItsPidCleared)
{
    StandInEnv("STANDIN_HELPER_FAULT", "exit");
    AMOndrivaL& c = Make();
    // The program did start, so the launch counts as a success. That it ended soon after shows
    // only in the cleared pid and in the logged exit code 3.
    EXPECT_EQ(c.Launch(TKR_PROTOCOL_HTTP), 0);
    ASSERT_TRUE(WaitFor([&] { return c.GetChildPid() == 0; }));
    EXPECT_NE(Log().find("terminated normally(3)"), std::string::npos);
    EXPECT_EQ(ZombieChildren(), 0);
}

TEST_F(AMOndrivaTest, ConcurrentLaunchesStartOneHelper)
{
    AMOndrivaL& c = Make();
    constexpr int kThreads = 4;
    std::atomic<int> ready{0};
    // Filled with 99 so that a result nobody wrote is not counted as 0. Each thread writes only
    // its own element, so no lock is needed.
    std::vector<int> results(kThreads, 99);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // The threads wait for each other here so that the launches really overlap instead of
            // running one after the other.
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            results[i] = c.Launch(TKR_PROTOCOL_HTTP);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::count(results.begin(), results.end(), 0), kThreads);
    // All four calls report success, but only one of them forked.
    EXPECT_EQ(Forks(), 1u);
    ASSERT_TRUE(WaitFor([&] { return SemaphoreExists(key_); }));
    EXPECT_TRUE(c.IsLaunched(TKR_PROTOCOL_DEFAULT));
}

TEST_F(AMOndrivaTest, HelperStillStartingIsNotStartedAgain)
{
    // Up but never giving the word: every probe fails.
    StandInEnv("STANDIN_HELPER_FAULT", "wrong-word");
    AMOndrivaL& c = Make();
    ASSERT_EQ(c.Launch(TKR_PROTOCOL_HTTP), 0);
    const pid_t first = c.GetChildPid();
    ASSERT_NE(first, 0);
    now_ += 4'999;
    EXPECT_EQ(c.Launch(TKR_PROTOCOL_HTTP), 0);
    EXPECT_EQ(c.GetChildPid(), first);
    EXPECT_EQ(Forks(), 1u);
    // The second launch starts nothing, yet it waits as the first did, so two waits are counted.
    EXPECT_EQ(sleeps_.load(), 2);
}

// Launches an RTMP helper (stand-in in its RTMP mode) and waits for its pid
// file; its pid, 0 on failure.
pid_t LaunchRtmpHelper(AMOndrivaL& c)
{
    StandInEnv("STANDIN_HELPER_MODE", "rtmp");
    // A failed launch and a pid file that does not appear in time both give 0, so callers need to
    // test one value only.
    if (c.Launch(TKR_PROTOCOL_RTMP) != 0) return 0;
    const pid_t pid = c.GetChildPid();
    const std::string pidFile = ProcessPaths::Get().dataDir() + "/rtmp.pid";
    return pid != 0 && WaitFor([&] { return ReadFile(pidFile) == std::to_string(pid) + "\n"; }) ? pid : 0;
}

// An RTMP helper asked for while TKR_STM_USE_RTMP is 0: the semaphore never
// tells that it runs, yet while the helper this controller started lives no
// launch starts another, however long after its start.
class AMOndrivaLivingHelperTest : public AMOndrivaTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(AMOndrivaLivingHelperTest, IsNotStartedAgainWhileItLives)
{
    AMOndrivaL& c = Make();
    const pid_t first = LaunchRtmpHelper(c);
    ASSERT_NE(first, 0);
    for (int i = 1; i <= 3; ++i) {
        // The gap is added before each launch, so at 3'600'000 ms the third one comes three hours
        // after the start.
        now_ += GetParam();
        EXPECT_EQ(c.Launch(TKR_PROTOCOL_RTMP), 0);
        EXPECT_EQ(c.GetChildPid(), first) << "launch " << i;
    }
    EXPECT_EQ(Forks(), 1u);
    EXPECT_EQ(StandInChildren().size(), 1u);
}

// No gap at all, just under and just over five seconds, and one hour: the result must not depend
// on the time since the start.
INSTANTIATE_TEST_SUITE_P(Spacing, AMOndrivaLivingHelperTest,
                         ::testing::Values(uint64_t{0}, uint64_t{4'999}, uint64_t{5'001}, uint64_t{3'600'000}),
                         [](const ::testing::TestParamInfo<uint64_t>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // number is spelled into such a name.
                             return "after_" + std::to_string(info.param) + "_ms";
                         });

// Once the helper ended, the next launch starts a new one.
TEST_F(AMOndrivaTest, HelperIsStartedAgainOnceItEnded)
{
    AMOndrivaL& c = Make();
    const pid_t first = LaunchRtmpHelper(c);
    ASSERT_NE(first, 0);
    kill(first, SIGTERM);
    // The controller must have noticed the end first; until then the old helper still counts as
    // living and the launch would start nothing.
    ASSERT_TRUE(WaitFor([&] { return c.GetChildPid() == 0; }));
    ASSERT_EQ(c.Launch(TKR_PROTOCOL_RTMP), 0);
    EXPECT_NE(c.GetChildPid(), 0);
    EXPECT_NE(c.GetChildPid(), first);
    EXPECT_EQ(Forks(), 2u);
}

// Ending the helpers ends the one this controller started (a silent one,
// which no status post would ever end) and reaps it.
TEST_F(AMOndrivaTest, EndHelpersEndsEveryHelperStartedHere)
{
    SetSys({{TKR_STM_USE_RTMP, 1}, {TKR_STM_KEEPALIVE_PERIOD, 10}});
    StandInEnv("STANDIN_HELPER_MODE", "rtmp");
    StandInEnv("STANDIN_HELPER_FAULT", "silent");
    AMOndrivaL& c = Make();
    ASSERT_EQ(c.Launch(TKR_PROTOCOL_DEFAULT), 0);
    ASSERT_NE(c.GetChildPid(), 0);
    ASSERT_TRUE(WaitFor([&] { return StandInChildren().size() == 1; }));
    // The test does not count on the helper being gone when this returns, so each effect below is
    // awaited.
    c.EndHelpers();
    ASSERT_TRUE(WaitFor([&] { return StandInChildren().empty(); }));
    EXPECT_TRUE(WaitFor([&] { return c.GetChildPid() == 0; }));
    ASSERT_TRUE(WaitFor([&] { return ZombieChildren() == 0; }));
}

TEST_F(AMOndrivaTest, UpdateAsksUpdaterOnlyWhenHelperIsNotAlive)
{
    // Three cases: not alive with an updater gives its 2, not alive without one gives 1, and alive
    // gives 1 although the updater would say 2.
    EXPECT_EQ(Make(new FixedUpdater(2)).Update(), 2);
    EXPECT_EQ(Make(nullptr).Update(), 1);
    StartOwn();
    ASSERT_TRUE(WaitFor([&] { return SemaphoreExists(key_); }));
    EXPECT_EQ(Make(new FixedUpdater(2)).Update(), 1);
}

TEST_F(AMOndrivaTest, StatusReportsMoveTheTickMonitorStoresDoNot)
{
    AMOndrivaL& c = Make();
    EXPECT_EQ(c.GetStatusTime(), 0);
    now_ = kStart + 10;
    // The bytes C3 A9 are UTF-8 for U+00E9. The status keeps wide text, and the last part of this
    // test checks the conversion.
    c.SetStatusEx(7, "t\xC3\xA9xt", "detail");
    EXPECT_EQ(c.GetKeepAliveTick(), kStart + 10);
    now_ = kStart + 20;
    c.SetStatus(8, "other");
    AMOndrivaStatus s = c.GetStatus();
    EXPECT_EQ(s.code, 8);
    EXPECT_EQ(s.text, CStdStrW(L"other"));
    EXPECT_EQ(s.detail, CStdStrW(L"detail"));  // SetStatus keeps the detail
    EXPECT_NE(s.time, 0);
    EXPECT_EQ(c.GetKeepAliveTick(), kStart + 20);

    now_ = kStart + 30;
    // A null text leaves the stored one in place, so "other" remains. The clock stands at kStart +
    // 30, but the tick keeps the kStart + 20 of the last real report.
    c.StoreMonitorStatus(9, nullptr, "d2");
    s = c.GetStatus();
    EXPECT_EQ(s.code, 9);
    EXPECT_EQ(s.text, CStdStrW(L"other"));
    EXPECT_EQ(s.detail, CStdStrW(L"d2"));
    EXPECT_EQ(c.GetKeepAliveTick(), kStart + 20);

    c.SetStatusEx(1, "t\xC3\xA9xt", nullptr);
    EXPECT_EQ(c.GetStatusText(), CStdStrW(L"t\u00E9xt"));
    c.SetP2PMon(true);
    EXPECT_TRUE(c.GetP2PMon());
    EXPECT_EQ(c.Finish(), 0);
}

// The probe's view of the semaphore: never made by opening, and removed only
// as the very set that was opened.
TEST(CHelperSemaphoreTest, OpensWithoutCreatingAndRemovesOnlyTheSetItOpened)
{
    const key_t key = OwnKey();
    RemoveSemaphore(key);
    int id = -1;
    EXPECT_EQ(CHelperSemaphore::Open(key, &id), ENOENT);
    EXPECT_FALSE(SemaphoreExists(key));

    const int made = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(made, 0);
    ASSERT_EQ(CHelperSemaphore::Open(key, &id), 0);
    EXPECT_EQ(id, made);
    // A new helper made the set anew under the same key since.
    ASSERT_EQ(semctl(made, 0, IPC_RMID), 0);
    // Same key, but a new set with an id of its own; the id in hand still names the removed one.
    const int again = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(again, 0);
    // Removal goes by id and not by key, so the outdated id fails and the set of the newer helper
    // survives.
    EXPECT_NE(CHelperSemaphore::Remove(id), 0);
    EXPECT_TRUE(SemaphoreExists(key));
    EXPECT_EQ(CHelperSemaphore::Remove(again), 0);
    EXPECT_FALSE(SemaphoreExists(key));
}

}  // namespace
