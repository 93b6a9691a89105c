// The service-parameter and sub-profile queries of both generations through
// their C exports, against the test web service (exact targets, recorded
// requests) and a real web server serving the replies as files: the paths
// and query strings (operation-mode bit 2, "personal_pro", caller texts
// percent-encoded, CR and LF refused without a request), the hosts each
// query asks (the ZVP sub-profiles on the redirection host's HTTP port
// setting), and the answers to 404, an empty body, invalid JSON and an
// oversized body.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CQRXServiceInfo.h"
#include "CTestWebService.h"
#include "CZVPServiceInfo.h"
#include "core/services/CServiceQuery.h"
#include "core/services/ServiceParamQueries.h"
#include "engine/core/services/SettingsTestUtil.h"
#include "support/CStaticWebServer.h"
#include "support/LogCapture.h"
#include "zorvqrx/zorvqrx_service.h"

namespace {

using S = EEngineSetting;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

const std::string kQrxParamPath = "/svc/trelvin/api/vandel/system/all";
const std::string kQrxStoreParamPath = "/meta/store/v1/system/all";
const std::string kQrxProfilePath = "/svc/trelvin/api/vandel/profile/info";
const std::string kZvpParamPath = "/video/vandel/PeerSystem.do";
const char* kProfileJson = R"({"status":200,"data":[{"id":1,"width":640},{"id":2,"height":360}]})";

class ServiceQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetRecords();
        ASSERT_EQ(0u, web.Start());
    }
    void TearDown() override { ResetRecords(); }
    static void ResetRecords()
    {
        CQRXServiceInfo::Instance().ResetForTest();
        CZVPServiceInfo::Instance().ResetForTest();
    }
    // The targets the web side received, in order.
    std::vector<std::string> Targets() const
    {
        std::vector<std::string> out;
        for (const testsvc::WebRequest& r : web.Requests()) out.push_back(r.target);
        return out;
    }

    svctest::ScopedSettings settings;
    testsvc::CTestWebService web;
};

// Operation-mode bit 2 picks the store path on the vandel API host; without
// it the plain path on the plain API host. Each host is its own server here.
TEST_F(ServiceQueryTest, QrxServiceParamPathAndHostByMode)
{
    testsvc::CTestWebService vandel;
    ASSERT_EQ(0u, vandel.Start());
    CQRXServiceInfo& info = CQRXServiceInfo::Instance();
    info.SetAPIServerName(Wide(web.HostPort()).c_str(), false);
    info.SetAPIServerName(Wide(vandel.HostPort()).c_str(), true);
    web.Route(kQrxParamPath, 200, R"({"status":200,"data":{"max_peer_nserving":11}})", "application/json");
    vandel.Route(kQrxStoreParamPath, 200, R"({"status":200,"data":{"max_peer_nserving":12}})", "application/json");

    GetServiceParam();
    EXPECT_EQ(11, GetMaxRelays());
    SetOpMode(4);
    GetServiceParam();
    EXPECT_EQ(12, GetMaxRelays());
    SetOpMode(0);

    EXPECT_EQ(std::vector<std::string>{kQrxParamPath}, Targets());
    ASSERT_EQ(1u, vandel.Requests().size());
    EXPECT_EQ(kQrxStoreParamPath, vandel.Requests()[0].target);
}

// The reply's values reach the exports; failures leave the record alone.
TEST_F(ServiceQueryTest, QrxServiceParamReplies)
{
    CQRXServiceInfo::Instance().SetAPIServerName(Wide(web.HostPort()).c_str(), false);
    web.Route(kQrxParamPath, 200,
              R"({"status":200,"data":{"peer_bandwidth_factor":1.8,"vandel_port":70000,"vandel_relay_port":4001,)"
              R"("vandel":"redir.example.test","p2p_mode":255,"send_status":1}})",
              "application/json");
    GetServiceParam();
    EXPECT_FLOAT_EQ(1.8f, GetBandwidthWeightingFactor());
    EXPECT_EQ(3300, QRX_GetRedirServerDefaultPort());
    EXPECT_EQ(4001, QRX_GetMediaServerDefaultPort());
    EXPECT_STREQ(L"redir.example.test", QRX_GetRedirServerName());
    EXPECT_EQ(255u, QRX_GetP2PMode());
    EXPECT_TRUE(QRX_DoWeSendStatus());

    struct Case {
        const char* name;
        unsigned status;  // 0: no route (404)
        const char* body;
        const char* logLine;
    };
    const Case cases[] = {
        {"404", 0, "", "error[404]:get service parameter"},
        {"500", 500, R"({"data":{"max_peer_nserving":9}})", "error[500]:get service parameter"},
        {"empty body", 200, "", "query=/svc/trelvin/api/vandel/system/all"},
        {"invalid json", 200, R"({"data":{"max_peer_nserving":9})", "invalid json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        web.ClearRoutes();
        if (c.status != 0) web.Route(kQrxParamPath, c.status, c.body, "application/json");
        testlog::LogCapture log(MOX_LOG_INFO);
        GetServiceParam();
        EXPECT_EQ(5, GetMaxRelays());
        EXPECT_FLOAT_EQ(1.8f, GetBandwidthWeightingFactor());
        EXPECT_NE(std::string::npos, log.Added().find(c.logLine)) << log.Added();
    }
}

// The task's form of the query: a stopping owner's abort callback ends a
// query whose reply would still come within the time-out, and nothing is
// applied.
TEST_F(ServiceQueryTest, AbortEndsAWaitingQuery)
{
    CQRXServiceInfo::Instance().SetAPIServerName(Wide(web.HostPort()).c_str(), false);
    CZVPServiceInfo::Instance().SetServletHostName(Wide(web.HostPort()).c_str());
    web.Route(kQrxParamPath, testsvc::WebReply(200, R"({"data":{"max_peer_nserving":9}})", "", 2500));
    web.Route(kZvpParamPath, testsvc::WebReply(200, "maxpeernserving=9", "", 2500));
    // Stops once the web side holds the request.
    auto stopOnceSent = [](void* param) -> int {
        const auto* w = static_cast<const testsvc::CTestWebService*>(param);
        return w->Count() > 0 ? 1 : 0;
    };
    QrxFetchServiceParam(stopOnceSent, &web);
    EXPECT_EQ(5, GetMaxRelays());
    web.Clear();
    ZvpFetchServiceParam(stopOnceSent, &web);
    EXPECT_EQ(5, ZVP_GetMaxRelays());

    // Without a stop the same slow replies are applied.
    QrxFetchServiceParam(nullptr, nullptr);
    EXPECT_EQ(9, GetMaxRelays());
}

TEST_F(ServiceQueryTest, ZvpServiceParamFromTheServletHost)
{
    CZVPServiceInfo& info = CZVPServiceInfo::Instance();
    info.SetServletHostName(Wide(web.HostPort()).c_str());
    const CStdStrW redirBefore = info.GetRedirServerName();
    web.Route(kZvpParamPath, 200, "p2pmode=255&vandel=&peerbandwidthfactor=1.2&maxpeernserving=0&vandel_port=70000",
              "text/plain");
    testlog::LogCapture log(MOX_LOG_INFO);
    ZVP_GetServiceParam();
    EXPECT_EQ(255u, ZVP_GetP2PMode());
    EXPECT_FLOAT_EQ(1.2f, ZVP_GetBandwidthWeightingFactor());
    EXPECT_EQ(5, ZVP_GetMaxRelays());
    EXPECT_EQ(3300, info.GetRedirServerDefaultPort());
    EXPECT_EQ(std::wstring(redirBefore.c_str()), info.GetRedirServerName().c_str());
    EXPECT_NE(std::string::npos, log.Added().find("abnormal max # of relay=0(0)"));
    EXPECT_EQ(std::vector<std::string>{kZvpParamPath}, Targets());

    web.ClearRoutes();  // 404: nothing changes
    ZVP_GetServiceParam();
    EXPECT_EQ(255u, ZVP_GetP2PMode());
}

// The QRX sub-profile targets: caller texts percent-encoded (an "&" cannot
// add a key), "personal_pro" the fixed professional form, always the plain
// API host.
TEST_F(ServiceQueryTest, QrxSubProfileTargets)
{
    CQRXServiceInfo::Instance().SetAPIServerName(Wide(web.HostPort()).c_str(), false);
    CQRXServiceInfo::Instance().SetAPIServerName(L"127.0.0.1:1", true);
    SetOpMode(4);
    struct Case {
        const wchar_t* svctype;
        const wchar_t* attrs;
        const char* query;
    };
    const Case cases[] = {
        {nullptr, nullptr, "?svctype=personal&attrs=sub"},
        {L"", L"x", "?svctype=personal&attrs=sub"},
        {L"personal_pro", L"x", "?svctype=personal&attrs=sub,pro"},
        {L"live", nullptr, "?svctype=live&attrs=sub"},
        {L"live", L"hd,sd", "?svctype=live&attrs=hd%2csd"},
        {L"a&attrs=admin", L"", "?svctype=a%26attrs%3dadmin&attrs=sub"},
        {L"live", L"x y#\u00e9", "?svctype=live&attrs=x%20y%23%c3%a9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        web.Clear();
        web.ClearRoutes();
        web.Route(kQrxProfilePath + c.query, 200, kProfileJson, "application/json");
        _PROFILE_INFO out[4] = {};
        EXPECT_EQ(2, QRX_GetSubProfilesEx(c.svctype, c.attrs, out, 4));
        EXPECT_EQ(std::vector<std::string>{kQrxProfilePath + c.query}, Targets());
    }
    web.Clear();
    web.Route(kQrxProfilePath + "?svctype=personal&attrs=sub", 200, kProfileJson, "application/json");
    _PROFILE_INFO out[2] = {};
    EXPECT_EQ(1, QRX_GetSubProfiles(out, 1));
    EXPECT_EQ(1, out[0].id);
    EXPECT_EQ(640, out[0].width);
    EXPECT_EQ(0, out[1].id);
    SetOpMode(0);
}

// Refused arguments and caller texts make no request.
TEST_F(ServiceQueryTest, RefusedArgumentsMakeNoRequest)
{
    CQRXServiceInfo::Instance().SetAPIServerName(Wide(web.HostPort()).c_str(), false);
    CZVPServiceInfo::Instance().SetRedirServerName(Wide(web.HostPort()).c_str());
    _PROFILE_INFO out[2] = {};
    EXPECT_EQ(-1, QRX_GetSubProfiles(nullptr, 2));
    EXPECT_EQ(-1, QRX_GetSubProfiles(out, 0));
    EXPECT_EQ(-1, QRX_GetSubProfilesEx(L"live", nullptr, out, -1));
    EXPECT_EQ(-1, ZVP_GetSubProfiles(nullptr, 1));
    EXPECT_EQ(-1, ZVP_GetSubProfilesEx(L"live", out, 0));
    EXPECT_EQ(-1, QRX_GetSubProfilesEx(L"live\r\nHost: x", nullptr, out, 2));
    EXPECT_EQ(-1, QRX_GetSubProfilesEx(L"live", L"sub\n", out, 2));
    EXPECT_EQ(-1, ZVP_GetSubProfilesEx(L"live\r", out, 2));
    EXPECT_EQ(0u, web.Count());
}

// What each query answers for what the web side says.
TEST_F(ServiceQueryTest, SubProfileAnswers)
{
    CQRXServiceInfo::Instance().SetAPIServerName(Wide(web.HostPort()).c_str(), false);
    CZVPServiceInfo::Instance().SetRedirServerName(Wide(web.HostPort()).c_str());
    const std::string qrx = kQrxProfilePath + "?svctype=personal&attrs=sub";
    const std::string zvp = "/vandel/program/GetSubProfile.do";
    struct Case {
        const char* name;
        unsigned status;  // 0: no route (404)
        std::string body;
        int qrxResult;
        int zvpResult;
    };
    const Case cases[] = {
        {"404", 0, "", -1, -1},
        {"empty body", 200, "", -1, -1},
        {"oversized body", 200, std::string(service_query::kBodyLimit + 1, ' '), -1, -1},
        {"invalid json / one text record", 200, "id=5&width=320", 0, 1},
        {"no data / one text record", 200, R"({"status":200})", 0, 1},
        {"one object / one text record", 200, R"({"data":{"id":5}})", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        web.ClearRoutes();
        if (c.status != 0) {
            web.Route(qrx, c.status, c.body, "text/plain");
            web.Route(zvp, c.status, c.body, "text/plain");
        }
        _PROFILE_INFO out[2] = {};
        EXPECT_EQ(c.qrxResult, QRX_GetSubProfiles(out, 2));
        EXPECT_EQ(c.zvpResult, ZVP_GetSubProfiles(out, 2));
    }
}

// The ZVP sub-profiles ask the redirection host on the HTTP port of its
// setting; a host that names a port keeps it. max 1 writes one record and
// keeps the fields the reply does not name.
TEST_F(ServiceQueryTest, ZvpSubProfilesOnTheRedirectionHttpPort)
{
    CZVPServiceInfo::Instance().SetRedirServerName(L"127.0.0.1");
    settings.Set(S::ZVPRedirHttpPort, Wide(std::to_string(web.Port())).c_str());
    web.Route("/vandel/program/GetSubProfile.do", 200, "id=1&width=640;id=2&height=360", "text/plain");
    web.Route("/vandel/program/GetSubProfileEx.do?svctype=a%26b", 200, "id=3", "text/plain");
    web.Route("/vandel/program/GetSubProfileEx.do", 200, "id=4", "text/plain");

    _PROFILE_INFO out[2];
    for (_PROFILE_INFO& p : out) p = _PROFILE_INFO{-1, 55, -1, 77, -1, -1, -1, -1, -1};
    EXPECT_EQ(1, ZVP_GetSubProfiles(out, 1));
    EXPECT_EQ(1, out[0].id);
    EXPECT_EQ(640, out[0].width);
    EXPECT_EQ(77, out[0].height);
    EXPECT_EQ(55, out[0].reserved);
    EXPECT_EQ(-1, out[1].id);
    EXPECT_EQ(1, ZVP_GetSubProfilesEx(L"a&b", out, 2));
    EXPECT_EQ(3, out[0].id);
    EXPECT_EQ(1, ZVP_GetSubProfilesEx(L"", out, 2));
    EXPECT_EQ(4, out[0].id);

    // A host with its own port: the setting is not appended.
    settings.Set(S::ZVPRedirHttpPort, L"1");
    CZVPServiceInfo::Instance().SetRedirServerName(Wide(web.HostPort()).c_str());
    EXPECT_EQ(1, ZVP_GetSubProfilesEx(nullptr, out, 2));
    EXPECT_EQ((std::vector<std::string>{"/vandel/program/GetSubProfile.do",
                                        "/vandel/program/GetSubProfileEx.do?svctype=a%26b",
                                        "/vandel/program/GetSubProfileEx.do", "/vandel/program/GetSubProfileEx.do"}),
              Targets());
}

TEST(ServiceQueryHost, WithPort)
{
    struct Case {
        const wchar_t* host;
        const char* port;
        const char* want;
    };
    const Case cases[] = {
        {L"redir.test", "8080", "redir.test:8080"}, {L"redir.test:81", "8080", "redir.test:81"},
        {L"redir.test", "", "redir.test"},          {L"[::1]", "8080", "[::1]:8080"},
        {L"[::1]:81", "8080", "[::1]:81"},          {L"::1", "8080", "[::1]:8080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_STREQ(c.want, service_query::WithPort(CStdStrW(c.host), CStdStrA(c.port)).c_str());
    }
}

// The same replies as files of a real web server (it ignores the query).
TEST_F(ServiceQueryTest, RepliesServedAsFiles)
{
    if (!testsupport::CStaticWebServer::Available()) GTEST_SKIP() << testsupport::CStaticWebServer::kMissing;
    char pattern[] = "/tmp/zqrx-svcquery-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::filesystem::path dir(pattern);
    const std::pair<std::string, std::string> files[] = {
        {kQrxParamPath, R"({"status":200,"data":[{"max_peer_nserving":0},{"peer_bandwidth_factor":"2"}]})"},
        {kQrxProfilePath, kProfileJson},
        {kZvpParamPath, "maxpeernserving=9&vandel_relay_port=4002"},
        {"/vandel/program/GetSubProfile.do", "id=1&width=640;id=2&height=360"},
    };
    for (const auto& [path, body] : files) {
        const std::filesystem::path file = dir / path.substr(1);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << body;
    }
    testsupport::CStaticWebServer www;
    ASSERT_GT(www.Start(dir.string()), 0) << "python3 -m http.server did not start";
    CQRXServiceInfo::Instance().SetAPIServerName(Wide(www.HostPort()).c_str(), false);
    CZVPServiceInfo::Instance().SetServletHostName(Wide(www.HostPort()).c_str());
    CZVPServiceInfo::Instance().SetRedirServerName(Wide(www.HostPort()).c_str());

    testlog::LogCapture log(MOX_LOG_INFO);
    GetServiceParam();
    EXPECT_EQ(5, GetMaxRelays());
    EXPECT_FLOAT_EQ(2.0f, GetBandwidthWeightingFactor());
    EXPECT_NE(std::string::npos, log.Added().find("abnormal max # of relay=0"));
    _PROFILE_INFO out[3] = {};
    EXPECT_EQ(2, QRX_GetSubProfilesEx(L"live", L"hd", out, 3));
    EXPECT_EQ(360, out[1].height);

    ZVP_GetServiceParam();
    EXPECT_EQ(9, ZVP_GetMaxRelays());
    EXPECT_EQ(4002, CZVPServiceInfo::Instance().GetMediaServerDefaultPort());
    EXPECT_EQ(2, ZVP_GetSubProfiles(out, 3));
    EXPECT_EQ(640, out[0].width);

    www.Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
