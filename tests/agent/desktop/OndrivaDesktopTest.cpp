// The real ondriva on the test program's display and private session bus:
// the icon follows the icon notices sent by another process, and SIGTERM
// ends the agent (and the streaming helper it finds) with status 0.
#include <gtest/gtest.h>

#include <memory>

#include "CAgentNotice.h"
#include "CSessionBus.h"
#include "XvfbDisplay.h"
#include "agent/common/PrivateBus.h"
#include "agent/headless/HeadlessAgent.h"
#include "agent/src/StreamHelperRig.h"

namespace {

namespace fs = std::filesystem;
using headlesstest::Child;
using headlesstest::Count;
using headlesstest::PidInFile;
using helpertest::FreePort;
using helpertest::WaitFor;

class OndrivaDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* why = desktoptest::NoDisplay()) GTEST_SKIP() << why;
        if (const char* why = agenttest::NoPrivateBus()) GTEST_SKIP() << why;
        root_ = headlesstest::MakeRoot("/tmp/ondriva-gui-");
        ASSERT_FALSE(root_.empty());
        // Copies: the agent ends only processes of its own program.
        agent_ = root_ + "/bin/ondriva";
        streamer_ = root_ + "/bin/ZorvRtmp";
        fs::copy_file(ONDRIVA_PATH, agent_);
        fs::copy_file(ZQRX_STREAMHELPER_PATH, streamer_);
        dataDir_ = root_ + "/data/Ondriva";
        port_ = FreePort();
        // Nothing reaches the network: the parameter host too is a loopback
        // port nobody answers on.
        std::ofstream(root_ + "/settings") << "host.production=127.0.0.1:" << FreePort() << "\nparam_timeout_s=2\n"
                                           << headlesstest::OfflineSettings() << "resource_dir=" << root_
                                           << "/bin\nstreamer_suffix=/ZorvRtmp\n";
        env_ = headlesstest::RootEnv(root_);
        env_.insert({{"STANDIN_HELPER_MODE", "rtmp"},
                     {"STANDIN_HELPER_DIR", dataDir_},
                     {"STANDIN_HELPER_AGENT_PORT", std::to_string(port_)},
                     {"STANDIN_HELPER_PERIOD_MS", "200"}});
    }
    void TearDown() override
    {
        agentProcess_.reset();
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    // Starts the agent and waits for its "answers on" line.
    Child& StartReady()
    {
        const std::string param = "a_port=" + std::to_string(port_) + "&loglevel=3";
        agentProcess_ = std::make_unique<Child>(std::vector<std::string>{agent_, param}, env_, root_ + "/out");
        EXPECT_TRUE(WaitFor([&] { return headlesstest::AnnouncedPort(Output()) != 0 || !agentProcess_->Running(); },
                            20000));
        EXPECT_EQ(headlesstest::AnnouncedPort(Output()), port_) << Output();
        return *agentProcess_;
    }
    std::string Output() const { return agentProcess_->Output(); }
    std::string PidFile(const char* name) const { return dataDir_ + "/" + name; }
    // Ends the agent with SIGTERM; true when it exited with status 0.
    bool EndsCleanly()
    {
        agentProcess_->Signal(SIGTERM);
        const int status = agentProcess_->Wait(15000);
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string root_, agent_, streamer_, dataDir_;
    unsigned port_ = 0;
    std::map<std::string, std::string> env_;
    std::unique_ptr<Child> agentProcess_;
};

TEST_F(OndrivaDesktopTest, IconIsInstalledAndRemovedOnlyByTheIconNotices)
{
    StartReady();
    EXPECT_EQ(Count(Output(), "ondriva: icon"), 0u) << "the icon is not installed at start\n" << Output();
    for (const char* name : {CAgentNotice::kSetIcon, CAgentNotice::kSetIcon, CAgentNotice::kRemoveIcon})
        ASSERT_EQ(CSessionBus::Instance().Post(name), 0u);
    ASSERT_TRUE(WaitFor([&] { return Count(Output(), "ondriva: icon removed") == 1; }, 10000)) << Output();
    const std::string out = Output();
    // The second set finds the icon installed and does nothing.
    const std::pair<const char*, size_t> expected[] = {{"Set Ondriva Taskbar Icon.", 1},
                                                       {"ondriva: icon installed", 1},
                                                       {"Remove Ondriva Taskbar Icon.", 1},
                                                       {"ondriva: icon removed", 1},
                                                       {"the toolkit refused", 0}};
    for (const auto& [line, times] : expected) EXPECT_EQ(Count(out, line), times) << line << "\n" << out;
    EXPECT_LT(out.find("ondriva: icon installed"), out.find("ondriva: icon removed"));
    EXPECT_TRUE(EndsCleanly()) << Output();
}

TEST_F(OndrivaDesktopTest, SigtermEndsTheRtmpHelperRemovesBothPidFilesAndExitsZero)
{
    Child& agent = StartReady();
    ASSERT_EQ(PidInFile(PidFile("tkr.pid")), agent.pid());
    // Started after the agent: the helper's start-up ends running ones.
    Child helper({streamer_, "loglevel=3"}, env_, root_ + "/helper.out");
    ASSERT_TRUE(WaitFor([&] { return PidInFile(PidFile("rtmp.pid")) == helper.pid(); })) << helper.Output();
    EXPECT_TRUE(EndsCleanly()) << Output();
    const int helperStatus = helper.Wait(10000);
    ASSERT_NE(helperStatus, -1) << "the helper was not ended";
    EXPECT_TRUE(WIFEXITED(helperStatus) && WEXITSTATUS(helperStatus) == 0) << helperStatus;
    EXPECT_FALSE(fs::exists(PidFile("rtmp.pid")));
    EXPECT_FALSE(fs::exists(PidFile("tkr.pid")));
}

}  // namespace
