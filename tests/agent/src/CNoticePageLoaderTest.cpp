/*
 * Checks that the notice page reaches its callback on the main thread when the fetch succeeds,
 * that a failed or oversized load reports failure with no page, and that a stopped load makes no
 * callback. The loader hands its result to a recording shell, and the test runs it by calling
 * RunOneTask on its own thread. The fixture points the process-wide settings at a test authority
 * and restores them afterwards. The server must be started before its address goes into the
 * settings, and the settings must be filled before PageUrl is called.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "CAgentSettings.h"
#include "CNoticePageLoader.h"
#include "CRecordingShell.h"
#include "CSystemLogBridge.h"
#include "common/AgentTempDir.h"
#include "support/CStaticWebServer.h"
#include "support/CTlsTestServer.h"

namespace {

using testsupport::CTlsTestServer;

constexpr uint32_t kCap = 64 * 1024;
constexpr const char* kPagePath = "/ondriva/notice/license.html";

// One authority the agent trusts, one it does not, and server certificates:
// for the loopback address by either authority, and for another host.
class CNoticePageLoaderTest : public ::testing::Test {
protected:
    // Runs once for each suite that uses this fixture, including the derived HTTPS one, so the
    // certificates are made once per suite rather than per test. Without openssl dir_ stays null
    // and SetUp skips the tests.
    static void SetUpTestSuite()
    {
        if (!CTlsTestServer::Available()) return;
        dir_ = new agenttest::TempDir();
        const std::string d = dir_->path();
        made_ = CTlsTestServer::MakeCa(d, "trusted") && CTlsTestServer::MakeCa(d, "stranger") &&
                CTlsTestServer::MakeCert(d, "trusted", "loopback", "IP:127.0.0.1,DNS:localhost") &&
                CTlsTestServer::MakeCert(d, "stranger", "foreign", "IP:127.0.0.1,DNS:localhost") &&
                CTlsTestServer::MakeCert(d, "trusted", "elsewhere", "DNS:elsewhere.test");
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        // The derived suite shares this pointer, so it is cleared before that suite may run.
        dir_ = nullptr;
    }
    void SetUp() override
    {
        if (!CTlsTestServer::Available()) GTEST_SKIP() << CTlsTestServer::kMissing;
        ASSERT_TRUE(made_) << "the openssl command could not make the test certificates";
        saved_ = CAgentSettings::Settings();
        CAgentSettings::Settings().caFile = dir_->path() + "/trusted.pem";
        CAgentSettings::Settings().maxNoticePageBytes = kCap;
        CSystemLogBridge::setMirrorToStderr(true);
    }
    void TearDown() override
    {
        CSystemLogBridge::setMirrorToStderr(false);
        // A skipped test still gets here without a saved copy, so the settings are then left as
        // they are.
        if (CTlsTestServer::Available()) CAgentSettings::Settings() = saved_;
    }

    // The page's directory, with a page of size bytes.
    std::string WritePage(size_t size)
    {
        const std::string root = page_.path();
        std::filesystem::create_directories(root + "/ondriva/notice");
        page = std::string(size, 'p');
        // The tag replaces six bytes with six, so the size stays exact, which the cap cases depend
        // on.
        page.replace(0, 6, "<html>");
        agenttest::WriteFile(root + kPagePath, page);
        return root;
    }

    struct Outcome {
        // Tells a callback that reported failure from one that never ran; both leave ok false.
        bool delivered = false;
        bool ok = false;
        std::string page;
        std::string log;
    };
    // Loads the page through the settings' address and waits for the result
    // on this (the main) thread.
    Outcome Load()
    {
        CRecordingShell shell;
        CNoticePageLoader loader(shell);
        Outcome out;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(loader.Start(CNoticePageLoader::PageUrl(), CNoticePageLoader::PageOptions(),
                                 [&](bool ok, const std::string& bytes) {
                                     EXPECT_EQ(std::this_thread::get_id(), shell.mainThread);
                                     out.delivered = true;
                                     out.ok = ok;
                                     out.page = bytes;
                                 }));
        EXPECT_TRUE(shell.RunOneTask()) << "no result came back";
        loader.Stop();
        out.log = testing::internal::GetCapturedStderr();
        return out;
    }

    static agenttest::TempDir* dir_;
    static bool made_;
    agenttest::TempDir page_;
    std::string page;
    CAgentSettings saved_;
};

agenttest::TempDir* CNoticePageLoaderTest::dir_ = nullptr;
bool CNoticePageLoaderTest::made_ = false;

struct HttpsCase {
    const char* what;
    const char* cert;      // the server's certificate
    const char* trust;     // the authority in settings
    size_t pageBytes;
    bool serve;            // false: the port is closed
    bool shown;
};

class CNoticePageLoaderHttpsTest : public CNoticePageLoaderTest, public ::testing::WithParamInterface<HttpsCase> {};

TEST_P(CNoticePageLoaderHttpsTest, ShowsOnlyAVerifiedPageWithinTheCap)
{
    const HttpsCase& c = GetParam();
    CAgentSettings::Settings().caFile = dir_->path() + "/" + c.trust + ".pem";
    CTlsTestServer tls;
    ASSERT_GT(tls.Start(WritePage(c.pageBytes), dir_->path() + "/" + c.cert), 0) << "openssl s_server did not start";
    CAgentSettings::Settings().noticeHost = tls.HostPort();
    // Starting first and stopping afterwards yields a port number that the server no longer
    // listens on.
    if (!c.serve) tls.Stop();

    const Outcome out = Load();
    ASSERT_TRUE(out.delivered);
    EXPECT_EQ(out.ok, c.shown);
    // On failure the callback gets empty text, not the part received before the refusal.
    EXPECT_EQ(out.page, c.shown ? page : std::string());
    EXPECT_EQ(out.log.find("License load failure.") != std::string::npos, !c.shown) << out.log;
}

// The cap is inclusive: 65536 bytes are shown and 65537 are not. The foreign certificate names the
// right address but comes from an authority not in the settings; the elsewhere one comes from the
// trusted authority but names another host. Either mismatch alone has to stop the page.
INSTANTIATE_TEST_SUITE_P(
    Pages, CNoticePageLoaderHttpsTest,
    ::testing::Values(HttpsCase{"shown", "loopback", "trusted", 3000, true, true},
                      HttpsCase{"exactly_the_cap", "loopback", "trusted", kCap, true, true},
                      HttpsCase{"over_the_cap", "loopback", "trusted", kCap + 1, true, false},
                      HttpsCase{"another_authority", "foreign", "trusted", 3000, true, false},
                      HttpsCase{"another_host", "elsewhere", "trusted", 3000, true, false},
                      HttpsCase{"closed_port", "loopback", "trusted", 3000, false, false}),
    [](const ::testing::TestParamInfo<HttpsCase>& info) { return info.param.what; });

TEST_F(CNoticePageLoaderTest, PlainHttpGoesThroughTheRuntimeClientWithTheSameCap)
{
    if (!testsupport::CStaticWebServer::Available()) GTEST_SKIP() << testsupport::CStaticWebServer::kMissing;
    // One size is below the cap and one a byte above it: 3000 bytes arrive whole, 65537 give a
    // failure and no bytes.
    for (const size_t size : {size_t{3000}, size_t{kCap + 1}}) {
        testsupport::CStaticWebServer www;
        ASSERT_GT(www.Start(WritePage(size)), 0) << "python3 -m http.server did not start";
        CRecordingShell shell;
        CNoticePageLoader loader(shell);
        CPageFetcher::Options options = CNoticePageLoader::PageOptions();
        bool ok = false;
        std::string got;
        ASSERT_TRUE(loader.Start("http://" + www.HostPort() + kPagePath, options,
                                 [&](bool isOk, const std::string& bytes) {
                                     ok = isOk;
                                     got = bytes;
                                 }));
        ASSERT_TRUE(shell.RunOneTask());
        EXPECT_EQ(ok, size <= kCap) << size;
        EXPECT_EQ(got, size <= kCap ? page : std::string()) << size;
    }
}

TEST_F(CNoticePageLoaderTest, OnlyWebAddressesAreFetched)
{
    // The bare schemes have no host, so they count as bad addresses too.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "https://", "http://", "", "gopher://x"}) {
        // Filled beforehand to show that a refusal clears the caller's text.
        std::string body = "stale";
        const std::atomic<bool> stop{false};
        EXPECT_EQ(CPageFetcher::Fetch(url, CNoticePageLoader::PageOptions(), stop, &body), CPageFetcher::kBadUrl)
            << url;
        EXPECT_TRUE(body.empty()) << url;
    }
}

TEST_F(CNoticePageLoaderTest, StoppingALoadNeverDeliversIt)
{
    // A peer that accepts and never answers holds the load until it stops.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a = testsupport::LoopbackV4(0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    // Listening is enough for a client to connect, since the kernel completes the connection
    // without an accept call. The HTTPS load then waits in the TLS handshake and the HTTP one for
    // a response.
    ASSERT_EQ(::listen(fd, 4), 0);
    // Port 0 let the system choose; the actual port is read back here.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    CAgentSettings::Settings().noticeHost = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    for (const std::string scheme : {"https://", "http://"}) {
        CRecordingShell shell;
        bool delivered = false;
        {
            CNoticePageLoader loader(shell);
            ASSERT_TRUE(loader.Start(scheme + CAgentSettings::Settings().noticeHost + kPagePath,
                                     CNoticePageLoader::PageOptions(),
                                     [&](bool, const std::string&) { delivered = true; }));
            // The first load is still held by the silent peer, so the loader is busy.
            EXPECT_FALSE(loader.Start(scheme, CNoticePageLoader::PageOptions(), nullptr)) << "one load per loader";
        }  // the loader stops and joins here
        // RunOneTask needs something to run, so an empty task is queued from another thread, which
        // is joined first.
        std::thread([&shell] { shell.RunOnMain([] {}); }).join();
        ASSERT_TRUE(shell.RunOneTask());
        EXPECT_FALSE(delivered) << scheme;
    }
    ::close(fd);
}

}  // namespace
