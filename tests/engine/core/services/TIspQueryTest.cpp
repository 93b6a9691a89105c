// The ISP and address query of both generations against the loopback test
// service in its redirection role: the option word as the service decodes
// it, the reply stored in a network capacity (ISP name and index; external
// addresses only when asked for), no traffic once an ISP is known, and the
// refused replies.
#include "core/services/TIspQuery.h"

#include <gtest/gtest.h>

#include <string>

#include "CQRXServiceInfo.h"
#include "CZVPServiceInfo.h"
#include "NetProbeTestUtil.h"
#include "zorvqrx/zorvqrx_network.h"

namespace {

using testsvc::Fault;

template <class G>
class IspQueryTest : public ::testing::Test {
protected:
    using Query = TIspQuery<G>;
    using Side = ProbeSide<G>;
    using Capacity = typename Query::Capacity;

    static testsvc::ServiceConfig Cfg()
    {
        testsvc::ServiceConfig cfg = RedirectServiceCfg<G>();
        cfg.ispCode = 7;
        cfg.ispName = "loopback-isp";
        cfg.extIpv4 = "127.0.0.9";
        cfg.extIpv6 = "::9";
        return cfg;
    }
    static std::string Text(MoxResult (Capacity::*get)(CStdStrA&) const, const Capacity& cap)
    {
        CStdStrA s;
        (void)(cap.*get)(s);
        return std::string(s.c_str());
    }
};
using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(IspQueryTest, Generations);

// QRX asks for the ISP and the addresses (3) or the addresses only (2); ZVP
// for the ISP (1) or nothing (0). The answer goes into the capacity as far
// as its option word reaches.
TYPED_TEST(IspQueryTest, OptionsAndWhatTheReplyStores)
{
    using Side = typename TestFixture::Side;
    using Capacity = typename TestFixture::Capacity;
    for (bool skipIsp : {false, true}) {
        SCOPED_TRACE(skipIsp);
        testsvc::CTestService svc(TestFixture::Cfg());
        ASSERT_EQ(0u, svc.Start());
        Capacity cap;
        EXPECT_EQ(0u, TestFixture::Query::Run(ServiceTarget(svc), skipIsp, cap));
        const auto reqs = svc.Requests(testsvc::msg::kIpInfoReq);
        ASSERT_EQ(1u, reqs.size());
        EXPECT_EQ(skipIsp ? Side::kIspOptionsSkip : Side::kIspOptions, reqs[0].fields.at("options"));
        EXPECT_EQ(4u, reqs[0].length);
        EXPECT_EQ(-1, reqs[0].chid);
        const bool isp = !skipIsp;
        const bool addresses = Side::kAsksAddresses;
        EXPECT_EQ(isp ? 7 : 0, cap.GetISPIndex());
        CStdStrA name;
        (void)cap.GetISPInfo(name);
        EXPECT_EQ(isp ? "loopback-isp" : "", std::string(name.c_str()));
        EXPECT_EQ(addresses ? "127.0.0.9" : "", TestFixture::Text(&Capacity::GetExtIPv4, cap));
        EXPECT_EQ(addresses ? "::9" : "", TestFixture::Text(&Capacity::GetExtIPv6, cap));
        EXPECT_TRUE(svc.Violations().empty());
    }
}

// Once the capacity knows an ISP, a query sends nothing; a reset (as a
// network-mode change makes) lets the next one ask again.
TYPED_TEST(IspQueryTest, KnownIspMakesNoTraffic)
{
    testsvc::CTestService svc(TestFixture::Cfg());
    ASSERT_EQ(0u, svc.Start());
    typename TestFixture::Capacity cap;
    ASSERT_EQ(0u, TestFixture::Query::Run(ServiceTarget(svc), false, cap));
    ASSERT_EQ(7, cap.GetISPIndex());
    for (int32_t mode : {0, 2}) {
        EXPECT_EQ(0u, TestFixture::Query::Run(ServiceTarget(svc, mode), false, cap));
        EXPECT_EQ(1u, svc.Stats().connections);
    }
    cap.Reset();
    EXPECT_EQ(0u, TestFixture::Query::Run(ServiceTarget(svc), false, cap));
    EXPECT_EQ(2u, svc.Stats().connections);
    EXPECT_EQ(7, cap.GetISPIndex());
}

// Replies the query refuses: another type, and announced lengths above 4 KiB
// (refused before anything is allocated). The ISP stays unknown.
TYPED_TEST(IspQueryTest, RefusedReplies)
{
    struct Case {
        const char* name;
        Fault fault;
        uint32_t announced;
        MoxResult rc;  // 0: any failure
    };
    const Case cases[] = {
        {"another type", Fault::UnexpectedType, 0, 0xE0000005},
        {"4097 bytes announced", Fault::OversizeLength, 4097, 0xE0000202},
        {"2 GB announced", Fault::OversizeLength, 0x80000000u, 0xE0000202},
        {"a cut-short body", Fault::TruncatedBody, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsvc::CTestService svc(TestFixture::Cfg());
        ASSERT_EQ(0u, svc.Start());
        testsvc::Step s;
        s.fault = c.fault;
        s.announcedLength = c.announced;
        ASSERT_TRUE(svc.Script(testsvc::msg::kIpInfoReq, s));
        typename TestFixture::Capacity cap;
        const MoxResult rc = TestFixture::Query::Run(ServiceTarget(svc), false, cap);
        if (c.rc == 0)
            EXPECT_NE(0u, rc);
        else
            EXPECT_EQ(c.rc, rc);
        EXPECT_EQ(0, cap.GetISPIndex());
    }
}

// The exports: the configured redirection host and port (or the given host)
// and the generation's own capacity; 0 whatever happens.
TYPED_TEST(IspQueryTest, ExportFillsTheGenerationsCapacity)
{
    using G = TypeParam;
    testsvc::CTestService svc(TestFixture::Cfg());
    ASSERT_EQ(0u, svc.Start());
    auto& cap = TestFixture::Capacity::Instance();
    cap.Reset();
    if constexpr (std::is_same_v<G, QRXGeneration>) {
        CQRXServiceInfo::Instance().SetRedirServerName(L"127.0.0.1");
        CQRXServiceInfo::Instance().SetRedirServerDefaultPort(svc.Port());
        EXPECT_EQ(0u, FetchISPInfo(nullptr, false));
        EXPECT_EQ(0u, FetchISPInfo(L"127.0.0.1", false));  // known: nothing sent
    } else {
        CZVPServiceInfo::Instance().SetRedirServerName(L"127.0.0.1");
        CZVPServiceInfo::Instance().SetRedirServerDefaultPort(svc.Port());
        EXPECT_EQ(0u, ZVP_FetchISPInfo(nullptr, false));
        EXPECT_EQ(0u, ZVP_FetchISPInfo(L"127.0.0.1", false));
    }
    EXPECT_EQ(7, cap.GetISPIndex());
    EXPECT_EQ(1u, svc.Stats().connections);
    cap.Reset();
    TEngineConfig<G>::ServiceInfo::Instance().ResetForTest();
}

}  // namespace
