/*
 * Checks the path of the system parameters from a web server to the values a reader sees: an
 * encoded document is served from a temporary directory, and Update fetches, decodes and parses
 * it. The fixture points the deployment hosts in the process-wide settings at that server, so a
 * test decides the outcome by what it serves, withdraws or redirects before it calls Update.
 * Failed fetches and unusable documents must bring back the defaults, while a stopped fetch must
 * change nothing. The parsing rules are checked separately, without a server.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "AMSysParam.h"
#include "CAgentParam.h"
#include "CAgentSettings.h"
#include "CEncodedDocument.h"
#include "CSALog.h"
#include "common/AgentTempDir.h"
#include "support/CStaticWebServer.h"

namespace {

namespace fs = std::filesystem;
using Values = AMSysParam::Values;

constexpr const char* kDead = "127.0.0.1:1";  // nothing listens on port 1

// The root name is a parameter so that tests can also build documents with a wrong root.
std::string Document(const std::string& root, const std::string& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">" + children + "</" + root + ">\n";
}

// Uses the key from the current settings, the same one the fetch has to decode with.
std::string Encoded(const std::string& plain)
{
    std::string out;
    EXPECT_TRUE(CEncodedDocument::Encode(plain, CAgentSettings::Settings().xorKey, CEncodedDocument::Wrapper::Zlib,
                                         &out));
    return out;
}

// Values from 1000 upwards, different for each index and equal to none of the defaults, so a
// skipped or swapped parameter shows up in a comparison.
Values NonDefault()
{
    Values v{};
    for (int i = 0; i < TKR_SYS_PARAM_COUNT; ++i) v[i] = 1000 + i;
    return v;
}

std::string AllChildren(const Values& v)
{
    std::string children;
    for (int i = 0; i < TKR_SYS_PARAM_COUNT; ++i) {
        const std::wstring name = g_sysParamName[i];
        // Copying character by character narrows the names correctly because they are plain ASCII.
        const std::string n(name.begin(), name.end());
        children += "<" + n + ">" + std::to_string(v[i]) + "</" + n + ">";
    }
    return children;
}

// A real web server over a directory of encoded documents; every deployment
// host points at it unless a test says otherwise.
class AMSysParamTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::CStaticWebServer::Available()) GTEST_SKIP() << testsupport::CStaticWebServer::kMissing;
        fs::create_directories(www_ / "ondriva/param");
        ASSERT_GT(server_.Start(www_.path()), 0) << "python3 -m http.server did not start";
        CAgentSettings& s = CAgentSettings::Settings();
        s.hostProduction = s.hostCbt = s.hostSandbox = s.hostDev = server_.HostPort();
        // Keeps the test with the silent server short, as its fetch ends only by this time-out.
        s.paramTimeoutSec = 1;
        // The parameter object is shared by the whole process. An empty line clears the deployment
        // of an earlier test, so the production host is used again.
        CAgentParam::Instance()->ParseParam(L"", true);
        g_saLog->setLevel(3);
        g_saLog->openFile(agenttest::Wide(logs_ / "agent.log").c_str());
    }
    void TearDown() override {
        g_saLog->closeFile();
        g_saLog->setLevel(0);
    }
    void Serve(const std::string& bytes) { agenttest::WriteFile(www_ / "ondriva/param/tkr.param.enc", bytes); }
    // With the file gone the server answers 404. Removing a file that is not there is no error, so
    // this may be called twice.
    void Withdraw() { fs::remove(www_ / "ondriva/param/tkr.param.enc"); }
    std::string Log() {
        g_saLog->flush();
        return agenttest::ReadFile(logs_ / "agent.log");
    }
    // Two directories, so that the log does not lie among the served files.
    agenttest::TempDir www_, logs_;
    testsupport::CStaticWebServer server_;
};

TEST_F(AMSysParamTest, OneChildSetsItsValueAndEveryOtherReturnsToItsDefault)
{
    AMSysParam params;
    // All values are first moved away from their defaults; otherwise the return to the defaults
    // could not be seen.
    Serve(Encoded(Document("TKR_PARAM", AllChildren(NonDefault()))));
    params.Update();
    EXPECT_EQ(params.Snapshot(), NonDefault());

    // The unknown child is skipped without spoiling the document, and the known one after it still
    // counts.
    Serve(Encoded(Document("TKR_PARAM", "<Other>5</Other><TKR_STM_USE_RTMP>1</TKR_STM_USE_RTMP>")));
    params.Update();
    Values want = AMSysParam::Defaults();
    want[TKR_STM_USE_RTMP] = 1;
    EXPECT_EQ(params.Snapshot(), want);
    EXPECT_EQ(params.Get(TKR_STM_USE_RTMP), 1);
    const std::string log = Log();
    EXPECT_NE(log.find("start(" + server_.HostPort() + "/ondriva/param/tkr.param.enc)"), std::string::npos) << log;
    EXPECT_NE(log.find(") TKR_STM_USE_RTMP=1\n"), std::string::npos) << log;
}

TEST_F(AMSysParamTest, EveryFailedFetchOrDocumentGivesTheDefaults)
{
    std::string cut = Encoded(Document("TKR_PARAM", AllChildren(NonDefault())));
    // Scrambling again undoes the scrambling of Encode, so the 30 bytes are cut from the packed
    // stream itself. The result is then scrambled once more, which leaves the short stream as the
    // only fault.
    CEncodedDocument::Scramble(cut, CAgentSettings::Settings().xorKey);
    cut.resize(cut.size() - 30);
    CEncodedDocument::Scramble(cut, CAgentSettings::Settings().xorKey);
    struct Case {
        const char* name;
        std::string body;  // empty: no document (404)
        const char* logged;
    };
    // Each case names the log text of the stage that fails. The number in the last one is the HTTP
    // status: 0x194 is 404.
    const Case cases[] = {
        {"lower-case root", Encoded(Document("tkr_param", "<TKR_UPDATE_MODE>0</TKR_UPDATE_MODE>")), "error:no param"},
        {"fewer than 16 bytes", "0123456789", "error:parsing"},
        {"truncated zlib stream", cut, "error:parsing"},
        {"not XML", Encoded("just words"), "error:parsing"},
        {"404", "", "error[0x00000194]:get update info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AMSysParam params;
        ASSERT_EQ(params.Parse(agenttest::Wide(Document("TKR_PARAM", AllChildren(NonDefault()))).c_str()), 0);
        ASSERT_EQ(params.Snapshot(), NonDefault());
        if (c.body.empty()) Withdraw();
        else Serve(c.body);
        // Several cases log the same text, so the search starts where the log ended before this
        // update.
        const size_t logged = Log().size();
        params.Update();
        EXPECT_EQ(params.Snapshot(), AMSysParam::Defaults());
        EXPECT_NE(Log().find(c.logged, logged), std::string::npos);
    }
}

TEST_F(AMSysParamTest, SilentServerGivesTheDefaultsAndAStoppedFetchNothing)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 4), 0);  // connections wait in the backlog, never answered
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    // SetUp left the deployment empty, so the production host is the one that is asked.
    CAgentSettings::Settings().hostProduction = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    AMSysParam params;
    ASSERT_EQ(params.Parse(agenttest::Wide(Document("TKR_PARAM", AllChildren(NonDefault()))).c_str()), 0);
    params.Update();
    EXPECT_EQ(params.Snapshot(), AMSysParam::Defaults());
    EXPECT_NE(Log().find(":get update info"), std::string::npos);

    // A fetch stopped by its owner applies nothing.
    ASSERT_EQ(params.Parse(agenttest::Wide(Document("TKR_PARAM", AllChildren(NonDefault()))).c_str()), 0);
    // Set before the call, so the update is stopped from the beginning. The values stay at 1000
    // and up, where the time-out above reset them.
    const std::atomic<bool> stop{true};
    params.Update(&stop);
    EXPECT_EQ(params.Snapshot(), NonDefault());
    close(fd);
}

TEST_F(AMSysParamTest, TheDeploymentChoosesTheHost)
{
    Serve(Encoded(Document("TKR_PARAM", "<TKR_LOG_LIMIT_DAY>9</TKR_LOG_LIMIT_DAY>")));
    CAgentSettings& s = CAgentSettings::Settings();
    struct Case {
        const wchar_t* param;
        std::string CAgentSettings::*live;  // the one host that answers
    };
    // The names are compared exactly: "Sandbox" with a capital, an unknown name and no name at all
    // lead to production.
    const Case cases[] = {
        {L"deploy=sandbox", &CAgentSettings::hostSandbox}, {L"deploy=dev", &CAgentSettings::hostDev},
        {L"deploy=cbt", &CAgentSettings::hostCbt},         {L"deploy=Sandbox", &CAgentSettings::hostProduction},
        {L"deploy=staging", &CAgentSettings::hostProduction}, {L"", &CAgentSettings::hostProduction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.param)));
        // All hosts are dead except the expected one. As no default is 9, reading 9 proves that
        // the document came from that host.
        s.hostProduction = s.hostCbt = s.hostSandbox = s.hostDev = kDead;
        s.*(c.live) = server_.HostPort();
        CAgentParam::Instance()->ParseParam(c.param, true);
        AMSysParam params;
        params.Update();
        EXPECT_EQ(params.Get(TKR_LOG_LIMIT_DAY), 9);
    }
}

TEST_F(AMSysParamTest, ReaderNeverSeesAMixDuringUpdates)
{
    AMSysParam params;
    const std::string full = Encoded(Document("TKR_PARAM", AllChildren(NonDefault())));
    std::atomic<bool> stop{false};
    std::atomic<int> mixes{0}, reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const Values v = params.Snapshot();
            // Even rounds load the full set and odd rounds fail and reset. A snapshot must equal
            // one of the two as a whole, so a mixture of both is counted.
            if (v != AMSysParam::Defaults() && v != NonDefault()) ++mixes;
            ++reads;
        }
    });
    for (int i = 0; i < 10; ++i) {
        if (i % 2 == 0) Serve(full);
        else Withdraw();
        params.Update();
        EXPECT_EQ(params.Snapshot(), i % 2 == 0 ? NonDefault() : AMSysParam::Defaults());
    }
    stop = true;
    reader.join();
    EXPECT_EQ(mixes.load(), 0);
    // Without a single read, the count of 0 mixes would prove nothing.
    EXPECT_GT(reads.load(), 0);
}

}  // namespace

// Stands outside the fixture, so it also runs where the web server is not available.
TEST(AMSysParamParseTest, ValuesReadAsBaseTenNumbersAndBadDocumentsChangeNothing)
{
    g_saLog->setLevel(0);
    struct Case {
        std::string text;
        int rc;
        int32_t period;  // TKR_UPDATE_PERIOD afterwards; starts at 7
    };
    // Reading skips leading blanks and stops at the first character that is no digit: " 60s" gives
    // 60 and "abc" gives 0. Of two children with one name the first wins, and a document that is
    // refused leaves the 7.
    const Case cases[] = {
        {Document("TKR_PARAM", "<TKR_UPDATE_PERIOD> 60s</TKR_UPDATE_PERIOD>"), 0, 60},
        {Document("TKR_PARAM", "<TKR_UPDATE_PERIOD>abc</TKR_UPDATE_PERIOD>"), 0, 0},
        {Document("TKR_PARAM", "<TKR_UPDATE_PERIOD>-5</TKR_UPDATE_PERIOD>"), 0, -5},
        {Document("TKR_PARAM", "<X>1</X>"), 0, 7},
        {Document("TKR_PARAM", "<TKR_UPDATE_PERIOD>1</TKR_UPDATE_PERIOD><TKR_UPDATE_PERIOD>2</TKR_UPDATE_PERIOD>"), 0,
         1},
        {Document("Tkr_Param", "<TKR_UPDATE_PERIOD>60</TKR_UPDATE_PERIOD>"), -1, 7},
        {"", -1, 7},
        {"<<<", -1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Values v = AMSysParam::Defaults();
        v[TKR_UPDATE_PERIOD] = 7;
        // A copy from before the parse, to show that no parameter but the named one was touched.
        const Values before = v;
        EXPECT_EQ(AMSysParam::ParseInto(agenttest::Wide(c.text).c_str(), v), c.rc);
        EXPECT_EQ(v[TKR_UPDATE_PERIOD], c.period);
        for (int i = 0; i < TKR_SYS_PARAM_COUNT; ++i)
            if (i != TKR_UPDATE_PERIOD) {
                EXPECT_EQ(v[i], before[i]) << i;
            }
    }
    EXPECT_EQ(std::wstring(AMSysParam::GetParamName(TKR_STM_USE_HLS)), L"TKR_STM_USE_HLS");
    // Fixes each default by its position, so a changed value or a changed order of the parameters
    // fails here.
    EXPECT_EQ(AMSysParam::Defaults(),
              (Values{1, 3600, 900, 86400, 3, 15, 900, 75, 0, 0, 10, 0, 14400, 0, 60, 0, 0, 1, 1}));
}
