/*
 * Spawns real child processes and checks both what CProcessTerminator::Terminate answers and what
 * became of the target. Each test hands its children to a ChildGuard, so a failed assertion does
 * not leave them running. Alive and WaitFor look at the child afterwards, which works only because
 * Terminate does not reap what it ends.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "CProcessSpawner.h"
#include "CProcessTable.h"
#include "CProcessTerminator.h"
#include "ProcessTestSupport.h"

namespace {

using processtest::ChildGuard;
using processtest::SelfExe;
using processtest::SpawnSelf;
using processtest::WaitFor;

// Generous limit for waits that are expected to succeed; a slow machine then delays the test
// instead of failing it.
constexpr unsigned kPatienceMs = 20000;

// True only for a child of this process that has not ended. With WNOHANG, waitid succeeds and
// leaves si_pid 0 while the child runs; an ended child fills si_pid in, and a pid that is not our
// child makes the call fail. WNOWAIT leaves an ended child's status for its later waiter.
bool Alive(pid_t pid)
{
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

TEST(CProcessTerminatorTest, ForceTerminatedCopyIsWaitedForThroughItsPidfd)
{
    pid_t pid = 0;
    ASSERT_EQ(SpawnSelf("sleep", &pid), 0);
    ChildGuard guard(pid);
    EXPECT_EQ(CProcessTerminator::Terminate(pid, SelfExe(), SIGKILL, kPatienceMs), CProcessTerminator::kEnded);
    // Ended but not reaped: its status is still there for its waiter.
    const int status = WaitFor(guard.release());
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST(CProcessTerminatorTest, TheWaitIsBoundedForAProcessThatStaysAndZeroMeansNoWait)
{
    pid_t pid = 0;
    ASSERT_EQ(SpawnSelf("ignore-term", &pid), 0);
    ChildGuard guard(pid);
    // Until it has installed its SIG_IGN, SIGTERM would end it.
    for (int i = 0; i < 2000; ++i) {
        // The file is read anew on each try, since its content is a snapshot; a failed open counts
        // as not ignoring yet.
        FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "re");
        char line[256];
        bool ignoring = false;
        while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
            unsigned long long mask = 0;
            // Signal n is bit n-1 of the mask: SIGTERM is 15, so bit 14 (0x4000) must be set.
            if (sscanf(line, "SigIgn: %llx", &mask) == 1) ignoring = (mask >> (SIGTERM - 1)) & 1;
        }
        if (f != nullptr) fclose(f);
        if (ignoring) break;
        usleep(5000);
    }
    EXPECT_EQ(CProcessTerminator::Terminate(pid, SelfExe(), SIGTERM, 200), CProcessTerminator::kTimedOut);
    // The same ignored signal as above, but with no wait the answer says only that it was sent,
    // not that time ran out.
    EXPECT_EQ(CProcessTerminator::Terminate(pid, SelfExe(), SIGTERM, 0), CProcessTerminator::kSignalled);
    EXPECT_TRUE(Alive(pid));
    // SIGKILL cannot be ignored, so this call must see the end.
    EXPECT_EQ(CProcessTerminator::Terminate(pid, SelfExe(), SIGKILL, kPatienceMs), CProcessTerminator::kEnded);
}

// A child whose real and effective uid are nobody's: root can make one.
pid_t SpawnNobody()
{
    pid_t pid = 0;
    if (SpawnSelf("sleep-as-nobody", &pid) != 0) return 0;
    // The child starts with our uid and changes it later, so poll until the change shows, for
    // about 20 seconds at most.
    for (int i = 0; i < 4000 && CProcessTable::IsOwnUid(pid); ++i) usleep(5000);
    return pid;
}

TEST(CProcessTerminatorTest, RefusesWhatIsNotOursAndSendsNothing)
{
    pid_t streamer = 0;
    ASSERT_EQ(processtest::SpawnStreamer(&streamer), 0);
    ChildGuard streamerGuard(streamer);
    // The test program under the helper's name: names are never matched.
    pid_t named = 0;
    ASSERT_EQ(CProcessSpawner::Spawn(SelfExe(), {"ZorvRtmp", "sleep"}, &named), 0);
    ChildGuard namedGuard(named);
    ChildGuard nobody(getuid() == 0 ? SpawnNobody() : 0);
    pid_t zombie = 0;
    ASSERT_EQ(SpawnSelf("exit-when=/=0", &zombie), 0);
    ChildGuard zombieGuard(zombie);
    siginfo_t info = {};
    // Blocks until the child has exited but leaves it a zombie, so the table below tests a pid
    // that still exists though its process has ended.
    waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT);

    struct Case {
        const char* what;
        pid_t pid;
        std::string program;
        CProcessTerminator::Result result;
    };
    const Case cases[] = {
        {"another program", streamer, SelfExe(), CProcessTerminator::kRefused},
        {"the helper's name", named, processtest::StreamerConfigured(), CProcessTerminator::kRefused},
        // Not root: init is another user's process.
        {"another uid", nobody.get() > 0 ? nobody.get() : 1, SelfExe(), CProcessTerminator::kRefused},
        {"a dead pid", processtest::DeadPid(), SelfExe(), CProcessTerminator::kGone},
        {"an ended child", zombie, SelfExe(), CProcessTerminator::kGone},
        {"pid 0", 0, SelfExe(), CProcessTerminator::kGone},
        {"pid -1", -1, SelfExe(), CProcessTerminator::kGone},
    };
    for (const Case& c : cases) {
        // SIGKILL makes a wrongly accepted target die, which the check below can notice.
        EXPECT_EQ(CProcessTerminator::Terminate(c.pid, c.program, SIGKILL, 0), c.result) << c.what;
        // Init is not our child, so Alive would be false for it whatever happened.
        if (c.result == CProcessTerminator::kRefused && c.pid != 1) {
            EXPECT_TRUE(Alive(c.pid)) << c.what;
        }
    }
}

}  // namespace
