// The running agent as a browser meets it: headless Chromium loads pages from
// another loopback origin (127.0.0.2) that talk to the agent on 127.0.0.1, and
// reads the outcome from the DOM; curl is the non-browser client (the
// streaming helper's place). Each test starts its own agent with a temporary
// XDG home and a settings file that points everything at loopback and the
// streamer at the stand-in helper.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BrowserRig.h"
#include "CTestService.h"

namespace {

using namespace browsertest;

constexpr uint32_t kSemaphoreBase = 710000000;

// The stand-in's argument vector as it recorded it (NUL after each element).
std::vector<std::string> RecordedArgs(const std::string& path)
{
    const std::string raw = ReadFile(path);
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t at; (at = raw.find('\0', start)) != std::string::npos; start = at + 1)
        args.push_back(raw.substr(start, at - start));
    return args;
}

// Stand-in helpers started for this agent: argv[0] "Tavrix" and this test's
// own s_port in the parameter text.
std::vector<pid_t> StandIns(uint16_t sPort)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    const std::string mark = "&s_port=" + std::to_string(sPort) + "&";
    while (dirent* e = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(atoi(e->d_name));
        if (pid <= 0) continue;
        const std::vector<std::string> args = RecordedArgs("/proc/" + std::string(e->d_name) + "/cmdline");
        if (args.size() == 2 && args[0] == "Tavrix" && args[1].find(mark) != std::string::npos) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// What the page marked in its result element ("" when there is none).
std::string Result(const std::string& dom)
{
    const std::string open = "<div id=\"result\">";
    const size_t start = dom.find(open);
    if (start == std::string::npos) return {};
    const size_t end = dom.find("</div>", start);
    return end == std::string::npos ? std::string() : dom.substr(start + open.size(), end - start - open.size());
}

bool WaitFor(const std::function<bool()>& done, int ms = 10000)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

class AgentBrowserTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!chromium_.Present()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
        if (!curl_.Present()) GTEST_SKIP() << "curl is not installed (scripts/install-deps installs it)";
        if (std::string(AGENT_PROGRAM_PATH).empty())
            GTEST_SKIP() << "ondriva-headless is not built (it needs wxWidgets' base library: scripts/install-deps)";
        ASSERT_EQ(access(AGENT_PROGRAM_PATH, X_OK), 0) << AGENT_PROGRAM_PATH;
        ASSERT_EQ(access(ZQRX_STREAMHELPER_PATH, X_OK), 0) << ZQRX_STREAMHELPER_PATH;
        ASSERT_TRUE(pages_.Ready()) << "the page server on 127.0.0.2 did not start";
        StartAgent();
    }

    void TearDown() override
    {
        if (agent_) {
            agent_->Signal(SIGTERM);
            if (agent_->Wait(5000) < 0) agent_->Kill();
        }
        // An HTTP helper outlives the agent that started it.
        for (pid_t pid : StandIns(sPort_)) kill(pid, SIGTERM);
        WaitFor([&] { return StandIns(sPort_).empty(); }, 3000);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    static std::string MakeRoot()
    {
        char dir[] = "/tmp/ondriva-browser-XXXXXX";
        if (mkdtemp(dir) == nullptr) return {};
        for (const char* sub : {"/pages", "/home", "/bin", "/work"}) mkdir((std::string(dir) + sub).c_str(), 0700);
        return dir;
    }

    void StartAgent()
    {
        aPort_ = FreePort("127.0.0.1");
        sPort_ = FreePort("127.0.0.1");
        rPort_ = FreePort("127.0.0.1");
        ASSERT_TRUE(aPort_ != 0 && sPort_ != 0 && rPort_ != 0);
        const std::string home = root_ + "/home";
        // A copy, not a link: the agent's purge ends running helpers by their
        // program, and the helper tests running beside these use the original.
        std::error_code copied;
        std::filesystem::copy_file(ZQRX_STREAMHELPER_PATH, root_ + "/bin/ZorvRtmp", copied);
        ASSERT_FALSE(copied) << copied.message();
        const uint32_t key = kSemaphoreBase + static_cast<uint32_t>(getpid() % 1000000);
        // Parameter documents come from nowhere (a refused loopback port):
        // the agent runs on the system parameters' defaults.
        std::ofstream(root_ + "/settings") << "host.production=127.0.0.1\nhost.cbt=127.0.0.1\n"
                                              "host.sandbox=127.0.0.1\nhost.dev=127.0.0.1\n"
                                              "param_timeout_s=2\n"
                                              "style_sheet_url=" << pages_.Url("list.css") << "\n"
                                           << "resource_dir=" << root_ << "/bin\n"
                                           << "streamer_suffix=/ZorvRtmp\n"
                                           << "semaphore_key=" << key << "\n"
                                           << extraSettings_;
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
        setenv("ONDRIVA_SETTINGS", (root_ + "/settings").c_str(), 1);
        setenv("STANDIN_HELPER_RECORD", (root_ + "/args").c_str(), 1);
        setenv("STANDIN_HELPER_SEM_KEY", std::to_string(key).c_str(), 1);
        setenv("STANDIN_HELPER_AGENT_PORT", std::to_string(aPort_).c_str(), 1);
        paramText_ = "loglevel=3&a_port=" + std::to_string(aPort_) + "&s_port=" + std::to_string(sPort_) +
                     "&r_port=" + std::to_string(rPort_);
        agent_ = std::make_unique<Process>(std::vector<std::string>{AGENT_PROGRAM_PATH, paramText_},
                                           root_ + "/agent.out", root_ + "/agent.err");
        ASSERT_TRUE(agent_->Started());
        ASSERT_TRUE(WaitListening("127.0.0.1", aPort_, 20000))
            << "the agent does not answer on " << aPort_ << ": " << ReadFile(root_ + "/agent.err");
    }

    std::string Agent(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(aPort_) + "/" + path;
    }
    // A page of 127.0.0.2 whose script finds the agent's address in AGENT.
    std::string Page(const std::string& file, const std::string& script)
    {
        pages_.Put(file, "<html><head><title>page</title></head><body><div id='result'>pending</div><script>"
                         "const AGENT = 'http://127.0.0.1:" +
                             std::to_string(aPort_) + "/';\n"
                             "function mark(text) { document.getElementById('result').textContent = text; }\n" +
                             script + "</script></body></html>");
        return pages_.Url(file);
    }
    // The page's DOM once its fetches have settled.
    std::string Dom(const std::string& url, std::vector<std::string> extra = {})
    {
        extra.insert(extra.end(), {"--virtual-time-budget=15000", "--dump-dom"});
        const std::string dom = chromium_.Run(extra, url);
        EXPECT_FALSE(chromium_.TimedOut()) << "chromium did not end within its bound";
        return dom;
    }
    // A PNG of the page at url, kept in the build tree as the test's artefact.
    void KeepScreenshot(const std::string& file, const std::string& size, const std::string& url)
    {
        std::filesystem::create_directories(BROWSER_ARTEFACT_DIR);
        const std::string shot = std::string(BROWSER_ARTEFACT_DIR) + "/" + file;
        unlink(shot.c_str());
        chromium_.Run({"--screenshot=" + shot, "--window-size=" + size, "--hide-scrollbars"}, url);
        ASSERT_FALSE(chromium_.TimedOut());
        const std::string png = ReadFile(shot);
        ASSERT_GT(png.size(), 8u) << shot;
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        std::printf("screenshot kept: %s\n", shot.c_str());
    }
    // A page that asks the agent to launch the helper once the agent answers
    // its image, then fetches each of the further agent paths in turn; it
    // marks the type of the last answer.
    std::string LaunchPage(const std::string& file, const std::vector<std::string>& then = {})
    {
        std::string chain = "fetch(AGENT + 'agent/type=live&protocol=rtmp', {mode: 'no-cors'})\n";
        for (const std::string& path : then) chain += "  .then(() => fetch(AGENT + '" + path + "', {mode: 'no-cors'}))\n";
        return Page(file, "const img = new Image();\n"
                          "img.onload = () => " + chain +
                              "  .then(r => mark('launched:' + r.type), e => mark('failed:' + e));\n"
                              "img.onerror = () => mark('no agent');\n"
                              "img.src = AGENT + 'rtc/check';\n");
    }
    // A status post of the streaming helper's kind.
    CurlAnswer PostStatus(int code, const std::string& body)
    {
        return curl_.Run(Agent("agent/status=" + std::to_string(code)), {}, true, body);
    }

    std::string root_ = MakeRoot();
    Chromium chromium_{root_ + "/work"};
    Curl curl_{root_ + "/work"};
    PageServer pages_{root_ + "/pages"};
    std::unique_ptr<Process> agent_;
    uint16_t aPort_ = 0, sPort_ = 0, rPort_ = 0;
    std::string paramText_;
    // Further lines of the agent's settings file.
    std::string extraSettings_;
};

TEST_F(AgentBrowserTest, PageFromAnotherOriginLaunchesTheHelperWithItsExactArguments)
{
    const std::string dom = Dom(LaunchPage("flow.html"));
    EXPECT_EQ(Result(dom), "launched:opaque") << dom;
    ASSERT_TRUE(WaitFor([&] { return RecordedArgs(root_ + "/args").size() == 2; }));
    // The system parameters' defaults: no player authentication, no library check.
    const std::string text = "loglevel=3&s_port=" + std::to_string(sPort_) + "&r_port=" + std::to_string(rPort_) +
                             "&auth_player=0&check_lib=0&deploy=";
    EXPECT_EQ(RecordedArgs(root_ + "/args"), (std::vector<std::string>{"Tavrix", text}));
    EXPECT_EQ(StandIns(sPort_).size(), 1u);
}

TEST_F(AgentBrowserTest, AnswersCannotBeReadCrossOrigin)
{
    // Readable by a non-browser client...
    const CurlAnswer direct = curl_.Run(Agent("agent/p2p_mon=off"));
    EXPECT_EQ(direct.status, 200);
    EXPECT_EQ(direct.body, "p2p_mon=off");
    // ...answered to the page, but opaque to it, and a CORS read fails.
    const std::string url = Page("cors.html",
                                 "let seen = '';\n"
                                 "fetch(AGENT + 'agent/p2p_mon=off', {mode: 'no-cors'})\n"
                                 "  .then(r => { seen = r.type; return fetch(AGENT + 'agent/p2p_mon=off'); })\n"
                                 "  .then(r => r.text())\n"
                                 "  .then(t => mark(seen + ' read:' + t), e => mark(seen + ' blocked:' + e.name));\n");
    const std::string dom = Dom(url);
    EXPECT_EQ(Result(dom), "opaque blocked:TypeError") << dom;
    EXPECT_EQ(dom.find("read:p2p_mon"), std::string::npos) << dom;
}

TEST_F(AgentBrowserTest, HostileStatusPostOfAPageChangesNothing)
{
    ASSERT_EQ(PostStatus(1, "prgmid=5&idx=0&parent=BEFOREPARENT&reqbw=10&realbw=9\r\n\r\n"
                            "prgmid=5&child=BEFORECHILD&stream=1")
                  .status,
              200);
    const std::string url = Page("csrf.html",
                                 "fetch(AGENT + 'agent/status=9', {method: 'POST', mode: 'no-cors',\n"
                                 "  body: 'prgmid=66&idx=0&parent=HOSTILEPARENT&reqbw=1&realbw=1\\r\\n\\r\\n'\n"
                                 "      + 'prgmid=66&child=HOSTILECHILD'})\n"
                                 "  .then(r => mark('sent:' + r.type), e => mark('failed:' + e));\n");
    const std::string dom = Dom(url);
    EXPECT_EQ(Result(dom), "sent:opaque") << dom;
    const CurlAnswer monitor = curl_.Run(Agent("agent/monitor=0"));
    ASSERT_EQ(monitor.status, 200);
    EXPECT_NE(monitor.body.find("BEFOREPARENT"), std::string::npos) << monitor.body;
    EXPECT_NE(monitor.body.find("BEFORECHILD"), std::string::npos) << monitor.body;
    EXPECT_EQ(monitor.body.find("HOSTILE"), std::string::npos) << monitor.body;
}

TEST_F(AgentBrowserTest, RebindingHostNameAndForeignHostAreRefused)
{
    const std::string about = "agent/type=about";
    // The same request under the agent's own address is answered.
    const std::string own = Dom(Agent(about));
    EXPECT_NE(own.find("p2p_mon = off"), std::string::npos) << own;
    const std::string rebound =
        Dom("http://rebind.test:" + std::to_string(aPort_) + "/" + about, {"--host-resolver-rules=MAP rebind.test 127.0.0.1"});
    EXPECT_EQ(rebound.find("p2p_mon"), std::string::npos) << rebound;
    // Under the rebound name not even the image the page loads first.
    const std::string url = Page("rebind.html",
                                 "const img = new Image();\n"
                                 "img.onload = () => mark('loaded');\n"
                                 "img.onerror = () => mark('refused');\n"
                                 "img.src = 'http://rebind.test:" + std::to_string(aPort_) + "/rtc/check';\n");
    const std::string dom = Dom(url, {"--host-resolver-rules=MAP rebind.test 127.0.0.1"});
    EXPECT_EQ(Result(dom), "refused") << dom;

    EXPECT_EQ(curl_.Run(Agent(about)).status, 200);
    const CurlAnswer foreign = curl_.Run(Agent(about), {"-H", "Host: evil.example:" + std::to_string(aPort_)});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body.find("p2p_mon"), std::string::npos);
    EXPECT_EQ(curl_.Run(Agent("rtc/check"), {"-H", "Host: rebind.test:" + std::to_string(aPort_)}).status, 403);
}

TEST_F(AgentBrowserTest, MonitorPageShowsMarkupInEveryFieldAsText)
{
    // Values hold neither '&' nor ';' (they separate fields and entries).
    const std::string network = "prgmid=7&idx=-1&parent=<b id=m1>p</b>;"
                                "idx=0&parent=<script>document.title='pwned'</script>&reqbw=5&realbw=4"
                                "&queue=<img src=x id=m2>&lastseq=<i id=m3>s</i>";
    const std::string child = "prgmid=7&child=<svg onload=\"document.title='c'\"><b id=m4>";
    ASSERT_EQ(PostStatus(1, network + "\r\n\r\n" + child).status, 200);
    const std::string dom = chromium_.Run({"--dump-dom"}, Agent("agent/monitor=0"));
    ASSERT_FALSE(chromium_.TimedOut());
    ASSERT_NE(dom.find("Network Status"), std::string::npos) << dom;
    for (const char* element : {"id=\"m1\"", "id=\"m2\"", "id=\"m3\"", "id=\"m4\"", "<script>document", "<svg",
                                "<title"})
        EXPECT_EQ(dom.find(element), std::string::npos) << element << " in " << dom;
    for (const char* text : {"&lt;b id=m1&gt;p&lt;/b&gt;", "&lt;script&gt;document.title='pwned'&lt;/script&gt;",
                             "&lt;img src=x id=m2&gt;", "&lt;i id=m3&gt;s&lt;/i&gt;",
                             "&lt;svg onload=\"document.title='c'\"&gt;&lt;b id=m4&gt;"})
        EXPECT_NE(dom.find(text), std::string::npos) << text << " not in " << dom;
}

TEST_F(AgentBrowserTest, ScreenshotOfTheMonitorPageIsKept)
{
    pages_.Put("list.css", ".thead { background: #cde; font-weight: bold; } .alt2 { background: #eee; }\n");
    // Two entries: P without a column, Q in the first with 480 of 500 kbps.
    ASSERT_EQ(PostStatus(1, "prgmid=1&idx=-1&parent=P;idx=0&parent=Q&reqbw=500&realbw=480&queue=3&lastseq=1200"
                            "&bw_down=480&bw_up=0\r\n\r\nprgmid=1&child=C&stream=1&curbw=480&totalsent=2")
                  .status,
              200);
    const CurlAnswer page = curl_.Run(Agent("agent/monitor=0"));
    ASSERT_NE(page.body.find("<td>Q</td><td>480/500</td><td></td><td>480/500</td>"), std::string::npos) << page.body;
    KeepScreenshot("monitor.png", "800,600", Agent("agent/monitor=0"));
}

// The agent's own address in a browser: the page says what the agent is,
// its version, and links the monitor page, which the link opens.
TEST_F(AgentBrowserTest, RootPageSaysWhatTheAgentIsAndLinksTheMonitor)
{
    const std::string dom = Dom(Agent(""));
    EXPECT_NE(dom.find("<h1>Ondriva agent</h1>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("Version "), std::string::npos) << dom;
    const std::string link = "href=\"/agent/monitor=0\"";
    ASSERT_NE(dom.find(link), std::string::npos) << dom;
    // The monitor page reloads itself: its DOM is taken without a time budget.
    const std::string monitor = chromium_.Run({"--dump-dom"}, Agent("agent/monitor=0"));
    ASSERT_FALSE(chromium_.TimedOut());
    EXPECT_NE(monitor.find("Network Status"), std::string::npos) << monitor;
    KeepScreenshot("home.png", "800,600", Agent(""));
}

// A page of an origin the allowed_origins setting names reads the launch
// answer; the same page under another origin cannot.
class AgentCorsBrowserTest : public AgentBrowserTest {
protected:
    void SetUp() override
    {
        const std::string page = pages_.Url("");
        extraSettings_ = "allowed_origins=" + page.substr(0, page.size() - 1) + "\n";
        AgentBrowserTest::SetUp();
    }
    std::string ReadLaunchPage(const std::string& file)
    {
        return Page(file, "fetch(AGENT + 'agent/type=live&protocol=rtmp')\n"
                          "  .then(r => r.text())\n"
                          "  .then(t => mark('read:' + t), e => mark('blocked:' + e.name));\n");
    }
};

TEST_F(AgentCorsBrowserTest, NamedOriginReadsTheLaunchAnswerAnotherCannot)
{
    const std::string dom = Dom(ReadLaunchPage("allowed.html"));
    EXPECT_EQ(Result(dom).rfind("read:status=normal&amp;ip=127.0.0.1&amp;port=", 0), 0u) << dom;
    ASSERT_TRUE(WaitFor([&] { return StandIns(sPort_).size() == 1; }));

    // The same page under a name of its own: another origin, same address.
    std::string other = pages_.Url("other.html");
    other.replace(other.find(PageServer::kAddress), strlen(PageServer::kAddress), "other.test");
    ReadLaunchPage("other.html");
    const std::string rule = "--host-resolver-rules=MAP other.test " + std::string(PageServer::kAddress);
    const std::string refused = Dom(other, {rule});
    EXPECT_EQ(Result(refused), "blocked:TypeError") << refused;
    EXPECT_EQ(refused.find("status=normal"), std::string::npos) << refused;
}

// The whole road under a page: a stand-in broadcaster sends a channel
// through the loopback test service, the helper the page launches views it
// through the engine and posts the engine's status texts, and the monitor
// page shows them.
class AgentMonitorLiveTest : public AgentBrowserTest {
protected:
    void SetUp() override
    {
        testsvc::ServiceConfig config;
        config.roles = testsvc::kRoleAll;
        config.channel.bropt = 0x2000;  // viewers join chunks, as the broadcaster sends them
        service_ = std::make_unique<testsvc::CTestService>(config);
        ASSERT_EQ(service_->Start(), 0u);
        const std::string port = std::to_string(service_->Port());
        caster_ = std::make_unique<Process>(std::vector<std::string>{ZQRX_STANDIN_PATH, "broadcast", "--host",
                                                                     "127.0.0.1", "--port", port, "--seconds", "0",
                                                                     "--chunked"},
                                            root_ + "/cast.out", root_ + "/cast.err");
        ASSERT_TRUE(caster_->Started());
        const std::string mark = "standin: channel=";
        ASSERT_TRUE(WaitFor([&] { return ReadFile(root_ + "/cast.out").find(mark) != std::string::npos; }))
            << ReadFile(root_ + "/cast.out") << ReadFile(root_ + "/cast.err");
        const std::string out = ReadFile(root_ + "/cast.out");
        channel_ = atoll(out.c_str() + out.find(mark) + mark.size());
        ASSERT_GT(channel_, 0) << out;
        setenv("STANDIN_HELPER_VIEW", ("127.0.0.1:" + port + ":" + std::to_string(channel_)).c_str(), 1);
        setenv("STANDIN_HELPER_PERIOD_MS", "300", 1);
        AgentBrowserTest::SetUp();
    }
    void TearDown() override
    {
        AgentBrowserTest::TearDown();
        unsetenv("STANDIN_HELPER_VIEW");
        unsetenv("STANDIN_HELPER_PERIOD_MS");
    }

    std::unique_ptr<testsvc::CTestService> service_;
    std::unique_ptr<Process> caster_;
    long long channel_ = 0;
};

TEST_F(AgentMonitorLiveTest, MonitorPageShowsTheStatusOfTheChannelTheLaunchedHelperViews)
{
    const std::string dom = Dom(LaunchPage("live.html", {"agent/p2p_mon=on"}));
    ASSERT_EQ(Result(dom), "launched:opaque") << dom;
    const CurlAnswer about = curl_.Run(Agent("agent/type=about"));
    EXPECT_NE(about.body.find("p2p_mon = on"), std::string::npos) << about.body;
    // The service is the viewer's parent on every sub-stream: the engine
    // names it "channel@[address(address6)]:port".
    const std::string channel = std::to_string(channel_);
    const std::string server = channel + "@[127.0.0.1()]:" + std::to_string(service_->Port());
    const std::string monitorUrl = Agent("agent/monitor=" + channel);
    const std::string lastSeq = "<td>latest sequence</td><td>";
    CurlAnswer page;
    const bool playing = WaitFor(
        [&] {
            page = curl_.Run(monitorUrl);
            const size_t at = page.body.find(lastSeq);
            return page.body.find(server) != std::string::npos && at != std::string::npos &&
                   atoll(page.body.c_str() + at + lastSeq.size()) > 0;
        },
        20000);
    ASSERT_TRUE(playing) << page.body << ReadFile(root_ + "/agent.err");

    // What the browser shows: the channel's line under each heading, the
    // parent row and units that arrived.
    const std::string monitor = chromium_.Run({"--dump-dom"}, monitorUrl);
    ASSERT_FALSE(chromium_.TimedOut());
    const size_t network = monitor.find("<h3>Network Status</h3>");
    const size_t children = monitor.find("<h3>Child Status</h3>");
    ASSERT_NE(network, std::string::npos) << monitor;
    ASSERT_NE(children, std::string::npos) << monitor;
    EXPECT_NE(monitor.find("prgmid=" + channel, network), std::string::npos) << monitor;
    EXPECT_NE(monitor.find("prgmid=" + channel, children), std::string::npos) << monitor;
    EXPECT_NE(monitor.find("<td>" + server + "</td>"), std::string::npos) << monitor;
    const size_t seq = monitor.find(lastSeq);
    ASSERT_NE(seq, std::string::npos) << monitor;
    EXPECT_GT(atoll(monitor.c_str() + seq + lastSeq.size()), 0) << monitor;

    KeepScreenshot("monitor-live.png", "1000,600", monitorUrl);
}



// Seconds since the process started (/proc/<pid>/stat field 22 against
// /proc/uptime); -1 when it is gone.
double ProcessAgeSeconds(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) return atof(ReadFile("/proc/uptime").c_str()) - atof(field.c_str()) / sysconf(_SC_CLK_TCK);
    }
    return -1;
}

// The streaming helper of the RTMP kind (no semaphore, a pid file and status
// posts), asked for by a page while TKR_STM_USE_RTMP is 0 (its default): the
// agent's check never sees it, so only the agent's own record of the helper
// it started keeps a page from starting more.
class AgentHelperLifeTest : public AgentBrowserTest {
protected:
    void SetUp() override
    {
        setenv("STANDIN_HELPER_MODE", "rtmp", 1);
        setenv("STANDIN_HELPER_DIR", (root_ + "/home/.local/share/Ondriva").c_str(), 1);
        AgentBrowserTest::SetUp();
    }
    void TearDown() override
    {
        AgentBrowserTest::TearDown();
        unsetenv("STANDIN_HELPER_MODE");
        unsetenv("STANDIN_HELPER_DIR");
    }
};

// 20 launch requests from a page in four rounds, each round once every helper
// is older than the five seconds a starting helper was once given: one helper
// stays. SIGTERM to the agent then leaves none.
TEST_F(AgentHelperLifeTest, RepeatedLaunchesFromAPageLeaveOneHelperAndSigtermLeavesNone)
{
    const std::vector<std::string> more(4, "agent/type=live&protocol=rtmp");
    for (int round = 1; round <= 4; ++round) {
        if (round > 1) {
            ASSERT_TRUE(WaitFor(
                [&] {
                    for (pid_t pid : StandIns(sPort_))
                        if (ProcessAgeSeconds(pid) <= 5.5) return false;
                    return true;
                },
                30000));
        }
        const std::string dom = Dom(LaunchPage("round" + std::to_string(round) + ".html", more));
        ASSERT_EQ(Result(dom), "launched:opaque") << "round " << round << ": " << dom;
        EXPECT_EQ(StandIns(sPort_).size(), 1u) << "round " << round;
    }
    agent_->Signal(SIGTERM);
    // Not reaped yet: the rig's reaping kills what is left in the agent's
    // process group, helpers included.
    const std::string stat = "/proc/" + std::to_string(agent_->Pid()) + "/stat";
    ASSERT_TRUE(WaitFor([&] {
        const std::string text = ReadFile(stat);
        return text.empty() || text.find(") Z ") != std::string::npos;
    }, 15000)) << "the agent did not end";
    EXPECT_TRUE(WaitFor([&] { return StandIns(sPort_).empty(); }, 15000))
        << StandIns(sPort_).size() << " helpers outlived the agent";
}

}  // namespace
