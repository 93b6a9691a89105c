// The engine's UPnP check thread and its finalise step, against the scripted
// gateway inside network namespaces that the test makes itself.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CMoxPortRange.h"
#include "CMoxThreadManager.h"
#include "CUPnPWrapper.h"
#include "core/wire/MsgGeneration.h"
#include "QRXCommon/ScriptedGateway.h"
#include "QRXCommon/SysVTestKey.h"
#include "QRXCommon/UPnPTestNet.h"
#include "QRXUPnPCheck.h"
#include "engine/FakeMsgOwner.h"

namespace {

std::atomic<int> g_portsMappedCalls{0};
void CountPortsMapped()
{
    ++g_portsMappedCalls;
}

// Calls QRX_CheckUPnP from n threads at once, each inside the namespace (the
// check thread starts in its caller's namespace).
void CheckFromThreads(const std::string& ns, int n)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&] {
            bool entered = upnptest::EnterNetns(ns);
            ++ready;
            while (ready.load() < n)
                std::this_thread::yield();
            if (entered)
                QRX_CheckUPnP();
        });
    }
    for (std::thread& t : threads)
        t.join();
}

}  // namespace

TEST(QRXUPnPCheckTest, OneCheckAtATimeAndFinaliseWaitsForIt)
{
    SysVTestKeyGuard mutexKey(0);
    SysVTestKeyGuard tableKey(1);
    upnptest::TestNet net;
    std::string why = net.Create();
    ASSERT_NE(why.rfind("network set-up failed", 0), 0u) << why;
    if (!why.empty())
        GTEST_SKIP() << "UPnP namespace test skipped: " << why;
    upnptest::ScriptedGateway gateway{upnptest::ScriptedGateway::Script()};
    ASSERT_EQ(gateway.Start(net.gw), "");

    const CUPnPWrapper::Settings s = upnptest::ClientWrapperSettings(mutexKey.name(), tableKey.name());
    ASSERT_TRUE(CUPnPWrapper::SetInstanceSettings(s));
    CMoxThreadManager manager;
    _qrx_set_upnp_check_hooks(&manager, CountPortsMapped);
    ScopedConfig<QRXGeneration> config;
    config.SetParam(ESysParam::QRX_ADJUST_MAPPED_PORT_INFO, 1);

    unsigned short first = 0, last = 0;
    CMoxPortRange::GetScanRange(&first, &last);
    EXPECT_EQ(first, 12000);
    EXPECT_EQ(last, 13024);
    EXPECT_EQ(CUPnPWrapper::Created(), nullptr) << "asking for the range creates no wrapper";

    // Disconnected, or a mode without checks: nothing starts.
    for (int mode : {-1, 2}) {
        g_netMode = mode;
        CheckFromThreads(net.cli, 1);
        EXPECT_FALSE(g_chk_upnp.load());
    }
    usleep(500000);
    EXPECT_EQ(gateway.Count("GET"), 0);
    EXPECT_EQ(g_pUPnPWrapper.load(), nullptr);

    // Many calls at once start one check; the finalise step waits for it and
    // then deletes the four mappings it made.
    g_netMode = 0;
    CheckFromThreads(net.cli, 8);
    EXPECT_TRUE(g_chk_upnp.load());
    bool released = false;
    ASSERT_TRUE(upnptest::RunIn(net.cli, [&] { released = _qrx_release_upnp(true, 30000); }));
    EXPECT_TRUE(released);
    EXPECT_FALSE(g_chk_upnp.load());
    EXPECT_EQ(gateway.Count("GET"), 1) << "one check ran";
    EXPECT_EQ(gateway.Count("AddPortMapping"), 4);
    EXPECT_EQ(gateway.Count("DeletePortMapping"), 4);
    EXPECT_TRUE(gateway.Mappings().empty());
    ASSERT_NE(g_pUPnPWrapper.load(), nullptr);
    EXPECT_EQ(g_pUPnPWrapper.load(), CUPnPWrapper::Created());
    EXPECT_TRUE(g_pUPnPWrapper.load()->IsAvailable());
    EXPECT_EQ(g_portsMappedCalls.load(), 1);
    EXPECT_EQ(manager.GetCount(), 0);
    // The listeners scan the mapped block (the list stays after the release).
    CMoxPortRange::GetScanRange(&first, &last);
    EXPECT_EQ(first, 12000);
    EXPECT_EQ(last, 12003);
    // Settings are fixed once the object exists.
    EXPECT_FALSE(CUPnPWrapper::SetInstanceSettings(s));

    _qrx_set_upnp_check_hooks(nullptr, nullptr);
    gateway.Stop();
}
