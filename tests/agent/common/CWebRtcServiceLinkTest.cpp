/*
 * Runs the link against a real child process, whose program is given by the build, and compares
 * what that process recorded with the calls made here. Environment variables steer the service, so
 * a test sets them before the call that starts it. The service writes its events to a file in the
 * test's own directory, and the fixture reads that file back as lines. Since the service works at
 * its own pace, the tests poll with WaitFor until a record or a status shows up. Some calls go to
 * the link directly and others through the adapter, which reaches the same link once SetUp has
 * installed it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AMOndriva.h"
#include "AgentMonitor.h"
#include "AgentTempDir.h"
#include "CAgentParam.h"
#include "CAgentSettings.h"
#include "CAgentUtility.h"
#include "CSALog.h"
#include "CStdStr.h"
#include "CSystemLogBridge.h"
#include "CWebRtcServiceLink.h"
#include "WebRtcAdapter.h"

namespace {

const char* kService = ZQRX_WEBRTCSVC_PATH;
// The parent's values and the child's are parted by an empty line; the monitor test looks for both
// on the page.
const char* kStatus = "idx=0&parent=W&reqbw=10&realbw=9\r\n\r\nchild=c1&stream=1&curbw=2&totalsent=3";

// Waits on the real service, up to a generous limit; a wait, not a timing check.
bool WaitFor(const std::function<bool()>& done)
{
    // The condition is asked before the clock, so one that already holds passes without a sleep.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class CWebRtcServiceLinkTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (access(kService, X_OK) != 0) GTEST_SKIP() << "stand-in WebRTC service missing: " << kService;
        record_ = dir_ / "record";
        setenv("WEBRTCSVC_RECORD", record_.c_str(), 1);
        CAgentSettings::Settings().webrtcServicePath = kService;
        // The adapter's entry points and the monitor page reach the installed link.
        previous_ = IWebRtcService::Install(&link);
    }
    void TearDown() override
    {
        // The former service goes back before the link closes, so adapter calls no longer reach a
        // link that is shutting down.
        IWebRtcService::Install(previous_);
        link.Close();
        CAgentSettings::Settings().webrtcServicePath.clear();
        // The environment belongs to the whole process: a variable left set would steer the
        // service of the next test.
        for (const char* v : {"WEBRTCSVC_RECORD", "WEBRTCSVC_STATUS", "WEBRTCSVC_TAKE_AFTER", "WEBRTCSVC_ON_LAUNCH"})
            unsetenv(v);
    }

    std::vector<std::string> Records() const
    {
        // The file is read anew at each call, since the service may have added lines in the
        // meantime.
        std::vector<std::string> lines;
        std::istringstream in(agenttest::ReadFile(record_));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The records without the "start" lines.
    std::vector<std::string> Events() const
    {
        // rfind with position 0 can match only at the very beginning, so a line with "start "
        // further in is kept.
        std::vector<std::string> out;
        for (const std::string& l : Records())
            if (l.rfind("start ", 0) != 0) out.push_back(l);
        return out;
    }
    std::vector<std::string> Starts() const
    {
        std::vector<std::string> out;
        for (const std::string& l : Records())
            if (l.rfind("start ", 0) == 0) out.push_back(l);
        return out;
    }
    bool Recorded(const std::string& line) const
    {
        for (const std::string& l : Records())
            if (l == line) return true;
        return false;
    }
    // The line expected for a launch, built from the agent's own log directory and level, so the
    // tests do not depend on how the machine is set up.
    static std::string Launch()
    {
        CStdStrW dir;
        CAgentUtility::GetLogDir(dir);
        CStdStrA narrow;
        ToUTF8(dir.c_str(), &narrow);
        return "launch " + std::string(narrow.c_str()) + " " + std::to_string(CAgentParam::Instance()->loglevel);
    }

    agenttest::TempDir dir_;
    std::string record_;
    CWebRtcServiceLink link;
    IWebRtcService* previous_ = nullptr;
};

TEST_F(CWebRtcServiceLinkTest, OffersAreTakenInOrderAfterOneLaunchEach)
{
    // With 2 the first request is taken only after both launches, which gives the expected list
    // one fixed order.
    setenv("WEBRTCSVC_TAKE_AFTER", "2", 1);
    link.Request("offer-one");
    EXPECT_TRUE(WebRtcAdapter::requestWithCString("offer-two"));
    // This record comes once the queue has nothing more to give, so it marks the end of the
    // exchange.
    ASSERT_TRUE(WaitFor([&] { return Recorded("request-empty"); }));
    EXPECT_EQ(Events(),
              (std::vector<std::string>{Launch(), Launch(), "request offer-one", "request offer-two", "request-empty"}));
    // The service holds its end of the link as descriptor 3 and nothing else of the agent.
    ASSERT_EQ(Starts().size(), 1u);
    EXPECT_TRUE(Starts()[0].ends_with(" fds=3")) << Starts()[0];
}

TEST_F(CWebRtcServiceLinkTest, StatusIsNothingFirstThenTheServiceText)
{
    setenv("WEBRTCSVC_STATUS", kStatus, 1);
    std::string status = "kept";
    // Asking never starts the service.
    EXPECT_FALSE(link.GetStatus(status));
    EXPECT_TRUE(Records().empty());
    link.Request("offer");
    // GetStatus does not wait for the service: the first call after the start has nothing to
    // return and leaves the string alone, and a later one brings the text.
    EXPECT_FALSE(link.GetStatus(status));
    EXPECT_EQ(status, "kept");
    ASSERT_TRUE(WaitFor([&] { return link.GetStatus(status); }));
    EXPECT_EQ(status, kStatus);
}

TEST_F(CWebRtcServiceLinkTest, MonitorPageShowsTheServiceStatusWhileMonitoring)
{
    setenv("WEBRTCSVC_STATUS", kStatus, 1);
    AMOndriva* controller = AMOndriva::Instance();
    const bool wasOn = controller->GetP2PMon();
    controller->SetP2PMon(true);
    link.Request("offer");
    const bool answered = WaitFor([] { return WebRtcAdapter::getQRXStatus().has_value(); });
    std::vector<char> out(1 << 20);
    const int n = agentMonitorEx(0, out.data(), out.size());
    // The controller is shared by the whole process, so its setting goes back before the first
    // ASSERT, which would leave the test on failure.
    controller->SetP2PMon(wasOn);
    ASSERT_TRUE(answered);
    ASSERT_GT(n, 0);
    const std::string page(out.data(), static_cast<size_t>(n));
    // The page puts the real value before the requested one: realbw=9 and reqbw=10 show as 9/10.
    EXPECT_NE(page.find("<td>W</td><td>9/10</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>c1</td><td>1</td><td>2</td><td>3</td>"), std::string::npos) << page;
}

TEST_F(CWebRtcServiceLinkTest, ServiceCallsAreAnsweredAndTheStatusStringIsNotStored)
{
    setenv("WEBRTCSVC_STATUS", "idx=0&parent=S", 1);
    setenv("WEBRTCSVC_ON_LAUNCH", "show,hide,set:quiet Run-1,logdir,loglevel", 1);
    std::mutex lock;
    std::vector<bool> icon;
    link.SetIconHook([&](bool show) {
        // The hook can run on another thread than the test's, hence the lock here and around the
        // comparison below.
        std::lock_guard<std::mutex> hold(lock);
        icon.push_back(show);
    });
    link.Request("offer");
    ASSERT_TRUE(WaitFor([&] { return Recorded("request-empty") && Events().size() >= 5; }));
    std::vector<std::string> answers;
    for (const std::string& e : Events())
        if (e.rfind("launch ", 0) != 0 && e.rfind("request", 0) != 0) answers.push_back(e);
    // The directory is cut out between "launch " (7 characters) and the last blank, so blanks
    // inside it survive: in "launch /a b 3" the last blank is at 11, and 11 - 7 = 4 characters
    // give "/a b".
    const std::string launch = Launch();
    EXPECT_EQ(answers, (std::vector<std::string>{"set QUIET RUN-1", "logdir " + launch.substr(7, launch.rfind(' ') - 7),
                                                 "loglevel " + std::to_string(CAgentParam::Instance()->loglevel)}));
    {
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(icon, (std::vector<bool>{true, false}));
    }
    std::string status;
    // The string the service set has not become the status: the first call still finds nothing,
    // and then the service's own text arrives.
    EXPECT_FALSE(link.GetStatus(status));
    ASSERT_TRUE(WaitFor([&] { return link.GetStatus(status); }));
    EXPECT_EQ(status, "idx=0&parent=S");
}

TEST_F(CWebRtcServiceLinkTest, StopAsTheFirstCallStartsTheServiceFirst)
{
    WebRtcAdapter::stopWebRTC();
    ASSERT_TRUE(WaitFor([&] { return Recorded("stop"); }));
    EXPECT_EQ(Starts().size(), 1u);
    // No launch line: a stop starts the program but announces no offer.
    EXPECT_EQ(Events(), std::vector<std::string>{"stop"});
    EXPECT_TRUE(link.Linked());
}

TEST_F(CWebRtcServiceLinkTest, AServiceThatDiedIsStartedAgainByTheNextRequest)
{
    setenv("WEBRTCSVC_ON_LAUNCH", "crash", 1);
    link.Request("first");
    // Both are awaited, because the crash can be on record before the link has noticed that its
    // peer is gone.
    ASSERT_TRUE(WaitFor([&] { return Recorded("crash") && !link.Linked(); }));
    // Cleared before the next start, or the new process would be told to crash as well.
    unsetenv("WEBRTCSVC_ON_LAUNCH");
    link.Request("second");
    // The request the dead service never took is still queued, ahead of the new one.
    ASSERT_TRUE(WaitFor([&] { return Recorded("request-empty"); }));
    const std::vector<std::string> starts = Starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NE(starts[0], starts[1]);
    EXPECT_EQ(Events(), (std::vector<std::string>{Launch(), "crash", Launch(), "request first", "request second",
                                                  "request-empty"}));
    EXPECT_TRUE(link.Linked());
}

TEST_F(CWebRtcServiceLinkTest, TheQueueIsBoundedAndRefusesWithALogLine)
{
    // Without a program nothing takes from the queue, so it can fill up.
    CAgentSettings::Settings().webrtcServicePath.clear();
    CSystemLogBridge::setMirrorToStderr(true);
    testing::internal::CaptureStderr();
    // Two more than the bound: the last two are refused, and r0 up to the bound stay queued in
    // order.
    for (size_t i = 0; i < CWebRtcServiceLink::kMaxQueued + 2; ++i) link.Request("r" + std::to_string(i));
    const std::string mirror = testing::internal::GetCapturedStderr();
    CSystemLogBridge::setMirrorToStderr(false);
    EXPECT_NE(mirror.find("No WebRTC service program"), std::string::npos);
    size_t refused = 0;
    for (size_t at = mirror.find("Request refused"); at != std::string::npos; at = mirror.find("Request refused", at + 1))
        ++refused;
    EXPECT_EQ(refused, 2u);
    EXPECT_FALSE(link.Linked());

    // A service that takes at once shows what was kept.
    CAgentSettings::Settings().webrtcServicePath = kService;
    setenv("WEBRTCSVC_TAKE_AFTER", "0", 1);
    // Stop starts the service without adding a request, so the queue is seen just as it was
    // filled; its own record is left out of the comparison below.
    link.Stop();
    ASSERT_TRUE(WaitFor([&] { return Recorded("request-empty"); }));
    std::vector<std::string> want;
    for (size_t i = 0; i < CWebRtcServiceLink::kMaxQueued; ++i) want.push_back("request r" + std::to_string(i));
    want.push_back("request-empty");
    std::vector<std::string> taken;
    for (const std::string& e : Events())
        if (e != "stop") taken.push_back(e);
    EXPECT_EQ(taken, want);
}

TEST_F(CWebRtcServiceLinkTest, OfferTextsNeverReachTheLogs)
{
    const std::string logPath = dir_ / "agent.log";
    g_saLog->closeFile();
    g_saLog->setLevel(9);
    g_saLog->openFile(agenttest::Wide(logPath).c_str());
    CSystemLogBridge::setMirrorToStderr(true);
    testing::internal::CaptureStderr();
    const std::string offer = "v=0\\r\\na=ice-ufrag:UFRAG\\r\\na=ice-pwd:SECRETPWD\\r\\n";
    link.Request(offer);
    // The result is kept and asserted only after the capture, the mirror and the log are put back.
    const bool taken = WaitFor([&] { return Recorded("request-empty"); });
    // Closed while the capture still runs, so that lines written during the shutdown are searched
    // too.
    link.Close();
    const std::string mirror = testing::internal::GetCapturedStderr();
    CSystemLogBridge::setMirrorToStderr(false);
    g_saLog->flush();
    const std::string log = agenttest::ReadFile(logPath);
    g_saLog->closeFile();
    g_saLog->setLevel(0);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(Recorded("request " + offer));
    EXPECT_NE(mirror.find("Queuing request (" + std::to_string(offer.size()) + " bytes)"), std::string::npos) << mirror;
    for (const std::string& text : {mirror, log}) {
        EXPECT_EQ(text.find("SECRETPWD"), std::string::npos) << text;
        EXPECT_EQ(text.find("UFRAG"), std::string::npos) << text;
    }
}

}  // namespace
