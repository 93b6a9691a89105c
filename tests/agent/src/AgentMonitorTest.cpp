/*
 * Checks the monitor page as exact HTML text, built from a controller that holds a status and a
 * service that can deliver a newer one. A test first posts a status or sets the service's answer,
 * then renders through the fixture and compares the page, the stored fields and how often the
 * service was asked. The monitoring flag picks the path: when off, the page comes from what is
 * stored; when on, the service is asked once, and its text, if it has one, replaces the stored
 * status before the page is written.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>
#include <vector>

#include "AMOndriva.h"
#include "AgentMonitor.h"
#include "CAgentParam.h"
#include "CAgentSettings.h"
#include "IWebRtcService.h"

namespace {

// The controller's stored status and keep-alive tick, without a helper.
class CStatusOnlyController : public AMOndriva {
public:
    // The base class is constructed before param_, so the pointer passed here may be kept but not
    // read until construction is over.
    CStatusOnlyController() : AMOndriva(&param_, nullptr) {}

    int Launch(TKR_PROTOCOL) override { return 0; }
    int Finish() override { return 0; }
    int Update() override { return 1; }
    bool IsIdle() override { return true; }
    bool IsLaunched(TKR_PROTOCOL) override { return false; }
    int GetRTMPPort(bool) override { return 0; }
    bool IsAvailablePort(unsigned short) override { return true; }
    void SetStatus(int code, const char* text) override { SetStatusEx(code, text, nullptr); }
    void SetStatusEx(int code, const char* text, const char* detail) override
    {
        // The fixed time 1000 makes the page's date predictable: 1000 seconds after the epoch is
        // 00:16:40. A null detail is stored as an empty string.
        StoreStatus(code, text, detail ? detail : "", 1000);
        // A post through this method leaves 777 in the tick, so a test that needs another value
        // has to call SetTick afterwards.
        keepAliveTick_.store(777);
    }
    void SendData(TKR_PROTOCOL, char*) override {}
    void EndHelpers() override {}

    void SetTick(uint64_t tick) { keepAliveTick_.store(tick); }

private:
    CAgentParam param_;
};

class CScriptedService : public IWebRtcService {
public:
    bool has = false;
    std::string status;
    int asked = 0;

    void Request(const std::string&) override {}
    // Counts the call even when there is nothing to give, and leaves out untouched in that case,
    // so a test can tell "asked without result" from "not asked".
    bool GetStatus(std::string& out) override
    {
        ++asked;
        if (has) out = status;
        return has;
    }
    void Stop() override {}
};

class AgentMonitorTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Golden pages need a fixed zone for "Last update at".
        setenv("TZ", "UTC", 1);
        // The C library takes up the changed TZ here; without it a zone read earlier in the
        // process could still shift the expected times.
        tzset();
    }

    std::string Page(unsigned prgmid = 0)
    {
        std::vector<char> out(1 << 20);
        const int n = AgentMonitor::Render(controller, service, prgmid, out.data(), out.size());
        EXPECT_GE(n, 0);
        // A negative result has already failed the check above; turning it into zero keeps it from
        // becoming a huge size_t length.
        return std::string(out.data(), static_cast<size_t>(n > 0 ? n : 0));
    }

    CStatusOnlyController controller;
    CScriptedService service;
};

// The page part for "idx=0&parent=W&reqbw=10&realbw=9": the bandwidth cell shows realbw before
// reqbw, so 9 and 10 give "9/10", and with one parent the totals repeat it. Fields the text
// doesn't carry show as empty cells or zeros.
const std::string kNetworkW =
    "<br>prgmid=0<br><table border='0' cellpadding='0' cellspacing='1' class='tborder' style='padding:5px;'>"
    "<tr align='center'><td class='thead'>Parent</td><td class='thead'>1</td><td class='thead'>Total</td></tr>"
    "<tr class='alt2' align='center'><td>W</td><td>9/10</td><td>9/10</td></tr>"
    "<tr class='alt2' align='center'><td></td><td>9/10</td></tr>"
    "<tr class='alt2' align='center'><td>pending queue</td><td></td></tr>"
    "<tr class='alt2' align='center'><td>latest sequence</td><td></td></tr></table>"
    "Bandwidth: Down= 0 kbps, Up= 0 kbps<br>Discontinuity count: Video=0, Audio=0<br>Queuing time: 0.000000[sec]<br>";

// Builds the whole page, so a comparison also catches stray output between sections. The child row
// has fixed figures 1, 2 and 3, which fit only a detail text with stream=1, curbw=2 and
// totalsent=3; an empty childName leaves the table out.
std::string Expected(const std::string& when, const std::string& network, const std::string& childName)
{
    std::string page = "<link rel='stylesheet' type='text/css' href='" + CAgentSettings::Settings().styleSheetUrl +
                       "'><html><head><meta http-equiv='refresh' content='1'></head><body class='body'>"
                       "<br>Last update at " +
                       when + "<br><hr><h3>Network Status</h3>" + network + "<br><br><hr><h3>Child Status</h3>";
    if (!childName.empty())
        page += "<br>prgmid=0<br><table border='0' cellpadding='0' cellspacing='1' class='tborder' "
                "style='padding:5px;'><tr align='center'><td class='thead'>child</td><td class='thead'>streams</td>"
                "<td class='thead'>current bw[kbps]</td><td class='thead'>total sent[MB]</td></tr>"
                "<tr class='alt2' align='center'><td>" +
                childName + "</td><td>1</td><td>2</td><td>3</td></tr></table>";
    return page + "</body></html>";
}

TEST_F(AgentMonitorTest, NothingStoredShowsTheEpochAndEmptySections)
{
    // With monitoring on, the service is asked but has nothing, so the status time stays zero and
    // prints as the epoch.
    controller.SetP2PMon(true);
    EXPECT_EQ(Page(), Expected("1970/01/01 00:00:00", "", ""));
    EXPECT_EQ(service.asked, 1);
}

TEST_F(AgentMonitorTest, MonitoringOffShowsThePostedStatusWithoutAskingTheService)
{
    controller.SetStatusEx(5, "idx=0&parent=W&reqbw=10&realbw=9", "child=c1&stream=1&curbw=2&totalsent=3");
    // The service holds a different parent, X, so a page that wrongly took its text would not
    // match.
    service.has = true;
    service.status = "idx=0&parent=X";
    EXPECT_EQ(Page(), Expected("1970/01/01 00:16:40", kNetworkW, "c1"));
    EXPECT_EQ(service.asked, 0);
}

TEST_F(AgentMonitorTest, NullRefreshKeepsTheStoredTexts)
{
    controller.SetStatusEx(5, "idx=0&parent=W&reqbw=10&realbw=9", "child=c1&stream=1&curbw=2&totalsent=3");
    controller.SetP2PMon(true);
    EXPECT_EQ(Page(), Expected("1970/01/01 00:16:40", kNetworkW, "c1"));
    EXPECT_EQ(service.asked, 1);
    EXPECT_EQ(controller.GetStatusCode(), 5);
}

TEST_F(AgentMonitorTest, RefreshStoresTheServiceTextsAndLeavesTheKeepAliveTick)
{
    controller.SetStatusEx(5, "idx=0&parent=OLD", "child=old");
    // Set after the post, which stores 777 itself. Finding 4242 at the end shows that the refresh
    // doesn't go through SetStatusEx.
    controller.SetTick(4242);
    controller.SetP2PMon(true);
    service.has = true;
    // An empty line, "\r\n\r\n", separates the parts: the first becomes the text, the second the
    // detail, and the third, "lost", is dropped.
    service.status = "idx=0&parent=W&reqbw=10&realbw=9\r\n\r\nchild=c<2>&stream=1&curbw=2&totalsent=3\r\n\r\nlost";
    const time_t before = time(nullptr);
    const std::string page = Page();
    EXPECT_EQ(controller.GetKeepAliveTick(), 4242u);
    EXPECT_GE(controller.GetStatusTime(), before);
    // The new text begins with "idx", not a digit, so its code reads as 0 and replaces the earlier
    // 5.
    EXPECT_EQ(controller.GetStatusCode(), 0);
    EXPECT_EQ(controller.GetStatusText(), CStdStrW(L"idx=0&parent=W&reqbw=10&realbw=9"));
    EXPECT_EQ(controller.GetStatusDetail(), CStdStrW(L"child=c<2>&stream=1&curbw=2&totalsent=3"));
    EXPECT_NE(page.find(kNetworkW), std::string::npos);
    EXPECT_NE(page.find("<td>c&lt;2&gt;</td>"), std::string::npos);
    EXPECT_EQ(page.find("OLD"), std::string::npos);
}

TEST_F(AgentMonitorTest, RefreshTakesTheCodeFromTheStartAndEmptiesText2WithoutText1)
{
    controller.SetStatusEx(5, "idx=0&parent=OLD", "child=old");
    controller.SetP2PMon(true);
    service.has = true;
    service.status = "42";
    Page();
    EXPECT_EQ(controller.GetStatusCode(), 42);
    EXPECT_EQ(controller.GetStatusText(), CStdStrW(L"42"));
    EXPECT_EQ(controller.GetStatusDetail(), CStdStrW(L""));
    // Nothing stands before the separator, so the first text is empty, and the second is then
    // emptied too instead of keeping "child=lost".
    service.status = "\r\n\r\nchild=lost";
    Page();
    EXPECT_EQ(controller.GetStatusText(), CStdStrW(L""));
    EXPECT_EQ(controller.GetStatusDetail(), CStdStrW(L""));
}

TEST_F(AgentMonitorTest, ProcessWidePageUsesTheInstalledService)
{
    CScriptedService installed;
    // The service and the shared controller are process-wide, so both are put back before the
    // checks. ASSERT_GT leaves the test on failure, and a pointer to the local service must not
    // outlive it.
    IWebRtcService* previous = IWebRtcService::Install(&installed);
    AMOndriva* shared = AMOndriva::Instance();
    const bool wasOn = shared->GetP2PMon();
    shared->SetP2PMon(true);
    std::vector<char> out(4096);
    const int n = agentMonitorEx(0, out.data(), out.size());
    shared->SetP2PMon(wasOn);
    IWebRtcService::Install(previous);
    EXPECT_EQ(installed.asked, 1);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(std::string(out.data(), static_cast<size_t>(n)).ends_with("</body></html>"));
}

}  // namespace
