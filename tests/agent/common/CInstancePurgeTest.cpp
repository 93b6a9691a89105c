/*
 * Forks a real child and compares its start time with the test process in both directions, then
 * checks the results for a process and a program that do not exist.
 */
#include "CInstancePurge.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <thread>

namespace {

TEST(CInstancePurgeTest, AChildStartedAfterUsIsLaterAndTheOrderIsStrict)
{
    // Start times have clock-tick resolution: give the child a later tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child waits here until SIGKILL ends it; _exit keeps it from ever running on into the
        // remaining tests.
        pause();
        _exit(0);
    }
    EXPECT_GT(CInstancePurge::StartTicks(getpid()), 0u);
    EXPECT_TRUE(CInstancePurge::StartedBefore(getpid(), child));
    EXPECT_FALSE(CInstancePurge::StartedBefore(child, getpid()));
    EXPECT_FALSE(CInstancePurge::StartedBefore(getpid(), getpid()));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST(CInstancePurgeTest, NoStartTimeForAMissingProcess)
{
    EXPECT_EQ(CInstancePurge::StartTicks(INT_MAX), 0u);
}

TEST(CInstancePurgeTest, AProgramThatDoesNotExistEndsNothing)
{
    // The callback returns true for whatever pid it is given, so the zero cannot come from its
    // answer.
    EXPECT_EQ(CInstancePurge::KillProgram("", [](pid_t) { return true; }, "x", 0), 0);
    EXPECT_EQ(CInstancePurge::KillProgram("/nonexistent/program", [](pid_t) { return true; }, "x", 0), 0);
}

}  // namespace
