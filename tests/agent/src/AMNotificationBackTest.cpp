// The agent's notices on a private session bus: the icon notices reach the
// observer's main thread (handed over from the bus thread) and drive the
// icon; the streaming helper's notices reach the real stand-in helper, the
// keep-alive through a launch that finds the helper alive.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <deque>
#include <sstream>
#include <mutex>

#include "AMNotificationBack.h"
#include "AMOndrivaL.h"
#include "AMSysParam.h"
#include "CAgentNotice.h"
#include "CAgentParam.h"
#include "CAgentSettings.h"
#include "CProcessSpawner.h"
#include "CSessionBus.h"
#include "IMainThread.h"
#include "ITaskBarIconShell.h"
#include "StreamHelperRig.h"
#include "common/AgentTempDir.h"
#include "common/PrivateBus.h"

namespace {

using namespace helpertest;

// The test's thread plays the main thread: work handed over waits in a queue
// until the test runs it.
class QueuedMainThread : public IMainThread, public ITaskBarIconShell {
public:
    // Calls come from the bus thread while the test reads the queue, so the lock covers the count
    // as well as the push. A call made on the test's own thread is still queued, but it shows in
    // handedFromMain_.
    void RunOnMain(std::function<void()> work) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (std::this_thread::get_id() == main_) ++handedFromMain_;
        queue_.push_back(std::move(work));
    }
    size_t Queued()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return queue_.size();
    }
    void Drain()
    {
        // The queue is swapped out under the lock and run after it is released. Work that calls
        // RunOnMain itself would otherwise lock a non-recursive mutex twice; what it queues waits
        // for the next Drain.
        std::deque<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> hold(lock_);
            work.swap(queue_);
        }
        for (auto& w : work) w();
    }

    bool IsIconInstalled() const override { return installed_; }
    void InstallIcon() override { Note(true); }
    void RemoveIcon() override { Note(false); }

    // Taken at construction, so the object must be created on the thread that plays the main
    // thread.
    const std::thread::id main_ = std::this_thread::get_id();
    int handedFromMain_ = 0;
    int installs_ = 0, removes_ = 0, offMain_ = 0;
    bool installed_ = false;

private:
    // A call on another thread still changes the state and is only counted, so the test can report
    // it afterwards.
    void Note(bool install)
    {
        if (std::this_thread::get_id() != main_) ++offMain_;
        installed_ = install;
        // Both operands are lvalues, so the increment lands on the chosen counter itself.
        ++(install ? installs_ : removes_);
    }
    std::mutex lock_;
    std::deque<std::function<void()>> queue_;
};

class AMNotificationBackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a failed assertion in SetUp keeps the test body from running, so the tests can
        // rely on a connection.
        if (const char* why = agenttest::NoPrivateBus()) GTEST_SKIP() << why;
        ASSERT_NE(CSessionBus::Instance().Connection(), nullptr) << "the private session bus did not answer";
    }
};

// The expected counts cover the posted notices only; the closing remove that the test adds is not
// in them.
struct IconCase {
    const char* label;
    std::vector<const char*> posted;
    int installs, removes;
};

TEST_F(AMNotificationBackTest, IconNoticesRunOnTheMainThreadAndInstallOnce)
{
    // In the third case the second remove runs although the icon is already gone, which gives two
    // removes and not one.
    const IconCase cases[] = {
        {"set twice installs once", {CAgentNotice::kSetIcon, CAgentNotice::kSetIcon}, 1, 0},
        {"remove while not installed still removes", {CAgentNotice::kRemoveIcon}, 0, 1},
        {"set remove remove set", {CAgentNotice::kSetIcon, CAgentNotice::kRemoveIcon, CAgentNotice::kRemoveIcon,
                                   CAgentNotice::kSetIcon}, 2, 2},
        {"the helper's notices leave the icon alone", {CAgentNotice::kQuit, CAgentNotice::kKeepAlive}, 0, 0},
    };
    AMNotificationBack& back = AMNotificationBack::sharedInstance();
    for (const IconCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A new object for each case starts with zero counts and no icon installed.
        QueuedMainThread main;
        ASSERT_EQ(back.addObserverBack(&main, &main), 0u);
        size_t iconNotices = 0;
        for (const char* name : c.posted) {
            ASSERT_EQ(CSessionBus::Instance().Post(name), 0u);
            // The comparison adds 1 for a name that contains "Icon" and 0 for others, since only
            // icon notices are expected in the queue.
            iconNotices += std::string(name).find("Icon") != std::string::npos;
        }
        // A closing remove shows that everything posted before it has come.
        back.postRemoveIcon();
        // Delivery is asynchronous, hence the wait. The 1 is the closing remove: four icon notices
        // make five pieces of work.
        ASSERT_TRUE(WaitFor([&] { return main.Queued() == iconNotices + 1; })) << main.Queued();
        // Nothing ran on the bus thread; all of it runs when the main thread does.
        EXPECT_EQ(main.installs_ + main.removes_, 0);
        EXPECT_EQ(main.handedFromMain_, 0);
        main.Drain();
        back.removeObserverBack();
        EXPECT_EQ(main.installs_, c.installs);
        // The third case expects 2 + 1 = 3 removes.
        EXPECT_EQ(main.removes_, c.removes + 1);
        EXPECT_EQ(main.offMain_, 0);
    }
}

// The notices a stand-in helper records ("ready" once it listens).
std::vector<std::string> Heard(const std::string& path)
{
    // The file is read anew on each call, so a polling caller sees lines added since the last one.
    std::vector<std::string> lines;
    std::istringstream in(agenttest::ReadFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(AMNotificationBackTest, LaunchWithHelperAliveSendsKeepAliveAndQuitEndsTheHelper)
{
    if (access(StandInPath(), X_OK) != 0) GTEST_SKIP() << "stand-in helper missing: " << StandInPath();
    agenttest::TempDir tmp;
    ClearStandInEnv();
    const key_t key = OwnKey();
    // A semaphore left under this key would satisfy the wait for the helper before the helper had
    // created its own.
    RemoveSemaphore(key);
    CAgentSettings& s = CAgentSettings::Settings();
    s.semaphoreKey = static_cast<uint32_t>(key);
    s.aliveWord = "yes";
    const uint16_t sPort = FreePort();
    StandInEnv("STANDIN_HELPER_SEM_KEY", std::to_string(key));
    StandInEnv("STANDIN_HELPER_NOTICES", tmp / "notices");
    pid_t helper = 0;
    const std::string text = "loglevel=0&s_port=" + std::to_string(sPort) + "&r_port=1&auth_player=0&check_lib=0&deploy=";
    ASSERT_EQ(CProcessSpawner::Spawn(StandInPath(), {"Tavrix", text}, &helper), 0);
    ClearStandInEnv();
    // Both conditions are needed: the launch finds the helper by its semaphore, and a notice
    // posted before the helper listens could be missed.
    ASSERT_TRUE(WaitFor([&] { return SemaphoreExists(key) && !Heard(tmp / "notices").empty(); }))
        << "the stand-in does not listen";

    CAgentParam param;
    param.ParseParam(agenttest::Wide("loglevel=0&s_port=" + std::to_string(sPort)).c_str(), true);
    AMSysParam sys;
    sys.SetDefault();
    {
        // The controller is destroyed at the end of this block, so the checks below also cover
        // what its destructor does to the helper.
        AMOndrivaL controller(&param, &sys, nullptr);
        EXPECT_EQ(controller.Launch(TKR_PROTOCOL_DEFAULT), 0);
    }
    // Two lines are "ready" and the keep-alive.
    ASSERT_TRUE(WaitFor([&] { return Heard(tmp / "notices").size() == 2; }));
    EXPECT_FALSE(ProcessGone(helper)) << "the keep-alive ended the helper";

    AMNotificationBack::sharedInstance().postQuitNotification();
    int status = -1;
    // With WNOHANG the call returns 0 while the helper runs and its pid once it has ended. That
    // successful call also reaps it, so it must not be waited for again.
    const bool ended = WaitFor([&] { return waitpid(helper, &status, WNOHANG) == helper; });
    // This comes before the assertion, which would leave the test at once and keep a running
    // helper behind.
    if (!ended) {
        kill(helper, SIGKILL);
        waitpid(helper, nullptr, 0);
    }
    ASSERT_TRUE(ended) << "QuitStreamer did not end the helper";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Comparing the whole list checks the order too, and that no notice came twice.
    EXPECT_EQ(Heard(tmp / "notices"),
              (std::vector<std::string>{"ready", CAgentNotice::kKeepAlive, CAgentNotice::kQuit}));
    // Checked before the cleanup below, which would hide a semaphore the helper left.
    EXPECT_FALSE(SemaphoreExists(key)) << "the helper did not end its own way";
    RemoveSemaphore(key);
}

}  // namespace
