// The desktop shell's classes in this process, on the test program's display:
// the icon's menu, its Exit entry answered through a scripted shell, the
// notice window, and the frame's close, which ends the process with status 0.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/html/htmlwin.h>
#include <wx/menu.h>

#include <filesystem>
#include <fstream>

#include "AMAgentStartup.h"
#include "CAgentSettings.h"
#include "CNoticeWindow.h"
#include "CTaskBarIcon.h"
#include "CWebRtcServiceLink.h"
#include "IAgentShell.h"
#include "INotificationPoster.h"
#include "MyFrame.h"
#include "XvfbDisplay.h"
#include "agent/headless/HeadlessAgent.h"
#include "agent/src/StreamHelperRig.h"
#include "support/CStaticWebServer.h"

namespace {

namespace fs = std::filesystem;

// Runs no loop of its own: the tests drive the shell's handlers directly.
class TestApp : public wxApp {
public:
    // Leaves a trace on the error output. The close test expects that output to end with the
    // frame's own line, so a run through OnExit would fail it.
    int OnExit() override
    {
        fprintf(stderr, "TestApp::OnExit\n");
        return wxApp::OnExit();
    }
};

// The shell the icon asks; its answer to the question is scripted.
class ScriptedShell : public IAgentShell {
public:
    explicit ScriptedShell(bool answer) : answer_(answer) {}
    // Only queues the work. With no event loop running, it waits until a test processes the
    // pending events.
    void RunOnMain(std::function<void()> work) override { wxTheApp->CallAfter(std::move(work)); }
    void StartTimer(int, int32_t, bool) override {}
    void StopTimer(int) override {}
    bool AskYesNo(const wchar_t*, const wchar_t*) override
    {
        // Counted so that a test can tell an answer of No from a question that was never asked.
        ++asked;
        return answer_;
    }
    void ShowMessage(const wchar_t*, const wchar_t*) override {}
    void OpenNoticeWindow() override {}
    bool IsIconInstalled() const override { return false; }
    void InstallIcon() override {}
    void RemoveIcon() override {}

    int asked = 0;

private:
    const bool answer_;
};

// Counts the posts instead of delivering them, so a test can check what was asked for without a
// receiver.
class RecordingPoster : public INotificationPoster {
public:
    void PostKeepAlive() override { ++keepAlives; }
    void PostQuit() override { ++quits; }
    int keepAlives = 0;
    int quits = 0;
};

// The icon's menu without showing it.
class OpenIcon : public CTaskBarIcon {
public:
    using CTaskBarIcon::CTaskBarIcon;
    using CTaskBarIcon::CreatePopupMenu;
};

class DesktopShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* why = desktoptest::NoDisplay()) GTEST_SKIP() << why;
        // The static initialiser runs once per process, so later tests reuse the started toolkit,
        // and a failed start is remembered and fails each of them. The argument count and array
        // are static too, because the toolkit may keep referring to them after wxEntryStart
        // returns.
        static const bool started = [] {
            wxApp::SetInstance(new TestApp);
            static int argc = 1;
            static char name[] = "DesktopShellTest";
            static char* argv[] = {name, nullptr};
            return wxEntryStart(argc, argv);
        }();
        ASSERT_TRUE(started) << "the toolkit did not start on the display";
    }
};

TEST_F(DesktopShellTest, MenuHasItsFourEntriesInOrder)
{
    ScriptedShell shell(false);
    OpenIcon icon(shell);
    // The menu is never shown, so no one else takes ownership of it and the test must delete it.
    std::unique_ptr<wxMenu> menu(icon.CreatePopupMenu());
    const std::pair<int, const char*> entries[] = {
        {10001, "&About..."}, {10002, "&License..."}, {10003, "&Update..."}, {10004, "E&xit"}};
    // An assertion, not an expectation: with a shorter menu, FindItemByPosition would give null
    // for the missing positions and the loop would dereference it.
    ASSERT_EQ(menu->GetMenuItemCount(), std::size(entries));
    for (size_t i = 0; i < std::size(entries); ++i) {
        const wxMenuItem* item = menu->FindItemByPosition(i);
        EXPECT_EQ(item->GetId(), entries[i].first) << i;
        // GetItemLabel keeps the '&' that marks the access key, so a changed access key fails here
        // as well as a changed word.
        EXPECT_EQ(item->GetItemLabel(), entries[i].second) << i;
    }
}

TEST_F(DesktopShellTest, ExitAnsweredYesQuitsTheHelperAndStopsTheServiceWhileTheIconStays)
{
    if (access(ZQRX_WEBRTCSVC_PATH, X_OK) != 0) GTEST_SKIP() << "stand-in WebRTC service missing: " << ZQRX_WEBRTCSVC_PATH;
    struct Case {
        bool answer;
        int quits;
        bool serviceStopped;
    };
    // Yes must give one quit post and a stop in the service's record. No must still ask once, but
    // give zero quit posts and leave the link unlinked.
    for (const Case c : {Case{true, 1, true}, Case{false, 0, false}}) {
        SCOPED_TRACE(c.answer ? "Yes" : "No");
        // Each answer has its own record file, so the stop written in the Yes case cannot be
        // mistaken for one in the No case.
        const std::string record = desktoptest::Root() + (c.answer ? "/record-yes" : "/record-no");
        setenv("WEBRTCSVC_RECORD", record.c_str(), 1);
        CAgentSettings::Settings().webrtcServicePath = ZQRX_WEBRTCSVC_PATH;
        CWebRtcServiceLink link;
        // Install hands back the previous object. It is kept because link and poster are locals of
        // this loop pass, and the global registration must not outlive them.
        IWebRtcService* previousService = IWebRtcService::Install(&link);
        RecordingPoster poster;
        INotificationPoster* previousPoster = INotificationPoster::Install(&poster);

        ScriptedShell shell(c.answer);
        CTaskBarIcon icon(shell);
        ASSERT_TRUE(icon.Install());
        wxCommandEvent exit(wxEVT_MENU, CTaskBarIcon::kExit);
        // The handler runs inside this call, so the counters can be checked right after it. The
        // service's record is written by another process, which is why that check has to wait.
        icon.ProcessEvent(exit);
        EXPECT_EQ(shell.asked, 1);
        EXPECT_EQ(poster.quits, c.quits);
        EXPECT_EQ(poster.keepAlives, 0);
        if (c.serviceStopped)
            EXPECT_TRUE(helpertest::WaitFor([&] { return headlesstest::ReadAll(record).find("\nstop") != std::string::npos; }))
                << headlesstest::ReadAll(record);
        else
            EXPECT_FALSE(link.Linked()) << "the service was reached";
        EXPECT_TRUE(icon.IsIconInstalled());

        // Puts the earlier objects back before link and poster are destroyed, then clears the path
        // and the variable so the next case or test starts without them.
        INotificationPoster::Install(previousPoster);
        IWebRtcService::Install(previousService);
        link.Close();
        CAgentSettings::Settings().webrtcServicePath.clear();
        unsetenv("WEBRTCSVC_RECORD");
    }
}

TEST_F(DesktopShellTest, NoticeWindowShowsThePageOrSaysItCouldNotBeLoaded)
{
    if (!testsupport::CStaticWebServer::Available()) GTEST_SKIP() << testsupport::CStaticWebServer::kMissing;
    const std::string www = desktoptest::Root() + "/www";
    fs::create_directories(www);
    std::ofstream(www + "/notice.html") << "<html><body><p>Notices of the parts we use</p></body></html>";
    testsupport::CStaticWebServer server;
    ASSERT_GT(server.Start(www), 0) << "python3 -m http.server did not start";
    const std::string page = "http://" + server.HostPort() + "/notice.html";
    struct Case {
        const char* name;
        std::string url;
        size_t maxBytes;
        const char* shown;
    };
    // The page is 60 bytes long, so it fits under 4096 but not under 16. The first two cases
    // therefore differ only in the cap, and the other failures keep the large cap so that size
    // cannot be their cause.
    const Case cases[] = {{"served", page, 4096, "Notices of the parts we use"},
                          {"larger than the cap", page, 16, "License load failure."},
                          {"missing page", "http://" + server.HostPort() + "/none.html", 4096, "License load failure."},
                          {"closed port", "http://127.0.0.1:1/notice.html", 4096, "License load failure."}};
    ScriptedShell shell(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPageFetcher::Options options;
        options.maxBytes = c.maxBytes;
        options.timeoutSec = 5;
        auto* window = new CNoticeWindow(shell, c.url, options);
        // Relies on the HTML view being the window's first child; any other kind of child gives
        // null and stops the test at the assertion.
        auto* html = dynamic_cast<wxHtmlWindow*>(window->GetChildren().GetFirst()->GetData());
        ASSERT_NE(html, nullptr);
        // Holds even for a very fast load, since nothing has processed the pending events yet.
        EXPECT_TRUE(html->ToText().empty()) << "shown before the load ended";
        // The result comes to this thread as a pending call.
        EXPECT_TRUE(helpertest::WaitFor([&] {
            // No event loop runs here, so the queued result is delivered only by this call,
            // repeated until some text appears.
            wxTheApp->ProcessPendingEvents();
            return !html->ToText().empty();
        }, 10000));
        // Trim() strips the right end and Trim(false) the left, so whitespace from the text
        // conversion does not matter.
        EXPECT_EQ(html->ToText().Trim().Trim(false), c.shown);
        // Destroying a top-level window may only schedule its deletion for idle time. Without a
        // loop, the idle step has to be run by hand before the next case.
        window->Destroy();
        wxTheApp->ProcessIdle();
    }
}

TEST_F(DesktopShellTest, ClosingTheFrameClosesTheAgentAndExitsZeroWithoutOnExit)
{
    // The pid file is written first so that its absence at the end means something. EXPECT_EXIT
    // runs the close in a child process, whose memory is lost to this one, but a file it removes
    // is gone for both.
    const std::string pidFile = AMAgentStartup::DataFilePath("tkr.pid");
    fs::create_directories(fs::path(pidFile).parent_path());
    ASSERT_TRUE(AMAgentStartup::WriteOwnPid(pidFile));
    // The frame's output goes with the child's error output, which the
    // expectation reads; OnExit would write after it.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            auto* frame = new MyFrame("Hello ZorvOndrivaManager", wxPoint(50, 50), wxSize(450, 340));
            wxCloseEvent close(wxEVT_CLOSE_WINDOW, frame->GetId());
            close.SetEventObject(frame);
            frame->ProcessWindowEvent(close);
            fprintf(stderr, "closeFrame returned\n");
        },
        ::testing::ExitedWithCode(0), "MyFrame::OnClose\n$");
    EXPECT_FALSE(fs::exists(pidFile)) << "the agent was not closed";
}

}  // namespace
