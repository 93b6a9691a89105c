// The stop as threads and the server see it: many threads stopping one
// channel at once give one quit event, and a viewer's stop sends its
// VIEWER_STOP(_EX) to the loopback test service, which decodes it with its
// own offsets; a refused or unreachable server costs three attempts and
// never holds the stop up.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CTestService.h"
#include "ChannelTestUtil.h"
#include "FakeChannelParts.h"
#include "QRXCommon/LogTestSupport.h"
#include "engine/FakeMsgOwner.h"

namespace {

template <class C>
class ChannelStopTest : public ::testing::Test {
protected:
    using G = typename C::Generation;
    static constexpr uint16_t kStopType = G::kIndex == 0 ? testsvc::msg::kViewerStopEx : testsvc::msg::kViewerStop;
    ScopedConfig<G> config;

    testsvc::ServiceConfig ServiceCfg()
    {
        testsvc::ServiceConfig cfg;
        cfg.gen = G::kIndex == 0 ? testsvc::Generation::QRX : testsvc::Generation::ZVP;
        return cfg;
    }
};
TYPED_TEST_SUITE(ChannelStopTest, ChannelTypes);

TYPED_TEST(ChannelStopTest, ManyThreadsStoppingGiveOneQuitEvent)
{
    using G = typename TestFixture::G;
    for (int round = 0; round < 20; ++round) {
        PartsLog log;
        EventRecorder rec;
        TypeParam ch;
        ch.AttachCaster(std::make_unique<FakeChannelCaster<G>>(&log));
        rec.Attach(ch);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                while (!go.load()) std::this_thread::yield();
                switch (i % 4) {
                case 0: ch.Stop(15); break;
                case 1: ch.BRStop(); break;
                case 2: ch.Alert(0xE0000101, true); break;
                default: ch.Error(0xE0000001 + i); break;
                }
            });
        go.store(true);
        for (auto& t : threads) t.join();
        ASSERT_EQ(1u, rec.Count(0x101));
        EXPECT_EQ(1u, log.Count("caster.stop"));
        EXPECT_EQ(rec.events[0].reason, ch.GetStopReason());
    }
}

// The stop message by reason: the sid and the viewer-stop type as the
// service reads them at its own offsets.
TYPED_TEST(ChannelStopTest, ViewerStopReachesTheService)
{
    testsvc::CTestService svc(this->ServiceCfg());
    ASSERT_EQ(0u, svc.Start());
    const struct {
        int reason;
        int64_t type;
    } cases[] = {{7, 1}, {15, 1}, {16, 2}, {1, 0}, {11, 0}, {99, 0}};
    int64_t sid = 0x12345;
    for (const auto& c : cases) {
        svc.ClearViolations();
        const size_t before = svc.Requests(TestFixture::kStopType).size();
        TypeParam ch;
        ch.SetChannelID(1000);
        ch.SetSid(++sid);
        ch.SetServer(svc.Host(), "", svc.Port());
        ch.Stop(c.reason);
        ASSERT_TRUE(testsvc::CTestService::WaitUntil(
            [&] { return svc.Requests(TestFixture::kStopType).size() > before; }, 5000))
            << c.reason;
        const auto notes = svc.Requests(TestFixture::kStopType);
        const auto& n = notes.back();
        EXPECT_EQ(1000, n.chid);
        EXPECT_EQ(sid, n.fields.at("sid")) << c.reason;
        EXPECT_EQ(c.type, n.fields.at("reason")) << c.reason;
        EXPECT_TRUE(svc.Violations().empty());
    }
    EXPECT_EQ(0u, svc.Requests(TestFixture::kStopType == 0x4D ? 0x3B : 0x4D).size());
    svc.Stop();
}

// One message per stop: a direct send, then the stop of a broadcaster, which sends none.
TYPED_TEST(ChannelStopTest, CasterSendsNoViewerStop)
{
    using G = typename TestFixture::G;
    testsvc::CTestService svc(this->ServiceCfg());
    ASSERT_EQ(0u, svc.Start());
    PartsLog log;
    TypeParam ch;
    ch.SetServer(svc.Host(), "", svc.Port());
    ch.AttachCaster(std::make_unique<FakeChannelCaster<G>>(&log));
    ch.Stop(15);
    TypeParam viewer;
    viewer.SetServer(svc.Host(), "", svc.Port());
    viewer.Stop(16);
    ASSERT_TRUE(testsvc::CTestService::WaitUntil(
        [&] { return svc.Requests(TestFixture::kStopType).size() >= 1; }, 5000));
    svc.Stop();
    EXPECT_EQ(1u, svc.Stats().connections);
    EXPECT_EQ(1u, svc.Requests(TestFixture::kStopType).size());
}

// A server that refuses connections (the service's port, closed) gets three
// attempts, and the stop finishes all the same.
TYPED_TEST(ChannelStopTest, RefusedServerGetsThreeAttempts)
{
    uint16_t port = 0;
    {
        testsvc::CTestService svc(this->ServiceCfg());
        ASSERT_EQ(0u, svc.Start());
        port = svc.Port();
        svc.Stop();
    }
    logtest::RunIsolated([this, port] {
        logtest::TempDir dir;
        const std::string path = dir.file("log.txt");
        g_pLog->openFile(logtest::Widen(path).c_str());
        g_pLog->setLevel(MOX_LOG_INFO);
        EventRecorder rec;
        TypeParam ch;
        rec.Attach(ch);
        ch.SetServer("127.0.0.1", "", port);
        ch.Stop(15);
        EXPECT_TRUE(ch.IsAlreadyStopped());
        EXPECT_EQ(1u, rec.Count(0x101));
        g_pLog->flush();
        const std::string log = logtest::ReadFile(path);
        auto count = [&log](const std::string& s) {
            size_t n = 0;
            for (size_t at = log.find(s); at != std::string::npos; at = log.find(s, at + 1)) ++n;
            return n;
        };
        const std::string name = TestFixture::G::kIndex == 0 ? "QRX_VIEWER_STOP" : "ZVP_VIEWER_STOP";
        EXPECT_EQ(3u, count(":connect(127.0.0.1:" + std::to_string(port) + ")"));
        EXPECT_EQ(2u, count(":retry to send " + name + " to server"));
        EXPECT_EQ(1u, count(":send " + name + " to server"));
    });
}

// A server without any address: every attempt fails at once and the stop
// still finishes.
TYPED_TEST(ChannelStopTest, UnreachableServerDoesNotHoldTheStop)
{
    TypeParam ch;
    ch.SetServer("", "", 9);  // no address at all
    ch.Stop(15);
    EXPECT_TRUE(ch.IsAlreadyStopped());
}

}  // namespace
