/*
 * Starts real processes and checks that CProcessTable recognises them by the executable they run,
 * whatever name they were given. Paths are compared in canonical form, so links and ".." lead to
 * the same program. A program file deleted while running still matches, whereas an ended process
 * matches nothing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "AgentTempDir.h"
#include "CProcessSpawner.h"
#include "CProcessTable.h"
#include "ProcessTestSupport.h"

namespace {

using processtest::ChildGuard;
using processtest::SelfExe;

bool Contains(const std::vector<pid_t>& pids, pid_t pid)
{
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

TEST(CProcessTableTest, FindsCopiesOfAProgramByExecutableNotByName)
{
    // Each started under the other's name.
    pid_t agentCopy = 0;
    // The first argument is only a name chosen by the caller, so a search by name would mix up
    // these two children.
    ASSERT_EQ(CProcessSpawner::Spawn(SelfExe(), {"ZorvRtmp", "sleep"}, &agentCopy), 0);
    ChildGuard agentGuard(agentCopy);
    pid_t streamer = 0;
    const std::string self = SelfExe().substr(SelfExe().rfind('/') + 1);
    ASSERT_EQ(CProcessSpawner::Spawn(processtest::StreamerCopy(), {self, "60"}, &streamer), 0);
    ChildGuard streamerGuard(streamer);

    const std::vector<pid_t> agents = CProcessTable::Find(SelfExe());
    // The test process runs the same executable, so Find includes the caller itself; code that
    // acts on the result has to expect its own pid there.
    EXPECT_TRUE(Contains(agents, getpid()));
    EXPECT_TRUE(Contains(agents, agentCopy));
    EXPECT_FALSE(Contains(agents, streamer));
    // The configured path holds "..": compared canonical.
    const std::vector<pid_t> streamers = CProcessTable::Find(processtest::StreamerConfigured());
    // Compares the whole list, so another running copy of this program would fail the test.
    EXPECT_EQ(streamers, std::vector<pid_t>{streamer});
    EXPECT_TRUE(CProcessTable::IsProgram(streamer, processtest::StreamerConfigured()));
    EXPECT_FALSE(CProcessTable::IsProgram(agentCopy, processtest::StreamerConfigured()));
}

TEST(CProcessTableTest, AProgramRemovedWhileRunningStillMatchesItsPath)
{
    agenttest::TempDir dir;
    const std::string program = dir / "helper";
    std::filesystem::copy_file("/bin/sleep", program);
    std::filesystem::create_symlink(program, dir / "link");
    pid_t pid = 0;
    ASSERT_EQ(CProcessSpawner::Spawn(program, {"helper", "60"}, &pid), 0);
    ChildGuard guard(pid);
    // The link is tried before the file goes, because afterwards it points nowhere and cannot be
    // resolved.
    EXPECT_TRUE(CProcessTable::IsProgram(pid, dir / "link"));
    ASSERT_EQ(unlink(program.c_str()), 0);
    // Linux marks the executable link of a deleted program with " (deleted)"; the path returned
    // must come without that mark.
    EXPECT_EQ(CProcessTable::ExecutableOf(pid), CProcessTable::CanonicalProgramPath(program));
    EXPECT_TRUE(CProcessTable::IsProgram(pid, program));
    EXPECT_EQ(CProcessTable::Find(program), std::vector<pid_t>{pid});
}

TEST(CProcessTableTest, AnEndedOrUnknownProcessIsNoProgram)
{
    pid_t zombie = 0;
    ASSERT_EQ(processtest::SpawnSelf("exit-when=/=0", &zombie), 0);
    ChildGuard guard(zombie);
    siginfo_t info = {};
    // WNOWAIT waits for the end without reaping, so the child stays a zombie: its pid still exists
    // while its program is gone.
    waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT);
    EXPECT_FALSE(CProcessTable::IsProgram(zombie, SelfExe()));
    EXPECT_FALSE(CProcessTable::IsProgram(processtest::DeadPid(), SelfExe()));
    EXPECT_FALSE(CProcessTable::IsProgram(0, SelfExe()));
    // An empty path matches no process, not even a live one, and Find gives an empty list for it.
    EXPECT_FALSE(CProcessTable::IsProgram(getpid(), ""));
    EXPECT_TRUE(CProcessTable::Find("").empty());
}

}  // namespace
