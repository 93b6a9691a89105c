// The "agent/" request against a controller that records its launches and a
// monitor page that names the program it was asked for: one table over the
// request text, the posted body, TKR_STM_USE_RTMP and whether the helper can
// run, checking the answer bytes, the launches, the stored status, the
// monitoring flag and the log; then the browser refusal through the real
// server on a loopback socket.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AMOndriva.h"
#include "AMSysParam.h"
#include "CAgentParam.h"
#include "CAgentRequest.h"
#include "CMiniWebServer.h"
#include "CSALog.h"
#include "MiniWeb.h"
#include "common/AgentTempDir.h"
#include "tools/RawHttp.h"

namespace {

// The two ports differ so that the answer text alone shows which one the request chose.
constexpr uint16_t kSPort = 50000;
constexpr uint16_t kRtmpPort = 40000;
const char* const kStyleSheet = "http://static.example/ondriva/css/list.css";

class CRecordingController : public AMOndriva {
public:
    CRecordingController() : AMOndriva(&param_, nullptr) { sPort_.store(kSPort); }

    int Launch(TKR_PROTOCOL protocol) override
    {
        // Recorded before the outcome is known, so a failed launch is still listed: the "launch
        // fails" row expects {0} together with an empty answer.
        launches.push_back(protocol);
        return helperUp ? 0 : -1;
    }
    int Finish() override { return 0; }
    int Update() override { return 1; }
    bool IsIdle() override { return true; }
    bool IsLaunched(TKR_PROTOCOL) override { return helperUp; }
    int GetRTMPPort(bool) override { return kRtmpPort; }
    bool IsAvailablePort(unsigned short) override { return true; }
    void SetStatus(int code, const char* text) override { SetStatusEx(code, text, nullptr); }
    void SetStatusEx(int code, const char* text, const char* detail) override
    {
        ++stores;
        // The detail goes on as it came, without a substitute for null, and stores counts the
        // call, which lets a test tell a stored empty status from no store at all.
        StoreStatus(code, text, detail, 1000);
    }
    void SendData(TKR_PROTOCOL, char*) override {}
    void EndHelpers() override {}

    bool helperUp = true;
    // Protocol numbers in call order. In the table 2 goes with rtmp, 1 with http, and 0 with a
    // missing or unknown protocol.
    std::vector<int> launches;
    int stores = 0;

private:
    CAgentParam param_;
};

// The page names the program asked for.
int FakeMonitor(unsigned prgmid, char* out, size_t capacity)
{
    // snprintf returns the full length even when it cuts, and spends one byte of the capacity on
    // the terminator. The "page cut" row expects six characters, "<p>prg", at capacity 6, so the
    // request has to render into a larger space and cut afterwards.
    return snprintf(out, capacity, "<p>prgmid=%u</p>", prgmid);
}

struct Stored {
    int code;
    std::wstring text1;
    std::wstring text2;
};

// The order matters: the test sets secFetchAny for kSite and each value after it, so kNone and
// kOrigin must stay in front. kOtherSecFetch sets that flag alone, with none of the named header
// fields.
enum Browser { kNone, kOrigin, kSite, kMode, kDest, kUser, kOtherSecFetch };

// One request with its starting state and expected effects. Rows are filled by position, so a new
// field belongs at the end with a default, or the existing rows shift. An empty stored means that
// no store may happen, which differs from a Stored with empty texts.
struct Case {
    const char* name;
    std::string request;
    std::optional<std::string> body;  // none: the request carried no body
    bool useRtmp;
    bool helperUp;
    std::string answer;
    std::vector<int> launches;
    std::optional<Stored> stored;
    bool p2pAfter;
    bool p2pBefore = false;
    Browser browser = kNone;
    uint32_t capacity = kMiniWebOutputCapacity;
    std::vector<std::string> logHas = {};
    std::vector<std::string> logLacks = {};
};

// Rebuilds the "type=about" page from the default values, so it fits only a controller whose
// parameters were not changed. Copying wide characters one by one into a narrow string works for
// plain ASCII names only.
std::string ParameterPage(bool p2p)
{
    const AMSysParam::Values values = AMSysParam::Defaults();
    std::string page = std::string("<link rel='stylesheet' type='text/css' href='") + kStyleSheet + "'><html>";
    for (int i = 0; i < TKR_SYS_PARAM_COUNT; ++i) {
        const std::wstring wide = g_sysParamName[i];
        page += std::string(wide.begin(), wide.end()) + " = " + std::to_string(values[i]) + "<br>";
    }
    return page + "<br>p2p_mon = " + (p2p ? "on" : "off") + "<br></html>";
}

// The answer to a posted status. It differs from kReplyOn just in the first field, which follows
// the controller's monitoring flag.
const std::string kReplyOff =
    "p2p_mon=off&mon_period=10&buffering=off&reconn_period=14400&caching=off&caching_period=60";
const std::string kReplyOn =
    "p2p_mon=on&mon_period=10&buffering=off&reconn_period=14400&caching=off&caching_period=60";
const std::string kHttpAnswer = "status=normal&ip=127.0.0.1&port=50000";
const std::string kRtmpAnswer = "status=normal&ip=127.0.0.1&port=40000&protocol=rtmp";
const std::string kEmptyLogged = "error[0]:agent function";

class CAgentRequestTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    // The log object is global, so it is closed and its level reset here; otherwise later tests
    // would go on writing to a file in a removed directory.
    void TearDown() override
    {
        g_saLog->closeFile();
        g_saLog->setLevel(0);
    }
    // Closes the previous log before opening the next, so that each row reads only its own lines.
    // The name must be new for each call, since an old file might still hold earlier text.
    std::string OpenLog(const std::string& name)
    {
        const std::string path = dir_ / name;
        g_saLog->closeFile();
        g_saLog->setLevel(3);
        g_saLog->openFile(agenttest::Wide(path).c_str());
        return path;
    }
    agenttest::TempDir dir_;
};

// Runs each row against a fresh controller and checks the answer together with its side effects,
// because a right answer can hide an extra launch, a missing store or a changed flag.
TEST_F(CAgentRequestTest, AnswersLaunchesStoresAndSwitches)
{
    // When a request has several keys, the rows fix which one answers: a status or p2p_mon
    // replaces the launch answer, p2p_mon replaces the status reply, and monitor replaces the
    // launch answer, while the launch or store still happens. Keys and the type value are
    // case-sensitive, the protocol value is not. An empty pair ends the reading:
    // "type=live&&protocol=rtmp" launches with 0 and answers with the http port.
    const std::vector<Case> cases = {
        {"rtmp in capitals", "type=live&protocol=RTMP", {}, false, true, kRtmpAnswer, {2}, {}, false, false, kNone,
         kMiniWebOutputCapacity, {"end:" + kRtmpAnswer}},
        {"http", "type=live&protocol=http", {}, true, true, kHttpAnswer, {1}, {}, false},
        {"no protocol, rtmp off", "type=live", {}, false, true, kHttpAnswer, {0}, {}, false},
        {"no protocol, rtmp on", "type=live", {}, true, true, kRtmpAnswer, {0}, {}, false},
        {"unknown protocol", "type=live&protocol=ftp", {}, false, true, kHttpAnswer, {0}, {}, false},
        {"empty protocol, rtmp on", "protocol=&type=live", {}, true, true, kRtmpAnswer, {0}, {}, false},
        {"LIVE not recognised", "type=LIVE&protocol=rtmp", {}, false, true, "", {}, {}, false, false, kNone,
         kMiniWebOutputCapacity, {kEmptyLogged}},
        {"keys in capitals ignored", "TYPE=live", {}, false, true, "", {}, {}, false},
        {"&& ends the reading", "type=live&&protocol=rtmp", {}, false, true, kHttpAnswer, {0}, {}, false},
        {"&& before the type", "p2p_mon=on&&type=live", {}, false, true, "p2p_mon=on", {}, {}, true},
        {"leading & reads nothing", "&type=live", {}, false, true, "", {}, {}, false},
        {"final & is harmless", "type=live&protocol=rtmp&", {}, false, true, kRtmpAnswer, {2}, {}, false},
        {"launch fails", "type=live", {}, false, false, "", {0}, {}, false, false, kNone, kMiniWebOutputCapacity,
         {"error[-1]:unexpected value", kEmptyLogged}},
        {"last type wins", "type=live&type=about", {}, false, true, ParameterPage(false), {}, {}, false},
        {"about", "type=about", {}, false, true, ParameterPage(true), {}, {}, true, true},
        {"live with a status answers the reply", "type=live&status=3", "a\r\n\r\nb", false, true, kReplyOff, {0},
         Stored{3, L"a", L"b"}, false},
        {"status with both texts", "status=7", "net\r\n\r\nchild\r\n\r\nrest", false, true, kReplyOff, {},
         Stored{7, L"net", L"child"}, false, false, kNone, kMiniWebOutputCapacity, {"end:" + kReplyOff}},
        {"status without separator", "status=7", "only one\r\n", false, true, kReplyOff, {},
         Stored{7, L"only one\r\n", L""}, false},
        {"status, empty text 1", "status=2", "\r\n\r\nsecond", false, true, kReplyOff, {}, Stored{2, L"", L""}, false},
        {"status without body", "status=5", {}, false, true, kReplyOff, {}, Stored{5, L"", L""}, false},
        {"status reply with monitoring on", "status=1", "x", false, true, kReplyOn, {}, Stored{1, L"x", L""}, true,
         true},
        {"non-numeric status", "status=abc", "x", false, true, kReplyOff, {}, Stored{0, L"x", L""}, false},
        {"status past int", "status=99999999999", "", false, true, kReplyOff, {}, Stored{INT_MAX, L"", L""}, false},
        {"status below int", "status=-99999999999", "", false, true, kReplyOff, {}, Stored{INT_MIN, L"", L""},
         false},
        {"empty status not given", "status=", "x", false, true, "", {}, {}, false},
        {"p2p on", "p2p_mon=on", {}, false, true, "p2p_mon=on", {}, {}, true},
        {"ON clears the flag", "p2p_mon=ON", {}, false, true, "p2p_mon=off", {}, {}, false, true},
        {"any other value clears", "p2p_mon=1", {}, false, true, "p2p_mon=off", {}, {}, false, true},
        {"empty p2p value not given", "p2p_mon=", {}, false, true, "", {}, {}, true, true},
        {"status then p2p", "status=4&p2p_mon=on", "t", false, true, "p2p_mon=on", {}, Stored{4, L"t", L""}, true},
        {"monitor 0", "monitor=0", {}, false, true, "<p>prgmid=0</p>", {}, {}, false, false, kNone,
         kMiniWebOutputCapacity, {}, {"end:"}},
        {"monitor non-numeric", "monitor=abc", {}, false, true, "<p>prgmid=0</p>", {}, {}, false, false, kNone,
         kMiniWebOutputCapacity, {}, {"end:"}},
        {"monitor id", "monitor=4000000000", {}, false, true, "<p>prgmid=4000000000</p>", {}, {}, false},
        {"monitor id past 32 bits", "monitor=99999999999", {}, false, true, "<p>prgmid=4294967295</p>", {}, {},
         false},
        {"monitor replaces the launch answer", "type=live&monitor=1", {}, false, true, "<p>prgmid=1</p>", {0}, {},
         false},
        {"nothing", "", {}, false, true, "", {}, {}, false, false, kNone, kMiniWebOutputCapacity, {kEmptyLogged}},
        // A browser may not post a status; it may still switch monitoring.
        {"status with Origin", "status=1", "forged", false, true, "", {}, {}, false, false, kOrigin},
        {"status with Sec-Fetch-Site", "status=1", "forged", false, true, "", {}, {}, false, false, kSite},
        {"status with Sec-Fetch-Mode", "status=1", "forged", false, true, "", {}, {}, false, false, kMode},
        {"status with Sec-Fetch-Dest", "status=1", "forged", false, true, "", {}, {}, false, false, kDest},
        {"status with Sec-Fetch-User", "status=1", "forged", false, true, "", {}, {}, false, false, kUser},
        {"status with another Sec-Fetch", "status=1", "forged", false, true, "", {}, {}, false, false,
         kOtherSecFetch},
        {"browser status launches nothing", "type=live&status=1", "forged", false, true, "", {}, {}, true, true,
         kOrigin},
        {"browser switches monitoring", "p2p_mon=on", {}, false, true, "p2p_mon=on", {}, {}, true, false, kOrigin},
        {"browser launches", "type=live", {}, false, true, kHttpAnswer, {0}, {}, false, false, kSite},
        // The framework's capacity bounds every answer.
        {"cut to the capacity", "p2p_mon=on", {}, false, true, "p2p_m", {}, {}, true, false, kNone, 5},
        {"no capacity", "p2p_mon=on", {}, false, true, "", {}, {}, true, false, kNone, 0, {kEmptyLogged}},
        {"page cut", "monitor=0", {}, false, true, "<p>prg", {}, {}, false, false, kNone, 6},
    };
    // Numbers the log files, giving agent1.log, agent2.log and so on, so no two rows share one.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logPath = OpenLog("agent" + std::to_string(++round) + ".log");
        CRecordingController controller;
        controller.helperUp = c.helperUp;
        controller.SetP2PMon(c.p2pBefore);
        AMSysParam sysParam;
        // TKR_STM_USE_RTMP is set through the XML parser; rows without it use the defaults. It
        // decides the answer only when the request names no usable protocol: "type=live" gives
        // port 40000 with it and 50000 without.
        if (c.useRtmp) {
            ASSERT_EQ(sysParam.Parse(L"<TKR_PARAM><TKR_STM_USE_RTMP>1</TKR_STM_USE_RTMP></TKR_PARAM>"), 0);
        }
        CAgentRequest request(controller, sysParam, FakeMonitor, kStyleSheet);

        // Guard bytes after the capacity show any write past it.
        std::vector<char> output(c.capacity + 64, '#');
        // A null pointer with size 0 stands for a request without a body, and an empty string for
        // an empty body. Rows of both kinds expect empty stored texts.
        MiniWebConnection posted{c.body ? c.body->c_str() : nullptr, c.body ? c.body->size() : 0};
        UrlHandlerParam param{};
        param.request = c.request.c_str();
        param.connection = &posted;
        param.output = output.data();
        param.outputCapacity = c.capacity;
        // The refusal depends on a header being present, not on what it says, so any non-null text
        // will do.
        const char* header = "x";
        param.origin = c.browser == kOrigin ? header : nullptr;
        param.secFetchSite = c.browser == kSite ? header : nullptr;
        param.secFetchMode = c.browser == kMode ? header : nullptr;
        param.secFetchDest = c.browser == kDest ? header : nullptr;
        param.secFetchUser = c.browser == kUser ? header : nullptr;
        // True for the named Sec-Fetch headers too, as they are also Sec-Fetch headers. Origin
        // alone leaves it false.
        param.secFetchAny = c.browser >= kSite;

        const int result = request.Handle(&param);
        // A plain substring search is enough for these rows: a browser request is refused when it
        // carries a status, even next to "type=live", where the expected launch list is empty.
        // Browser requests that launch or switch monitoring are answered.
        const bool refused = c.browser != kNone && c.request.find("status=") != std::string::npos;
        EXPECT_EQ(result, refused ? MINIWEB_FORBIDDEN : MINIWEB_ANSWER);
        if (!refused) {
            EXPECT_EQ(param.contentType, MINIWEB_TYPE_HTML);
        }
        // Built from outputLength, not from a terminator, since a cut answer may fill the capacity
        // completely: "p2p_mon=on" at capacity 5 leaves "p2p_m".
        EXPECT_EQ(std::string(output.data(), param.outputLength), c.answer);
        EXPECT_EQ(std::string(output.data() + c.capacity, 64), std::string(64, '#'));
        EXPECT_EQ(controller.launches, c.launches);
        EXPECT_EQ(controller.GetP2PMon(), c.p2pAfter);
        // The count is checked as well as the content, so storing twice fails even when the second
        // store writes the same texts.
        if (c.stored) {
            EXPECT_EQ(controller.stores, 1);
            const AMOndrivaStatus s = controller.GetStatus();
            EXPECT_EQ(s.code, c.stored->code);
            EXPECT_EQ(std::wstring(s.text), c.stored->text1);
            EXPECT_EQ(std::wstring(s.detail), c.stored->text2);
        } else {
            EXPECT_EQ(controller.stores, 0);
        }
        // Lines still held in the log's buffer would be absent from the file read next.
        g_saLog->flush();
        const std::string log = agenttest::ReadFile(logPath);
        // The request is logged as received, and the newline in the search makes sure nothing
        // follows it. This holds for refused requests too.
        EXPECT_NE(log.find("start:" + c.request + "\n"), std::string::npos) << log;
        for (const std::string& has : c.logHas) EXPECT_NE(log.find(has), std::string::npos) << has << "\n" << log;
        for (const std::string& lacks : c.logLacks) {
            EXPECT_EQ(log.find(lacks), std::string::npos) << lacks << "\n" << log;
        }
    }
}

// Numbers stop at the nearest limit instead of wrapping. Cut to 32 bits, 2147483648 would turn
// into INT_MIN and 4294967296 into 0. Reading ends at the first character that is no digit, so
// "12abc" gives 12, and text without a number gives 0.
TEST(CAgentRequestNumbersTest, HeldAtTheLimits)
{
    EXPECT_EQ(CAgentRequest::StatusCode("2147483647"), INT_MAX);
    EXPECT_EQ(CAgentRequest::StatusCode("2147483648"), INT_MAX);
    EXPECT_EQ(CAgentRequest::StatusCode("-2147483649"), INT_MIN);
    EXPECT_EQ(CAgentRequest::StatusCode("12abc"), 12);
    EXPECT_EQ(CAgentRequest::StatusCode(""), 0);
    EXPECT_EQ(CAgentRequest::ProgramId("4294967295"), UINT32_MAX);
    EXPECT_EQ(CAgentRequest::ProgramId("4294967296"), UINT32_MAX);
    // Ten times 2 to the 64th, so it overflows a 64-bit parse as well; with wrapping arithmetic it
    // would come out as 0.
    EXPECT_EQ(CAgentRequest::ProgramId("184467440737095516160"), UINT32_MAX);
    EXPECT_EQ(CAgentRequest::ProgramId("17x"), 17u);
}

// Through the server: a browser's status post is refused with 403 and an
// empty body before anything is stored; the helper's own post goes through.
CAgentRequest* g_request = nullptr;

// The handler table takes a plain function, which cannot carry an object, so the request under
// test is reached through g_request. That must be set before the server starts and stay valid
// until its thread has ended.
int uhServedAgent(UrlHandlerParam* param)
{
    return g_request->Handle(param);
}

// Sends raw HTTP so that the path from header lines to handler fields is covered too, which the
// table test skips by filling the fields itself.
TEST(CAgentRequestServedTest, BrowserStatusPostIsForbidden)
{
    CRecordingController controller;
    AMSysParam sysParam;
    CAgentRequest request(controller, sysParam, FakeMonitor, kStyleSheet);
    g_request = &request;
    const UrlHandler table[] = {{"agent/", uhServedAgent, nullptr}, {nullptr, nullptr, nullptr}};
    CMiniWebServer server;
    // A value Serve isn't expected to return, so the final check for 0 shows that the thread
    // really stored a result.
    int rc = -100;
    std::thread thread([&] { rc = server.Serve(0, table, {}); });
    // Serve was given port 0, which lets the system pick a free one, so the real number has to be
    // asked for before a request can be built.
    const uint16_t port = server.BoundPort(10000);
    ASSERT_NE(port, 0);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // The requests differ only in the extra header lines; body and path stay the same, so a
    // different result can come only from those headers. Each extra line must bring its own
    // "\r\n".
    const auto post = [&](const std::string& extra) {
        const std::string body = "forged\r\n\r\nchild";
        return "POST /agent/status=9 HTTP/1.1\r\n" + host + extra + "Content-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    struct Served {
        const char* name;
        std::string request;
        int status;
        std::string body;
        // The running total after this request, not the number it adds, because the rows share one
        // controller.
        int stores;
    };
    // The order counts: the refused posts come first and must leave the total at 0, the helper's
    // post raises it to 1, and the monitor page must leave it there. A row that stores, put
    // earlier, changes the numbers of those after it.
    const std::vector<Served> cases = {
        {"Origin", post("Origin: http://page.example\r\n"), 403, "", 0},
        {"Sec-Fetch-Mode", post("Sec-Fetch-Mode: no-cors\r\n"), 403, "", 0},
        {"Sec-Fetch header of another name", post("sec-fetch-storage-access: none\r\n"), 403, "", 0},
        {"the helper's post", post(""), 200, kReplyOff, 1},
        {"monitor page", "GET /agent/monitor=0 HTTP/1.1\r\n" + host + "\r\n", 200, "<p>prgmid=0</p>", 1},
    };
    for (const Served& c : cases) {
        SCOPED_TRACE(c.name);
        rawhttp::Reply reply;
        ASSERT_EQ(rawhttp::Exchange(port, c.request, &reply), rawhttp::End::Ok);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(controller.stores, c.stores);
        if (c.status == 200) {
            EXPECT_NE(reply.Header("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
        }
    }
    // The code from "status=9" is still in place after the later page request.
    EXPECT_EQ(controller.GetStatus().code, 9);
    // Stop has to come before join, or the wait would not end. Only after join may rc be read, as
    // the server thread writes it.
    server.Stop();
    thread.join();
    EXPECT_EQ(rc, 0);
    g_request = nullptr;
}

}  // namespace
