// The real ondriva-headless program: start-up (purges, pid file, parameter
// download, control server), takeover by a second agent, two agents started
// together, stale pid files, and the shutdown on SIGTERM and Ctrl-C.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <memory>
#include <sstream>

#include <regex>

#include "CAgentSettings.h"
#include "CAutostartEntry.h"
#include "CEncodedDocument.h"
#include "CProcessTable.h"
#include "agent/headless/HeadlessAgent.h"
#include "agent/src/StreamHelperRig.h"
#include "support/CStaticWebServer.h"

namespace {

namespace fs = std::filesystem;
using headlesstest::Child;
using headlesstest::PidInFile;
using headlesstest::ReadAll;
using helpertest::FreePort;
using helpertest::WaitFor;

std::string OnPath(const char* name)
{
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    size_t at = 0;
    while (at <= dirs.size()) {
        const size_t end = dirs.find(':', at) == std::string::npos ? dirs.size() : dirs.find(':', at);
        const std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "";
}

struct Answer {
    int status = 0;
    std::string body;
};

class OndrivaHeadlessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        curl_ = OnPath("curl");
        if (curl_.empty()) GTEST_SKIP() << "curl is not installed (the tests talk HTTP through it)";
        if (!testsupport::CStaticWebServer::Available()) GTEST_SKIP() << testsupport::CStaticWebServer::kMissing;
        char tmpl[] = "/tmp/ondriva-headless-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        for (const char* d : {"bin", "www/ondriva/param", "data", "config", "state", "cache", "out"})
            fs::create_directories(root_ + "/" + d);
        agent_ = root_ + "/bin/ondriva-headless";
        streamer_ = root_ + "/bin/ZorvRtmp";
        fs::copy_file(ONDRIVA_HEADLESS_PATH, agent_);
        fs::copy_file(ZQRX_STREAMHELPER_PATH, streamer_);
        dataDir_ = root_ + "/data/Ondriva";
        // Parameters that reach the helper's command line, so a launch shows
        // that the downloaded document was applied.
        ServeParams("<TKR_UPDATE_MODE>0</TKR_UPDATE_MODE><TKR_STM_USE_RTMP>1</TKR_STM_USE_RTMP>"
                    "<TKR_STM_PLY_AUTH>1</TKR_STM_PLY_AUTH><TKR_STM_CHECK_LIB>1</TKR_STM_CHECK_LIB>"
                    "<TKR_STM_KEEPALIVE_PERIOD>17</TKR_STM_KEEPALIVE_PERIOD>");
        ASSERT_GT(www_.Start(root_ + "/www"), 0) << "python3 -m http.server did not start";
        std::ofstream(root_ + "/settings") << "host.production=" << www_.HostPort() << "\n"
                                           << "resource_dir=" << root_ << "/bin\n"
                                           << "streamer_suffix=/ZorvRtmp\n"
                                           << "param_timeout_s=3\n"
                                           // the own updater's check stays on this machine
                                           << "download_host=127.0.0.1:1\n"
                                           // the web log and the appcast check stay on it too
                                           << "weblog_click_host=127.0.0.1:1\n"
                                           << "weblog_stats_host=127.0.0.1:1\n"
                                           << "appcast_host=127.0.0.1:1\n";
        port_ = FreePort();
        env_ = {{"ONDRIVA_SETTINGS", root_ + "/settings"},
                {"XDG_DATA_HOME", root_ + "/data"},
                {"XDG_CONFIG_HOME", root_ + "/config"},
                {"XDG_STATE_HOME", root_ + "/state"},
                {"XDG_CACHE_HOME", root_ + "/cache"},
                {"STANDIN_HELPER_MODE", "rtmp"},
                {"STANDIN_HELPER_DIR", dataDir_},
                {"STANDIN_HELPER_RECORD", root_ + "/args"},
                {"STANDIN_HELPER_AGENT_PORT", std::to_string(port_)},
                {"STANDIN_HELPER_PERIOD_MS", "200"}};
    }
    void TearDown() override
    {
        children_.clear();
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    void ServeParams(const std::string& children)
    {
        const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TKR_PARAM>" + children + "</TKR_PARAM>\n";
        std::string encoded;
        ASSERT_TRUE(CEncodedDocument::Encode(doc, CAgentSettings::Settings().xorKey, CEncodedDocument::Wrapper::Zlib,
                                             &encoded));
        std::ofstream(root_ + "/www/ondriva/param/tkr.param.enc", std::ios::binary) << encoded;
    }

    // Starts the agent with one parameter text (a_port set unless given).
    Child& Start(std::string param = "", std::vector<std::string> prefix = {})
    {
        if (param.empty()) param = "a_port=" + std::to_string(port_) + "&loglevel=3";
        std::vector<std::string> args = prefix;
        args.push_back(agent_);
        args.push_back(param);
        const std::string out = root_ + "/out/" + std::to_string(children_.size());
        children_.push_back(std::make_unique<Child>(args, env_, out));
        return *children_.back();
    }
    // Waits for the "answers on" line; its port, 0 when the agent ended first.
    unsigned Ready(Child& c)
    {
        unsigned port = 0;
        WaitFor([&] { return (port = headlesstest::AnnouncedPort(c.Output())) != 0 || !c.Running(); }, 20000);
        return port;
    }
    std::vector<pid_t> Agents() { return CProcessTable::Find(CProcessTable::CanonicalProgramPath(agent_)); }
    std::string PidFile(const char* name) { return dataDir_ + "/" + name; }

    Answer Curl(const std::string& path, const std::string* post = nullptr)
    {
        std::vector<std::string> args = {curl_, "-s", "--max-time", "20", "-o", root_ + "/body", "-w", "%{http_code}"};
        if (post != nullptr) {
            std::ofstream(root_ + "/post", std::ios::binary) << *post;
            args.insert(args.end(), {"--data-binary", "@" + root_ + "/post"});
        }
        args.push_back("http://127.0.0.1:" + std::to_string(port_) + "/" + path);
        unlink((root_ + "/body").c_str());
        Child c(args, {}, root_ + "/curl.out");
        Answer a;
        if (c.Wait(30000) < 0) return a;
        a.status = atoi(c.Output().c_str());
        a.body = ReadAll(root_ + "/body");
        return a;
    }

    std::string curl_, root_, agent_, streamer_, dataDir_;
    uint16_t port_ = 0;
    std::map<std::string, std::string> env_;
    std::vector<std::unique_ptr<Child>> children_;
    testsupport::CStaticWebServer www_;
};

TEST_F(OndrivaHeadlessTest, StartsWritesItsPidFileFetchesParametersAndAnswers)
{
    Child& agent = Start();
    ASSERT_EQ(Ready(agent), port_) << agent.Output();
    EXPECT_EQ(ReadAll(PidFile("tkr.pid")), std::to_string(agent.pid()) + "\n");
    struct stat st {};
    ASSERT_EQ(lstat(PidFile("tkr.pid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(lstat(PidFile("startup.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The control server answers (any HTTP status) on the announced port.
    EXPECT_NE(Curl("rtc/check").status, 0);
    // The downloaded document was read at start-up (loglevel=3 logs it).
    std::string log;
    for (const auto& e : fs::directory_iterator(dataDir_ + "/log")) log += ReadAll(e.path());
    EXPECT_NE(log.find("TKR_STM_KEEPALIVE_PERIOD=17"), std::string::npos);
}

// A loopback web server serving dir that appends each request's path to a
// file, for the stand-ins whose requests a test reads back in order.
class RequestLogServer {
public:
    RequestLogServer(const std::string& dir, const std::string& log, const std::string& out)
        : server_({"/usr/bin/env", "python3", "-u", "-c", kScript, dir, log}, {}, out)
    {
        WaitFor([&] { return (port_ = atoi(server_.Output().c_str())) > 0 || !server_.Running(); }, 15000);
    }
    int port() const { return port_; }

private:
    static constexpr const char* kScript =
        "import http.server, sys\n"
        "root, log = sys.argv[1], sys.argv[2]\n"
        "class H(http.server.SimpleHTTPRequestHandler):\n"
        "    def __init__(s, *a, **k): super().__init__(*a, directory=root, **k)\n"
        "    def do_GET(s):\n"
        "        with open(log, 'a') as f: f.write(s.path + '\\n')\n"
        "        super().do_GET()\n"
        "    def log_message(s, *a): pass\n"
        "srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)\n"
        "print(srv.server_address[1], flush=True)\n"
        "srv.serve_forever()\n";
    Child server_;
    int port_ = 0;
};

// Index of the first request line containing text, or -1.
int RequestIndex(const std::vector<std::string>& lines, const std::string& text)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(OndrivaHeadlessTest, WholeStartUpInOrderAgainstLoopbackStandIns)
{
    const std::string requests = root_ + "/requests";
    RequestLogServer standIn(root_ + "/www", requests, root_ + "/standin.out");
    ASSERT_GT(standIn.port(), 0) << "the request-logging stand-in did not start";
    const std::string hostPort = "127.0.0.1:" + std::to_string(standIn.port());
    // The own update check on (its version document), and a timer short
    // enough to tick while the test runs.
    ServeParams("<TKR_UPDATE_MODE>1</TKR_UPDATE_MODE><TKR_MEM_OPTIMIZE_PERIOD>1</TKR_MEM_OPTIMIZE_PERIOD>");
    std::ofstream(root_ + "/settings", std::ios::app) << "host.production=" << hostPort << "\n"
                                                      << "download_host=" << hostPort << "\n"
                                                      << "weblog_click_host=" << hostPort << "/click\n"
                                                      << "weblog_stats_host=" << hostPort << "/stats\n"
                                                      << "weblog_host=app.test\n";
    Child& agent = Start();
    ASSERT_EQ(Ready(agent), port_) << agent.Output();
    EXPECT_NE(Curl("rtc/check").status, 0);

    // Parameters (step 11), version document (12), then the two web-log
    // records (14) in their order.
    std::vector<std::string> seen;
    ASSERT_TRUE(WaitFor([&] {
        seen = Lines(ReadAll(requests));
        return RequestIndex(seen, "t__nil_version=") >= 0;
    })) << ReadAll(requests);
    const int param = RequestIndex(seen, "/ondriva/param/tkr.param.enc");
    const int versionDoc = RequestIndex(seen, "/ZorvAgent/Mac/ZorvQRXLive_Mac.enc");
    const int exec = RequestIndex(seen, "t__nil_program=exec_mac");
    const int version = RequestIndex(seen, "t__nil_version=");
    ASSERT_GE(param, 0);
    ASSERT_GE(versionDoc, 0);
    ASSERT_GE(exec, 0);
    EXPECT_LT(param, versionDoc);
    EXPECT_LT(versionDoc, exec);
    EXPECT_LT(exec, version);
    EXPECT_EQ(seen[exec].rfind("/click/", 0), 0u) << seen[exec];
    EXPECT_NE(seen[exec].find("app.test"), std::string::npos) << seen[exec];

    EXPECT_FALSE(fs::is_empty(dataDir_ + "/log"));
    const std::string autostart = ReadAll(root_ + "/config/autostart/ondriva.desktop");
    EXPECT_NE(autostart.find(agent_), std::string::npos) << autostart;
    EXPECT_TRUE(WaitFor([&] { return agent.Output().find("TimerEvent TKR_TIMER_ID_MEM_OPTIMIZE") != std::string::npos; }))
        << agent.Output();
    EXPECT_NE(agent.Output().find("Updater: Feed URL: https://127.0.0.1:1/ondriva/v2/macOS/appcast-webrtc.xml"),
              std::string::npos);

    agent.Signal(SIGTERM);
    const int status = agent.Wait(15000);
    ASSERT_NE(status, -1) << "the agent did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(PidFile("tkr.pid")));
}

// User and system CPU time of a process in clock ticks (/proc/<pid>/stat
// fields 14 and 15, counted after the command name's closing parenthesis).
long CpuTicks(pid_t pid)
{
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    long utime = -1, stime = -1;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// On the default periods (the update check's first one is 3600 s give or take
// up to 840 s, beyond what the toolkit's timer can hold) the agent idles: no
// timer fires in 30 s and it uses under 2 % of a core. The CPU time is what is
// compared, so a loaded machine does not change the outcome.
TEST_F(OndrivaHeadlessTest, IdlesOnDefaultPeriods)
{
    ServeParams("");
    Child& agent = Start();
    ASSERT_EQ(Ready(agent), port_) << agent.Output();
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const long before = CpuTicks(agent.pid());
    ASSERT_GE(before, 0);
    const auto start = std::chrono::steady_clock::now();
    // A measured span, not a wait for an event: 30 s of the agent's life.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(30) && agent.Running())
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(agent.Running()) << agent.Output();
    const long used = CpuTicks(agent.pid()) - before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(static_cast<double>(used) / ticksPerSecond, 0.02 * wall)
        << used << " ticks of CPU in " << wall << " s";
    const std::string out = agent.Output();
    for (const char* name : {"TKR_TIMER_ID_SYS_PARAM", "TKR_TIMER_ID_UPDATE_CHECK", "TKR_TIMER_ID_REFRESH_LOG",
                             "TKR_TIMER_ID_MEM_OPTIMIZE", "TKR_TIMER_ID_LOGGING"})
        EXPECT_LE(headlesstest::Count(out, std::string("TimerEvent ") + name), 1u) << name;
}

TEST_F(OndrivaHeadlessTest, SecondAgentEndsTheRunningOneAndTakesOver)
{
    Child& first = Start();
    ASSERT_EQ(Ready(first), port_) << first.Output();
    Child& second = Start("a_port=0&loglevel=3");
    ASSERT_NE(Ready(second), 0u) << second.Output();
    // The first was gone before the second wrote its pid file.
    const int status = first.Wait(0);
    ASSERT_NE(status, -1) << "the first agent still runs";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(PidInFile(PidFile("tkr.pid")), second.pid());
    EXPECT_EQ(Agents(), std::vector<pid_t>{second.pid()});
}

// At the next login the agent starts as it was started now: the entry's Exec
// carries every parameter text, read back by the Desktop Entry rules.
TEST_F(OndrivaHeadlessTest, AutostartEntryCarriesTheParametersItWasStartedWith)
{
    // The last text decides the parameters: the port goes last.
    const std::vector<std::string> params = {"disableUpdate", "with space \"dq\" 'sq' 100% %U $HOME `id` & ; | \\ \t",
                                             "", "a_port=" + std::to_string(port_) + "&loglevel=3&deploy=x y"};
    std::vector<std::string> args = {agent_};
    args.insert(args.end(), params.begin(), params.end());
    children_.push_back(std::make_unique<Child>(args, env_, root_ + "/out/params"));
    Child& agent = *children_.back();
    ASSERT_EQ(Ready(agent), port_) << agent.Output();
    const std::string text = ReadAll(root_ + "/config/autostart/ondriva.desktop");
    CAutostartEntry entry;
    ASSERT_EQ(CAutostartEntry::Parse(text.data(), text.size(), &entry), 0u) << text;
    EXPECT_EQ(entry.program, fs::canonical(agent_).string()) << text;
    EXPECT_EQ(entry.arguments, params) << text;
}

// One agent per user and data directory, whichever program it is: a second
// program (another copy, so the purge does not end the first) finds the
// first holding the data directory's lock, says so and ends, and neither the
// pid file nor the autostart entry is touched.
TEST_F(OndrivaHeadlessTest, SecondProgramOnTheSameDataDirectoryEndsAndTouchesNothing)
{
    Child& first = Start();
    ASSERT_EQ(Ready(first), port_) << first.Output();
    const std::string entryFile = root_ + "/config/autostart/ondriva.desktop";
    const std::string pidBefore = ReadAll(PidFile("tkr.pid"));
    const std::string entryBefore = ReadAll(entryFile);
    struct stat pidStat {}, entryStat {};
    ASSERT_EQ(stat(PidFile("tkr.pid").c_str(), &pidStat), 0);
    ASSERT_EQ(stat(entryFile.c_str(), &entryStat), 0);

    const std::string other = root_ + "/bin/other/ondriva-headless";
    fs::create_directories(root_ + "/bin/other");
    fs::copy_file(agent_, other);
    const unsigned otherPort = FreePort();
    children_.push_back(std::make_unique<Child>(
        std::vector<std::string>{other, "a_port=" + std::to_string(otherPort) + "&loglevel=3"}, env_,
        root_ + "/out/other"));
    Child& second = *children_.back();
    const int status = second.Wait(30000);
    ASSERT_NE(status, -1) << "the second agent still runs: " << second.Output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    EXPECT_NE(second.Output().find("another agent (pid " + std::to_string(first.pid()) + ") runs"),
              std::string::npos)
        << second.Output();
    EXPECT_EQ(headlesstest::AnnouncedPort(second.Output()), 0u) << second.Output();

    EXPECT_TRUE(first.Running());
    EXPECT_EQ(ReadAll(PidFile("tkr.pid")), pidBefore);
    EXPECT_EQ(ReadAll(entryFile), entryBefore);
    struct stat pidAfter {}, entryAfter {};
    ASSERT_EQ(stat(PidFile("tkr.pid").c_str(), &pidAfter), 0);
    ASSERT_EQ(stat(entryFile.c_str(), &entryAfter), 0);
    EXPECT_EQ(pidAfter.st_ino, pidStat.st_ino);
    EXPECT_EQ(pidAfter.st_mtim.tv_nsec, pidStat.st_mtim.tv_nsec);
    EXPECT_EQ(entryAfter.st_ino, entryStat.st_ino) << "the entry was written again";
    EXPECT_NE(Curl("rtc/check").status, 0) << "the first agent's server still answers";
}

TEST_F(OndrivaHeadlessTest, OfTwoStartedTogetherExactlyTheLaterRuns)
{
    for (int round = 0; round < 3; ++round) {
        Child& earlier = Start("a_port=0&loglevel=3");
        Child& later = Start("a_port=0&loglevel=3");
        ASSERT_NE(Ready(later), 0u) << later.Output();
        ASSERT_TRUE(WaitFor([&] { return !earlier.Running(); })) << "round " << round;
        EXPECT_EQ(PidInFile(PidFile("tkr.pid")), later.pid()) << "round " << round;
        EXPECT_EQ(Agents(), std::vector<pid_t>{later.pid()}) << "round " << round;
        later.Signal(SIGTERM);
        ASSERT_NE(later.Wait(10000), -1);
    }
}

// What a stale "tkr.pid" names; none of them stops the start.
enum class Stale { DeadPid, OwnPid, OtherProgram, Garbage };

std::string StaleName(const ::testing::TestParamInfo<Stale>& info)
{
    static const char* const names[] = {"DeadPid", "OwnPid", "OtherProgram", "Garbage"};
    return names[static_cast<int>(info.param)];
}

class StalePidFileTest : public OndrivaHeadlessTest, public ::testing::WithParamInterface<Stale> {};

TEST_P(StalePidFileTest, DoesNotStopTheStart)
{
    fs::create_directories(dataDir_);
    std::unique_ptr<Child> other;
    std::vector<std::string> prefix;
    switch (GetParam()) {
    case Stale::DeadPid: {
        Child dead({"/bin/true"}, {}, root_ + "/dead.out");
        ASSERT_NE(dead.Wait(10000), -1);
        std::ofstream(PidFile("tkr.pid")) << dead.pid() << "\n";
        break;
    }
    case Stale::OwnPid:
        // The shell writes its pid and becomes the agent (exec keeps the pid).
        prefix = {"/bin/sh", "-c", "echo $$ > \"$TKR_PID\" && exec \"$0\" \"$@\""};
        env_["TKR_PID"] = PidFile("tkr.pid");
        break;
    case Stale::OtherProgram:
        other = std::make_unique<Child>(std::vector<std::string>{"/bin/sleep", "30"}, std::map<std::string, std::string>{},
                                        root_ + "/sleep.out");
        std::ofstream(PidFile("tkr.pid")) << other->pid() << "\n";
        break;
    case Stale::Garbage:
        std::ofstream(PidFile("tkr.pid")) << "not a pid\n";
        break;
    }
    Child& agent = Start("", prefix);
    ASSERT_EQ(Ready(agent), port_) << agent.Output();
    EXPECT_EQ(ReadAll(PidFile("tkr.pid")), std::to_string(agent.pid()) + "\n");
    if (other) {
        EXPECT_TRUE(other->Running()) << "a process of another program was ended";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StalePidFileTest,
                         ::testing::Values(Stale::DeadPid, Stale::OwnPid, Stale::OtherProgram, Stale::Garbage),
                         StaleName);

// SIGTERM and Ctrl-C end the agent the same way.
class ShutdownSignalTest : public OndrivaHeadlessTest, public ::testing::WithParamInterface<int> {};

TEST_P(ShutdownSignalTest, EndsTheRtmpHelperRemovesBothPidFilesAndExitsZero)
{
    Child& agent = Start();
    ASSERT_EQ(Ready(agent), port_) << agent.Output();
    // The helper is started after the agent: its start-up ends running ones.
    Child helper({streamer_, "loglevel=3"}, env_, root_ + "/helper.out");
    ASSERT_TRUE(WaitFor([&] { return PidInFile(PidFile("rtmp.pid")) == helper.pid(); }));
    agent.Signal(GetParam());
    const int status = agent.Wait(15000);
    ASSERT_NE(status, -1) << "the agent did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Only the agent was signalled; the helper's clean end is its SIGTERM.
    const int helperStatus = helper.Wait(10000);
    ASSERT_NE(helperStatus, -1) << "the helper was not ended";
    EXPECT_TRUE(WIFEXITED(helperStatus) && WEXITSTATUS(helperStatus) == 0) << helperStatus;
    EXPECT_FALSE(fs::exists(PidFile("rtmp.pid")));
    EXPECT_FALSE(fs::exists(PidFile("tkr.pid")));
}

TEST_P(ShutdownSignalTest, LeavesAProcessOfAnotherProgramNamedInRtmpPidAlone)
{
    Child& agent = Start();
    ASSERT_EQ(Ready(agent), port_) << agent.Output();
    Child other({"/bin/sleep", "30"}, {}, root_ + "/sleep.out");
    std::ofstream(PidFile("rtmp.pid")) << other.pid() << "\n";
    agent.Signal(GetParam());
    const int status = agent.Wait(15000);
    ASSERT_NE(status, -1) << "the agent did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(other.Running());
    EXPECT_TRUE(fs::exists(PidFile("rtmp.pid")));
    EXPECT_FALSE(fs::exists(PidFile("tkr.pid")));
}

INSTANTIATE_TEST_SUITE_P(Signals, ShutdownSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT"); });

TEST_F(OndrivaHeadlessTest, LaunchStatusPostsAndP2pMonThroughTheRealProgram)
{
    Child& agent = Start();
    ASSERT_EQ(Ready(agent), port_) << agent.Output();
    EXPECT_EQ(Curl("agent/p2p_mon=off").body, "p2p_mon=off");

    const Answer launch = Curl("agent/type=live&protocol=rtmp");
    EXPECT_EQ(launch.status, 200);
    ASSERT_TRUE(WaitFor([&] { return !ReadAll(root_ + "/args").empty(); })) << "the helper was not launched";
    const std::string args = ReadAll(root_ + "/args");
    const std::string argv0 = args.substr(0, args.find('\0'));
    EXPECT_EQ(argv0, "Tavrix");
    const std::string text = args.substr(args.find('\0') + 1, args.find('\0', args.find('\0') + 1) - args.find('\0') - 1);
    // The flags come from the downloaded parameters, the port from the command line.
    EXPECT_TRUE(std::regex_match(text, std::regex("loglevel=3&s_port=7488&r_port=[0-9]+&auth_player=1&check_lib=1&deploy=")))
        << text;

    const std::string body = "playing\r\n\r\nfrom the test";
    EXPECT_EQ(Curl("agent/status=1", &body).body.rfind("p2p_mon=off&mon_period=", 0), 0u);
    EXPECT_EQ(Curl("agent/p2p_mon=on").body, "p2p_mon=on");
    EXPECT_EQ(Curl("agent/status=1", &body).body.rfind("p2p_mon=on&", 0), 0u);
    EXPECT_EQ(Curl("agent/p2p_mon=off").body, "p2p_mon=off");
    EXPECT_EQ(Curl("agent/status=1", &body).body.rfind("p2p_mon=off&", 0), 0u);

    agent.Signal(SIGTERM);
    ASSERT_NE(agent.Wait(15000), -1);
    EXPECT_FALSE(fs::exists(PidFile("rtmp.pid")));
}

// A launch waits on the helper's status probe; the test's listener on the
// helper's port takes the probe's connection and does not answer yet. A status
// post meanwhile is answered while the launch is still held, and the launch
// answers once the probe's connection goes.
TEST_F(OndrivaHeadlessTest, StatusIsAnsweredWhileALaunchWaitsOnItsProbe)
{
    const key_t key = helpertest::OwnKey();
    helpertest::RemoveSemaphore(key);
    std::ofstream(root_ + "/settings", std::ios::app) << "semaphore_key=" << key << "\n";
    ServeParams("<TKR_STM_USE_RTMP>0</TKR_STM_USE_RTMP>");
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const unsigned sPort = ntohs(address.sin_port);

    Child& agent = Start("a_port=" + std::to_string(port_) + "&s_port=" + std::to_string(sPort) + "&loglevel=3");
    ASSERT_EQ(Ready(agent), port_) << agent.Output();
    // The start-up's own check has passed: from now on the helper "exists"
    // and its port takes connections.
    ASSERT_GE(semget(key, 1, IPC_CREAT | IPC_EXCL | 0600), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    Child launch({curl_, "-s", "--max-time", "60", "-o", root_ + "/launch", "-w", "%{http_code}",
                  "http://127.0.0.1:" + std::to_string(port_) + "/agent/type=live"},
                 {}, root_ + "/launch.out");
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 30000), 1) << "the launch did not probe the helper's port";
    const int probe = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(probe, 0);

    const std::string body = "playing";
    const Answer status = Curl("agent/status=1", &body);
    const bool launchStillHeld = launch.Running();
    close(probe);
    close(listener);
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body.rfind("p2p_mon=off&mon_period=", 0), 0u) << status.body;
    EXPECT_TRUE(launchStillHeld) << "the status answer waited for the launch";
    EXPECT_NE(launch.Wait(60000), -1);
    EXPECT_EQ(launch.Output(), "200");
    helpertest::RemoveSemaphore(key);
}

// 40 local connections each sending a header line every second (the idle
// time-out never ends them): the agent still answers at once, and each of
// them is closed once its request has taken longer than the bound on a
// whole request.
TEST_F(OndrivaHeadlessTest, SlowClientsDoNotHoldTheControlPort)
{
    static constexpr const char* kSlowClients =
        "import socket, sys, time\n"
        "port, count = int(sys.argv[1]), int(sys.argv[2])\n"
        "conns = []\n"
        "for i in range(count):\n"
        "    c = socket.create_connection(('127.0.0.1', port))\n"
        "    c.sendall(b'GET /agent/type=about HTTP/1.1\\r\\nHost: 127.0.0.1:%d\\r\\n' % port)\n"
        "    conns.append(c)\n"
        "print('open', len(conns), flush=True)\n"
        "closed = 0\n"
        "while conns:\n"
        "    time.sleep(1)\n"
        "    for c in list(conns):\n"
        "        try:\n"
        "            c.sendall(b'X-Slow: 1\\r\\n')\n"
        "            c.setblocking(False)\n"
        "            gone = c.recv(1) == b''\n"
        "        except BlockingIOError:\n"
        "            gone = False\n"
        "        except OSError:\n"
        "            gone = True\n"
        "        c.setblocking(True)\n"
        "        if gone:\n"
        "            conns.remove(c)\n"
        "            c.close()\n"
        "            closed += 1\n"
        "            print('closed', closed, flush=True)\n";
    Child& agent = Start();
    ASSERT_EQ(Ready(agent), port_) << agent.Output();
    Child slow({"/usr/bin/env", "python3", "-u", "-c", kSlowClients, std::to_string(port_), "40"}, {},
               root_ + "/slow.out");
    ASSERT_TRUE(WaitFor([&] { return slow.Output().find("open 40") != std::string::npos || !slow.Running(); }, 30000));
    ASSERT_NE(slow.Output().find("open 40"), std::string::npos) << slow.Output();
    EXPECT_EQ(Curl("agent/p2p_mon=on").body, "p2p_mon=on");
    ASSERT_TRUE(WaitFor([&] { return slow.Output().find("closed 40") != std::string::npos || !slow.Running(); }, 90000))
        << slow.Output();
    EXPECT_NE(slow.Output().find("closed 40"), std::string::npos) << slow.Output();
    // Still answering after them.
    EXPECT_EQ(Curl("agent/p2p_mon=off").body, "p2p_mon=off");
}

}  // namespace
