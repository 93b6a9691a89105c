// The real ondriva-headless on a private session bus: icon notices sent by
// another process (this test) run on the agent's main loop and drive its
// icon flag; without a session bus the agent runs on and says so once.
#include <gtest/gtest.h>

#include <memory>

#include "CAgentNotice.h"
#include "CSessionBus.h"
#include "agent/common/PrivateBus.h"
#include "agent/headless/HeadlessAgent.h"
#include "agent/src/StreamHelperRig.h"

namespace {

namespace fs = std::filesystem;
using headlesstest::Child;
using headlesstest::Count;
using headlesstest::ReadAll;
using helpertest::FreePort;
using helpertest::WaitFor;

class HeadlessNoticeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* why = agenttest::NoPrivateBus()) GTEST_SKIP() << why;
        root_ = headlesstest::MakeRoot("/tmp/ondriva-notice-");
        ASSERT_FALSE(root_.empty());
        agent_ = root_ + "/bin/ondriva-headless";
        fs::copy_file(ONDRIVA_HEADLESS_PATH, agent_);
        // The parameter host is a loopback port nobody answers on.
        std::ofstream(root_ + "/settings") << "host.production=127.0.0.1:" << FreePort() << "\nparam_timeout_s=2\n"
                                           << headlesstest::OfflineSettings();
        env_ = headlesstest::RootEnv(root_);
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
        const std::string param = "a_port=" + std::to_string(FreePort()) + "&loglevel=3";
        agentProcess_ = std::make_unique<Child>(std::vector<std::string>{agent_, param}, env_, root_ + "/out");
        EXPECT_TRUE(WaitFor([&] { return headlesstest::AnnouncedPort(Output()) != 0 || !agentProcess_->Running(); },
                            20000));
        EXPECT_NE(headlesstest::AnnouncedPort(Output()), 0u) << Output();
        return *agentProcess_;
    }
    std::string Output() const { return agentProcess_->Output(); }
    std::string Log()
    {
        std::string log;
        for (const auto& e : fs::directory_iterator(root_ + "/data/Ondriva/log")) log += ReadAll(e.path());
        return log;
    }
    // Ends the agent with SIGTERM; true when it exited with status 0.
    bool EndsCleanly()
    {
        agentProcess_->Signal(SIGTERM);
        const int status = agentProcess_->Wait(15000);
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string root_, agent_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<Child> agentProcess_;
};

TEST_F(HeadlessNoticeTest, IconNoticesFromAnotherProcessRunOnTheAgentsMainLoop)
{
    ASSERT_NE(CSessionBus::Instance().Connection(), nullptr);
    StartReady();
    for (const char* name : {CAgentNotice::kRemoveIcon, CAgentNotice::kSetIcon, CAgentNotice::kSetIcon,
                             CAgentNotice::kRemoveIcon})
        ASSERT_EQ(CSessionBus::Instance().Post(name), 0u);
    ASSERT_TRUE(WaitFor([&] { return Count(Output(), "icon removed") == 2; })) << Output();
    const std::string out = Output();
    // Removing asks the shell also while no icon is installed; the second
    // set finds the icon installed and does nothing.
    const std::pair<const char*, size_t> expected[] = {
        {"Remove Ondriva Taskbar Icon.", 2}, {"Set Ondriva Taskbar Icon.", 1}, {"icon installed (main thread)", 1},
        {"icon removed (main thread)", 2},   {"other thread", 0}};
    for (const auto& [line, times] : expected) EXPECT_EQ(Count(out, line), times) << line << "\n" << out;
    EXPECT_LT(out.find("icon installed"), out.rfind("icon removed"));
    EXPECT_TRUE(EndsCleanly()) << Output();
}

TEST_F(HeadlessNoticeTest, WithoutASessionBusRunsOnAndSaysOnceThatNotificationsAreOff)
{
    env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + root_ + "/no-bus";
    StartReady();
    EXPECT_EQ(Count(Output(), "notifications are off"), 1u) << Output();
    EXPECT_EQ(Count(Log(), "notifications are off"), 1u) << Log();
    EXPECT_TRUE(EndsCleanly()) << Output();
}

}  // namespace
