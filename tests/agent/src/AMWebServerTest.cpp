// The agent's local control server as a browser meets it: the real handler
// table behind AMWebServerL on an ephemeral port, driven by curl, with a fake
// WebRTC service that records the offers it is handed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AMOndriva.h"
#include "AMWebServer.h"
#include "AMWebServerArgs.h"
#include "AMWebServerL.h"
#include "CAgentParam.h"
#include "CBundleVersion.h"
#include "IWebRtcService.h"
#include "MiniWeb.h"
#include "UrlHandlers.h"
#include "support/LoopbackSockets.h"
#include "support/SpawnedProgram.h"

namespace {

// Stands in for the real service and keeps the text of each offer. Offers arrive on the server's
// thread while the test reads them from its own, so both sides take the mutex.
class CFakeWebRtcService : public IWebRtcService {
public:
    void Request(const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        offers_.push_back(text);
    }
    bool GetStatus(std::string&) override { return false; }
    void Stop() override {}
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Moving the list out leaves it empty, so each call gives only the offers since the last
        // one. The result is built before the lock is released, so no offer can slip in between.
        return std::move(offers_);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> offers_;
};

// Looks through the PATH entries from left to right and returns the first executable match, or an
// empty string, which callers treat as a reason to skip. For "/usr/bin:/bin" and "curl" it tries
// /usr/bin/curl, then /bin/curl. After the last entry start is one past the end of the text, which
// ends the loop.
std::string FindProgram(const char* name)
{
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

struct CurlAnswer {
    // Stays -1 when curl could not be started or did not finish. It is 0 when curl ran but got no
    // HTTP answer, since curl then prints 000.
    int status = -1;
    std::string head;
    std::string body;
    // The head is lowered before the search, values included, so the argument must be in lower
    // case and may go on into the value, as in "content-type: text/xml". The newline in front ties
    // the match to the start of a header line and leaves out the status line.
    bool Has(const std::string& lowerName) const
    {
        std::string lower = head;
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return lower.find("\n" + lowerName) != std::string::npos;
    }
};

// Files of one curl run in a directory of the test's own.
class CurlRig {
public:
    CurlRig() : curl_(FindProgram("curl"))
    {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X characters.
        char dir[] = "/tmp/ondriva-webtest-XXXXXX";
        if (mkdtemp(dir) != nullptr) dir_ = dir;
    }
    ~CurlRig()
    {
        // rmdir removes only an empty directory, so the files go first. Names that a run never
        // created simply fail to unlink.
        for (const char* f : {"/out", "/head", "/body", "/post"}) unlink((dir_ + f).c_str());
        rmdir(dir_.c_str());
    }
    bool Ready() const { return !curl_.empty() && !dir_.empty(); }

    // extra: further curl arguments (method, headers, body, HTTP version).
    CurlAnswer Run(uint16_t port, const std::string& path, const std::vector<std::string>& extra,
                   const std::string& post = std::string(), bool hasPost = false)
    {
        // Body and headers go to files, so standard output, which is sent to /out, holds nothing
        // but the status code. The option --path-as-is keeps curl from tidying the path before it
        // is sent.
        std::vector<std::string> args = {curl_, "-s", "--max-time", "20", "--path-as-is", "-o", dir_ + "/body",
                                          "-D", dir_ + "/head", "-w", "%{http_code}"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (hasPost) {
            // The temporary stream closes at the end of this statement, so the data is on disk
            // before curl starts. Posting from a file keeps large bodies off the command line, and
            // --data-binary sends the bytes unchanged.
            std::ofstream(dir_ + "/post", std::ios::binary) << post;
            args.insert(args.end(), {"--data-binary", "@" + dir_ + "/post"});
        }
        // The slash is added here, so paths are given without one: an empty path asks for the
        // root, and "/" becomes "//".
        args.push_back("http://127.0.0.1:" + std::to_string(port) + "/" + path);
        // Old output is removed first. An answer without a body may leave the file unwritten, and
        // the previous case's body would then be taken for this one.
        unlink((dir_ + "/body").c_str());
        unlink((dir_ + "/head").c_str());
        spawned::Program program(args, dir_ + "/out");
        CurlAnswer answer;
        // The wait of 30 seconds is longer than curl's own limit of 20, so a server that hangs
        // normally ends as a curl result and not as a program that must be given up.
        if (!program.Started() || program.Wait(30000) < 0) return answer;
        answer.status = atoi(spawned::ReadAll(dir_ + "/out").c_str());
        answer.head = spawned::ReadAll(dir_ + "/head");
        answer.body = spawned::ReadAll(dir_ + "/body");
        return answer;
    }

private:
    std::string curl_;
    std::string dir_;
};

// Built with an explicit length because image data can contain zero bytes, at which a plain C
// string would stop.
const std::string kGif(reinterpret_cast<const char*>(kBlankGif), kBlankGifBytes);
const std::string kPolicy = "<cross-domain-policy><allow-access-from domain=\"*\"/></cross-domain-policy>";

struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> extra;  // "@PORT@" stands for the port
    int status;
    std::string body;
    const char* type;                 // Content-Type, "" for none
    std::vector<std::string> offers;  // what reached the WebRTC service
    std::string post = {};
    // Kept apart from post so that an empty body can still be posted.
    bool hasPost = false;
};

// Puts the fake service in place of the installed one and returns the service, the port setting
// and the server state afterwards, since all three are shared by the whole process.
class AMWebServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        previous_ = IWebRtcService::Install(&fake_);
        savedPort_ = CAgentParam::Instance()->a_port;
        miniweb_Rearm();
    }
    void TearDown() override
    {
        // The server is stopped before the fake is taken out, because a handler still at work
        // could otherwise reach the service during the exchange. Tests that make a server of their
        // own leave server_ null.
        if (server_) server_->Stop();
        IWebRtcService::Install(previous_);
        CAgentParam::Instance()->a_port = savedPort_;
        miniweb_Rearm();
    }

    // Starts the fixture's server on a free port: the port, 0 when it did
    // not come up. TearDown stops it, whatever way the test ends.
    uint16_t ServeOnFreePort()
    {
        CAgentParam::Instance()->a_port = 0;
        server_ = std::make_unique<AMWebServerL>();
        // A Start result of 0 does not yet mean that a port is bound, since binding happens later
        // on the server's thread. The port therefore comes from miniweb_BoundPort, which gives 0
        // when no server came up.
        return server_->Start() == 0 ? miniweb_BoundPort(10000) : 0;
    }

    std::unique_ptr<AMWebServerL> server_;
    CurlRig curl_;
    CFakeWebRtcService fake_;
    IWebRtcService* previous_ = nullptr;
    uint16_t savedPort_ = 0;
};

// Replaces every "@PORT@", so "Host: localhost:@PORT@" with port 7283 becomes "Host:
// localhost:7283". The search starts from the front each time and still ends, because the digits
// put in never contain the key.
std::string Fill(std::string text, uint16_t port)
{
    const std::string key = "@PORT@";
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), std::to_string(port));
    return text;
}

TEST_F(AMWebServerTest, TheHandlerTableThroughCurl)
{
    if (!curl_.Ready()) GTEST_SKIP() << "curl is not installed (scripts/install-deps installs it)";
    CAgentParam::Instance()->a_port = 0;  // "-p 0": a free port
    AMWebServerL server;
    ASSERT_EQ(server.Start(), 0u);
    const uint16_t port = miniweb_BoundPort(10000);
    ASSERT_NE(port, 0);

    const std::vector<std::string> evil = {"-H", "Host: evil.example:@PORT@"};
    // Sized for the limit cases. The slash and "rtc/offer" make 10 characters, so dropping 10 from
    // this text gives a target of exactly kMiniWebMaxTargetBytes, which is accepted. The whole
    // text goes 10 over and gets 414.
    const std::string longText(kMiniWebMaxTargetBytes, 'o');
    // The offers column holds the text after "rtc/offer" just as it was sent, with %3D and the
    // like not decoded. An offer without text still reaches the service as one empty string, which
    // differs from an empty list, where nothing arrived. A bare "Host:" makes curl leave that
    // header out.
    const std::vector<Case> cases = {
        {"policy", "crossdomain.xml", {}, 200, kPolicy, "text/xml", {}},
        {"policy whatever the text", "crossdomain.xml?x=<a>", {}, 200, kPolicy, "text/xml", {}},
        {"policy posted", "crossdomain.xml", {}, 200, kPolicy, "text/xml", {}, "a=b", true},
        {"check", "rtc/check", {}, 200, kGif, "image/gif", {}},
        {"offer", "rtc/offer?sdp=v%3D0%0D%0A&type=offer", {}, 200, kGif, "image/gif", {"?sdp=v%3D0%0D%0A&type=offer"}},
        {"empty offer", "rtc/offer", {}, 200, kGif, "image/gif", {""}},
        {"offer posted: the text goes on, not the body", "rtc/offerX", {}, 200, kGif, "image/gif", {"X"}, "body", true},
        {"live stream", "live/stream/prgmid=1", {}, 404, "", "", {}},
        {"live status", "live/status/prgmid=0", {}, 404, "", "", {}},
        {"live stop", "live/stop/", {}, 404, "", "", {}},
        {"live monitor", "live/monitor/x", {}, 404, "", "", {}},
        {"agent, nothing recognised", "agent/type=LIVE&protocol=rtmp", {}, 200, "", "text/html; charset=utf-8", {}},
        {"agent, browser's status post", "agent/status=1", {"-H", "Origin: https://page.example"}, 403, "", "", {}},
        {"unknown path", "favicon.ico", {}, 404, "", "", {}},
        {"localhost", "rtc/check", {"-H", "Host: localhost:@PORT@"}, 200, kGif, "image/gif", {}},
        {"foreign host", "rtc/offer", evil, 403, "", "", {}},
        {"foreign host, policy", "crossdomain.xml", evil, 403, "", "", {}},
        {"no host", "rtc/offer", {"-H", "Host:"}, 403, "", "", {}},
        {"no host, HTTP/1.0", "rtc/offer", {"--http1.0", "-H", "Host:"}, 403, "", "", {}},
        {"preflight", "rtc/offer", {"-X", "OPTIONS", "-H", "Origin: https://page.example",
                                    "-H", "Access-Control-Request-Method: POST"}, 405, "", "", {}},
        {"offer at the text limit", "rtc/offer" + longText.substr(10), {}, 200, kGif, "image/gif",
         {longText.substr(10)}},
        {"offer past the text limit", "rtc/offer" + longText, {}, 414, "", "", {}},
        {"header block too large", "rtc/offer", {"-H", "X-Pad: " + std::string(kMiniWebMaxHeaderBytes, 'h')}, 431,
         "", "", {}},
        {"body too large", "rtc/offer", {}, 413, "", "", {}, std::string(kMiniWebMaxBodyBytes + 1, 'b'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> extra;
        // The port is known only once the server is up, so the table carries a mark that is
        // replaced here for each case.
        for (const auto& e : c.extra) extra.push_back(Fill(e, port));
        const CurlAnswer answer = curl_.Run(port, c.path, extra, c.post, c.hasPost);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
        if (*c.type != '\0') {
            EXPECT_TRUE(answer.Has(std::string("content-type: ") + c.type)) << answer.head;
        } else {
            EXPECT_FALSE(answer.Has("content-type:")) << answer.head;
        }
        // No answer may carry such a header, the preflight and the refusals included, so a browser
        // gets no leave to let a foreign page read the answers.
        EXPECT_FALSE(answer.Has("access-control-")) << answer.head;
        // Take also empties the list, so each case is compared with its own offers, and a refused
        // request is shown to have handed on nothing.
        EXPECT_EQ(fake_.Take(), c.offers);
    }
    server.Stop();
}

// The address the agent prints: a small page that says what answers there,
// its version, and links the monitor page; any other unknown path stays 404.
TEST_F(AMWebServerTest, RootAnswersThePageThatSaysWhatTheAgentIs)
{
    if (!curl_.Ready()) GTEST_SKIP() << "curl is not installed (scripts/install-deps installs it)";
    const uint16_t port = ServeOnFreePort();
    ASSERT_NE(port, 0);
    // A query after the root path must not change which page is served.
    for (const char* path : {"", "?from=readme"}) {
        SCOPED_TRACE(path);
        const CurlAnswer page = curl_.Run(port, path, {});
        EXPECT_EQ(page.status, 200);
        EXPECT_TRUE(page.Has("content-type: text/html; charset=utf-8")) << page.head;
        EXPECT_TRUE(page.Has("content-security-policy: default-src 'none'")) << page.head;
        EXPECT_NE(page.body.find("<title>Ondriva agent</title>"), std::string::npos) << page.body;
        EXPECT_NE(page.body.find(std::string("Version ") + ProjectVersion()), std::string::npos) << page.body;
        const std::string link = "href='/agent/monitor=0'";
        ASSERT_NE(page.body.find(link), std::string::npos) << page.body;
    }
    EXPECT_EQ(curl_.Run(port, "agent/monitor=0", {}).status, 200);
    // The last row of the handler table has an empty prefix, which fits any path, so its handler
    // has to turn these away itself. "agentx" shows that "agent/" matches only with its slash, and
    // "/" is sent as "//", which is not the root.
    for (const char* path : {"index.html", "favicon.ico", "/", "agentx"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(curl_.Run(port, path, {}).status, 404);
    }
}

// curl -I on every row of the table: refused, and nothing that a GET of the
// same address would change has changed.
TEST_F(AMWebServerTest, HeadChangesNothingOnAnyRow)
{
    if (!curl_.Ready()) GTEST_SKIP() << "curl is not installed (scripts/install-deps installs it)";
    const uint16_t port = ServeOnFreePort();
    ASSERT_NE(port, 0);
    AMOndriva* controller = AMOndriva::Instance();
    ASSERT_NE(controller, nullptr);
    const int codeBefore = controller->GetStatusCode();

    struct HeadCase {
        const char* path;
        bool p2pMonBefore;
    };
    // The switch is set to the opposite of what the address would do: off before "p2p_mon=on" and
    // on before "p2p_mon=off". A HEAD that was carried out would therefore show in either
    // direction.
    const std::vector<HeadCase> cases = {
        {"agent/p2p_mon=on", false},   {"agent/p2p_mon=off", true},   {"agent/status=77", false},
        {"agent/type=about", false},   {"agent/monitor=0", false},    {"rtc/offer?sdp=x", false},
        {"rtc/check", false},          {"crossdomain.xml", false},    {"live/status/prgmid=0", false},
        {"", false},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.path);
        controller->SetP2PMon(c.p2pMonBefore);
        const CurlAnswer answer = curl_.Run(port, c.path, {"-I"});
        EXPECT_EQ(answer.status, 405);
        EXPECT_EQ(controller->GetP2PMon(), c.p2pMonBefore);
        EXPECT_EQ(controller->GetStatusCode(), codeBefore);
        EXPECT_EQ(fake_.Take(), std::vector<std::string>{});
    }
    // The controller is one object for the whole process, so the switch is turned off again for
    // the tests that follow.
    controller->SetP2PMon(false);
}

// A body whose length two headers tell differently is a smuggling attempt:
// the script's requests are refused and their bytes reach no handler; a
// plain post right after is stored as ever.
TEST_F(AMWebServerTest, AmbiguousBodyLengthsAreRefusedFromAScript)
{
    const std::string python = FindProgram("python3");
    if (python.empty()) GTEST_SKIP() << "python3 is not installed";
    if (!curl_.Ready()) GTEST_SKIP() << "curl is not installed (scripts/install-deps installs it)";
    const uint16_t port = ServeOnFreePort();
    ASSERT_NE(port, 0);
    AMOndriva* controller = AMOndriva::Instance();
    controller->SetP2PMon(false);
    const int codeBefore = controller->GetStatusCode();
    // The plain post at the end sets the code to 9. If it were 9 already, that last check would
    // pass without the post having done anything.
    ASSERT_NE(codeBefore, 9);

    char dir[] = "/tmp/ondriva-lengths-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string out = std::string(dir) + "/out";
    const char* source = getenv("ZQRX_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "ZQRX_SOURCE_DIR names the source tree";
    spawned::Program script({python, std::string(source) + "/tests/agent/scripts/two_lengths.py",
                             std::to_string(port)},
                            out);
    ASSERT_TRUE(script.Started());
    // The script reports through its exit code, and its output is shown if it fails. It has to be
    // read before the file is unlinked below.
    EXPECT_EQ(script.Wait(120000), 0) << spawned::ReadAll(out);
    unlink(out.c_str());
    rmdir(dir);

    EXPECT_EQ(controller->GetStatusCode(), codeBefore);
    EXPECT_FALSE(controller->GetP2PMon());
    // The monitor page is a second witness: text carried by a refused request must not appear
    // there even though the status code is unchanged.
    const CurlAnswer monitor = curl_.Run(port, "agent/monitor=0", {});
    EXPECT_EQ(monitor.body.find("SMUGGLED"), std::string::npos) << monitor.body;

    // Without this, a server that refused every post would pass the checks above. The answer of
    // 200 and the new code 9 show that it still works normally after the refused requests.
    EXPECT_EQ(curl_.Run(port, "agent/status=9", {}, "prgmid=5&idx=0&parent=PLAIN&reqbw=1&realbw=1", true).status, 200);
    EXPECT_EQ(controller->GetStatusCode(), 9);
}

TEST_F(AMWebServerTest, AnswerBytesAreExact)
{
    // The fixed length matters below, where the buffers are sized from it: 74 characters need 75
    // bytes with the terminator.
    ASSERT_EQ(kPolicy.size(), 74u);
    EXPECT_EQ(std::string(kCrossDomainPolicy), kPolicy);
    ASSERT_EQ(kGif.size(), 43u);
    EXPECT_EQ(kGif.substr(0, 6), "GIF89a");
    // The trailer byte that ends a GIF, so the picture is complete and not cut short.
    EXPECT_EQ(static_cast<unsigned char>(kGif.back()), 0x3B);

    // A capacity that cannot hold the answer and its terminator: nothing.
    char small[74];
    MiniWebConnection none{nullptr, 0};
    UrlHandlerParam param{};
    param.request = "";
    param.connection = &none;
    param.output = small;
    param.outputCapacity = sizeof(small);
    EXPECT_EQ(uhCrossDomain(&param), 0);
    EXPECT_EQ(param.outputLength, 0u);
    char room[75];
    param.output = room;
    param.outputCapacity = sizeof(room);
    // One byte more is enough. The reported length stays 74, without the terminator, which sits at
    // index 74, the last byte of the buffer.
    ASSERT_EQ(uhCrossDomain(&param), MINIWEB_ANSWER);
    EXPECT_EQ(param.outputLength, 74u);
    EXPECT_EQ(param.contentType, MINIWEB_TYPE_XML);
    EXPECT_EQ(room[74], '\0');
}

// Paths are matched by prefix and the empty prefix fits all of them, so uhHome belongs after the
// specific rows. A row of null pointers marks the end of the list.
TEST_F(AMWebServerTest, TableRowsInOrder)
{
    const std::vector<std::pair<std::string, UrlHandlerFunc>> rows = {
        {"agent/", uhAgent},           {"crossdomain.xml", uhCrossDomain}, {"live/stream/", uhLiveStream},
        {"live/status/", uhLiveStatus}, {"live/stop/", uhLiveStop},         {"live/monitor/", uhLiveMonitor},
        {"rtc/check", uhRtcCheck},     {"rtc/offer", uhRtcOffer},       {"", uhHome},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(urlHandlerList[i].prefix, rows[i].first) << i;
        EXPECT_EQ(urlHandlerList[i].handler, rows[i].second) << i;
        EXPECT_EQ(urlHandlerList[i].reserved, nullptr) << i;
    }
    EXPECT_EQ(urlHandlerList[rows.size()].prefix, nullptr);
    EXPECT_EQ(urlHandlerList[rows.size()].handler, nullptr);
}

TEST_F(AMWebServerTest, ArgumentVectorCarriesThePortUnsigned)
{
    // 40000 and 65535 lie above the signed 16-bit range. Passed through such a type they would
    // come out as -25536 and -1.
    for (const auto& [port, text] : std::vector<std::pair<uint16_t, std::string>>{
             {7283, "7283"}, {40000, "40000"}, {65535, "65535"}, {0, "0"}}) {
        AMWebServerArgs args(port);
        char** argv = args.Vector();
        EXPECT_EQ(AMWebServerArgs::kCount, 3);
        EXPECT_STREQ(argv[0], "dummy");
        EXPECT_STREQ(argv[1], "-p");
        EXPECT_STREQ(argv[2], text.c_str());
        // As in main, a null pointer follows the last argument and is not part of kCount.
        EXPECT_EQ(argv[3], nullptr);
    }
}

// With no thread started there is nothing to wait for, and a second call must return just as the
// first does.
TEST_F(AMWebServerTest, StopBeforeStartDoesNotWait)
{
    AMWebServerL server;
    server.Stop();
    server.Stop();
}

TEST_F(AMWebServerTest, StopRightAfterStartEndsTheThread)
{
    // The stop may come before the thread has reached the server: it stays.
    CAgentParam::Instance()->a_port = 0;
    // Repeated because the outcome depends on timing: in some rounds the thread may already be
    // serving when the stop comes, in others not yet.
    for (int i = 0; i < 20; ++i) {
        AMWebServerL server;
        ASSERT_EQ(server.Start(), 0u);
        server.Stop();
        // A stop remains in force for the process, so it has to be cleared before the next round
        // starts a server.
        miniweb_Rearm();
    }
}

// The port is held by a listener that stays open until the check is done. Start still returns 0,
// because the failure to bind comes later on the thread, so callers must ask for the bound port to
// learn whether a server is there.
TEST_F(AMWebServerTest, PortInUseLeavesTheAgentWithoutServer)
{
    uint16_t port = 0;
    const int taken = testsupport::ListenLoopback(&port, 4);
    ASSERT_GE(taken, 0);
    CAgentParam::Instance()->a_port = port;
    AMWebServerL server;
    ASSERT_EQ(server.Start(), 0u);
    // No server comes up; the thread has ended or ends without one.
    EXPECT_EQ(miniweb_BoundPort(1000), 0);
    close(taken);
}

TEST_F(AMWebServerTest, InstanceIsOneObject)
{
    AMWebServer* first = AMWebServer::Instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(AMWebServer::Instance(), first);
}

}  // namespace
