// The bandwidth probe of both generations against the loopback test service
// in its redirection role, with a scripted stopwatch so that every rate is
// exact: the rate formulas, caps and the ten-times rule, the network modes,
// the messages as the service decodes them with its own offsets, the
// failures the service can be scripted into, the descriptors of four
// attempts, and the export's log lines.
#include "core/services/TBandwidthProbe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CQRXServiceInfo.h"
#include "CZVPServiceInfo.h"
#include "NetProbeTestUtil.h"
#include "QRXCommon/LogTestSupport.h"
#include "QRXUPnPCheck.h"
#include "mox/ZVPUPnPCheck.h"
#include "zorvqrx/zorvqrx_network.h"

namespace {

using testsvc::CallBack;
using testsvc::Fault;

template <class G>
class BandwidthProbeTest : public ::testing::Test {
protected:
    using Probe = TBandwidthProbe<G>;
    using Side = ProbeSide<G>;

    static testsvc::ServiceConfig Cfg(uint32_t downloadBytes)
    {
        testsvc::ServiceConfig cfg = RedirectServiceCfg<G>();
        cfg.probeDownloadBytes = downloadBytes;
        return cfg;
    }
    // Runs the probe against svc with the given stopwatch.
    static typename Probe::Outcome Probe_(const testsvc::CTestService& svc, ScriptedStopwatch& watch,
                                          int32_t uploadSize, int32_t netMode = 0)
    {
        typename Probe::Setup s;
        s.target = ServiceTarget(svc, netMode);
        s.serviceUploadSize = uploadSize;
        s.stopwatch = &watch;
        return Probe::Run(s);
    }
    // The upload sizes the service received, in order.
    static std::vector<int64_t> Uploads(const testsvc::CTestService& svc)
    {
        std::vector<int64_t> sizes;
        for (const auto& n : svc.Requests(testsvc::msg::kNegPayload)) sizes.push_back(n.fields.at("size"));
        return sizes;
    }
};
using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(BandwidthProbeTest, Generations);

// Byte counts given as the rate formula's numerator: n - the generation's added bytes.
template <class G>
uint32_t Units(uint32_t n)
{
    return n - ProbeSide<G>::kAdded;
}

// At t = 1/1024 s a sample of n numerator bytes is n x 8 kbit/s, exactly.
constexpr double kMs = 1.0 / 1024;

TYPED_TEST(BandwidthProbeTest, RatesFollowTheMeasuredTimes)
{
    using G = TypeParam;
    struct Case {
        const char* name;
        uint32_t downBytes;
        uint32_t upBytes;
        std::vector<double> times;  // download, upload, per attempt
        uint32_t rawUp, rawDown, up, down;
        int attempts;
    };
    const Case cases[] = {
        // (1024 + 60) x 8 / 0.5 / 1024 = 16.94; ZVP (1024 + 52) ... = 16.81.
        {"1024 bytes in half a second", 1024, 1024, {0.5, 0.5}, 16, 16, 16, 16, 1},
        {"upload ten times the download and past 10240", Units<G>(125), Units<G>(2500), {kMs, kMs}, 20000, 1000,
         1000, 1000, 1},
        {"upload below ten times the download", Units<G>(625), Units<G>(2500), {kMs, kMs}, 20000, 5000, 20000,
         5000, 1},
        {"upload below 10240 whatever the download", Units<G>(100), Units<G>(1250), {1.0 / 128, kMs}, 10000, 100,
         10000, 100, 1},
        {"both capped at 102400", Units<G>(25000), Units<G>(25000), {kMs, kMs}, 102400, 102400, 102400, 102400, 1},
        {"a tiny time is capped, not converted", 1024, 1024, {1e-300, 1e-300}, 102400, 102400, 102400, 102400, 1},
        {"download in no time", 1024, 1024, {0.0, 0.5}, 16, 71680, 16, 71680, 1},
        {"upload in no time, then measured", 1024, 1024, {0.5, 0.0, 0.5, 0.5}, 16, 16, 16, 16, 2},
        {"four uploads in no time", 1024, 1024, {0.0}, 30720, 71680, 30720, 71680, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsvc::CTestService svc(TestFixture::Cfg(c.downBytes));
        ASSERT_EQ(0u, svc.Start());
        ScriptedStopwatch watch(c.times);
        const auto o = TestFixture::Probe_(svc, watch, static_cast<int32_t>(c.upBytes));
        EXPECT_EQ(0u, o.rc);
        EXPECT_EQ(c.rawUp, o.rawUp);
        EXPECT_EQ(c.rawDown, o.rawDown);
        EXPECT_EQ(c.up, o.up);
        EXPECT_EQ(c.down, o.down);
        EXPECT_EQ(2 * c.attempts, watch.ends);
        ASSERT_TRUE(testsvc::CTestService::WaitUntil(
            [&] { return svc.Stats().probeCallbacks == static_cast<uint64_t>(c.attempts); }, 10000));
        EXPECT_EQ(std::vector<int64_t>(c.attempts, c.upBytes), TestFixture::Uploads(svc));
        EXPECT_TRUE(svc.Violations().empty());
    }
}

// Disconnected: no connection at all. Any mode of 1 or more: an upload
// sample of 65536 bytes, whatever the service record says.
TYPED_TEST(BandwidthProbeTest, NetworkModes)
{
    struct Case {
        int32_t mode;
        uint64_t connections;
        std::vector<int64_t> uploads;
    };
    const Case cases[] = {{-1, 0, {}}, {0, 1, {1000}}, {1, 1, {65536}}, {2, 1, {65536}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        testsvc::CTestService svc(TestFixture::Cfg(1024));
        ASSERT_EQ(0u, svc.Start());
        ScriptedStopwatch watch({0.5});
        const auto o = TestFixture::Probe_(svc, watch, 1000, c.mode);
        EXPECT_EQ(0u, o.rc);
        if (c.mode == -1) {
            EXPECT_EQ(0u, o.up);
            EXPECT_EQ(0u, o.down);
            EXPECT_EQ(0, watch.ends);
        } else {
            ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return svc.Stats().probeCallbacks == 1; }, 10000));
        }
        // The probe start's connection (the call-back is the service's own).
        EXPECT_EQ(c.connections, svc.Stats().connections);
        EXPECT_EQ(c.uploads, TestFixture::Uploads(svc));
        EXPECT_TRUE(svc.Violations().empty());
    }
}

// The probe start and the upload sample as the service decodes them: the
// start's body length and listening port (the port it then called back), no
// channel, and an upload header of the generation's probe version byte
// (QRX 0x40, ZVP 0x25), depth 0, channel -1, over 0xFF bytes only; the
// service reports any other byte as a violation.
TYPED_TEST(BandwidthProbeTest, ServiceDecodesTheProbeMessages)
{
    using Side = typename TestFixture::Side;
    testsvc::CTestService svc(TestFixture::Cfg(1024));
    ASSERT_EQ(0u, svc.Start());
    ScriptedStopwatch watch({0.5});
    ASSERT_EQ(0u, TestFixture::Probe_(svc, watch, 3000).rc);
    ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return svc.Stats().probeCallbacks == 1; }, 10000));
    const auto starts = svc.Requests(Side::kNegStart);
    ASSERT_EQ(1u, starts.size());
    EXPECT_EQ(Side::kNegStartLen, starts[0].length);
    EXPECT_EQ(-1, starts[0].chid);
    EXPECT_EQ(0, starts[0].depth);
    EXPECT_GT(starts[0].fields.at("port"), 0);
    const auto uploads = svc.Requests(testsvc::msg::kNegPayload);
    ASSERT_EQ(1u, uploads.size());
    EXPECT_EQ(3000u, uploads[0].length);
    EXPECT_EQ(-1, uploads[0].chid);
    EXPECT_EQ(0, uploads[0].depth);
    // Only the generation's own start form.
    EXPECT_TRUE(svc.Requests(Side::kNegStart == testsvc::msg::kNegStart ? testsvc::msg::kNegStartEx
                                                                       : testsvc::msg::kNegStart)
                    .empty());
    EXPECT_TRUE(svc.Violations().empty());
}

// Failures the service is scripted into: the result code, and the rates
// (the download kept once it was measured, the upload 0).
TYPED_TEST(BandwidthProbeTest, FailuresEndTheProbe)
{
    using Side = typename TestFixture::Side;
    struct Case {
        const char* name;
        testsvc::Step step;
        MoxResult rc;
        uint32_t down;
    };
    auto step = [](Fault f, CallBack cb, uint32_t announced = 0) {
        testsvc::Step s;
        s.fault = f;
        s.callBack = cb;
        s.unexpectedType = testsvc::msg::kNegAck;
        s.announcedLength = announced;
        return s;
    };
    const Case cases[] = {
        {"another type answers the probe start", step(Fault::UnexpectedType, CallBack::Normal), 0xE0000005, 0},
        // 2 GB announced: refused before anything is allocated.
        {"an oversized download sample", step(Fault::OversizeLength, CallBack::Normal, 0x80000000u), 0xE0000202,
         0},
        {"just above 16 MiB", step(Fault::OversizeLength, CallBack::Normal, (16u << 20) + 1), 0xE0000202, 0},
        {"another type greets the call-back", step(Fault::None, CallBack::WrongGreeting), 0xE0000005, 16},
        // The accept waits its 5 s and passes on its own code.
        {"no call-back", step(Fault::None, CallBack::None), mox::kSockAcceptTimeout, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsvc::CTestService svc(TestFixture::Cfg(1024));
        ASSERT_EQ(0u, svc.Start());
        ASSERT_TRUE(svc.Script(Side::kNegStart, c.step));
        ScriptedStopwatch watch({0.5});
        const auto o = TestFixture::Probe_(svc, watch, 1024);
        EXPECT_EQ(c.rc, o.rc);
        EXPECT_EQ(0u, o.rawUp);
        EXPECT_EQ(0u, o.up);
        EXPECT_EQ(c.down, o.down);
        EXPECT_EQ(0u, svc.Stats().probeCallbacks);
        EXPECT_EQ(1u, svc.Stats().connections);  // one attempt
        EXPECT_TRUE(svc.Requests(testsvc::msg::kNegPayload).empty());
    }
}

// Four attempts, each with its own listening socket, connection and
// call-back: when the probe has returned and the service has let go of its
// ends, the process holds the descriptors it held before.
TYPED_TEST(BandwidthProbeTest, NoDescriptorOutlivesTheAttempts)
{
    testsvc::CTestService svc(TestFixture::Cfg(1024));
    ASSERT_EQ(0u, svc.Start());
    const int before = OpenDescriptors();
    ScriptedStopwatch watch({0.0});
    const auto o = TestFixture::Probe_(svc, watch, 1024);
    EXPECT_EQ(0u, o.rc);
    EXPECT_EQ(30720u, o.rawUp);
    ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return svc.Stats().probeCallbacks == 4; }, 10000));
    EXPECT_TRUE(testsvc::CTestService::WaitUntil([&] { return OpenDescriptors() == before; }, 10000))
        << OpenDescriptors() << " descriptors, " << before << " before";
}

// The export against the configured redirection host and port: both rates
// 0 on a wrong answer, and the log lines naming the code and the types.
TYPED_TEST(BandwidthProbeTest, ExportLogsTheFailureAndWritesZero)
{
    using G = TypeParam;
    using Side = typename TestFixture::Side;
    logtest::RunIsolated([] {
        logtest::TempDir dir;
        const std::string path = dir.file("probe.log");
        g_pLog->openFile(logtest::Widen(path).c_str());
        g_pLog->setLevel(MOX_LOG_DBGX);
        testsvc::CTestService svc(TestFixture::Cfg(1024));
        ASSERT_EQ(0u, svc.Start());
        testsvc::Step s;
        s.fault = Fault::UnexpectedType;
        s.unexpectedType = testsvc::msg::kNegAck;
        ASSERT_TRUE(svc.Script(Side::kNegStart, s));
        unsigned up = 7, down = 7;
        if constexpr (std::is_same_v<G, QRXGeneration>) {
            CQRXServiceInfo::Instance().SetRedirServerName(L"127.0.0.1");
            CQRXServiceInfo::Instance().SetRedirServerDefaultPort(svc.Port());
            EXPECT_EQ(0u, EstimateBandwidth(&up, &down));
            EXPECT_EQ(0u, EstimateBandwidth(nullptr, nullptr));
        } else {
            CZVPServiceInfo::Instance().SetRedirServerName(L"127.0.0.1");
            CZVPServiceInfo::Instance().SetRedirServerDefaultPort(svc.Port());
            EXPECT_EQ(0u, ZVP_EstimateBandwidth(&up, &down));
            EXPECT_EQ(0u, ZVP_EstimateBandwidth(nullptr, nullptr));
        }
        EXPECT_EQ(0u, up);
        EXPECT_EQ(0u, down);
        g_pLog->flush();
        const std::string log = logtest::ReadFile(path);
        const std::string func = std::is_same_v<G, QRXGeneration> ? "EstimateBandwidth" : "ZVP_EstimateBandwidth";
        EXPECT_NE(std::string::npos, log.find("error[0xE0000005]:unexpected message type(0x13,0x14)")) << log;
        EXPECT_NE(std::string::npos, log.find("end[0xE0000005]:up_kbsp=0,dn_kbsp=0")) << log;
        EXPECT_NE(std::string::npos, log.find(func)) << log;
    });
}

}  // namespace
