// The peer listener moved by the engine's UPnP check, against miniupnpd in a
// pair of network namespaces that the test makes: once the gateway maps a
// block of ports, the check restarts the listener, which then listens inside
// that block. Needs root, ip, miniupnpd and nft; skipped with a message
// otherwise. The check runs in a child process (it is process-wide).
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "CMoxPortRange.h"
#include "CMoxThreadManager.h"
#include "CQRXChannel.h"
#include "CQRXListener.h"
#include "CUPnPWrapper.h"
#include "ListenerTestUtil.h"
#include "QRXCommon/SysVTestKey.h"
#include "QRXCommon/UPnPTestNet.h"
#include "QRXUPnPCheck.h"
#include "engine/FakeMsgOwner.h"

using namespace listentest;

namespace {

// The channel the check's "ports mapped" step restarts (the registry walks
// every channel the same way).
CQRXChannel* g_channel = nullptr;
void RestartTheListener()
{
    if (g_channel != nullptr) g_channel->RestartListener();
}

std::string MovedIntoTheMappedBlock(const char* mutexName, const char* tableName)
{
    CHILD_EXPECT(CUPnPWrapper::SetInstanceSettings(upnptest::ClientWrapperSettings(mutexName, tableName)),
                 "wrapper settings");
    ScopedConfig<QRXGeneration> config;
    config.SetParam(ESysParam::QRX_ADJUST_MAPPED_PORT_INFO, 1);

    CQRXChannel ch;
    ch.SetChannelID(9);
    auto childs = std::make_unique<RecordingChilds<QRXGeneration>>();
    auto listener = std::make_unique<CQRXListener>(ch);
    RecordingChilds<QRXGeneration>* taken = childs.get();
    CQRXListener* l = listener.get();
    TChannelParts<QRXGeneration> parts;
    parts.childs = std::move(childs);
    parts.listener = std::move(listener);
    ch.AttachParts(std::move(parts));

    // First listening in a user range away from the block the gateway will map.
    PortBlock userRange;
    CHILD_EXPECT(userRange.first != 0, "no block of free ports");
    CHILD_EXPECT(l->Start() == 0, "start");
    const uint16_t before = ch.GetListenPort();
    CHILD_EXPECT(userRange.Contains(before), "first port outside the user range");
    userRange.Release();

    CMoxThreadManager manager;
    g_channel = &ch;
    _qrx_set_upnp_check_hooks(&manager, &RestartTheListener);
    g_netMode = 0;
    QRX_CheckUPnP();
    for (int i = 0; i < 3000 && g_chk_upnp.load(); ++i) usleep(10000);
    CHILD_EXPECT(!g_chk_upnp.load(), "the check did not end");
    _qrx_set_upnp_check_hooks(nullptr, nullptr);
    g_channel = nullptr;

    unsigned short first = 0, last = 0;
    CHILD_EXPECT(CMoxPortRange::GetMappedBlock(&first, &last), "no mapped block");
    const uint16_t after = ch.GetListenPort();
    CHILD_EXPECT(after >= first && after <= last,
                 "listens on " + std::to_string(after) + ", block " + std::to_string(first) + "-" +
                     std::to_string(last));
    CHILD_EXPECT(l->IsRunning() && l->GetPort() == after, "not running after the restart");
    Fd c = Connect(AF_INET, after);
    CHILD_EXPECT(c.ok() && taken->WaitCount(1), "no connection accepted on the new port");
    CHILD_EXPECT(!Connect(AF_INET, before).ok(), "the old port still listens");
    ch.Stop(0);
    CHILD_EXPECT(_qrx_release_upnp(true, 30000), "release");
    return "ok";
}

}  // namespace

TEST(PeerListenerUPnPTest, RestartedByTheCheckListensInsideTheMappedBlock)
{
    SysVTestKeyGuard mutexKey(0);
    SysVTestKeyGuard tableKey(1);
    upnptest::TestNet net;
    const std::string why = net.CreateWithDaemon();
    ASSERT_NE(why.rfind("network set-up failed", 0), 0u) << why;
    if (!why.empty()) GTEST_SKIP() << "UPnP namespace test skipped: " << why;

    std::string verdict;
    const bool ran = upnptest::RunInChild(
        net.cli, [&] { return MovedIntoTheMappedBlock(mutexKey.name(), tableKey.name()); }, &verdict);
    ASSERT_TRUE(ran) << verdict;
    EXPECT_EQ("ok", verdict) << net.DaemonLog();
    EXPECT_TRUE(net.ListWithUpnpc().empty()) << "mappings left behind";
}
