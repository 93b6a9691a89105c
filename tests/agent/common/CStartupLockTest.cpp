/*
 * Checks that CStartupLock excludes a second holder, limits its wait and gives the lock up on
 * Release or destruction. Results are errno values, with 0 for success, and Held must agree with
 * them.
 */
#include "CStartupLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "AgentTempDir.h"

namespace {

TEST(CStartupLockTest, SecondHolderWaitsBoundedAndGetsItOnceReleased)
{
    agenttest::TempDir dir;
    const std::string path = dir / "startup.lock";
    CStartupLock first, second;
    ASSERT_EQ(first.Acquire(path, 0), 0);
    EXPECT_TRUE(first.Held());
    // flock belongs to the open file, so a second open in the same process
    // contends like another agent would.
    EXPECT_EQ(second.Acquire(path, 60), ETIMEDOUT);
    EXPECT_FALSE(second.Held());
    first.Release();
    // The lock file still exists after the release, so it is the lock and not the file's presence
    // that decides.
    EXPECT_EQ(second.Acquire(path, 0), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CStartupLockTest, RefusesASymbolicLink)
{
    agenttest::TempDir dir;
    // The link has a real target, so following it would succeed and the test would notice.
    std::ofstream(dir / "target") << "x";
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "startup.lock").c_str()), 0);
    CStartupLock lock;
    EXPECT_EQ(lock.Acquire(dir / "startup.lock", 0), ELOOP);
    EXPECT_FALSE(lock.Held());
}

TEST(CStartupLockTest, DestructorReleases)
{
    // The directory outlives the inner block, so both locks use the same file.
    agenttest::TempDir dir;
    {
        CStartupLock lock;
        ASSERT_EQ(lock.Acquire(dir / "startup.lock", 0), 0);
    }
    CStartupLock again;
    EXPECT_EQ(again.Acquire(dir / "startup.lock", 0), 0);
}

}  // namespace
