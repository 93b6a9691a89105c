/*
 * Runs the child reaper against real child processes and checks what it reaps, what it logs and
 * what it tells its owner. The children are copies of the test program that end when a named file
 * appears, so a test decides when and in what order they end. Registered pids are waited for
 * through WaitReaped, and the owner's callback records each status in a map under a lock. The log
 * goes to a file in a temporary directory and is read back after a flush.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "AgentTempDir.h"
#include "CChildReaper.h"
#include "CProcessTerminator.h"
#include "CSALog.h"
#include "ProcessTestSupport.h"

namespace {

using agenttest::ReadFile;
using agenttest::Wide;
using processtest::SelfExe;
using processtest::SpawnSelf;

// An upper bound of 20 seconds for a slow machine; a wait returns as soon as the child is reaped.
constexpr unsigned kPatienceMs = 20000;

class CChildReaperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a directory the log and the trigger files would land in the root, so the test
        // stops here.
        ASSERT_FALSE(dir_.path().empty());
        log_ = dir_ / "agent.log";
        g_saLog->closeFile();
        g_saLog->setLevel(3);
        // The log is opened before the reaper starts, so that its first lines are in the file too.
        g_saLog->openFile(Wide(log_).c_str());
        ASSERT_EQ(reaper_.Start(), 0);
    }
    void TearDown() override
    {
        // The reaper stops before the log closes, since it writes to that log while it works.
        reaper_.Stop();
        g_saLog->closeFile();
        g_saLog->setLevel(0);
    }
    std::string Log()
    {
        // Lines still held in the log's buffer would be missing from the file without this.
        g_saLog->flush();
        return ReadFile(log_);
    }
    // A child that ends with code once the file exists.
    pid_t SpawnEndingOn(const std::string& file, int code)
    {
        pid_t pid = 0;
        // The child gets its orders as one word, for example "exit-when=/tmp/x/go=10": the file to
        // wait for, then the exit code.
        EXPECT_EQ(SpawnSelf("exit-when=" + file + "=" + std::to_string(code), &pid), 0);
        return pid;
    }
    std::map<pid_t, int> Told()
    {
        // Copies the map under the lock the callback takes, so a test can examine it while the
        // reaper goes on.
        std::lock_guard<std::mutex> hold(toldLock_);
        return told_;
    }

    agenttest::TempDir dir_;
    std::string log_;
    std::mutex toldLock_;
    std::map<pid_t, int> told_;
    // Declared last and so destroyed first: the callback uses toldLock_ and told_, which must
    // still exist while the reaper can call it.
    CChildReaper reaper_{[this](pid_t pid, int status) {
        std::lock_guard<std::mutex> hold(toldLock_);
        told_[pid] = status;
    }};
};

// Blocks until pid has ended, leaving it to be reaped.
void AwaitEndWithoutReaping(pid_t pid)
{
    siginfo_t info = {};
    // WNOWAIT reports the end but leaves the child waitable, so the reaper or a later waitpid can
    // still collect it.
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
}

TEST_F(CChildReaperTest, FiveChildrenEndingAtOnceAreAllReaped)
{
    const std::string go = dir_ / "go";
    std::vector<pid_t> children;
    for (int i = 0; i < 5; ++i) {
        // The codes run from 10 to 14, one for each child, so a status given to the wrong pid
        // would show.
        children.push_back(SpawnEndingOn(go, 10 + i));
        reaper_.Register(children.back());
    }
    // One file releases all five. SIGCHLD does not queue, so five ends may bring fewer than five
    // signals, and the reaper must look for more than one ended child per signal.
    agenttest::WriteFile(go, "");
    for (int i = 0; i < 5; ++i) {
        int status = -1;
        ASSERT_TRUE(reaper_.WaitReaped(children[i], kPatienceMs, &status)) << i;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 10 + i) << status;
    }
    // Read without further waiting, so the owner must have been told before WaitReaped returns.
    EXPECT_EQ(Told().size(), 5u);
    const std::string log = Log();
    for (int i = 0; i < 5; ++i) {
        const std::string line = "[" + std::to_string(children[i]) + "]terminated normally(" + std::to_string(10 + i) + ")\n";
        EXPECT_NE(log.find(") " + line), std::string::npos) << line << log;
    }
    EXPECT_NE(log.find(") signo=" + std::to_string(SIGCHLD) + "\n"), std::string::npos) << log;
}

TEST_F(CChildReaperTest, LeavesAChildItDoesNotKnowToItsOwnWaiter)
{
    const pid_t own = SpawnEndingOn(dir_ / "own", 7);
    const pid_t registered = SpawnEndingOn(dir_ / "registered", 3);
    reaper_.Register(registered);
    agenttest::WriteFile(dir_ / "own", "");
    AwaitEndWithoutReaping(own);
    // The registered child's end comes after the own one's: once it is
    // reaped, the reaper has swept with the own child ready.
    agenttest::WriteFile(dir_ / "registered", "");
    ASSERT_TRUE(reaper_.WaitReaped(registered, kPatienceMs));
    int status = -1;
    // Succeeds only if nobody has collected the child. Had the reaper waited for any child at all,
    // the status would be gone and waitpid would fail with ECHILD.
    ASSERT_EQ(waitpid(own, &status, 0), own);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    EXPECT_EQ(Told().count(own), 0u);
    EXPECT_FALSE(reaper_.IsReaped(own));
}

TEST_F(CChildReaperTest, ReapsAChildThatEndedBeforeItWasRegistered)
{
    // "/" already exists, so the child ends at once, with no file to write.
    const pid_t early = SpawnEndingOn("/", 4);
    AwaitEndWithoutReaping(early);
    // The child's SIGCHLD may have come and gone by now, so registering must itself lead to a
    // check; waiting for the next signal could last for ever.
    reaper_.Register(early);
    int status = -1;
    ASSERT_TRUE(reaper_.WaitReaped(early, kPatienceMs, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
}

TEST_F(CChildReaperTest, ReportsAChildEndedBySignal)
{
    pid_t pid = 0;
    ASSERT_EQ(SpawnSelf("sleep", &pid), 0);
    reaper_.Register(pid);
    // SelfExe() is passed because the child runs the same program as the test. The SIGTERM sent
    // here is the signal 15 expected in the log line below.
    ASSERT_EQ(CProcessTerminator::Terminate(pid, SelfExe(), SIGTERM, kPatienceMs), CProcessTerminator::kEnded);
    int status = -1;
    ASSERT_TRUE(reaper_.WaitReaped(pid, kPatienceMs, &status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_NE(Log().find(") [" + std::to_string(pid) + "]terminated by signal(15)\n"), std::string::npos) << Log();
}

TEST_F(CChildReaperTest, DropsAPidThatIsNoChildAndTellsTheOwner)
{
    const pid_t stranger = processtest::DeadPid();
    ASSERT_GT(stranger, 0);
    reaper_.Register(stranger);
    // Starts at 0 so that the -1 below must have come from the reaper. No wait status exists for a
    // pid that is not a child, and -1 stands in its place.
    int status = 0;
    ASSERT_TRUE(reaper_.WaitReaped(stranger, kPatienceMs, &status));
    EXPECT_EQ(status, -1);
    // at() throws if the owner was not told, which fails the test instead of adding an entry as
    // operator[] would.
    EXPECT_EQ(Told().at(stranger), -1);
    const std::string log = Log();
    EXPECT_NE(log.find(") error[" + std::to_string(ECHILD) + "]:waitpid\n"), std::string::npos) << log;
    EXPECT_NE(log.find(") no child process\n"), std::string::npos) << log;
}

}  // namespace
