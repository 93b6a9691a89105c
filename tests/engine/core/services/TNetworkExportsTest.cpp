// The network and logging exports of both generations, through their C and
// C++ names: peer rates and IPv6 switches reach the capacity, the network
// mode's change steps, the adaptive option reaching the overlay manager,
// status-log lines on the test service's web side (send-status, force, the
// ZVP log-host rule) and the form POST as the server received it.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CMoxLog.h"
#include "CQRXNetCapacity.h"
#include "CQRXServiceInfo.h"
#include "CTestWebService.h"
#include "CZVPNetCapacity.h"
#include "CZVPServiceInfo.h"
#include "QRXCommon/LogTestSupport.h"
#include "QRXNetworkExports.h"
#include "QRXUPnPCheck.h"
#include "ZVPNetworkExports.h"
#include "ZVPUPnPCheck.h"
#include "ZorvQRX.h"
#include "ZorvZVP.h"
#include "core/services/CEngineSettings.h"
#include "core/services/CHttpLogSender.h"
#include "engine/FakeEngineServices.h"
#include "engine/core/services/SettingsTestUtil.h"
#include "zorvqrx/zorvqrx.hpp"
#include "zorvqrx/zorvqrx_network.h"

namespace {

// What differs per generation, as the tests see it.
struct QrxSide {
    using G = QRXGeneration;
    // Lets a shared test body add a step that exists for one generation only, as the adaptive test
    // does with its raw option.
    static constexpr bool kQrx = true;
    // The path expected in front of the question mark in each log request. It differs per
    // generation, so the expected targets are built from it and not written out.
    static constexpr const char* kPath = "/svc/trelvin/log/info";
    // Returns a reference to the global itself, so a test can set the starting mode without going
    // through the export, which would log and might reset the bandwidth task.
    static std::atomic<int32_t>& NetMode() { return g_netMode; }
    static CNetCapacity& Capacity() { return CQRXNetCapacity::Instance(); }
    static CQRXServiceInfo& Service() { return CQRXServiceInfo::Instance(); }
    static CHttpLogSender& Sender() { return QRXLogSender(); }
    static bool StopSender() { return StopQRXLogSender(1000); }

    static uint32_t UpBW() { return QRX_GetPeerUpBW(); }
    static uint32_t DnBW() { return QRX_GetPeerDnBW(); }
    static int GetMode() { return QRX_GetNetworkMode(); }
    static void SetMode(int m) { QRX_SetNetworkMode(m); }
    static void EnableAdaptive(bool on) { QRX_EnableAdaptive(on); }
    static void EnableIPV6Check(bool on) { QRX_EnableIPV6Check(on); }
    static void SetIPV6Enabled(bool on) { QRX_SetIPV6Enabled(on); }
    static void LogA(const char* q) { QRX_SendHttpLogA(q); }
    static void LogW(const wchar_t* q) { QRX_SendHttpLogW(q); }
    // The overloads taking a string object are the C++ names; the ones above with plain pointers
    // are the C names. Both have to end up at the same sender.
    static void Log(const CStdStrW& q) { SendHttpLog(q); }
    static int LogEx(const CStdStrW& q, int force) { return SendHttpLogEx(q, force); }
    static uint32_t Post(const char* h, const char* p, const unsigned char* d, int n)
    {
        return QRX_HTTPSendPost(h, p, d, n);
    }
};

struct ZvpSide {
    using G = ZVPGeneration;
    // The member names below match those of the QRX side one for one. A test uses them through its
    // type parameter, so a member added on one side and used in a shared body must be added here
    // too.
    static constexpr bool kQrx = false;
    static constexpr const char* kPath = "/vandel/log/Trelvin.do";
    static std::atomic<int32_t>& NetMode() { return g_zvp_netMode; }
    static CNetCapacity& Capacity() { return CZVPNetCapacity::Instance(); }
    static CZVPServiceInfo& Service() { return CZVPServiceInfo::Instance(); }
    static CHttpLogSender& Sender() { return ZVPLogSender(); }
    static bool StopSender() { return StopZVPLogSender(1000); }

    static uint32_t UpBW() { return ZVP_GetPeerUpBW(); }
    static uint32_t DnBW() { return ZVP_GetPeerDnBW(); }
    static int GetMode() { return ZVP_GetNetworkMode(); }
    static void SetMode(int m) { ZVP_SetNetworkMode(m); }
    static void EnableAdaptive(bool on) { ZVP_EnableAdaptive(on); }
    static void EnableIPV6Check(bool on) { ZVP_EnableIPV6Check(on); }
    static void SetIPV6Enabled(bool on) { ZVP_SetIPV6Enabled(on); }
    static void LogA(const char* q) { ZVP_SendHttpLogA(q); }
    static void LogW(const wchar_t* q) { ZVP_SendHttpLogW(q); }
    static void Log(const CStdStrW& q) { zvp_SendHttpLog(q); }
    static int LogEx(const CStdStrW& q, int force) { return zvp_SendHttpLogEx(q, force); }
    static uint32_t Post(const char* h, const char* p, const unsigned char* d, int n)
    {
        return ZVP_HTTPSendPost(h, p, d, n);
    }
};

// The test service reports its host and port as narrow text, while the service record and the
// settings take wide text.
CStdStrW Wide(const std::string& s) { return CStdStrW(logtest::Widen(s).c_str()); }

// Every test leaves the process-wide state as it found it: network mode,
// running state, service record, capacity switches, the sender stopped.
template <class S>
class NetworkExportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mode and running state are saved because they may hold any value on entry. The
        // service record is not saved but reset, both here and after the test.
        savedMode_ = S::NetMode().load();
        savedInit_ = TEngineServices<typename S::G>::Running();
        S::Service().ResetForTest();
    }
    void TearDown() override
    {
        // The sender is stopped first, so that no worker is still busy with this test's lines
        // while the service record and the capacity are put back.
        EXPECT_TRUE(S::StopSender());
        S::NetMode().store(savedMode_);
        TEngineServices<typename S::G>::SetRunning(savedInit_);
        S::Service().ResetForTest();
        S::Capacity().Reset();
        // The two IPv6 switches are put back explicitly, to the values the tests take as the
        // starting state: check on, flag off.
        S::Capacity().EnableIPv6Check(true);
        S::Capacity().SetIPV6Enabled(false);
    }
    std::string Target(const std::string& query) const { return std::string(S::kPath) + "?" + query; }
    // Keeps the order in which the requests arrived, so comparing the result with a list also
    // checks the order of sending.
    static std::vector<std::string> Targets(const testsvc::CTestWebService& web)
    {
        std::vector<std::string> out;
        for (const auto& r : web.Requests()) out.push_back(r.target);
        return out;
    }

    // As a member it is built before SetUp and destroyed after TearDown, so the settings scope
    // covers both resets of the service record.
    svctest::ScopedSettings settings_;

private:
    int32_t savedMode_ = 0;
    bool savedInit_ = false;
};
using Sides = ::testing::Types<QrxSide, ZvpSide>;
TYPED_TEST_SUITE(NetworkExportsTest, Sides);

TYPED_TEST(NetworkExportsTest, PeerRatesAndIPv6SwitchesReachTheCapacity)
{
    using S = TypeParam;
    CNetCapacity& cap = S::Capacity();
    // The instance is shared by the process, so rates left by an earlier test have to go before
    // the zero check.
    cap.Reset();
    EXPECT_EQ(0u, S::UpBW());
    cap.IncPeerUpBW(700);
    EXPECT_EQ(700u, S::UpBW());
    cap.IncPeerUpBW(200000);
    EXPECT_EQ(102400u, S::UpBW());
    cap.SetPeerDnBW(300);
    // The export is compared with the capacity and not with a literal, since the value has passed
    // the filter. The check for more than zero keeps two zeros from counting as a match.
    EXPECT_EQ(cap.GetPeerDnBW(), S::DnBW());
    EXPECT_GT(S::DnBW(), 0u);

    S::SetIPV6Enabled(true);
    EXPECT_TRUE(cap.GetIPV6Enabled());
    S::SetIPV6Enabled(false);
    EXPECT_FALSE(cap.GetIPV6Enabled());

    // With the check off, a scan that finds IPv6 leaves the flag alone.
    const std::vector<LocalAddressEntry> withV6 = {{AF_INET, "10.0.0.2"}, {AF_INET6, "2001:db8::2"}};
    // The flag is off and the list holds a usable IPv6 address, so only the switched-off check can
    // explain that it stays off. The same list turns it on once the check is back.
    S::EnableIPV6Check(false);
    cap.CheckLocalIP(withV6);
    EXPECT_FALSE(cap.GetIPV6Enabled());
    S::EnableIPV6Check(true);
    cap.CheckLocalIP(withV6);
    EXPECT_TRUE(cap.GetIPV6Enabled());
}

// Each step's log lines and whether the bandwidth task was reset.
TYPED_TEST(NetworkExportsTest, SetNetworkModeStoresAndResetsTheBandwidthOnAChangeAfterInitialise)
{
    using S = TypeParam;
    logtest::RunIsolated([] {
        logtest::TempDir dir;
        const std::string path = dir.file("log.txt");
        // The log goes to a file in a temporary directory at info level, so that the lines of the
        // mode change can be read back as text.
        g_pLog->openFile(logtest::Widen(path).c_str());
        g_pLog->setLevel(MOX_LOG_INFO);
        // A QRX change to a mode below 2 asks for the UPnP check; with the
        // flag of a running check raised it starts none here.
        g_chk_upnp.store(true);
        ScopedFakeServices<typename S::G> services;

        // The expected change flag is true exactly when the engine runs and the two modes differ.
        // Thus 0 to 2 without initialise is stored but resets nothing, and 3 to -1 is a change
        // like the others.
        struct Step {
            const char* what;
            bool init;
            int from, to;
            bool changed;
        } steps[] = {
            {"not initialised, or finalised: only stored", false, 0, 2, false},
            {"the same mode only logs", true, 2, 2, false},
            {"2 to 1 after initialise", true, 2, 1, true},
            {"1 to 3", true, 1, 3, true},
            {"to disconnected", true, 3, -1, true},
        };
        // The log file grows over all steps. This offset marks what was already read, so a step is
        // judged by its own lines only and not by a match from an earlier one.
        size_t seen = 0;
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            TEngineServices<typename S::G>::SetRunning(s.init);
            // The starting mode is stored directly and the recorded calls are cleared afterwards,
            // so that the list holds only what the export call itself caused.
            S::NetMode().store(s.from);
            services.calls.calls.clear();
            S::SetMode(s.to);
            EXPECT_EQ(s.to, S::GetMode());
            // The whole list is compared, so a second reset or a call to another service would
            // fail the step as well.
            EXPECT_EQ(s.changed ? "tasks:reset" : "", services.calls.Joined());

            // Lines may still be buffered, so the log has to be flushed before the file is read.
            g_pLog->flush();
            const std::string text = logtest::ReadFile(path);
            const std::string added = text.substr(seen);
            seen = text.size();
            // The line names the new mode first and the old one in brackets: the step from 2 to 1
            // is logged as "netMode=1(2)" and, being a change, also as "changed(=>1)". The first
            // text is expected in every step, the second only on a change.
            const std::string stored = "netMode=" + std::to_string(s.to) + "(" + std::to_string(s.from) + ")";
            EXPECT_NE(std::string::npos, added.find(stored)) << added;
            EXPECT_EQ(s.changed, added.find("changed(=>" + std::to_string(s.to) + ")") != std::string::npos)
                << added;
        }
        // The flag raised at the start must still be up, so none of the steps has lowered it. It
        // is lowered here by hand.
        EXPECT_TRUE(g_chk_upnp.load());
        g_chk_upnp.store(false);
        TEngineServices<typename S::G>::SetRunning(false);
    });
}

TYPED_TEST(NetworkExportsTest, AdaptiveSwitchReachesTheOverlayManager)
{
    using S = TypeParam;
    S::EnableAdaptive(true);  // no manager: nothing happens
    // From here on the fake services record the calls. The call above came before them, so it must
    // not show up in the expected text.
    ScopedFakeServices<typename S::G> services;
    S::EnableAdaptive(true);
    S::EnableAdaptive(false);
    // Switching off passes -1 to the manager, not 0.
    std::string expected = "overlay:option=1,overlay:option=-1";
    if constexpr (S::kQrx) {
        // This export hands its number on unchanged, unlike the switch, which turns a bool into 1
        // or -1.
        QRX_SetAdaptiveOption(7);
        expected += ",overlay:option=7";
    }
    EXPECT_EQ(expected, services.calls.Joined());
}

TYPED_TEST(NetworkExportsTest, LogLinesGoWhileSendStatusIsOnOrWhenForced)
{
    using S = TypeParam;
    testsvc::CTestWebService web;
    ASSERT_EQ(0u, web.Start());
    S::Service().SetLogServerName(Wide(web.HostPort()).c_str());

    // With send-status off, the four plain calls are dropped and only the forced one arrives. Both
    // extended calls return 0, so the return value does not tell whether a line was sent.
    S::Service().SetSendStatus(0);
    S::LogW(L"off=1");
    S::Log(L"off=2");
    S::LogA("off=3");
    EXPECT_EQ(0, S::LogEx(L"off=4", 0));
    EXPECT_EQ(0, S::LogEx(L"forced=1", 1));
    // Sending is not finished when the export returns, so the test waits for the request, for at
    // most the given time, before it changes send-status.
    ASSERT_TRUE(web.WaitForRequests(1, 5000));

    S::Service().SetSendStatus(1);
    // A null query sends nothing and must not fail. The expected list has no entry for the two
    // calls; an empty request from them would show up as an extra target.
    S::LogW(nullptr);
    S::LogA(nullptr);
    S::LogW(L"w=1&Type=J");
    S::Log(L"log=2");
    // UTF-8 in, the same UTF-8 on the wire (U+D55C, U+00E9).
    S::LogA("a=\xED\x95\x9C\xC3\xA9");
    EXPECT_EQ(0, S::LogEx(L"ex=4", 0));
    // The count includes the forced line from above: one forced line plus four sent with
    // send-status on.
    ASSERT_TRUE(web.WaitForRequests(5, 5000));
    // The sender is stopped before the list is compared, so the comparison does not run alongside
    // further sending.
    EXPECT_TRUE(S::StopSender());

    // Targets must match in number, order and text. The query goes out as given: the ampersand
    // stays, and the UTF-8 bytes are not percent-encoded.
    const std::vector<std::string> expected = {this->Target("forced=1"), this->Target("w=1&Type=J"),
                                               this->Target("log=2"), this->Target("a=\xED\x95\x9C\xC3\xA9"),
                                               this->Target("ex=4")};
    EXPECT_EQ(expected, this->Targets(web));
    for (const auto& r : web.Requests()) EXPECT_EQ("GET", r.method);
}

// The ZVP log host falls back to the redirection host's placeholder: no line
// goes anywhere until a host is configured.
TEST(ZVPNetworkExportsTest, LogLinesWaitForAConfiguredLogHost)
{
    const char* env = CEngineSettings::EnvName(EEngineSetting::ZVPRedirHost);
    // With the variable set in the environment, the fallback would be a real host name and not the
    // placeholder, so the first part of the test would not hold.
    if (std::getenv(env) != nullptr) GTEST_SKIP() << env << " is set";
    svctest::ScopedSettings settings;
    CZVPServiceInfo& info = CZVPServiceInfo::Instance();
    info.ResetForTest();
    // A worker left by an earlier test would spoil the later check that none has been started.
    ASSERT_TRUE(StopZVPLogSender(1000));
    testsvc::CTestWebService web;
    ASSERT_EQ(0u, web.Start());

    EXPECT_EQ(0, zvp_SendHttpLogEx(L"none=1", 1));
    ZVP_SendHttpLogW(L"none=2");  // send-status is on by default
    // It is not enough that nothing arrives: neither the forced line nor the plain one may even
    // start a worker. The forced call still returns 0.
    EXPECT_FALSE(ZVPLogSender().HasWorker());

    // The redirection-host setting names the test service: the log host
    // follows it.
    info.ResetForTest();
    settings.Set(EEngineSetting::ZVPRedirHost, Wide(web.HostPort()).c_str());
    ZVP_SendHttpLogW(L"viaRedir=1");
    ASSERT_TRUE(web.WaitForRequests(1, 5000));

    // A log host of its own.
    testsvc::CTestWebService logWeb;
    ASSERT_EQ(0u, logWeb.Start());
    // A configured log host takes precedence over the redirection host, which is still set. The
    // first service therefore stays at one request while the second gets the new line.
    info.SetLogServerName(Wide(logWeb.HostPort()).c_str());
    ZVP_SendHttpLogW(L"own=1");
    ASSERT_TRUE(logWeb.WaitForRequests(1, 5000));
    EXPECT_TRUE(StopZVPLogSender(1000));

    ASSERT_EQ(1u, web.Count());
    EXPECT_EQ("/vandel/log/Trelvin.do?viaRedir=1", web.Requests()[0].target);
    ASSERT_EQ(1u, logWeb.Count());
    EXPECT_EQ("/vandel/log/Trelvin.do?own=1", logWeb.Requests()[0].target);
    // This test does not use the fixture, so it has to reset the shared service record itself.
    info.ResetForTest();
}

TYPED_TEST(NetworkExportsTest, FormPostAsTheServerReceivedIt)
{
    using S = TypeParam;
    testsvc::CTestWebService web;
    ASSERT_EQ(0u, web.Start());
    web.Route("/form", 200, "thanks", "text/plain");
    web.Route("/broken", 500, "oops", "text/plain");
    const std::string host = web.HostPort();
    const std::string body = "a=1&b=two%20words";
    // The post takes raw bytes and a separate length, so the body needs no terminating zero.
    const auto* data = reinterpret_cast<const unsigned char*>(body.data());

    // The call returns only after the server has answered, so the count can be checked at once,
    // without waiting as for the log lines.
    EXPECT_EQ(0u, S::Post(host.c_str(), "/form", data, static_cast<int>(body.size())));
    ASSERT_EQ(1u, web.Count());
    const testsvc::WebRequest r = web.Requests()[0];
    EXPECT_EQ("POST", r.method);
    EXPECT_EQ("/form", r.target);
    // The body must arrive byte for byte: "%20" is neither decoded nor encoded again, and the
    // length header says 17.
    EXPECT_EQ(body, r.body);
    EXPECT_EQ("application/x-www-form-urlencoded", r.Header("Content-type"));
    EXPECT_EQ(1u, r.HeaderCount("Content-Type"));
    EXPECT_EQ(std::to_string(body.size()), r.Header("Content-Length"));

    // A length of zero is valid: the request is still sent, with an empty body and an explicit
    // length header of 0.
    EXPECT_EQ(0u, S::Post(host.c_str(), "/form", data, 0));
    ASSERT_EQ(2u, web.Count());
    EXPECT_EQ("", web.Requests()[1].body);
    EXPECT_EQ("0", web.Requests()[1].Header("Content-Length"));

    // An error status and a path without a route both give the failure value, although the
    // requests did reach the server. That is why the count rises to 4.
    EXPECT_EQ(0xFFFFFFFFu, S::Post(host.c_str(), "/broken", data, static_cast<int>(body.size())));
    EXPECT_EQ(0xFFFFFFFFu, S::Post(host.c_str(), "/unrouted", data, static_cast<int>(body.size())));
    EXPECT_EQ(4u, web.Count());

    struct Refused {
        const char* what;
        const char* host;
        const char* path;
        const unsigned char* data;
        int length;
    } refused[] = {
        {"null host", nullptr, "/form", data, 3},
        {"null path", host.c_str(), nullptr, data, 3},
        {"null data", host.c_str(), "/form", nullptr, 3},
        {"negative length", host.c_str(), "/form", data, -1},
        {"most negative length", host.c_str(), "/form", data, INT32_MIN},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0xFFFFFFFFu, S::Post(c.host, c.path, c.data, c.length));
    }
    EXPECT_EQ(4u, web.Count());
}

}  // namespace
